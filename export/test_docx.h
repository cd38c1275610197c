// Test helpers: small Word packages written from XML strings, corpus files
// changed word by word to make the other version of a pair, and PDF models
// made line by line.
#pragma once

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "export/export.h"
#include "pdf/pdf.h"
#include "texts/utf8.h"

namespace exporter::testing {

// Appends one text item to a PDF model as the model builder lays it out: its
// characters mapped to it, then the line feed that ends the line.
inline void addLine(pdf::Model& m, const pdf::Item& it, std::u16string_view t) {
  for (std::size_t k = 0; k < t.size(); ++k) {
    m.text += t[k];
    m.cItem.push_back(static_cast<std::int32_t>(m.items.size()));
    m.cIdx.push_back(static_cast<std::int32_t>(k));
  }
  m.text += u'\n';
  m.cItem.push_back(-1);
  m.cIdx.push_back(-1);
  m.items.push_back(it);
}

inline const char* W_DECL =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\" "
    "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
    "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\" "
    "xmlns:v=\"urn:schemas-microsoft-com:vml\"";

// A 1x1 PNG.
inline std::string tinyPng() {
  static const unsigned char b[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
                                    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
                                    0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78,
                                    0x9C, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01, 0x0D, 0x0A, 0x2D, 0xB4, 0x00,
                                    0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  return std::string(reinterpret_cast<const char*>(b), sizeof b);
}

// An inline picture of 72 x 36 points referring to rIdImg.
inline std::string pictureRun() {
  return "<w:r><w:drawing><wp:inline><wp:extent cx=\"914400\" cy=\"457200\"/><wp:docPr id=\"1\" name=\"p\"/>"
         "<a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed=\"rIdImg\"/></pic:blipFill></pic:pic>"
         "</a:graphicData></a:graphic></wp:inline></w:drawing></w:r>";
}

// A .docx whose body is `body` (w:p and w:tbl elements, then the final
// w:sectPr, which references the header and footer when they are given),
// with `extra` parts (read by their paths: numbering, styles) at the end,
// and the inner XML of its footnotes and endnotes parts when given.
inline std::string makeDocx(const std::string& body, const std::string& header = "", const std::string& footer = "",
                            const std::vector<ZipEntry>& extra = {}, const std::string& footnotes = "",
                            const std::string& endnotes = "") {
  std::string sect = "<w:sectPr>";
  if (!header.empty()) sect += "<w:headerReference w:type=\"default\" r:id=\"rIdH\"/>";
  if (!footer.empty()) sect += "<w:footerReference w:type=\"default\" r:id=\"rIdF\"/>";
  sect += "<w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr>";
  std::string doc =
      std::string(XML_HEAD) + "<w:document " + W_DECL + "><w:body>" + body + sect + "</w:body></w:document>";
  std::string ct =
      std::string(XML_HEAD) +
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/><Default Extension=\"png\" "
      "ContentType=\"image/png\"/>"
      "<Override PartName=\"/word/document.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>";
  if (!header.empty())
    ct +=
        "<Override PartName=\"/word/header1.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml\"/>";
  if (!footer.empty())
    ct +=
        "<Override PartName=\"/word/footer1.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml\"/>";
  if (!footnotes.empty())
    ct +=
        "<Override PartName=\"/word/footnotes.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml\"/>";
  if (!endnotes.empty())
    ct +=
        "<Override PartName=\"/word/endnotes.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.endnotes+xml\"/>";
  ct += "</Types>";
  std::string rels = std::string(XML_HEAD) +
                     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                     "<Relationship Id=\"rId1\" "
                     "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
                     "Target=\"word/document.xml\"/></Relationships>";
  std::string drels =
      std::string(XML_HEAD) +
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rIdImg\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
      "Target=\"media/image1.png\"/>";
  if (!header.empty())
    drels +=
        "<Relationship Id=\"rIdH\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/header\" "
        "Target=\"header1.xml\"/>";
  if (!footer.empty())
    drels +=
        "<Relationship Id=\"rIdF\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer\" "
        "Target=\"footer1.xml\"/>";
  if (!footnotes.empty())
    drels +=
        "<Relationship Id=\"rIdFn\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/footnotes\" "
        "Target=\"footnotes.xml\"/>";
  if (!endnotes.empty())
    drels +=
        "<Relationship Id=\"rIdEn\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/endnotes\" "
        "Target=\"endnotes.xml\"/>";
  drels += "</Relationships>";
  std::vector<ZipEntry> e = {{"[Content_Types].xml", ct, std::nullopt},
                             {"_rels/.rels", rels, std::nullopt},
                             {"word/document.xml", doc, std::nullopt},
                             {"word/_rels/document.xml.rels", drels, std::nullopt}};
  if (!header.empty())
    e.push_back(
        {"word/header1.xml", std::string(XML_HEAD) + "<w:hdr " + W_DECL + ">" + header + "</w:hdr>", std::nullopt});
  if (!footer.empty())
    e.push_back(
        {"word/footer1.xml", std::string(XML_HEAD) + "<w:ftr " + W_DECL + ">" + footer + "</w:ftr>", std::nullopt});
  // Word's separators come first in a notes part.
  auto notes = [&](const char* name, const char* kind, const std::string& inner) {
    if (inner.empty()) return;
    std::string k(kind);
    std::string seps = "<w:" + k + " w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p></w:" + k +
                       "><w:" + k +
                       " w:type=\"continuationSeparator\" w:id=\"0\"><w:p><w:r><w:continuationSeparator/>" +
                       "</w:r></w:p></w:" + k + ">";
    e.push_back({name, std::string(XML_HEAD) + "<w:" + k + "s " + W_DECL + ">" + seps + inner + "</w:" + k + "s>",
                 std::nullopt});
  };
  notes("word/footnotes.xml", "footnote", footnotes);
  notes("word/endnotes.xml", "endnote", endnotes);
  std::string png = tinyPng();
  e.push_back(
      {"word/media/image1.png", "",
       RawEntry{0, crc32(png), static_cast<std::uint32_t>(png.size()), static_cast<std::uint32_t>(png.size()), png}});
  e.insert(e.end(), extra.begin(), extra.end());
  return writeZip(e);
}

inline std::string para(const std::string& text) {
  return "<w:p><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}

inline std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The corpus file with every fifth text changed, every seventh losing its
// first word and every ninth body paragraph gone: the other version.
inline std::string mutated(const std::string& bytes) {
  auto z = docx::openZip(bytes);
  pugi::xml_document d;
  d.load_string(z->text("word/document.xml")->c_str(), pugi::parse_default | pugi::parse_ws_pcdata_single);
  int k = 0;
  for (auto x : d.select_nodes("//w:t")) {
    pugi::xml_node t = x.node();
    std::string s = t.text().get();
    if (k % 5 == 1) s += " extra words";
    if (k % 7 == 3) {
      std::size_t sp = s.find(' ');
      s = sp == std::string::npos ? "" : s.substr(sp + 1);
    }
    t.text().set(s.c_str());
    ++k;
  }
  int p = 0;
  std::vector<pugi::xml_node> gone;
  for (pugi::xml_node n : d.child("w:document").child("w:body").children("w:p"))
    if (++p % 9 == 4 && !n.select_node(".//w:sectPr")) gone.push_back(n);
  for (pugi::xml_node n : gone) n.parent().remove_child(n);
  std::vector<exporter::ZipEntry> e;
  for (const std::string& n : z->names()) {
    if (n == "word/document.xml") {
      e.push_back({n, exporter::serializePart(d), std::nullopt});
    } else {
      docx::ZipRaw r = z->raw(n);
      e.push_back({n, {}, exporter::RawEntry{r.entry.method, r.entry.crc, r.entry.csize, r.entry.usize, r.data}});
    }
  }
  return exporter::writeZip(e);
}

// Where a Word model's body starts and ends in its text, found by its own
// walk: a paragraph's label, its pieces, its line feed.
inline std::array<std::int32_t, 2> bodyOf(const docx::Model& m) {
  std::int32_t at = 0;
  std::function<void(const std::vector<docx::Block>&)> walk = [&](const std::vector<docx::Block>& bs) {
    for (const docx::Block& b : bs) {
      if (b.kind == docx::Block::table) {
        for (const auto& row : b.rows)
          for (const docx::Cell& c : row) walk(c.blocks);
        continue;
      }
      if (b.label) at = b.le + 1;
      for (const docx::Piece& pc : b.pieces) at = pc.e;
      ++at;
    }
  };
  walk(m.head);
  std::array<std::int32_t, 2> out{at, at};
  walk(m.blocks);
  out[1] = at;
  return out;
}

// The words of a Word model's headers, body, footers and notes apart (token
// keys joined by spaces), without what is not text of the file: numbering
// labels, note numbers, equation text.
inline std::array<std::string, 4> partWords(const docx::Model& m) {
  engine::Tk tk0 = engine::tokenize(m.text);
  TextModel tm = textModelOf(m, tk0);
  std::u16string t = m.text;
  for (auto [s, e] : tm.unreal)
    for (std::int32_t i = s; i < e && i < static_cast<std::int32_t>(t.size()); ++i) t[std::size_t(i)] = u' ';
  const auto n = static_cast<std::int32_t>(t.size());
  const std::array<std::int32_t, 2> body = bodyOf(m);
  const std::int32_t notes = std::clamp(tm.notesStart, body[1], n);
  const std::int32_t bounds[5] = {0, body[0], body[1], notes, n};
  std::array<std::string, 4> out;
  for (int k = 0; k < 4; ++k) {
    engine::Tk tk =
        engine::tokenize(std::u16string_view(t).substr(std::size_t(bounds[k]), std::size_t(bounds[k + 1] - bounds[k])));
    for (std::int32_t i = 0; i < tk.n; ++i) out[std::size_t(k)] += (i ? " " : "") + texts::toUtf8(tk.k(i));
  }
  return out;
}

// What the words of the original `a` must be, part by part, in an export
// `x` rejected: a's own, but a part that x has not (no header, say) read at
// that end of x's body (footers, then notes, at its end).
inline std::array<std::string, 4> partWordsIn(const docx::Model& a, const docx::Model& x) {
  std::array<std::string, 4> w = partWords(a);
  auto join = [](const std::string& p, const std::string& q) { return p.empty() ? q : q.empty() ? p : p + " " + q; };
  if (x.head.empty()) {
    w[1] = join(w[0], w[1]);
    w[0].clear();
  }
  if (x.foot.empty()) {
    w[1] = join(w[1], w[2]);
    w[2].clear();
  }
  if (x.notes.empty()) {
    w[1] = join(w[1], w[3]);
    w[3].clear();
  }
  return w;
}

}  // namespace exporter::testing
