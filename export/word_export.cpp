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
#include <unordered_map>

#include "export/export.h"
#include "export/xml_internal.h"
#include "texts/texts.h"

namespace exporter {

namespace {

// Every paragraph block of `blocks`, tables cell by cell, in text order:
// `piece` for each piece of a paragraph (the paragraphs of a text box are
// visited at the box, before the rest of the paragraph that holds it),
// `para` once the paragraph's pieces are done.
template <class Piece, class Para>
void eachParaIn(const std::vector<docx::Block>& blocks, Piece& piece, Para& para) {
  for (const docx::Block& b : blocks) {
    if (b.kind == docx::Block::p) {
      para(b, true);
      for (const docx::Piece& pc : b.pieces) {
        if (pc.t == docx::PieceT::box) eachParaIn(pc.blocks, piece, para);
        piece(pc);
      }
      para(b, false);
    } else {
      for (const auto& row : b.rows)
        for (const docx::Cell& c : row) eachParaIn(c.blocks, piece, para);
    }
  }
}

// Over header, body, footer and notes, the order of the model's text.
template <class Piece, class Para>
void eachPara(const docx::Model& m, Piece piece, Para para) {
  eachParaIn(m.head, piece, para);
  eachParaIn(m.blocks, piece, para);
  eachParaIn(m.foot, piece, para);
  for (const docx::Note& n : m.notes) eachParaIn(n.blocks, piece, para);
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
  std::unordered_map<std::string, const pugi::xml_document*> parts;
  auto part = [&](const docx::HeadFoot& hf) {
    if (!hf.xml.doc || parts.count(hf.path)) return;
    resolveRevisions(*hf.xml.doc, mode);
    parts.emplace(hf.path, hf.xml.doc.get());
  };
  for (const auto* list : {&copy.heads, &copy.foots})
    for (const docx::HeadFoot& hf : *list) part(hf);
  for (const auto* notes : {&copy.footnotes, &copy.endnotes})
    if (*notes) part(**notes);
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
    auto rewritten = parts.find(name);
    if (name == "word/document.xml") {
      entries.push_back({name, serializePart(*copy.doc.doc), std::nullopt});
    } else if (rewritten != parts.end()) {
      entries.push_back({name, serializePart(*rewritten->second), std::nullopt});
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
  // A text box's paragraphs end inside the paragraph that holds it: the
  // line feed of each paragraph is the one after its last piece.
  auto onPara = [&](const docx::Block& b, bool starts) {
    if (starts) {
      if (b.label && b.ls >= 0 && b.le >= b.ls) {
        out.unreal.emplace_back(b.ls, b.le + 1);
        at = b.le + 1;
      }
      return;
    }
    if (b.el) out.paras.emplace_back(b.el, at);
    ++at;
  };
  auto onPiece = [&](const docx::Piece& pc) {
    if (pc.t == docx::PieceT::text && !pc.el && pc.e > pc.s) out.unreal.emplace_back(pc.s, pc.e);
    if (pc.note >= 0) out.noteRefs.push_back(pc.s);
    at = pc.e;
  };
  eachParaIn(m.head, onPiece, onPara);
  out.bodyStart = at;
  eachParaIn(m.blocks, onPiece, onPara);
  out.bodyEnd = at;
  eachParaIn(m.foot, onPiece, onPara);
  out.notesStart = at;
  for (const docx::Note& n : m.notes) eachParaIn(n.blocks, onPiece, onPara);
  std::sort(out.unreal.begin(), out.unreal.end());
  std::sort(out.noteRefs.begin(), out.noteRefs.end());
  std::stable_sort(out.paras.begin(), out.paras.end(),
                   [](const auto& x, const auto& y) { return x.second < y.second; });
  return out;
}

TextModel textModelOf(const pdf::Model& m, const engine::Tk& tk) { return {m.text, &tk, {}}; }

std::vector<Piece> piecesOf(const docx::Model& m) {
  std::vector<Piece> out;
  eachPara(
      m,
      [&](const docx::Piece& pc) {
        if (pc.el) out.push_back({pc.el, pc.s, pc.e});
      },
      [](const docx::Block&, bool) {});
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
