// The plain Word document made from a PDF: paragraphs from lines, size and
// bold from the font height, pieces on the model's offsets, the fixed parts.
#include <gtest/gtest.h>

#include "export/export.h"
#include "export/test_docx.h"
#include "texts/utf8.h"

namespace {

using exporter::testing::addLine;

struct L {
  std::u16string t;
  double fh = 11;
  int page = 0;
  double base = -1;  // -1: one line below the previous line of its page
  double w = 480;    // width of the line's run (the text is 56..536)
};

pdf::Model model(const std::vector<L>& lines) {
  pdf::Model m;
  m.pages = {{595.3, 841.9}, {595.3, 841.9}};
  double base[2] = {80, 80};
  for (const L& l : lines) {
    pdf::Item it;
    it.page = l.page;
    it.x = 56;
    it.base = l.base >= 0 ? l.base : base[l.page];
    base[l.page] = it.base + l.fh * 1.2;
    it.fh = l.fh;
    it.w = l.w;
    addLine(m, it, l.t);
  }
  return m;
}

// Paragraphs as "text|text" per run, with "[b sz]" for run properties.
std::vector<std::string> paras(const pugi::xml_document& d) {
  std::vector<std::string> out;
  for (pugi::xml_node p : d.child("w:document").child("w:body").children("w:p")) {
    std::string s;
    for (pugi::xml_node r : p.children("w:r")) {
      if (!s.empty()) s += "|";
      if (pugi::xml_node rPr = r.child("w:rPr")) {
        s += '[';
        if (rPr.child("w:b")) s += "b ";
        s += rPr.child("w:sz").attribute("w:val").value();
        s += ']';
      }
      s += r.child("w:t").text().get();
    }
    out.push_back(s);
  }
  return out;
}

TEST(PlainDocx, OneHeightGivesParagraphsWithoutRunProperties) {
  pdf::Model m = model({{u"A line that runs to the edge"}, {u"and ends short.", 11, 0, -1, 200}, {u"Next paragraph."}});
  exporter::PlainDoc d = exporter::plainDocx(m);
  EXPECT_EQ(paras(*d.doc),
            (std::vector<std::string>{"A line that runs to the edge |and ends short.", "Next paragraph."}));
  // Each w:t is a piece from its line's start to its end, plus the space
  // that stands for the line feed inside a paragraph.
  ASSERT_EQ(d.pieces.size(), 3u);
  EXPECT_EQ(d.pieces[0].s, 0);
  EXPECT_EQ(d.pieces[0].e, 29);
  EXPECT_EQ(d.pieces[1].s, 29);
  EXPECT_EQ(d.pieces[1].e, 44);
  EXPECT_EQ(d.pieces[2].s, 45);
  EXPECT_EQ(d.pieces[2].e, 60);
  EXPECT_STREQ(d.pieces[0].el.attribute("xml:space").value(), "preserve");
  EXPECT_STREQ(d.pieces[0].el.name(), "w:t");
}

TEST(PlainDocx, HeadingOneAndAHalfTimesTheMedianIsBold33) {
  pdf::Model m = model({{u"Big heading", 16.5}, {u"Body one"}, {u"Body two"}, {u"Small print", 9}});
  exporter::PlainDoc d = exporter::plainDocx(m);
  EXPECT_EQ(paras(*d.doc), (std::vector<std::string>{"[b 33]Big heading", "Body one |Body two", "[18]Small print"}));
}

TEST(PlainDocx, BaselinesAndPagesDecideBreaks) {
  pdf::Model m = model({{u"First"},
                        {u"far below", 11, 0, 300},          // more than 1.6 line heights down
                        {u"back above", 11, 0, 100},         // above the previous baseline
                        {u"runs on", 11, 0, -1},             // a normal next line
                        {u"onto the next page", 11, 1, -1},  // continues across the page break
                        {u"   "}});                          // blank lines are dropped
  exporter::PlainDoc d = exporter::plainDocx(m);
  EXPECT_EQ(paras(*d.doc), (std::vector<std::string>{"First", "far below", "back above |runs on |onto the next page"}));
}

TEST(PlainDocx, SectionFromTheFirstPageAndAnEmptyText) {
  pdf::Model m;
  m.pages = {{612, 792}};
  m.text.push_back(u'\n');
  m.cItem = {-1};
  m.cIdx = {-1};
  exporter::PlainDoc d = exporter::plainDocx(m);
  EXPECT_TRUE(d.pieces.empty());
  pugi::xml_node body = d.doc->child("w:document").child("w:body");
  EXPECT_TRUE(body.child("w:p"));  // a body holds at least one paragraph
  pugi::xml_node sz = body.child("w:sectPr").child("w:pgSz");
  EXPECT_STREQ(sz.attribute("w:w").value(), "12240");
  EXPECT_STREQ(sz.attribute("w:h").value(), "15840");
  pugi::xml_node mar = body.child("w:sectPr").child("w:pgMar");
  for (const char* a : {"w:top", "w:right", "w:bottom", "w:left"}) EXPECT_STREQ(mar.attribute(a).value(), "1134");
  EXPECT_STREQ(mar.attribute("w:header").value(), "708");
  EXPECT_STREQ(mar.attribute("w:footer").value(), "708");
  EXPECT_STREQ(mar.attribute("w:gutter").value(), "0");
}

TEST(PlainDocx, ControlCharactersBecomeSpacesOneForOne) {
  pdf::Model m = model({{u"bell\u0007here\u000Bthere"}});
  exporter::PlainDoc d = exporter::plainDocx(m);
  EXPECT_EQ(paras(*d.doc)[0], "bell here there");
  EXPECT_EQ(d.pieces[0].e - d.pieces[0].s, 15);
}

TEST(PlainParts, FourPartsInOrderEachAWellFormedPart) {
  const char* names[] = {"[Content_Types].xml", "_rels/.rels", "word/_rels/document.xml.rels", "word/styles.xml"};
  ASSERT_EQ(exporter::PLAIN_PARTS.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) {
    const exporter::PlainPart& p = exporter::PLAIN_PARTS[k];
    EXPECT_EQ(p.name, names[k]);
    EXPECT_EQ(p.text.substr(0, exporter::XML_HEAD.size()), exporter::XML_HEAD);
    pugi::xml_document d;
    EXPECT_TRUE(d.load_buffer(p.text.data(), p.text.size())) << p.name;
  }
  pugi::xml_document st;
  st.load_buffer(exporter::PLAIN_PARTS[3].text.data(), exporter::PLAIN_PARTS[3].text.size());
  pugi::xml_node style = st.child("w:styles").child("w:style");
  EXPECT_STREQ(style.attribute("w:styleId").value(), "Normal");
  EXPECT_STREQ(style.attribute("w:default").value(), "1");
  EXPECT_STREQ(st.select_node("//w:rPrDefault//w:lang").node().attribute("w:val").value(), "it-IT");
  EXPECT_STREQ(st.select_node("//w:pPrDefault//w:spacing").node().attribute("w:line").value(), "264");
}

}  // namespace
