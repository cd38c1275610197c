/*
 * Builds small WordprocessingML packages in memory, turns them into the document model and checks
 * what comes out: text, pieces, list labels, pictures, tables, notes and sections. String helpers
 * wrap runs and paragraphs in markup, srcOf makes a source from the body and a list of extra
 * parts, and buildDocxModel reads that source in accept or reject mode. The tests then compare the
 * model's UTF-16 text, converted to UTF-8, or walk its blocks and pieces. Offsets kept in the
 * model count UTF-16 units of that text. A model's element handles point into its source, so a
 * test that follows a handle must keep the Src in a named variable beside the model.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "docx/docx.h"
#include "docx/revision_cases.h"
#include "docx/test_util.h"
#include "texts/texts.h"
#include "texts/utf8.h"

using namespace docx;
using namespace docx::testing;

namespace {

// The text and the run properties are pasted in as they are, without escaping, so a caller must
// pass text that is already valid inside XML. The preserve attribute keeps outer spaces, which
// strings such as "Page " and " of " depend on.
std::string r(const std::string& t, const std::string& rPr = "") {
  return "<w:r>" + (rPr.empty() ? "" : "<w:rPr>" + rPr + "</w:rPr>") + "<w:t xml:space=\"preserve\">" + t +
         "</w:t></w:r>";
}
// The inner string is markup, not text. The property string can carry a style, a numbering
// reference, a revision of the paragraph mark or a whole section's properties, and an empty one
// leaves out w:pPr altogether.
std::string p(const std::string& inner, const std::string& pPr = "") {
  return "<w:p>" + (pPr.empty() ? "" : "<w:pPr>" + pPr + "</w:pPr>") + inner + "</w:p>";
}
// Takes markup rather than text, so it can wrap runs inside a paragraph, a whole paragraph at
// block level, or a run holding a text box.
std::string ins(const std::string& in) { return "<w:ins w:id=\"1\" w:author=\"A\">" + in + "</w:ins>"; }
// Unlike ins, this takes plain text and makes the run itself, because deleted text is stored in
// w:delText instead of w:t. A deleted note reference or a deletion inside an insertion has to be
// written out by the test.
std::string del(const std::string& t) {
  return "<w:del w:id=\"2\" w:author=\"A\"><w:r><w:delText>" + t + "</w:delText></w:r></w:del>";
}

// Builds a fresh model on each call and returns a copy of its text, so a temporary source is fine
// as the argument. The text includes the line feeds that end paragraphs, which is why the expected
// strings end in one.
std::string text(const Src& src, Mode mode) { return texts::toUtf8(buildDocxModel(src, mode).text); }

// Flattens blocks depth first, in document order, going through rows and cells by recursion: a
// table of two one-paragraph cells gives two entries. The pointers lead into the given vector, so
// they hold only while it lives unchanged. Blocks inside text box pieces are not visited.
std::vector<const Block*> paras(const std::vector<Block>& bs) {
  std::vector<const Block*> out;
  for (const Block& b : bs) {
    // Whatever is not a paragraph is taken to be a table, so a new kind of block without rows
    // would silently drop out of the list here.
    if (b.kind == Block::p)
      out.push_back(&b);
    else
      for (auto& row : b.rows)
        for (auto& c : row)
          for (const Block* q : paras(c.blocks)) out.push_back(q);
  }
  return out;
}

// Reserving the full length first avoids repeated regrowth, as the callers ask for as many units
// as the model's limits allow.
std::string repeat(const std::string& unit, std::size_t n) {
  std::string s;
  s.reserve(unit.size() * n);
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// A model is refused as soon as it passes a limit, before it grows further:
// a paragraph of the model costs some 1.3 KB whatever its XML.
TEST(Model, ModelsPastTheLimitsAreRefusedAsTooLarge) {
  // The table case passes the limit only if a table counts for at least three blocks, itself and
  // its two empty cells; at two per table the total would stay near two thirds of the limit. The
  // text case holds exactly MAX_MODEL_TEXT letters, and the line feed that ends the paragraph
  // makes the text one unit longer than the limit.
  struct Case {
    const char* what;
    std::string body;
    bool refused;
  } cases[] = {
      {"paragraphs at the limit", repeat("<w:p/>", MAX_MODEL_BLOCKS), false},
      {"one paragraph too many", repeat("<w:p/>", MAX_MODEL_BLOCKS + 1), true},
      {"table cells", repeat("<w:tbl><w:tr><w:tc/><w:tc/></w:tr></w:tbl>", MAX_MODEL_BLOCKS / 3 + 1), true},
      {"pieces in one paragraph", "<w:p><w:r>" + repeat("<w:tab/>", MAX_MODEL_PIECES + 1) + "</w:r></w:p>", true},
      {"text", "<w:p><w:r><w:t>" + std::string(MAX_MODEL_TEXT, 'a') + "</w:t></w:r></w:p>", true},
  };
  for (const Case& c : cases) {
    // The source is made outside the try block, so a refusal by the package reader fails the test
    // instead of passing for a refusal by the model.
    Src src = srcOf(c.body);
    bool refused = false;
    try {
      buildDocxModel(src, Mode::accept);
    } catch (const texts::UserError& e) {
      refused = true;
      // The whole message is pinned, so a change of its wording must be made here too.
      EXPECT_STREQ(e.what(), "Il file è troppo grande: Bivera confronta documenti fino a qualche migliaio di pagine.");
    }
    // Compared after the try block so that both outcomes are checked: a body at the limit must
    // build, and one past it must throw.
    EXPECT_EQ(refused, c.refused) << c.what;
  }
}

// Both views are read from one source. In the first case, accepting keeps the inserted "b" and
// drops the deleted "c", which gives "ab"; rejecting does the opposite and gives "ac".
TEST(Model, RevisionViews) {
  struct Case {
    std::string body, accept, reject;
  } cases[] = {
      {p(r("a") + ins(r("b")) + del("c")), "ab\n", "ac\n"},
      // Inserted and later deleted: in neither view.
      {p(ins("<w:del w:id=\"5\"><w:r><w:delText>x</w:delText></w:r></w:del>") + r("y")), "y\n", "y\n"},
      {p("<w:moveTo w:id=\"3\">" + r("to") + "</w:moveTo><w:moveFrom w:id=\"4\">" + r("from") + "</w:moveFrom>"),
       "to\n", "from\n"},
      // A deleted paragraph mark joins the next paragraph when accepted.
      {p(r("one"), "<w:rPr><w:del w:id=\"7\"/></w:rPr>") + p(r("two")), "onetwo\n", "one\ntwo\n"},
      // An inserted mark joins when rejected.
      {p(r("one"), "<w:rPr><w:ins w:id=\"8\"/></w:rPr>") + p(r("two")), "one\ntwo\n", "onetwo\n"},
      // Block-level insertions are read through.
      {ins(p(r("in"))), "in\n", "in\n"},
  };
  for (const Case& c : cases) {
    Src src = srcOf(c.body);
    EXPECT_EQ(text(src, Mode::accept), c.accept) << c.body;
    EXPECT_EQ(text(src, Mode::reject), c.reject) << c.body;
  }
  EXPECT_EQ(parseMode("reject"), Mode::reject);
  // A word that names no mode falls back to accept instead of raising an error.
  EXPECT_EQ(parseMode("anything"), Mode::accept);
}

// Each case brings its own expected text for the two views, and a failure prints the case's name,
// as the nested markup would be hard to read.
TEST(Model, RevisionNestings) {
  for (const RevisionCase& c : revisionNestings()) {
    Src src = srcOf(c.body);
    EXPECT_EQ(text(src, Mode::accept), c.accept) << c.name;
    EXPECT_EQ(text(src, Mode::reject), c.reject) << c.name;
  }
}

// When a deleted mark joins two paragraphs, the result takes the style and numbering of the second
// one, whose mark survives. The label is then put before the joined text, although the numbering
// is set on "two" alone.
TEST(Model, DeletedMarkKeepsNextParagraphProperties) {
  // In a level text, %1 stands for the count at level 0, so a start of 1 with the pattern "%1."
  // labels the first item "1.".
  std::string num =
      "<w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/>"
      "<w:lvlText w:val=\"%1.\"/></w:lvl></w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>";
  std::string styles =
      "<w:style w:type=\"paragraph\" w:styleId=\"H\"><w:pPr><w:jc w:val=\"center\"/></w:pPr></w:style>";
  Src src =
      srcOf(p(r("one"), "<w:rPr><w:del w:id=\"7\"/></w:rPr>") +
                p(r("two"), "<w:pStyle w:val=\"H\"/><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr>"),
            {{"word/numbering.xml", numberingXml(num)}, {"word/styles.xml", stylesXml(styles)}});
  Model m = buildDocxModel(src, Mode::accept);
  // A fatal check, because the lines below index into the blocks: with a wrong count the test
  // stops here instead of reading past the end.
  ASSERT_EQ(m.blocks.size(), 1u);
  EXPECT_EQ(m.blocks[0].pp.jc, "center");
  EXPECT_EQ(m.blocks[0].label, u"1.");
  // One space stands between label and content in the text, and it belongs to neither of them.
  EXPECT_EQ(texts::toUtf8(m.text), "1. onetwo\n");
  // Rejecting keeps the first mark, so the same source gives two paragraphs, and the first has no
  // label.
  Model rj = buildDocxModel(src, Mode::reject);
  ASSERT_EQ(rj.blocks.size(), 2u);
  EXPECT_EQ(texts::toUtf8(rj.text), "one\n1. two\n");
}

// Text whose paragraph mark is deleted is carried into the next paragraph, even when that lies in
// the next table cell: "A" ends up in front of "B". After "C" no paragraph follows, so at the end
// of the part the carried text becomes a paragraph of its own and is not lost.
TEST(Model, CarryAcrossCellsAndAtPartEnd) {
  std::string gone = "<w:rPr><w:del w:id=\"9\"/></w:rPr>";
  std::string tbl = "<w:tbl><w:tr><w:tc>" + p(r("A"), gone) + "</w:tc><w:tc>" + p(r("B")) + "</w:tc></w:tr></w:tbl>";
  Src src = srcOf(tbl + p(r("C"), gone));
  Model m = buildDocxModel(src, Mode::accept);
  EXPECT_EQ(texts::toUtf8(m.text), "AB\nC\n");
  ASSERT_EQ(m.blocks.size(), 2u);
  // The trailing carry: empty properties, defR as base, no label.
  const Block& last = m.blocks[1];
  EXPECT_EQ(last.kind, Block::p);
  EXPECT_FALSE(last.label);
  EXPECT_FALSE(last.pp.jc);
  // Sizes are in half-points, so 20 means 10 pt, the size in force when no style or default sets
  // one.
  EXPECT_EQ(last.base.sz, 20);
  // This paragraph is made when the part ends, so no element handle goes with it.
  EXPECT_FALSE(last.el);
}

// A page number or page count keeps its place as a piece but adds no characters. "Page 7 of 9"
// therefore reads "Page  of ", where the two spaces come from the runs on either side of the
// missing 7.
TEST(Model, PageFields) {
  // Here the parts of the field are spread over five runs, while the next string packs a whole
  // field into a single run. The reader has to follow the field characters themselves, not the
  // borders of runs.
  std::string complexField =
      "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> PAGE </w:instrText></w:r>"
      "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>7</w:t></w:r>"
      "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
  std::string numpages =
      "<w:r><w:fldChar w:fldCharType=\"begin\"/><w:instrText>numPages \\* Arabic</w:instrText>"
      "<w:fldChar w:fldCharType=\"separate\"/><w:t>9</w:t><w:fldChar w:fldCharType=\"end\"/></w:r>";
  std::string simplePage = "<w:fldSimple w:instr=\" PAGE \\* MERGEFORMAT\"><w:r><w:t>7</w:t></w:r></w:fldSimple>";
  // SECTIONPAGES is expected to come out under the name NUMPAGES, so the model does not tell the
  // two counts apart.
  std::string simpleNum = "<w:fldSimple w:instr=\"SECTIONPAGES\"><w:r><w:t>9</w:t></w:r></w:fldSimple>";
  // The same expectations hold for the form with field characters and for w:fldSimple, so both
  // ways of writing a field must lead to equal pieces.
  for (auto [f1, f2] : {std::pair{complexField, numpages}, std::pair{simplePage, simpleNum}}) {
    std::string sect = "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"h\"/></w:sectPr>";
    std::string header = std::string("<w:hdr ") + NS_DECL + ">" + p(r("Page ") + f1 + r(" of ") + f2) + "</w:hdr>";
    Src src = srcOf(p(r("body")) + sect,
                    {{"word/_rels/document.xml.rels", relsXml({{"h", "header1.xml"}})}, {"word/header1.xml", header}});
    Model m = buildDocxModel(src, Mode::accept);
    EXPECT_EQ(texts::toUtf8(m.text), "Page  of \nbody\n");
    std::vector<std::string> fields;
    // The fields leave no trace in the text, so the pieces are the place to see that they were
    // found, in which order and under which name.
    for (const Piece& pc : m.head.at(0).pieces)
      if (pc.t == PieceT::field) fields.push_back(pc.field);
    EXPECT_EQ(fields, (std::vector<std::string>{"PAGE", "NUMPAGES"}));
  }
  // A page reference keeps its stored result; field codes are never text.
  std::string pageref =
      "<w:r><w:fldChar w:fldCharType=\"begin\"/><w:instrText>PAGEREF _Toc1 \\h</w:instrText>"
      "<w:fldChar w:fldCharType=\"separate\"/><w:t>12</w:t><w:fldChar w:fldCharType=\"end\"/></w:r>";
  EXPECT_EQ(text(srcOf(p(r("see ") + pageref)), Mode::accept), "see 12\n");
  // Until the separator, whatever a field holds is code, even a w:t run such as "ignored code".
  // Only the stored result after the separator becomes text.
  std::string date =
      "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>DATE</w:instrText></w:r>"
      "<w:r><w:t>ignored code</w:t></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>"
      "<w:r><w:t>1 May</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
  EXPECT_EQ(text(srcOf(p(date)), Mode::accept), "1 May\n");
}

// The match skips leading white space, ignores case and needs the name to end as a word. An
// underscore or a further ASCII letter continues the word, so "PAGE_1" and "PAGEREF" are not page
// numbers and keep their stored result.
TEST(Model, PageFieldCodes) {
  struct Case {
    std::string instr, field;  // field: "" when the stored result is kept as text
  } cases[] = {
      {"PAGE", "PAGE"},
      {" \t page \\* MERGEFORMAT", "PAGE"},
      {"\u3000\u00a0\u2003\ufeffNumPages", "NUMPAGES"},
      {"SectionPages", "NUMPAGES"},
      {"PAGE\u00e9", "PAGE"},  // a letter outside ASCII ends the word
      {"PAGEREF _Toc1", ""},
      {"PAGE_1", ""},
      {"\u0085PAGE", ""},  // not white space to the pattern
      {"x PAGE", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    // The source is a temporary that is gone after this statement. That is fine because only the
    // piece's type and field name are read, not its element handle. A missing block or piece makes
    // at() throw, which fails the test.
    Model m = buildDocxModel(srcOf(p("<w:fldSimple w:instr=\"" + c.instr + "\"><w:r><w:t>7</w:t></w:r></w:fldSimple>")),
                             Mode::accept);
    const Piece& pc = m.blocks.at(0).pieces.at(0);
    if (c.field.empty()) {
      EXPECT_EQ(pc.t, PieceT::text) << c.instr;
    } else {
      EXPECT_EQ(pc.t, PieceT::field) << c.instr;
      EXPECT_EQ(pc.field, c.field) << c.instr;
    }
  }
  // A long code read again at every separator: deciding looks only at its start.
  std::string spaces(200000, ' ');
  std::string run =
      "<w:r><w:fldChar w:fldCharType=\"begin\"/><w:instrText xml:space=\"preserve\">" + spaces + "</w:instrText>";
  for (int i = 0; i < 3000; ++i) run += "<w:fldChar w:fldCharType=\"separate\"/>";
  // The field's name arrives after thousands of separators that found only white space. The last
  // separator must still settle on PAGE, and then the stored 7 stays out of the text.
  run += "<w:instrText>PAGE</w:instrText><w:fldChar w:fldCharType=\"separate\"/><w:t>7</w:t></w:r>";
  Model m = buildDocxModel(srcOf(p(run)), Mode::accept);
  ASSERT_EQ(m.blocks.at(0).pieces.size(), 1u);
  EXPECT_EQ(m.blocks[0].pieces[0].field, "PAGE");
  EXPECT_EQ(texts::toUtf8(m.text), "\n");
}

// Gives three lists: numId 1 is a decimal list of two levels, numId 3 a bullet list and numId 4 a
// roman list that starts at 3. numId 2 is left free for the extra instances, which are added after
// the others. In the roman level w:start comes after w:lvlText, so a level's children have to be
// found by name and not by position.
std::string numbering(const std::string& extraNums) {
  return numberingXml(
      "<w:abstractNum w:abstractNumId=\"10\">"
      "<w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"%1.\"/>"
      "<w:suff w:val=\"space\"/><w:pPr><w:ind w:left=\"720\" w:hanging=\"360\"/></w:pPr>"
      "<w:rPr><w:b/></w:rPr></w:lvl>"
      "<w:lvl w:ilvl=\"1\"><w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"%1.%2.\"/></w:lvl>"
      "</w:abstractNum>"
      "<w:abstractNum w:abstractNumId=\"20\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"bullet\"/>"
      "<w:lvlText w:val=\"\uF0B7\"/></w:lvl></w:abstractNum>"
      "<w:abstractNum w:abstractNumId=\"30\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"lowerRoman\"/>"
      "<w:lvlText w:val=\"(%1)\"/><w:start w:val=\"3\"/></w:lvl></w:abstractNum>"
      "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"10\"/></w:num>"
      "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"20\"/></w:num>"
      "<w:num w:numId=\"4\"><w:abstractNumId w:val=\"30\"/></w:num>" +
      extraNums);
}

// Levels count from 0, so level 1 is the second one. The number properties are written on the
// paragraph itself, not through a style.
std::string item(const std::string& t, int numId, int lvl) {
  return p(r(t), "<w:numPr><w:ilvl w:val=\"" + std::to_string(lvl) + "\"/><w:numId w:val=\"" + std::to_string(numId) +
                     "\"/></w:numPr>");
}

// A dash stands for a paragraph without a label, so that the expected lists can show it and stay
// aligned with the items.
std::vector<std::u16string> labels(const Model& m) {
  std::vector<std::u16string> out;
  for (const Block* b : paras(m.blocks)) out.push_back(b->label.value_or(u"-"));
  return out;
}

TEST(Model, NumberingLabels) {
  // In the first case "c" sits one level down after two items and gets "2.1."; "d" raises the
  // upper count to 3, which starts the lower one afresh, so "e" is "3.1.". In the fourth, the
  // bullet's private-use character becomes a plain U+2022, and the roman list runs from its start
  // of 3 to "(iii)" and "(iv)".
  struct Case {
    std::string extra;  // more numbering instances
    std::string body;
    std::vector<std::u16string> want;
  } cases[] = {
      {"",
       item("a", 1, 0) + item("b", 1, 0) + item("c", 1, 1) + item("d", 1, 0) + item("e", 1, 1),
       {u"1.", u"2.", u"2.1.", u"3.", u"3.1."}},
      // A second instance of the same abstract numbering continues it...
      {"<w:num w:numId=\"2\"><w:abstractNumId w:val=\"10\"/></w:num>",
       item("a", 1, 0) + item("b", 1, 0) + item("c", 2, 0),
       {u"1.", u"2.", u"3."}},
      // ...unless it overrides the start, once.
      {"<w:num w:numId=\"2\"><w:abstractNumId w:val=\"10\"/><w:lvlOverride w:ilvl=\"0\"><w:startOverride "
       "w:val=\"1\"/></w:lvlOverride></w:num>",
       item("a", 1, 0) + item("b", 1, 0) + item("c", 2, 0) + item("d", 2, 0) + item("e", 2, 0),
       {u"1.", u"2.", u"1.", u"2.", u"3."}},
      {"", item("x", 3, 0) + item("y", 4, 0) + item("z", 4, 0), {u"\u2022", u"(iii)", u"(iv)"}},
      // numId 0, unknown ids and missing levels give no label.
      {"", item("a", 0, 0) + item("b", 99, 0) + item("c", 3, 4) + p(r("plain")), {u"-", u"-", u"-", u"-"}},
  };
  for (const Case& c : cases) {
    Src src = srcOf(c.body, {{"word/numbering.xml", numbering(c.extra)}});
    EXPECT_EQ(labels(buildDocxModel(src, Mode::accept)), c.want) << c.body;
  }
}

TEST(Model, OverlongLevelTextsAreCutInTheLabel) {
  // A level text is repeated on every item of its list: a crafted one must not
  // multiply the document into an unbounded text.
  std::string longText(5000, 'x');
  std::string manyRefs;
  // Written out in plain roman digits, 88888 takes 100 letters: 88 times M, then DCCCLXXXVIII.
  // Each two-character reference can thus grow fiftyfold, so the limit has to hold for the
  // expanded label and not just for the level text.
  for (int i = 0; i < 3000; ++i) manyRefs += "%1";
  std::string num = numberingXml(
      "<w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"bullet\"/><w:lvlText w:val=\"" +
      longText +
      "\"/></w:lvl></w:abstractNum>"
      "<w:abstractNum w:abstractNumId=\"2\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"88888\"/>"
      "<w:numFmt w:val=\"upperRoman\"/><w:lvlText w:val=\"" +
      manyRefs +
      "\"/></w:lvl></w:abstractNum>"
      "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"1\"/></w:num>"
      "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"2\"/></w:num>");
  Model m = buildDocxModel(srcOf(item("a", 1, 0) + item("b", 2, 0), {{"word/numbering.xml", num}}), Mode::accept);
  ASSERT_EQ(m.blocks.size(), 2u);
  ASSERT_TRUE(m.blocks[0].label && m.blocks[1].label);
  EXPECT_EQ(*m.blocks[0].label, std::u16string(MAX_LABEL_CHARS, u'x'));
  // The expected label comes from the same number formatter, repeated and then cut at the limit.
  // The cut may fall in the middle of a number.
  std::u16string roman, want;
  roman = fmtNum(88888, "upperRoman");
  while (want.size() < MAX_LABEL_CHARS) want += roman;
  EXPECT_EQ(*m.blocks[1].label, want.substr(0, MAX_LABEL_CHARS));
  // The label's offsets must match the cut label, or the positions of the text after it would be
  // wrong.
  EXPECT_EQ(m.blocks[1].le - m.blocks[1].ls, std::int32_t(MAX_LABEL_CHARS));
}

TEST(Model, OverlongPropertyTextsAreCut) {
  // Property texts are copied into every paragraph and piece that uses them:
  // a crafted style must not multiply the document.
  std::string big(100000, 'F');
  // This is the default paragraph style, so its oversized values reach paragraphs that name no
  // style. It covers alignment, font, colour, highlight and vertical position together.
  std::string styles = "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"N\"><w:pPr><w:jc w:val=\"" + big +
                       "\"/></w:pPr><w:rPr><w:rFonts w:ascii=\"" + big + "\"/><w:color w:val=\"" + big +
                       "\"/><w:highlight w:val=\"" + big + "\"/><w:vertAlign w:val=\"" + big + "\"/></w:rPr></w:style>";
  std::string num = numberingXml(
      "<w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:lvlText w:val=\"%1.\"/><w:suff w:val=\"" + big +
      "\"/></w:lvl></w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"1\"/></w:num>");
  Model m = buildDocxModel(
      srcOf(p(r("a")) + item("b", 1, 0), {{"word/styles.xml", stylesXml(styles)}, {"word/numbering.xml", num}}),
      Mode::accept);
  ASSERT_EQ(m.blocks.size(), 2u);
  const Block& b = m.blocks[0];
  EXPECT_EQ(b.base.font, std::string(MAX_PROP_BYTES, 'F'));
  // The "#" is added on top of the limit, so a cut colour is one byte longer than the other cut
  // properties.
  EXPECT_EQ(b.base.color, "#" + std::string(MAX_PROP_BYTES, 'F'));
  EXPECT_EQ(b.base.hl->size(), MAX_PROP_BYTES);
  EXPECT_EQ(b.base.va->size(), MAX_PROP_BYTES);
  EXPECT_EQ(b.pp.jc->size(), MAX_PROP_BYTES);
  EXPECT_EQ(b.pieces[0].r->font->size(), MAX_PROP_BYTES);
  // The text set after a label comes from the numbering part rather than the styles, so it needs
  // its own check, on the one paragraph that has a list.
  EXPECT_EQ(m.blocks[1].suff->size(), MAX_PROP_BYTES);
  // A single uncut property would already be 100,000 bytes, five times this bound.
  EXPECT_LT(modelJson(m).size(), std::size_t(20000));

  // A theme's font name reaches a run by way of another part, so the limit must apply there as
  // well.
  std::string theme =
      "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:minorFont><a:latin "
      "typeface=\"" +
      big + "\"/></a:minorFont></a:theme>";
  Model t = buildDocxModel(
      srcOf(p(r("a", "<w:rFonts w:asciiTheme=\"minorHAnsi\"/>")), {{"word/theme/theme1.xml", theme}}), Mode::accept);
  EXPECT_EQ(t.blocks.at(0).pieces.at(0).r->font->size(), MAX_PROP_BYTES);
}

// The text begins with "1. first": the label covers offsets 0 to 2, end not included, the space is
// at 2, and the first piece starts at 3.
TEST(Model, LabelOffsetsAndProperties) {
  Src src = srcOf(item("first", 1, 0) + p(r("plain")), {{"word/numbering.xml", numbering("")}});
  Model m = buildDocxModel(src, Mode::accept);
  EXPECT_EQ(texts::toUtf8(m.text), "1. first\nplain\n");
  const Block& a = m.blocks[0];
  EXPECT_EQ(a.ls, 0);
  EXPECT_EQ(a.le, 2);
  EXPECT_EQ(a.pieces[0].s, 3);
  EXPECT_EQ(a.suff, "space");
  // The level's own run properties make the label bold and nothing else: the paragraph's base
  // formatting must not pick that up.
  ASSERT_TRUE(a.labelR);
  EXPECT_EQ(a.labelR->b, true);
  EXPECT_FALSE(a.base.b);
  EXPECT_EQ(a.pp.indL, 720);  // from the level
  EXPECT_EQ(a.pp.hang, 360);
  EXPECT_EQ(a.pp.numId, "1");
  const Block& b = m.blocks[1];
  EXPECT_FALSE(b.label);
  // Without a label the start offset is -1, since 0 would be a valid position.
  EXPECT_EQ(b.ls, -1);
  EXPECT_FALSE(b.suff);
}

// Numbering properties merge field by field: the list comes from the style, while the level is set
// on the paragraph. The direct indent of 50 replaces the style's 100, and the alignment, which
// nothing overrides, stays the style's.
TEST(Model, DirectFormattingWinsOverLevelAndStyle) {
  std::string styles =
      "<w:style w:type=\"paragraph\" w:styleId=\"L\"><w:pPr><w:numPr><w:numId w:val=\"1\"/></w:numPr>"
      "<w:ind w:left=\"100\"/><w:jc w:val=\"right\"/></w:pPr></w:style>";
  Src src = srcOf(p(r("x"), "<w:pStyle w:val=\"L\"/><w:numPr><w:ilvl w:val=\"1\"/></w:numPr><w:ind w:left=\"50\"/>"),
                  {{"word/numbering.xml", numbering("")}, {"word/styles.xml", stylesXml(styles)}});
  Model m = buildDocxModel(src, Mode::accept);
  const Block& b = m.blocks[0];
  // The item is on the second level with no first-level item before it. The upper level then
  // counts as its start value, so "%1.%2." becomes "1.1." and not "0.1.".
  EXPECT_EQ(b.label, u"1.1.");  // the style's list at the direct level
  EXPECT_EQ(b.pp.indL, 50);
  EXPECT_EQ(b.pp.jc, "right");
  EXPECT_EQ(b.pp.ilvl, 1);
}

TEST(Model, RunContent) {
  // The expected strings leave out the final line feed, which the loop adds. A non-breaking hyphen
  // reads as "-" and a soft one as nothing; tabs, line breaks and carriage returns each become one
  // space, whereas a page break adds no text. A symbol without a character code is skipped, and
  // w:vanish with the value 0 leaves the run visible.
  struct Case {
    std::string inner, want;
  } cases[] = {
      {"<w:r><w:t>a</w:t><w:noBreakHyphen/><w:softHyphen/><w:t>b</w:t></w:r>", "a-b"},
      {"<w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:t>c</w:t><w:cr/></w:r>", "a b c "},
      {"<w:r><w:sym w:font=\"Symbol\" w:char=\"F0B7\"/><w:sym w:char=\"0041\"/><w:sym/></w:r>", "\u2022A"},
      {r("shown") + r("hidden", "<w:vanish/>") + r("!", "<w:vanish w:val=\"0\"/>"), "shown!"},
      {"<w:hyperlink r:id=\"x\">" + r("link") + "</w:hyperlink><w:sdt><w:sdtContent>" + r("cc") +
           "</w:sdtContent></w:sdt><w:smartTag>" + r("st") + "</w:smartTag><w:bookmarkStart w:id=\"0\"/>",
       "linkccst"},
      {"<m:oMathPara><m:oMath><m:r><m:t>x</m:t></m:r><m:r><m:t>=2</m:t></m:r></m:oMath></m:oMathPara>", "x=2"},
      // A text box is read at its anchor, its paragraphs ending in line feeds.
      {"<w:r><w:t>out</w:t><w:pict><v:shape><v:textbox><w:txbxContent>" + p(r("inside")) +
           "</w:txbxContent></v:textbox></v:shape></w:pict><w:t>after</w:t></w:r>",
       "outinside\nafter"},
      {"<w:r><w:t>a</w:t><w:br w:type=\"page\"/><w:lastRenderedPageBreak/><w:t>b</w:t></w:r>", "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(srcOf(p(c.inner)), Mode::accept), c.want + "\n") << c.inner;

  // The model's element handles are valid while its source lives.
  Src src = srcOf(p("<w:r><w:t>a</w:t><w:br w:type=\"page\"/><w:lastRenderedPageBreak/></w:r>"));
  Model m = buildDocxModel(src, Mode::accept);
  // A page break in the text and one recorded from an earlier layout each count as a hint, and
  // each keeps a piece of its own without adding text.
  EXPECT_EQ(m.hints, 2);
  ASSERT_EQ(m.blocks[0].pieces.size(), 3u);
  EXPECT_EQ(m.blocks[0].pieces[1].t, PieceT::page);
  EXPECT_EQ(m.blocks[0].pieces[2].t, PieceT::lrpb);
  EXPECT_EQ(m.blocks[0].pieces[0].el.name(), std::string("w:t"));
}

// References are numbered in reading order, with footnotes and endnotes in one shared count, and
// their ids play no part: ids 2, 3 and 1 are shown as 1, 2 and 3. The package has no notes parts,
// and the numbers appear all the same.
TEST(Model, NoteReferencesAreRunningNumbers) {
  std::string body = p(r("a") + "<w:r><w:footnoteReference w:id=\"2\"/></w:r>" + r("b") +
                       "<w:r><w:footnoteReference w:id=\"3\"/></w:r>") +
                     p("<w:r><w:endnoteReference w:id=\"1\"/></w:r>");
  Model m = buildDocxModel(srcOf(body), Mode::accept);
  EXPECT_EQ(texts::toUtf8(m.text), "a1b2\n3\n");
  const Piece& n1 = m.blocks[0].pieces[1];
  EXPECT_EQ(n1.text, u"1");
  EXPECT_EQ(n1.r->va, "superscript");
  // The number is made by the model, so there is no element behind it whose text could be pointed
  // to.
  EXPECT_FALSE(n1.el);
}

// Sizes are in EMU, 12,700 to the point, so 914400 is 72 pt. The relationship id is looked up in
// the part that holds the drawing. The anchored form lies behind the text, is aligned right on the
// page and sits 127000 EMU, or 10 pt, from the margin vertically.
std::string drawing(long cx, long cy, const std::string& rel, bool anchor) {
  std::string graphic = "<a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed=\"" + rel +
                        "\"/></pic:blipFill></pic:pic></a:graphicData></a:graphic>";
  std::string ext = "<wp:extent cx=\"" + std::to_string(cx) + "\" cy=\"" + std::to_string(cy) + "\"/>";
  std::string pr = "<wp:docPr id=\"1\" name=\"P\" descr=\"Logo\"/>";
  if (!anchor) return "<w:r><w:drawing><wp:inline>" + ext + pr + graphic + "</wp:inline></w:drawing></w:r>";
  return "<w:r><w:drawing><wp:anchor behindDoc=\"1\"><wp:positionH relativeFrom=\"page\"><wp:align>right</wp:align>"
         "</wp:positionH><wp:positionV relativeFrom=\"margin\"><wp:posOffset>127000</wp:posOffset></wp:positionV>" +
         ext + pr + graphic + "</wp:anchor></w:drawing></w:r>";
}

TEST(Model, Pictures) {
  // The style names mso-width-relative before width, so looking for the width has to match a whole
  // property name, not any text that ends in one. The size mixes units: 1in is 72 pt.
  std::string vml =
      "<w:r><w:pict><v:shape style=\"position:absolute;mso-width-relative:page;width:1in;height:36pt\">"
      "<v:imagedata r:id=\"i2\" o:title=\"\" xmlns:o=\"urn:schemas-microsoft-com:office:office\"/></v:shape>"
      "</w:pict></w:r>";
  // The second paragraph starts with a picture 12700 EMU wide, which is 1 pt, followed by an
  // anchored one whose id "i9" has no relationship.
  std::string body = p(r("x") + drawing(914400, 457200, "i1", false)) +
                     p(drawing(12700, 635000, "i1", false) + drawing(914400, 914400, "i9", true) + vml);
  Src src = srcOf(body, {{"word/_rels/document.xml.rels", relsXml({{"i1", "media/a.png"}, {"i2", "media/b.gif"}})},
                         {"word/media/a.png", "A"},
                         {"word/media/b.gif", "B"}});
  Model m = buildDocxModel(src, Mode::accept);
  ASSERT_EQ(m.vis.size(), 3u);
  EXPECT_EQ(m.vis[0].w, 72);
  EXPECT_EQ(m.vis[0].h, 36);
  // Pictures add no characters, so a picture's position is the length of the text before it: 1
  // after "x", and 2 for those in the second paragraph, after "x" and its line feed.
  EXPECT_EQ(m.vis[0].pos, 1);
  EXPECT_EQ(m.vis[0].alt, "Logo");
  EXPECT_EQ(m.vis[0].src, "word/media/a.png");
  EXPECT_EQ(m.vis[0].kind, "img");
  EXPECT_TRUE(m.vis[0].visible);
  // The 1 pt wide picture is left out; the anchored one has no known source.
  const Piece& anchored = m.blocks[1].pieces[0];
  EXPECT_EQ(anchored.t, PieceT::img);
  // Pieces refer to pictures by their index in the model's list, and a picture that is left out
  // takes no index.
  EXPECT_EQ(anchored.vi, 1);
  EXPECT_FALSE(anchored.src);
  ASSERT_TRUE(anchored.anchor);
  EXPECT_TRUE(anchored.anchor->behind);
  EXPECT_EQ(anchored.anchor->h->rel, "page");
  EXPECT_EQ(anchored.anchor->h->align, "right");
  EXPECT_EQ(anchored.anchor->v->off, 10);
  EXPECT_FALSE(anchored.anchor->v->align);
  EXPECT_EQ(m.vis[2].w, 72);
  EXPECT_EQ(m.vis[2].h, 36);
  EXPECT_EQ(m.vis[2].src, "word/media/b.gif");
  EXPECT_EQ(m.vis[2].pos, 2);
  EXPECT_EQ(texts::toUtf8(m.text), "x\n\n");
}

TEST(Model, AnchorsPlacedAsAShareOfThePage) {
  std::string graphic =
      "<wp:extent cx=\"914400\" cy=\"914400\"/><wp:docPr id=\"1\" name=\"P\"/><a:graphic><a:graphicData><pic:pic>"
      "<pic:blipFill><a:blip r:embed=\"i1\"/></pic:blipFill></pic:pic></a:graphicData></a:graphic>";
  // The share in the choice for newer readers, a length in the fallback; the vertical one on its own.
  std::string pic =
      "<w:r><w:drawing><wp:anchor xmlns:wp14=\"http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing\">"
      "<mc:AlternateContent><mc:Choice Requires=\"wp14\"><wp:positionH relativeFrom=\"page\">"
      "<wp14:pctPosHOffset>5900</wp14:pctPosHOffset></wp:positionH></mc:Choice><mc:Fallback>"
      "<wp:positionH relativeFrom=\"page\"><wp:posOffset>458470</wp:posOffset></wp:positionH></mc:Fallback>"
      "</mc:AlternateContent><wp:positionV relativeFrom=\"margin\"><wp14:pctPosVOffset>-25000</wp14:pctPosVOffset>"
      "</wp:positionV>" +
      graphic + "</wp:anchor></w:drawing></w:r>";
  // With no choice present the fallback supplies the position: 254000 EMU is 20 pt. No vertical
  // position is written at all, so that side of the anchor must stay empty.
  std::string plain =
      "<w:r><w:drawing><wp:anchor><mc:AlternateContent><mc:Fallback><wp:positionH relativeFrom=\"margin\">"
      "<wp:posOffset>254000</wp:posOffset></wp:positionH></mc:Fallback></mc:AlternateContent>" +
      graphic + "</wp:anchor></w:drawing></w:r>";
  Src src = srcOf(p(pic + plain),
                  {{"word/_rels/document.xml.rels", relsXml({{"i1", "media/a.png"}})}, {"word/media/a.png", "A"}});
  Model m = buildDocxModel(src, Mode::accept);
  ASSERT_EQ(m.blocks.size(), 1u);
  ASSERT_EQ(m.blocks[0].pieces.size(), 2u);
  const auto& a = m.blocks[0].pieces[0].anchor;
  ASSERT_TRUE(a && a->h && a->v);
  EXPECT_EQ(a->h->rel, "page");
  ASSERT_TRUE(a->h->pct);
  EXPECT_DOUBLE_EQ(*a->h->pct, 0.059);
  EXPECT_EQ(a->v->rel, "margin");
  EXPECT_DOUBLE_EQ(a->v->pct.value_or(0), -0.25);
  const auto& b = m.blocks[0].pieces[1].anchor;
  ASSERT_TRUE(b && b->h);
  EXPECT_EQ(b->h->off, 20);
  EXPECT_FALSE(b->h->pct);
  EXPECT_FALSE(b->v);
}

TEST(Model, TablesSpansAndMerges) {
  // The cells of a row are indexed as they are written, not by grid column: "b" is cell 1 although
  // the cell before it spans two columns. A w:vMerge without a value continues the merge above.
  std::string tbl = "<w:tbl><w:tr><w:tc><w:tcPr><w:gridSpan w:val=\"2\"/><w:vMerge w:val=\"restart\"/></w:tcPr>" +
                    p(r("a")) + "</w:tc><w:tc>" + p(r("b")) + "</w:tc></w:tr><w:tr><w:tc><w:tcPr><w:vMerge/></w:tcPr>" +
                    p(r("c")) + "</w:tc><w:tc><w:tbl><w:tr><w:tc>" + p(r("d")) +
                    "</w:tc></w:tr></w:tbl></w:tc></w:tr></w:tbl>";
  Model m = buildDocxModel(srcOf(tbl), Mode::accept);
  // The text of a cell that continues a vertical merge is still read, so "c" appears in the text,
  // and so does the nested table's paragraph.
  EXPECT_EQ(texts::toUtf8(m.text), "a\nb\nc\nd\n");
  ASSERT_EQ(m.blocks.size(), 1u);
  const Block& t = m.blocks[0];
  ASSERT_EQ(t.kind, Block::table);
  EXPECT_EQ(t.rows[0][0].span, 2);
  EXPECT_FALSE(t.rows[0][0].cont);
  EXPECT_EQ(t.rows[0][1].span, 1);
  EXPECT_TRUE(t.rows[1][0].cont);
  EXPECT_EQ(t.rows[1][1].blocks[0].kind, Block::table);
}

TEST(Model, PageGeometry) {
  // Without section properties the page is A4 with margins of one inch. Units are twentieths of a
  // point: 1440 is 72 pt.
  PageGeom d = buildDocxModel(srcOf(p(r("x"))), Mode::accept).page;
  EXPECT_EQ(d.w, 11906);
  EXPECT_EQ(d.h, 16838);
  EXPECT_EQ(d.top, 1440);
  EXPECT_EQ(d.left, 1440);
  EXPECT_EQ(d.header, 720);
  EXPECT_EQ(d.footer, 720);
  PageGeom g = buildDocxModel(srcOf(p(r("x")) + "<w:sectPr><w:pgSz w:w=\"12240\"/><w:pgMar w:top=\"-1000\" "
                                                "w:bottom=\"800\" w:start=\"900\" w:right=\"700\"/></w:sectPr>"),
                              Mode::accept)
                   .page;
  EXPECT_EQ(g.w, 12240);
  // The default size applies only when there is no page size at all: one that gives a width alone
  // leaves the height at 0. Margins are handled differently, as a missing header distance still
  // falls back to 720 below.
  EXPECT_EQ(g.h, 0);
  // The sign of a margin is dropped, so -1000 counts as 1000.
  EXPECT_EQ(g.top, 1000);
  EXPECT_EQ(g.bottom, 800);
  // The left margin may also be written as w:start, which is how the markup above gives it.
  EXPECT_EQ(g.left, 900);
  EXPECT_EQ(g.right, 700);
  EXPECT_EQ(g.header, 720);
}

TEST(Model, StylesThemeAndDefaults) {
  std::string styles =
      "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:asciiTheme=\"minorHAnsi\"/></w:rPr></w:rPrDefault>"
      "</w:docDefaults>"
      "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:rPr><w:sz w:val=\"24\"/></w:rPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"T\"><w:basedOn w:val=\"Normal\"/><w:rPr>"
      "<w:rFonts w:asciiTheme=\"majorHAnsi\"/><w:b/></w:rPr></w:style>"
      "<w:style w:type=\"character\" w:styleId=\"E\"><w:rPr><w:i/><w:color w:val=\"00FF00\"/></w:rPr></w:style>";
  std::string theme =
      "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:majorFont><a:latin "
      "typeface=\"Cambria\"/></a:majorFont></a:theme>";
  Src src = srcOf(p(r("n") + r("e", "<w:rStyle w:val=\"E\"/><w:i w:val=\"0\"/>")) +
                      p(r("t"), "<w:pStyle w:val=\"T\"/>") + p(r("u"), "<w:pStyle w:val=\"Unknown\"/>"),
                  {{"word/styles.xml", stylesXml(styles)}, {"word/theme/theme1.xml", theme}});
  Model m = buildDocxModel(src, Mode::accept);
  // The document defaults here name a font but no size, so the size is the built-in 20
  // half-points.
  EXPECT_EQ(m.defR.sz, 20);
  EXPECT_EQ(m.defR.font, "Calibri");  // the theme has no minor font
  const Block& n = m.blocks[0];
  // A paragraph that names no style takes the default paragraph style, whose size of 24 replaces
  // the document default.
  EXPECT_EQ(n.base.sz, 24);  // default paragraph style
  EXPECT_EQ(n.pieces[1].r->color, "#00FF00");
  EXPECT_EQ(n.pieces[1].r->i, false);  // direct beats character style
  // The style's theme reference wins over the font name it inherits.
  EXPECT_EQ(m.blocks[1].base.font, "Cambria");
  EXPECT_EQ(m.blocks[1].base.b, true);
  EXPECT_FALSE(m.blocks[2].base.sz == 24);  // unknown style: no fallback to Normal
}

// The nearest layer that names a font decides, whether by name or by theme: run over style, style
// over the style it is based on. Only when one element has both does the theme reference win over
// the name.
TEST(Model, ThemeFontsAgainstInheritedAndSideBySideNames) {
  std::string theme =
      "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:majorFont><a:latin "
      "typeface=\"Cambria\"/></a:majorFont><a:minorFont><a:latin typeface=\"Georgia\"/></a:minorFont></a:theme>";
  std::string styles =
      "<w:style w:type=\"paragraph\" w:styleId=\"Named\"><w:rPr><w:rFonts w:ascii=\"Arial\" "
      "w:hAnsi=\"Arial\"/></w:rPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"H\"><w:basedOn w:val=\"Named\"/><w:rPr>"
      "<w:rFonts w:asciiTheme=\"majorHAnsi\" w:hAnsiTheme=\"majorHAnsi\"/></w:rPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Back\"><w:basedOn w:val=\"H\"/><w:rPr>"
      "<w:rFonts w:ascii=\"Verdana\"/></w:rPr></w:style>";
  // The last two cases use East Asian and bidirectional theme names. They still resolve to the
  // Latin typeface, with just the "major" or "minor" part deciding which one.
  struct Case {
    const char* style;
    const char* rFonts;  // on the run, or none
    const char* font;
  } cases[] = {
      {"Named", "", "Arial"},
      {"H", "", "Cambria"},                                             // theme over an inherited name
      {"Back", "", "Verdana"},                                          // a name over an inherited theme
      {"Named", "<w:rFonts w:asciiTheme=\"minorHAnsi\"/>", "Georgia"},  // direct theme over the style's name
      {"H", "<w:rFonts w:ascii=\"Courier New\"/>", "Courier New"},      // direct name over the style's theme
      {"Named", "<w:rFonts w:ascii=\"Tahoma\" w:asciiTheme=\"majorHAnsi\"/>", "Cambria"},  // same element
      {"Named", "<w:rFonts w:hAnsiTheme=\"minorHAnsi\"/>", "Georgia"},
      {"Named", "<w:rFonts w:asciiTheme=\"majorEastAsia\"/>", "Cambria"},
      {"Named", "<w:rFonts w:asciiTheme=\"minorBidi\"/>", "Georgia"},
  };
  std::string body;
  // One paragraph is written for each case, in order, so a block's index is also its case's index.
  // An empty font string leaves the run without properties, so the style alone decides.
  for (const Case& c : cases) body += p(r("x", c.rFonts), std::string("<w:pStyle w:val=\"") + c.style + "\"/>");
  Src src = srcOf(body, {{"word/styles.xml", stylesXml(styles)}, {"word/theme/theme1.xml", theme}});
  Model m = buildDocxModel(src, Mode::accept);
  ASSERT_EQ(m.blocks.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_FALSE(m.blocks[i].pieces.empty());
    EXPECT_EQ(m.blocks[i].pieces[0].r->font.value_or(""), cases[i].font) << "case " << i;
  }
}

// The header's text comes first, then the body's, then the footer's, and offsets run on through
// all three. "head" and its line feed take 5 units, so the picture after "head" is at 4, the one
// after "body" at 9, and the footer starts at 10.
TEST(Model, ThreePartsInOrderWithPicturesInTextOrder) {
  std::string sect =
      "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"h\"/><w:footerReference w:type=\"default\" "
      "r:id=\"f\"/></w:sectPr>";
  auto part = [](const char* root, const std::string& inner) {
    return std::string("<w:") + root + " " + NS_DECL + ">" + inner + "</w:" + root + ">";
  };
  Src src = srcOf(
      p(r("body") + drawing(254000, 254000, "b", false)) + sect,
      {{"word/_rels/document.xml.rels", relsXml({{"h", "header1.xml"}, {"f", "footer1.xml"}, {"b", "media/b.png"}})},
       {"word/header1.xml", part("hdr", p(r("head") + drawing(127000, 127000, "x", false)))},
       {"word/_rels/header1.xml.rels", relsXml({{"x", "media/h.png"}})},
       {"word/footer1.xml", part("ftr", p(r("foot")))},
       {"word/media/b.png", "b"},
       {"word/media/h.png", "h"}});
  Model m = buildDocxModel(src, Mode::accept);
  EXPECT_EQ(texts::toUtf8(m.text), "head\nbody\nfoot\n");
  ASSERT_EQ(m.vis.size(), 2u);
  EXPECT_EQ(m.vis[0].src, "word/media/h.png");  // header's own relationships
  EXPECT_EQ(m.vis[0].pos, 4);
  EXPECT_EQ(m.vis[1].src, "word/media/b.png");
  EXPECT_EQ(m.vis[1].pos, 9);
  EXPECT_EQ(m.foot[0].pieces[0].s, 10);
}

// Joining paragraphs and leaving out revisions must be done while reading, not by editing the
// tree, because one source is read several times, in both modes. The serialised XML is compared
// before and after to show this.
TEST(Model, DoesNotChangeTheDocument) {
  Src src = srcOf(p(r("a") + ins(r("b")) + del("c")) + p(r("x"), "<w:rPr><w:del w:id=\"3\"/></w:rPr>"));
  std::ostringstream before, after;
  src.doc.doc->save(before);
  buildDocxModel(src, Mode::accept);
  buildDocxModel(src, Mode::reject);
  src.doc.doc->save(after);
  EXPECT_EQ(before.str(), after.str());
}

TEST(Model, DeepNestingDoesNotOverflow) {
  // Builds two separate chains, since nesting inside a paragraph and nesting of tables are walked
  // differently. A table level adds three elements, so its count is divided by 3 to reach the same
  // depth, and the 10 subtracted below leaves room for the elements around the chains.
  auto nested = [](int hyperlinks, int tables) {
    std::string open, close;
    for (int i = 0; i < hyperlinks; ++i) {
      open += "<w:hyperlink>";
      close += "</w:hyperlink>";
    }
    std::string tOpen, tClose;
    for (int i = 0; i < tables; ++i) {
      tOpen += "<w:tbl><w:tr><w:tc>";
      tClose += "</w:tc></w:tr></w:tbl>";
    }
    return p(r("a") + open + r("deep") + close) + tOpen + p(r("t")) + tClose;
  };
  // As deep as the reader lets a part go: the model's own bound on nesting
  // stops both walks without an error.
  Model m = buildDocxModel(srcOf(nested(int(MAX_XML_DEPTH) - 10, (int(MAX_XML_DEPTH) - 10) / 3)), Mode::accept);
  // The line feed directly after "a" shows that the text beyond the bound on nesting is left out
  // without an error: "deep" is not in the paragraph.
  EXPECT_EQ(texts::toUtf8(m.text).substr(0, 2), "a\n");
  // Deeper, the package is refused as too large before any walk.
  for (auto [links, tables] : {std::pair{20000, 0}, {0, 5000}})
    EXPECT_THROW(srcOf(nested(links, tables)), texts::UserError) << links << " " << tables;
}

}  // namespace

// A table of contents' page numbers (the results of its page references) are
// drawn but not compared: a table regenerated with entries on other pages
// reads as no change, while its entries' words and a page reference in the
// body are still compared. (The second entry's reference is a simple field.)
TEST(Model, TableOfContentsPageNumbersAreQuiet) {
  // The code and the stored result sit in runs of their own. The bookmark name does not decide
  // whether a number is compared; lying inside the table of contents does.
  auto pageref = [](const std::string& n, const std::string& mark = "_Toc1") {
    return "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\"> PAGEREF " + mark +
           " \\h </w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>" + n +
           "</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
  };
  auto entry = [&](const std::string& words, const std::string& n) {
    return p("<w:hyperlink w:anchor=\"_Toc1\">" + r(words) + "<w:r><w:tab/></w:r>" + pageref(n) + "</w:hyperlink>");
  };
  // The contents field opens in the first paragraph and closes in a paragraph of its own, with
  // other fields nested in between. Being inside it must therefore be remembered across paragraphs
  // and must outlast the end of an inner field. The page reference in the last paragraph comes
  // after the close.
  auto doc = [&](const std::string& n1, const std::string& n2, const std::string& body) {
    std::string begin =
        "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\"> TOC \\o \"1-3\" \\h "
        "</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>";
    std::string simple = "<w:fldSimple w:instr=\"PAGEREF _Toc2 \\h\"><w:r><w:t>" + n2 + "</w:t></w:r></w:fldSimple>";
    return p(begin + r("Scopo") + "<w:r><w:tab/></w:r>" + pageref(n1)) + entry("Metodo", n1) +
           p(r("Risultati") + "<w:r><w:tab/></w:r>" + simple) + p("<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>") +
           p(r("Vedi pagina ") + pageref(body, "_Ref7"));
  };
  const Model a = buildDocxModel(srcOf(doc("5", "9", "5")), Mode::accept);
  const Model b = buildDocxModel(srcOf(doc("6", "11", "5")), Mode::accept);
  EXPECT_EQ(texts::toUtf8(a.text), "Scopo 5\nMetodo 5\nRisultati 9\n\nVedi pagina 5\n");
  std::vector<std::string> quiet;
  // Quiet spans are half-open ranges of the model's text. The expected list has "6" twice because
  // the first two entries share a page number.
  for (const engine::Span& s : b.quiet) quiet.push_back(texts::toUtf8(b.text.substr(s.s, s.e - s.s)));
  EXPECT_EQ(quiet, (std::vector<std::string>{"6", "6", "11"}));
  auto tk = [](const Model& m) { return engine::tokenize(m.text, m.quiet); };
  // Two of the three page numbers' values differ between the documents, yet no hunk results, since
  // the tokens are made with the quiet spans in hand.
  EXPECT_TRUE(engine::compare(tk(a), tk(b)).hunks.empty());
  // The page reference in the body is compared.
  const Model c = buildDocxModel(srcOf(doc("6", "11", "8")), Mode::accept);
  // The contents numbers differ here as well, so a count of exactly one means that the 5 turned 8
  // in the body is what was reported.
  EXPECT_EQ(engine::compare(tk(a), tk(c)).hunks.size(), 1u);
}

namespace {

// Wraps content in the root element of a separate part with the namespaces declared. The same
// helper serves headers, footers and notes, with the root's name as the argument.
std::string wordNs(const char* root, const std::string& inner) {
  return std::string("<w:") + root + " " + NS_DECL + ">" + inner + "</w:" + root + ">";
}

// A text box as Word writes it: DrawingML in the choice, VML in the fallback.
std::string textBox(const std::string& choice, const std::string& fallback, bool anchored = false) {
  std::string shape =
      "<wp:extent cx=\"1270000\" cy=\"635000\"/><a:graphic><a:graphicData><wps:wsp><wps:txbx>"
      "<w:txbxContent>" +
      choice + "</w:txbxContent></wps:txbx></wps:wsp></a:graphicData></a:graphic>";
  std::string place = anchored ? "<wp:anchor><wp:positionH relativeFrom=\"page\"><wp:posOffset>254000</wp:posOffset>"
                                 "</wp:positionH><wp:positionV relativeFrom=\"page\"><wp:posOffset>127000"
                                 "</wp:posOffset></wp:positionV>" +
                                     shape + "</wp:anchor>"
                               : "<wp:inline>" + shape + "</wp:inline>";
  return "<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing>" + place +
         "</w:drawing></mc:Choice><mc:Fallback><w:pict><v:shape><v:textbox><w:txbxContent>" + fallback +
         "</w:txbxContent></v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r>";
}

// These entries hold the rules drawn above notes and have a type instead of being referred to.
// They stand first in the part, so a reader that took them for notes would show it in the expected
// text.
const char* NOTE_SEPARATORS =
    "<w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>"
    "<w:footnote w:type=\"continuationSeparator\" w:id=\"0\"><w:p><w:r><w:continuationSeparator/></w:r></w:p>"
    "</w:footnote>";

// The kind is the element's name, "footnote" or "endnote", from which the reference mark is also
// formed. That mark is where the note's number appears, so the inner text brings its own leading
// space.
std::string note(const char* kind, int id, const std::string& inner) {
  std::string ref = std::string("<w:r><w:") + kind + "Ref/></w:r>";
  return std::string("<w:") + kind + " w:id=\"" + std::to_string(id) + "\">" + p(ref + inner) + "</w:" + kind + ">";
}

}  // namespace

TEST(Model, TextBoxesAreReadAtTheirAnchor) {
  // A box's paragraphs end in line feeds of their own before the outer paragraph goes on, so "a ",
  // a box with "box" and " b" read "a box\n b\n". With one box inside another, three paragraphs
  // end at the same spot, which gives three line feeds.
  struct Case {
    const char* what;
    std::string body;
    std::string accept, reject;
  } cases[] = {
      {"the choice only, never the fallback", p(r("a ") + textBox(p(r("box")), p(r("old copy"))) + r(" b")),
       "a box\n b\n", "a box\n b\n"},
      {"two paragraphs and a table in a box",
       p(r("x") +
         textBox(p(r("one")) + p(r("two")) + "<w:tbl><w:tr><w:tc>" + p(r("cell")) + "</w:tc></w:tr></w:tbl>", "")),
       "xone\ntwo\ncell\n\n", "xone\ntwo\ncell\n\n"},
      {"revisions inside a box", p(textBox(p(r("v") + ins(r("2")) + del("1")), "")), "v2\n\n", "v1\n\n"},
      {"a box inside an insertion is inserted", p(r("k") + ins(textBox(p(r("new")), ""))), "knew\n\n", "k\n"},
      {"a VML box alone",
       p("<w:r><w:pict><v:shape style=\"width:1in;height:36pt\"><v:textbox><w:txbxContent>" + p(r("vml")) +
         "</w:txbxContent></v:textbox></v:shape></w:pict></w:r>"),
       "vml\n\n", "vml\n\n"},
      {"a box inside a box", p(textBox(p(r("out") + textBox(p(r("in")), "")), "")), "outin\n\n\n", "outin\n\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Src src = srcOf(c.body);
    EXPECT_EQ(text(src, Mode::accept), c.accept);
    EXPECT_EQ(text(src, Mode::reject), c.reject);
  }

  // The box is one piece: its size and anchor as pictures have them, its
  // blocks inside, its offsets around their text.
  Src src = srcOf(p(r("a") + textBox(p(r("box")), "", true)));
  Model m = buildDocxModel(src, Mode::accept);
  const Piece& box = m.blocks.at(0).pieces.at(1);
  ASSERT_EQ(box.t, PieceT::box);
  EXPECT_EQ(box.w, 100);
  EXPECT_EQ(box.h, 50);
  ASSERT_TRUE(box.anchor);
  EXPECT_EQ(box.anchor->h->rel, "page");
  EXPECT_EQ(box.anchor->h->off, 20);
  // The box starts after "a" at 1 and ends at 5: three letters and the line feed of its inner
  // paragraph.
  EXPECT_EQ(box.s, 1);
  EXPECT_EQ(box.e, 5);
  EXPECT_EQ(box.blocks.at(0).pieces.at(0).text, u"box");
  EXPECT_EQ(box.blocks.at(0).pieces.at(0).el.name(), std::string("w:t"));
  EXPECT_NE(modelJson(m).find("\"t\":\"box\""), std::string::npos);

  // A VML shape positioned absolutely floats too, from its style.
  Src vml = srcOf(
      p("<w:r><w:pict><v:shape style=\"position:absolute;margin-left:10pt;margin-top:20pt;width:100pt;height:30pt;"
        "z-index:-2;mso-position-horizontal-relative:page;mso-position-vertical-relative:text\"><v:textbox>"
        "<w:txbxContent>" +
        p(r("floating")) + "</w:txbxContent></v:textbox></v:shape></w:pict></w:r>"));
  Model mv = buildDocxModel(vml, Mode::accept);
  const Piece& vb = mv.blocks.at(0).pieces.at(0);
  ASSERT_TRUE(vb.anchor);
  EXPECT_EQ(vb.anchor->h->rel, "page");
  EXPECT_EQ(vb.anchor->h->off, 10);
  // A vertical position relative to "text" is reported as relative to the paragraph, the same word
  // that DrawingML anchors use.
  EXPECT_EQ(vb.anchor->v->rel, "paragraph");
  EXPECT_EQ(vb.anchor->v->off, 20);
  // The negative z-index is what puts the shape behind the text.
  EXPECT_TRUE(vb.anchor->behind);
  EXPECT_EQ(vb.w, 100);
}

// The choice and the fallback hold the same words, so reading both would show them twice. The
// empty line after each box's text comes from the paragraph that holds the box.
TEST(Model, HeaderAndFooterTextBoxesAreRead) {
  std::string sect =
      "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"h\"/>"
      "<w:footerReference w:type=\"default\" r:id=\"f\"/></w:sectPr>";
  Src src = srcOf(p(r("body")) + sect,
                  {{"word/_rels/document.xml.rels", relsXml({{"h", "header1.xml"}, {"f", "footer1.xml"}})},
                   {"word/header1.xml", wordNs("hdr", p(textBox(p(r("version 1.1")), p(r("version 1.1")))))},
                   {"word/footer1.xml", wordNs("ftr", p(r("page ") + textBox(p(r("2017")), p(r("2017")))))}});
  EXPECT_EQ(text(src, Mode::accept), "version 1.1\n\nbody\npage 2017\n\n");
}

// Notes come after the body, in the order of their references and not of their ids: footnote 2,
// endnote 1, footnote 1. When accepted, the second paragraph loses its content but not its mark,
// so an empty line remains, and the note with the deleted reference is gone too.
TEST(Model, NotesFollowTheFooterInReferenceOrder) {
  std::string body =
      p(r("a") + "<w:r><w:footnoteReference w:id=\"2\"/></w:r>" + r("b") +
        "<w:r><w:endnoteReference w:id=\"1\"/></w:r>" + r("c") + "<w:r><w:footnoteReference w:id=\"1\"/></w:r>") +
      p(del("gone") +
        "<w:del w:id=\"9\" w:author=\"A\"><w:r><w:footnoteReference w:id=\"3\"/></w:r>"
        "</w:del>");
  std::string foot =
      wordNs("footnotes", std::string(NOTE_SEPARATORS) + note("footnote", 1, r(" first")) +
                              note("footnote", 2, r(" second")) + note("footnote", 3, r(" deleted") + ins(r(" new"))));
  std::string end = wordNs("endnotes", std::string(NOTE_SEPARATORS) + note("endnote", 1, r(" closing")));
  Src src = srcOf(body, {{"word/footnotes.xml", foot}, {"word/endnotes.xml", end}});

  Model m = buildDocxModel(src, Mode::accept);
  // Each note's number stands first, as the reference shows it; separators stay out.
  EXPECT_EQ(texts::toUtf8(m.text), "a1b2c3\n\n1 second\n2 closing\n3 first\n");
  ASSERT_EQ(m.notes.size(), 3u);
  EXPECT_FALSE(m.notes[0].end);
  EXPECT_TRUE(m.notes[1].end);
  EXPECT_EQ(m.notes[2].no, 3);
  // A reference piece holds the index of its note in the model's list, which counts from 0, while
  // the number shown counts from 1.
  EXPECT_EQ(m.blocks[0].pieces[1].note, 0);
  EXPECT_EQ(m.blocks[0].pieces[3].note, 1);
  const Piece& label = m.notes[0].blocks.at(0).pieces.at(0);
  EXPECT_EQ(label.text, u"1");
  EXPECT_EQ(label.r->va, "superscript");
  EXPECT_FALSE(label.el);  // the number is no text of the file

  // Rejected, the deleted reference and its note come back, without the note's insertion.
  Model rj = buildDocxModel(src, Mode::reject);
  EXPECT_EQ(texts::toUtf8(rj.text), "a1b2c3\ngone4\n1 second\n2 closing\n3 first\n4 deleted\n");
}

// Headers and footers are inherited separately, each from the section before. The first two
// sections end in their last paragraph's properties, while the final one is described at the end
// of the body.
TEST(Model, SectionsAndTheirHeadersAndFooters) {
  auto sect = [](const std::string& refs, const std::string& size) {
    return "<w:sectPr>" + refs + "<w:pgSz " + size +
           "/><w:pgMar w:top=\"720\" w:bottom=\"720\" w:left=\"720\" "
           "w:right=\"720\" w:header=\"360\" w:footer=\"360\"/></w:sectPr>";
  };
  std::string letter = "w:w=\"12240\" w:h=\"15840\"";
  std::string a4 = "w:w=\"11906\" w:h=\"16838\"";
  std::string landscape = "w:w=\"16838\" w:h=\"11906\"";
  // The first section names a header and a footer; the second only a new
  // header, and keeps the footer; the last names nothing and keeps both.
  std::string body = p(r("one"), sect("<w:headerReference w:type=\"default\" r:id=\"h1\"/>"
                                      "<w:footerReference w:type=\"default\" r:id=\"f1\"/>",
                                      letter)) +
                     p(r("two"), sect("<w:headerReference w:type=\"default\" r:id=\"h2\"/>"
                                      "<w:type w:val=\"continuous\"/>",
                                      a4)) +
                     p(r("three")) + sect("", landscape);
  Src src = srcOf(body, {{"word/_rels/document.xml.rels",
                          relsXml({{"h1", "header1.xml"}, {"h2", "header2.xml"}, {"f1", "footer1.xml"}})},
                         {"word/header1.xml", wordNs("hdr", p(r("Title page")))},
                         {"word/header2.xml", wordNs("hdr", p(r("Chapter")))},
                         {"word/footer1.xml", wordNs("ftr", p(r("Page of 222")))}});
  ASSERT_EQ(src.sections.size(), 3u);
  // The indexes count distinct header and footer parts, so the last section, which names none,
  // repeats header 1 and footer 0.
  EXPECT_EQ(src.sections[2].head, 1);
  EXPECT_EQ(src.sections[2].foot, 0);
  ASSERT_TRUE(src.footer);
  EXPECT_EQ(src.footer->path, "word/footer1.xml");

  Model m = buildDocxModel(src, Mode::accept);
  // Each header and footer part is read once, however many sections use it, and all the headers
  // stand before the body.
  EXPECT_EQ(texts::toUtf8(m.text), "Title page\nChapter\none\ntwo\nthree\nPage of 222\n");
  ASSERT_EQ(m.sections.size(), 3u);
  // Each pair is a half-open range of blocks: the first header has block 0 of the header blocks,
  // the second has block 1.
  EXPECT_EQ(m.heads, (std::vector<std::pair<int, int>>{{0, 1}, {1, 2}}));
  EXPECT_EQ(m.foots, (std::vector<std::pair<int, int>>{{0, 1}}));
  // The start is the index of the section's first block in the body. A section that gives no type
  // is reported as "nextPage".
  struct Want {
    int start, head, foot;
    double w;
    const char* type;
  } want[] = {{0, 0, 0, 12240, "nextPage"}, {1, 1, 0, 11906, "continuous"}, {2, 1, 0, 16838, "nextPage"}};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(m.sections[k].start, want[k].start) << k;
    EXPECT_EQ(m.sections[k].head, want[k].head) << k;
    EXPECT_EQ(m.sections[k].foot, want[k].foot) << k;
    EXPECT_EQ(m.sections[k].page.w, want[k].w) << k;
    EXPECT_EQ(m.sections[k].type, want[k].type) << k;
    EXPECT_EQ(m.sections[k].page.header, 360) << k;
  }
  EXPECT_EQ(m.page.w, 16838);  // the last section's
}

TEST(Model, TableGridShadingAndBorders) {
  // Border widths are in eighths of a point: 4 is 0.5 pt and 24 is 3 pt. The table names a style
  // without borders of its own, so the values have to come from the style it is based on.
  std::string styles =
      "<w:style w:type=\"table\" w:styleId=\"Grid\"><w:tblPr><w:tblBorders><w:top w:val=\"single\" w:sz=\"4\"/>"
      "<w:insideH w:val=\"single\" w:sz=\"8\"/></w:tblBorders></w:tblPr></w:style>"
      "<w:style w:type=\"table\" w:styleId=\"Grid2\"><w:basedOn w:val=\"Grid\"/></w:style>";
  std::string tbl =
      "<w:tbl><w:tblPr><w:tblStyle w:val=\"Grid2\"/><w:tblBorders><w:insideH w:val=\"nil\"/></w:tblBorders></w:tblPr>"
      "<w:tblGrid><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"3000\"/></w:tblGrid><w:tr><w:tc><w:tcPr><w:tcW "
      "w:w=\"2000\" w:type=\"dxa\"/><w:shd w:val=\"clear\" w:fill=\"D9E2F3\"/><w:tcBorders><w:left w:val=\"single\" "
      "w:sz=\"24\"/></w:tcBorders></w:tcPr>" +
      p(r("a")) + "</w:tc><w:tc><w:tcPr><w:tcW w:w=\"50\" w:type=\"pct\"/></w:tcPr>" + p(r("b")) +
      "</w:tc></w:tr></w:tbl>";
  Model m = buildDocxModel(srcOf(tbl, {{"word/styles.xml", stylesXml(styles)}}), Mode::accept);
  const Block& t = m.blocks.at(0);
  EXPECT_EQ(t.grid, (std::vector<double>{2000, 3000}));
  EXPECT_EQ(t.borders.side[0], 0.5);  // the style's, through its base
  // An explicit "nil" gives a width of 0, which differs from an unset side: it switches off the 1
  // pt line that the style would draw.
  EXPECT_EQ(t.borders.side[4], 0);    // the table's own wins
  EXPECT_FALSE(t.borders.side[1]);
  const Cell& a = t.rows.at(0).at(0);
  EXPECT_EQ(a.w, 2000);
  EXPECT_EQ(a.shd, "#D9E2F3");
  EXPECT_EQ(a.borders.side[1], 3);
  EXPECT_FALSE(t.rows.at(0).at(1).w);  // a share of the table is no width
  // The JSON keeps the explicit 0 and leaves out the sides that nothing sets, so the difference
  // between the two is not lost.
  EXPECT_NE(modelJson(m).find("\"borders\":{\"top\":0.5,\"insideH\":0}"), std::string::npos);
}
