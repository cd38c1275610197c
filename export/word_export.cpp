// The Word file with tracked changes, from the two sides of a comparison.
//
// A Word new version is read again from its own bytes, so the export works on
// a fresh copy of its XML and never on the package on screen: its revisions
// are applied as the user sees them, a model of that copy is built, the
// differences are marked through the model's pieces, and the package is
// written again with only the rewritten parts compressed and every other
// entry copied byte for byte in its place. A PDF new version becomes a plain
// Word document first. The hunks on screen are trusted only when they fit the
// texts being marked; otherwise the two texts are compared afresh.
#include <algorithm>

#include "export/export.h"
#include "export/xml_internal.h"
#include "texts/texts.h"

namespace exporter {

namespace {

template <class Fn>
void eachParaIn(const std::vector<docx::Block>& blocks, Fn& fn) {
  for (const docx::Block& b : blocks) {
    if (b.kind == docx::Block::p) {
      fn(b);
    } else {
      for (const auto& row : b.rows)
        for (const docx::Cell& c : row) eachParaIn(c.blocks, fn);
    }
  }
}

// Every paragraph block over header, body and footer, tables cell by cell.
template <class Fn>
void eachPara(const docx::Model& m, Fn fn) {
  eachParaIn(m.head, fn);
  eachParaIn(m.blocks, fn);
  eachParaIn(m.foot, fn);
}

// Hunks that index the given token lists; any other list is not trusted.
bool hunksFit(const std::vector<engine::Hunk>& hunks, const engine::Tk& a, const engine::Tk& b) {
  for (const engine::Hunk& h : hunks) {
    if (h.vis) continue;
    if (h.a0 < 0 || h.a0 > h.a1 || h.a1 > a.n || h.b0 < 0 || h.b0 > h.b1 || h.b1 > b.n) return false;
  }
  return true;
}

std::vector<engine::Hunk> textHunks(const std::vector<engine::Hunk>& hunks) {
  std::vector<engine::Hunk> out;
  for (const engine::Hunk& h : hunks)
    if (!h.vis) out.push_back(h);
  return out;
}

const char* modeName(docx::Mode m) { return m == docx::Mode::reject ? "reject" : "accept"; }

void checkSide(const ExportSide& s, const char* which) {
  if ((s.src == nullptr) == (s.pdf == nullptr))
    throw texts::Error(std::string("export: side ") + which + " must be exactly one of a Word package and a PDF model");
}

// The original as the marking reads it, with what it owns.
// Its tokens are every token of its text: the file records every difference,
// the table of contents' page numbers that the screen draws but does not
// compare included, so that rejecting all of them gives back the original.
struct Original {
  std::optional<docx::Model> docx;
  std::u16string_view text;
  engine::Tk tk;
  TextModel tm;
  std::vector<engine::Span> quiet;  // what the screen may have left out of the comparison
};

void readOriginal(const ExportSide& A, Original& o) {
  if (A.src) {
    o.docx = docx::buildDocxModel(*A.src, A.mode);
    o.text = o.docx->text;
    o.tk = engine::tokenize(o.text);
    o.tm = textModelOf(*o.docx, o.tk);
    o.quiet = o.docx->quiet;
  } else {
    o.text = A.pdf->text;
    o.tk = engine::tokenize(o.text);
    o.tm = textModelOf(*A.pdf, o.tk);
    o.quiet = A.pdf->quiet;
  }
}

std::vector<engine::Hunk> chooseHunks(const std::vector<engine::Hunk>* screen, bool sameText, const engine::Tk& a,
                                      const engine::Tk& b) {
  if (screen && sameText && hunksFit(*screen, a, b)) return textHunks(*screen);
  return engine::compare(a, b).hunks;
}

void addParagraphIfNone(pugi::xml_document& doc) {
  Ns ns(doc);
  pugi::xml_node body;
  for (pugi::xml_node c : docElement(doc).children())
    if (ns.isW(c, "body")) body = c;
  if (!body || body.find_node([&](pugi::xml_node n) { return ns.isW(n, "p"); })) return;
  pugi::xml_node last = body.last_child();
  if (ns.isW(last, "sectPr"))
    body.insert_child_before(ns.qn("p").c_str(), last);
  else
    body.append_child(ns.qn("p").c_str());
}

std::tm localOf(std::time_t when) {
  std::tm t{};
  localtime_r(&when, &t);
  return t;
}

std::string exportWord(const Original& o, const ExportSide& B, const std::vector<engine::Hunk>* screen,
                       std::time_t when) {
  // 1. A fresh copy of the package from the file's own bytes.
  if (!B.src->zip) throw texts::Error("export: the new version's package has no archive");
  docx::Src copy = docx::loadDocx(B.src->zip->buffer());
  // 2-3. The parts to rewrite, their revisions applied as shown.
  const char* mode = modeName(B.mode);
  resolveRevisions(*copy.doc.doc, mode);
  if (copy.header) resolveRevisions(*copy.header->xml.doc, mode);
  if (copy.footer) resolveRevisions(*copy.footer->xml.doc, mode);
  // A body without a single paragraph (Word always writes one) gets an
  // empty one, where removed text can go.
  addParagraphIfNone(*copy.doc.doc);
  // 4. Its model, with every revision gone.
  docx::Model mB = docx::buildDocxModel(copy, docx::Mode::accept);
  engine::Tk tkB = engine::tokenize(mB.text);
  // 5. The hunks on screen when the new version reads the same as on screen.
  // (Their tokens are the screen's only when the screen compared every token.)
  bool same = false;
  if (screen && !engine::pairQuiet(o.quiet, mB.quiet)) same = docx::buildDocxModel(*B.src, B.mode).text == mB.text;
  std::vector<engine::Hunk> hunks = chooseHunks(screen, same, o.tk, tkB);
  // 6-7. Mark.
  TextModel tB = textModelOf(mB, tkB);
  markRevisions(o.tm, tB, piecesOf(mB), hunks, when);
  // 8. The package again, in its order.
  std::vector<ZipEntry> entries;
  const docx::Zip& zip = *copy.zip;
  entries.reserve(zip.names().size());
  for (const std::string& name : zip.names()) {
    if (name == "word/document.xml") {
      entries.push_back({name, serializePart(*copy.doc.doc), std::nullopt});
    } else if (copy.header && name == copy.header->path) {
      entries.push_back({name, serializePart(*copy.header->xml.doc), std::nullopt});
    } else if (copy.footer && name == copy.footer->path) {
      entries.push_back({name, serializePart(*copy.footer->xml.doc), std::nullopt});
    } else {
      docx::ZipRaw raw = zip.raw(name);
      entries.push_back(
          {name, {}, RawEntry{raw.entry.method, raw.entry.crc, raw.entry.csize, raw.entry.usize, raw.data}});
    }
  }
  return writeZip(entries, localOf(when));
}

std::string exportPdf(const Original& o, const ExportSide& B, const std::vector<engine::Hunk>* screen,
                      std::time_t when) {
  PlainDoc plain = plainDocx(*B.pdf);
  engine::Tk tkB = engine::tokenize(B.pdf->text);
  // The PDF model is the one on screen: its text is the same by construction,
  // and its tokens too when the screen compared every token.
  std::vector<engine::Hunk> hunks = chooseHunks(screen, !engine::pairQuiet(o.quiet, B.pdf->quiet), o.tk, tkB);
  TextModel tB{B.pdf->text, &tkB, {}};
  // Without any text the plain document is one empty paragraph, which then
  // holds whatever was removed.
  if (plain.pieces.empty())
    for (pugi::xml_node p : plain.doc->document_element().child("w:body").children("w:p"))
      tB.paras.emplace_back(p, static_cast<std::int32_t>(B.pdf->text.size()));
  markRevisions(o.tm, tB, plain.pieces, hunks, when);
  std::vector<ZipEntry> entries;
  for (const PlainPart& p : PLAIN_PARTS) entries.push_back({std::string(p.name), std::string(p.text), std::nullopt});
  entries.push_back({"word/document.xml", serializePart(*plain.doc), std::nullopt});
  return writeZip(entries, localOf(when));
}

}  // namespace

TextModel textModelOf(const docx::Model& m, const engine::Tk& tk) {
  TextModel out{m.text, &tk, {}};
  // The text walk's order: a paragraph's label, its pieces, its line feed.
  std::int32_t at = 0;
  auto onPara = [&](const docx::Block& b) {
    if (b.label && b.ls >= 0 && b.le >= b.ls) {
      out.unreal.emplace_back(b.ls, b.le + 1);
      at = b.le + 1;
    }
    for (const docx::Piece& pc : b.pieces) {
      if (pc.t == docx::PieceT::text && !pc.el && pc.e > pc.s) out.unreal.emplace_back(pc.s, pc.e);
      at = pc.e;
    }
    if (b.el) out.paras.emplace_back(b.el, at);
    ++at;
  };
  eachParaIn(m.head, onPara);
  out.bodyStart = at;
  eachParaIn(m.blocks, onPara);
  out.bodyEnd = at;
  eachParaIn(m.foot, onPara);
  std::sort(out.unreal.begin(), out.unreal.end());
  return out;
}

TextModel textModelOf(const pdf::Model& m, const engine::Tk& tk) { return {m.text, &tk, {}}; }

std::vector<Piece> piecesOf(const docx::Model& m) {
  std::vector<Piece> out;
  eachPara(m, [&](const docx::Block& b) {
    for (const docx::Piece& pc : b.pieces)
      if (pc.el) out.push_back({pc.el, pc.s, pc.e});
  });
  return out;
}

std::string exportTrackedDocx(const ExportSide& A, const ExportSide& B, const std::vector<engine::Hunk>* screenHunks) {
  return exportTrackedDocx(A, B, screenHunks, std::time(nullptr));
}

std::string exportTrackedDocx(const ExportSide& A, const ExportSide& B, const std::vector<engine::Hunk>* screenHunks,
                              std::time_t when) {
  checkSide(A, "A");
  checkSide(B, "B");
  Original o;
  readOriginal(A, o);
  return B.src ? exportWord(o, B, screenHunks, when) : exportPdf(o, B, screenHunks, when);
}

}  // namespace exporter
