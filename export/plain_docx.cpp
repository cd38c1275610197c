// A plain Word document from a PDF model, for a PDF new version.
//
// The PDF's text comes in lines (line feeds of the model's text); lines are
// joined into paragraphs where nothing suggests a break: same font height,
// the next baseline a normal line below, and the line before running to the
// right edge of the page's text. Each line becomes one run whose w:t is a
// piece from the line's start to its end, plus one for the space that stands
// for the line feed when another line of the paragraph follows, so the
// export can mark differences in it as in any Word file. A paragraph whose
// font height stands out from the document's median gets its size (and bold,
// when clearly larger) as run properties.
#include <algorithm>
#include <cmath>

#include "export/export.h"
#include "export/xml_internal.h"
#include "texts/utf8.h"

namespace exporter {

namespace {

constexpr double DEFAULT_FH = 11;  // points, when no line has an item
constexpr double SAME_FH = 1;      // font heights within this are one size (points)
constexpr double LINE_GAP = 1.6;   // a baseline further below than this many font heights starts a paragraph
constexpr double SHORT_LINE =
    0.15;  // a line ending this share of the text width short of the right edge ends its paragraph
constexpr double BOLD_RATIO = 1.2;       // a paragraph this much larger than the median is a heading
constexpr double BASE_HALF_POINTS = 22;  // the plain styles' default size
constexpr int TWIPS_PER_POINT = 20;

#define XML_HEAD_TEXT "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
static_assert(std::string_view(XML_HEAD_TEXT) == XML_HEAD, "the plain parts begin with XML_HEAD");

const char CONTENT_TYPES[] = XML_HEAD_TEXT
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
    "<Override PartName=\"/word/styles.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
    "</Types>";

const char PACKAGE_RELS[] = XML_HEAD_TEXT
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/>"
    "</Relationships>";

const char DOCUMENT_RELS[] = XML_HEAD_TEXT
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
    "Target=\"styles.xml\"/>"
    "</Relationships>";

const char STYLES[] = XML_HEAD_TEXT
    "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
    "<w:docDefaults>"
    "<w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Calibri\" w:hAnsi=\"Calibri\" w:cs=\"Calibri\"/>"
    "<w:sz w:val=\"22\"/><w:lang w:val=\"it-IT\"/></w:rPr></w:rPrDefault>"
    "<w:pPrDefault><w:pPr><w:spacing w:after=\"160\" w:line=\"264\" w:lineRule=\"auto\"/></w:pPr></w:pPrDefault>"
    "</w:docDefaults>"
    "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>"
    "</w:styles>";

struct Line {
  std::int32_t s = 0, e = 0;  // offsets in the text, without the line feed
  int first = -1, last = -1;  // first and last text item, -1 for none
};

struct Edges {
  double left = 0, right = 0;
  bool any = false;
};

// The text item of the character at i, -1 for none.
int itemAt(const pdf::Model& B, std::int32_t i) {
  return i < static_cast<std::int32_t>(B.cItem.size()) && B.cItem[i] >= 0 &&
                 B.cItem[i] < static_cast<std::int32_t>(B.items.size())
             ? B.cItem[i]
             : -1;
}

// The lines with some text, and their first and last items.
std::vector<Line> inkedLines(const pdf::Model& B) {
  const std::u16string& text = B.text;
  const auto n = static_cast<std::int32_t>(text.size());
  std::vector<Line> lines;
  for (std::int32_t s = 0; s <= n;) {
    std::int32_t e = s;
    while (e < n && text[e] != u'\n') ++e;
    bool ink = false;
    Line ln{s, e, -1, -1};
    for (std::int32_t i = s; i < e; ++i) {
      if (!isWs(text[i])) ink = true;
      int it = itemAt(B, i);
      if (it >= 0) {
        if (ln.first < 0) ln.first = it;
        ln.last = it;
      }
    }
    if (ink) lines.push_back(ln);
    if (e >= n) break;
    s = e + 1;
  }
  return lines;
}

// The left and right edges of the text on each page.
std::vector<Edges> textEdges(const pdf::Model& B, const std::vector<Line>& lines) {
  std::vector<Edges> edges(B.pages.size());
  auto pageOf = [&](const Line& ln) { return ln.first >= 0 ? B.items[ln.first].page : -1; };
  for (const Line& ln : lines) {
    int pg = pageOf(ln);
    if (pg < 0 || pg >= static_cast<int>(edges.size())) continue;
    const pdf::Item& f = B.items[ln.first];
    const pdf::Item& l = B.items[ln.last];
    Edges& ed = edges[pg];
    if (!ed.any) {
      ed = {f.x, l.x + l.w, true};
    } else {
      ed.left = std::min(ed.left, f.x);
      ed.right = std::max(ed.right, l.x + l.w);
    }
  }
  return edges;
}

double medianHeight(const pdf::Model& B, const std::vector<Line>& lines) {
  std::vector<double> heights;
  for (const Line& ln : lines)
    if (ln.first >= 0) heights.push_back(B.items[ln.first].fh);
  std::sort(heights.begin(), heights.end());
  return heights.empty() ? DEFAULT_FH : heights[heights.size() / 2];
}

// Whether line k starts a paragraph of its own after line k - 1.
bool startsParagraph(const pdf::Model& B, const std::vector<Line>& lines, const std::vector<Edges>& edges,
                     std::size_t k) {
  const Line& ln = lines[k];
  const Line& pv = lines[k - 1];
  if (ln.first < 0 || pv.first < 0) return true;
  const pdf::Item& a = B.items[pv.first];
  const pdf::Item& b = B.items[ln.first];
  if (std::abs(a.fh - b.fh) > SAME_FH) return true;
  if (a.page == b.page && (b.base < a.base || b.base - a.base > LINE_GAP * std::max(a.fh, b.fh))) return true;
  const pdf::Item& end = B.items[pv.last];
  int pg = a.page;
  if (pg >= 0 && pg < static_cast<int>(edges.size()) && edges[pg].any) {
    const Edges& ed = edges[pg];
    if (end.x + end.w < ed.right - SHORT_LINE * (ed.right - ed.left)) return true;
  }
  return false;
}

// Paragraphs as runs of lines (indexes into `lines`).
std::vector<std::vector<std::size_t>> paragraphs(const pdf::Model& B, const std::vector<Line>& lines) {
  const std::vector<Edges> edges = textEdges(B, lines);
  std::vector<std::vector<std::size_t>> paras;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (paras.empty() || startsParagraph(B, lines, edges, k)) paras.emplace_back();
    paras.back().push_back(k);
  }
  return paras;
}

// One paragraph of lines, each line a run whose w:t becomes a piece.
void writeParagraph(const pdf::Model& B, const std::vector<Line>& lines, const std::vector<std::size_t>& para,
                    double median, pugi::xml_node body, PlainDoc& out) {
  const Line& firstLine = lines[para.front()];
  const double fh = firstLine.first >= 0 ? B.items[firstLine.first].fh : median;
  const bool sized = std::abs(fh - median) > SAME_FH;
  pugi::xml_node p = body.append_child("w:p");
  for (std::size_t q = 0; q < para.size(); ++q) {
    const Line& ln = lines[para[q]];
    const bool last = q + 1 == para.size();
    pugi::xml_node r = p.append_child("w:r");
    if (sized) {
      pugi::xml_node rPr = r.append_child("w:rPr");
      if (fh > BOLD_RATIO * median) rPr.append_child("w:b");
      long sz = std::lround(fh / median * BASE_HALF_POINTS);
      rPr.append_child("w:sz").append_attribute("w:val") = std::to_string(sz).c_str();
    }
    pugi::xml_node t = r.append_child("w:t");
    t.append_attribute("xml:space") = "preserve";
    std::u16string lt = xmlSafe(std::u16string_view(B.text).substr(ln.s, ln.e - ln.s));
    if (!last) lt += u' ';
    t.text().set(texts::toUtf8(lt).c_str());
    out.pieces.push_back({t, ln.s, ln.e + (last ? 0 : 1)});
  }
}

// The section: the first page's size and plain margins.
void writeSection(const pdf::Model& B, pugi::xml_node body) {
  pugi::xml_node sect = body.append_child("w:sectPr");
  if (!B.pages.empty()) {
    pugi::xml_node sz = sect.append_child("w:pgSz");
    sz.append_attribute("w:w") = std::to_string(std::lround(B.pages[0].w * TWIPS_PER_POINT)).c_str();
    sz.append_attribute("w:h") = std::to_string(std::lround(B.pages[0].h * TWIPS_PER_POINT)).c_str();
  }
  pugi::xml_node mar = sect.append_child("w:pgMar");
  for (const char* side : {"w:top", "w:right", "w:bottom", "w:left"}) mar.append_attribute(side) = "1134";
  mar.append_attribute("w:header") = "708";
  mar.append_attribute("w:footer") = "708";
  mar.append_attribute("w:gutter") = "0";
}

}  // namespace

const std::array<PlainPart, 4> PLAIN_PARTS = {{{"[Content_Types].xml", CONTENT_TYPES},
                                               {"_rels/.rels", PACKAGE_RELS},
                                               {"word/_rels/document.xml.rels", DOCUMENT_RELS},
                                               {"word/styles.xml", STYLES}}};

PlainDoc plainDocx(const pdf::Model& B) {
  const std::vector<Line> lines = inkedLines(B);
  const double median = medianHeight(B, lines);
  const std::vector<std::vector<std::size_t>> paras = paragraphs(B, lines);

  PlainDoc out;
  out.doc = std::make_unique<pugi::xml_document>();
  pugi::xml_node root = out.doc->append_child("w:document");
  root.append_attribute("xmlns:w") = W_NS;
  pugi::xml_node body = root.append_child("w:body");
  for (const auto& para : paras) writeParagraph(B, lines, para, median, body, out);
  // A body holds at least one paragraph for word processors to open it.
  if (paras.empty()) body.append_child("w:p");
  writeSection(B, body);
  return out;
}

}  // namespace exporter
