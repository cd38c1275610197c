/*
 * Checks the JSON by building small Word documents in memory, writing them out and reading the
 * result back with RapidJSON. The model tests run the whole path from XML through buildDocxModel
 * and modelJson, so their expected numbers depend on the builder as well as the writer. The
 * revision test fills its structure by hand and calls the writer directly. Two of the cases feed
 * in lone surrogates, to prove that broken text still leaves as well-formed output.
 */
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "docx/docx.h"
#include "docx/test_util.h"

using namespace docx;
using namespace docx::testing;

namespace {

// The failure is only recorded and the document is returned regardless, so later lookups on it may
// stop at RapidJSON's own assertions. This parse does not check the encoding of strings.
rapidjson::Document parse(const Model& m) {
  rapidjson::Document d;
  std::string json = modelJson(m);
  d.Parse(json.c_str(), json.size());
  EXPECT_FALSE(d.HasParseError());
  return d;
}

TEST(ModelJson, CarriesWhatThePageDraws) {
  // A decimal level with the pattern "%1)" gives the first numbered paragraph the label "1)", in
  // bold.
  std::string numbering = numberingXml(
      "<w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"decimal\"/>"
      "<w:lvlText w:val=\"%1)\"/><w:rPr><w:b/></w:rPr></w:lvl></w:abstractNum>"
      "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>");
  std::string body =
      "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr><w:jc w:val=\"center\"/></w:pPr>"
      "<w:r><w:rPr><w:i/><w:color w:val=\"FF0000\"/></w:rPr><w:t>caf\xC3\xA9 \xF0\x9F\x98\x80</w:t><w:tab/></w:r>"
      "<w:r><w:drawing><wp:anchor><wp:positionH relativeFrom=\"page\"><wp:posOffset>254000</wp:posOffset>"
      "</wp:positionH><wp:extent cx=\"254000\" cy=\"127000\"/><wp:docPr id=\"1\" descr=\"Firma\"/>"
      "<a:blip r:embed=\"i\"/></wp:anchor></w:drawing></w:r>"
      "<w:fldSimple w:instr=\"PAGE\"/></w:p>"
      "<w:tbl><w:tr><w:tc><w:tcPr><w:gridSpan w:val=\"3\"/></w:tcPr><w:p/></w:tc></w:tr></w:tbl>"
      "<w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/></w:sectPr>";
  Src src = srcOf(body, {{"word/numbering.xml", numbering},
                         {"word/_rels/document.xml.rels", relsXml({{"i", "media/s.png"}})},
                         {"word/media/s.png", "png"}});
  Model m = buildDocxModel(src, Mode::accept);
  rapidjson::Document d = parse(m);

  EXPECT_STREQ(d["kind"].GetString(), "docx");
  // Offsets are UTF-16 units: the emoji counts two.
  std::string text = d["text"].GetString();
  // The label and its separator come first, the w:tab reads as a space, and each of the two
  // paragraphs, the cell's included, ends in a newline. The picture and the PAGE field add no
  // characters.
  EXPECT_EQ(text, "1) caf\xC3\xA9 \xF0\x9F\x98\x80 \n\n");
  // GetInt accepts only a number written without a fraction, so these lines also hold the writer
  // to its whole-number form.
  EXPECT_EQ(d["page"]["w"].GetInt(), 12240);
  // The sectPr gives a page size but no margins, so this value is filled in by the builder.
  EXPECT_EQ(d["page"]["header"].GetInt(), 720);
  EXPECT_EQ(d["defR"]["sz"].GetInt(), 20);
  EXPECT_EQ(d["hints"].GetInt(), 0);
  EXPECT_EQ(d["head"].Size(), 0u);
  EXPECT_EQ(d["foot"].Size(), 0u);

  const auto& p = d["blocks"][0];
  EXPECT_STREQ(p["kind"].GetString(), "p");
  EXPECT_STREQ(p["p"]["jc"].GetString(), "center");
  EXPECT_STREQ(p["p"]["numId"].GetString(), "1");
  EXPECT_STREQ(p["label"].GetString(), "1)");
  EXPECT_EQ(p["ls"].GetInt(), 0);
  EXPECT_EQ(p["le"].GetInt(), 2);
  EXPECT_TRUE(p["labelR"]["b"].GetBool());
  EXPECT_STREQ(p["suff"].GetString(), "tab");
  EXPECT_FALSE(p["base"].HasMember("b"));  // absent fields are left out

  const auto& pieces = p["pieces"];
  ASSERT_EQ(pieces.Size(), 4u);
  EXPECT_STREQ(pieces[0]["t"].GetString(), "text");
  EXPECT_EQ(pieces[0]["s"].GetInt(), 3);
  // The end is exclusive: start 3, four units for the word, one space and two for the emoji give
  // 10. Counted in UTF-8 bytes it would be 13.
  EXPECT_EQ(pieces[0]["e"].GetInt(), 3 + 4 + 1 + 2);
  EXPECT_TRUE(pieces[0]["r"]["i"].GetBool());
  EXPECT_STREQ(pieces[0]["r"]["color"].GetString(), "#FF0000");
  EXPECT_FALSE(pieces[0].HasMember("el"));
  EXPECT_STREQ(pieces[1]["t"].GetString(), "tab");
  const auto& img = pieces[2];
  EXPECT_STREQ(img["t"].GetString(), "img");
  EXPECT_STREQ(img["src"].GetString(), "word/media/s.png");
  // A point is 12700 EMU, so an extent of 254000 by 127000 becomes 20 by 10.
  EXPECT_EQ(img["w"].GetInt(), 20);
  EXPECT_EQ(img["h"].GetInt(), 10);
  EXPECT_STREQ(img["alt"].GetString(), "Firma");
  EXPECT_EQ(img["vi"].GetInt(), 0);
  EXPECT_STREQ(img["anchor"]["h"]["rel"].GetString(), "page");
  EXPECT_EQ(img["anchor"]["h"]["off"].GetInt(), 20);
  // Only positionH is in the source, so the vertical key must be missing rather than null.
  EXPECT_FALSE(img["anchor"].HasMember("v"));
  EXPECT_FALSE(img["anchor"]["behind"].GetBool());
  EXPECT_STREQ(pieces[3]["t"].GetString(), "field");
  EXPECT_STREQ(pieces[3]["field"].GetString(), "PAGE");

  const auto& t = d["blocks"][1];
  EXPECT_STREQ(t["kind"].GetString(), "table");
  EXPECT_EQ(t["rows"][0][0]["span"].GetInt(), 3);
  EXPECT_FALSE(t["rows"][0][0]["cont"].GetBool());
  EXPECT_EQ(t["rows"][0][0]["blocks"].Size(), 1u);

  const auto& v = d["vis"][0];
  EXPECT_STREQ(v["kind"].GetString(), "img");
  // The tab takes offset 10, so the picture that follows it sits at 11, right before the
  // paragraph's newline.
  EXPECT_EQ(v["pos"].GetInt(), 11);
  EXPECT_EQ(v["vi"].GetInt(), 0);
  EXPECT_TRUE(v["visible"].GetBool());
  EXPECT_STREQ(v["alt"].GetString(), "Firma");
  EXPECT_STREQ(v["src"].GetString(), "word/media/s.png");
}

TEST(ModelJson, IllFormedTextBecomesReplacementCharacters) {
  // A character reference to a lone surrogate and a missing picture source.
  Src src = srcOf(
      "<w:p><w:r><w:t>a&#xD800;b</w:t></w:r><w:r><w:drawing><wp:inline><wp:extent cx=\"25400\" cy=\"25400\"/>"
      "<wp:docPr id=\"1\" descr=\"x&#xDC00;\"/><a:blip r:embed=\"none\"/></wp:inline></w:drawing></w:r></w:p>");
  Model m = buildDocxModel(src, Mode::accept);
  rapidjson::Document d = parse(m);
  std::string text = d["text"].GetString();
  EXPECT_EQ(text.substr(0, 1), "a");
  // Only the two ends are pinned; how many replacement characters stand between them is left open.
  EXPECT_EQ(text.substr(text.size() - 2), "b\n");
  EXPECT_NE(text.find("\xEF\xBF\xBD"), std::string::npos);
  const auto& img = d["blocks"][0]["pieces"][1];
  // No relationship has the id "none", so the source stays unset and its key is left out, while
  // the picture piece itself remains.
  EXPECT_FALSE(img.HasMember("src"));
  EXPECT_NE(std::string(img["alt"].GetString()).find("\xEF\xBF\xBD"), std::string::npos);
}

TEST(RevsJson, AnAuthorOfIllFormedBytesStillGivesValidJson) {
  // A character reference to a lone surrogate comes out of the XML parser as ill-formed UTF-8.
  Revs revs;
  revs.count = 1;
  // ED A0 80 is the surrogate D800 put into UTF-8 form, which the standard forbids. The literal is
  // split because a hex escape takes in each hex digit that follows, and the "e" would become part
  // of it.
  revs.authors = {
      "Ann\xED\xA0\x80"
      "e"};
  revs.perAuthor = {1};
  rapidjson::StringBuffer sb;
  rapidjson::Writer<rapidjson::StringBuffer> w(sb);
  writeRevsJson(w, revs);
  rapidjson::Document d;
  // Without this flag the parser would accept ill-formed bytes inside strings, and the test would
  // pass even if the name were written unrepaired.
  d.Parse<rapidjson::kParseValidateEncodingFlag>(sb.GetString(), sb.GetSize());
  ASSERT_FALSE(d.HasParseError());
  std::string name = d["authors"][0]["name"].GetString();
  EXPECT_EQ(name.substr(0, 3), "Ann");
  EXPECT_NE(name.find("\xEF\xBF\xBD"), std::string::npos);
}

}  // namespace
