// Applying existing revisions and marking new ones, checked on the XML the
// export writes (serialised, parsed again, and described run by run).
#include <gtest/gtest.h>

#include <set>

#include "docx/revision_cases.h"
#include "docx/test_util.h"
#include "export/export.h"
#include "texts/utf8.h"

namespace {

using exporter::Piece;
using exporter::TextModel;

// pugixml matches names as plain strings and doesn't resolve namespaces, so fixtures must spell
// the prefix w exactly as isW and the child("w:...") lookups do.
const char* DOC_OPEN =
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\"><w:body>";
const char* DOC_CLOSE = "</w:body></w:document>";
// revisionIds compares against this moment written out as text, so the number and that string have
// to change together.
constexpr std::time_t WHEN = 1767225600;  // 2026-01-01T00:00:00Z

// A null node has a null type and so gives false, which lets callers pass the result of a failed
// lookup.
bool isW(pugi::xml_node n, const char* local) {
  return n.type() == pugi::node_element && n.name() == std::string("w:") + local;
}

// A small stand-in for the Word model: the text of w:t and w:tab in
// paragraph order, a line feed after each paragraph, one piece per element.
struct Mini {
  // The handles in pieces point into this tree. Keeping the document on the heap means they stay
  // valid when a Mini is returned or moved.
  std::unique_ptr<pugi::xml_document> doc = std::make_unique<pugi::xml_document>();
  std::u16string text;
  std::vector<Piece> pieces;
  // Computed from text, so a test that overwrites text has to tokenise again before it calls tm().
  engine::Tk tk;
  // The model holds a pointer to tk, so the Mini must outlive it and stay where it is meanwhile.
  // The empty third member means that no range of this text is declared unreal.
  TextModel tm() const { return {text, &tk, {}}; }
};

// Walks the paragraph depth first with a loop instead of recursion, so a fixture with 100,000
// nested elements doesn't use up the stack. Offsets are half-open and count UTF-16 units: runs
// "First " and "para." give pieces 0..6 and 6..11.
void walkPara(Mini& m, pugi::xml_node p) {
  for (pugi::xml_node n = p.first_child(); n;) {
    if (isW(n, "t") || isW(n, "delText")) {
      std::u16string t = texts::fromUtf8(n.text().get());
      // An empty w:t gets no piece, so no piece has an empty range.
      if (!t.empty()) {
        // Both offsets are taken from the length before the append below; appending first would
        // shift the piece by its own length.
        m.pieces.push_back(
            {n, static_cast<std::int32_t>(m.text.size()), static_cast<std::int32_t>(m.text.size() + t.size())});
        m.text += t;
      }
    } else if (isW(n, "tab")) {
      // A tab is one unit long and reads as a space, so the tokeniser sees a gap between words
      // where the file has an element.
      m.pieces.push_back({n, static_cast<std::int32_t>(m.text.size()), static_cast<std::int32_t>(m.text.size() + 1)});
      m.text += u' ';
    }
    // The character data of w:t and w:delText has been taken whole above, so the walk goes down
    // only into other elements.
    if (n.first_child() && !isW(n, "t") && !isW(n, "delText")) {
      n = n.first_child();
      continue;
    }
    while (n && n != p && !n.next_sibling()) n = n.parent();
    // Climbing ends at p itself or at a node with a next sibling. Without the test for p the walk
    // would run on into the following paragraph.
    if (!n || n == p) break;
    n = n.next_sibling();
  }
}

// Cells are walked recursively, so their paragraphs appear in reading order among those of the
// body. An empty paragraph still adds its line feed, while w:sectPr, bookmarks and other blocks
// add nothing.
void walkBlocks(Mini& m, pugi::xml_node c) {
  for (pugi::xml_node n : c.children()) {
    if (isW(n, "p")) {
      walkPara(m, n);
      m.text += u'\n';
    } else if (isW(n, "tbl")) {
      for (pugi::xml_node tr : n.children("w:tr"))
        for (pugi::xml_node tc : tr.children("w:tc")) walkBlocks(m, tc);
    }
  }
}

// Builds the new version's side of a test. The blocks must be walked before tokenising, because
// the tokens describe the finished text.
Mini mini(const std::string& body) {
  Mini m;
  std::string xml = std::string(DOC_OPEN) + body + DOC_CLOSE;
  // The second flag keeps a text that is nothing but white space when it is the only child, as in
  // a w:t holding one space; the default would drop it. EXPECT is used since ASSERT can't stand in
  // a function that returns a value.
  EXPECT_TRUE(m.doc->load_string(xml.c_str(), pugi::parse_default | pugi::parse_ws_pcdata_single));
  walkBlocks(m, m.doc->child("w:document").child("w:body"));
  m.tk = engine::tokenize(m.text);
  return m;
}

// The original's side of a comparison: it needs text and tokens but no XML, since marks are
// written only into the new version.
struct Plain {
  std::u16string text;
  engine::Tk tk;
  // Half-open ranges of text that is not text of the file, such as a label; {0, 3} covers "1. ".
  // Empty from plain(), and filled in by the tests that need it.
  std::vector<std::pair<std::int32_t, std::int32_t>> unreal;
  // Points at this object's tk, so the Plain must outlive the model.
  TextModel tm() const { return {text, &tk, unreal}; }
};
Plain plain(const std::u16string& t) { return {t, engine::tokenize(t), {}}; }

// The runs of one container, described: r(text), ins{...}, del{...}, and
// P for a paragraph; text of w:t and w:delText, "~" for a tab, "#" for a
// picture, "^" for a field character.
std::string describe(pugi::xml_node c);
// Children of other kinds add nothing, so a run holding only properties or a field instruction
// reads "r()".
std::string describeRun(pugi::xml_node r) {
  std::string s = "r(";
  for (pugi::xml_node k : r.children()) {
    if (isW(k, "t") || isW(k, "delText"))
      s += k.text().get();
    else if (isW(k, "tab"))
      s += "~";
    else if (isW(k, "drawing"))
      s += "#";
    else if (isW(k, "fldChar"))
      s += "^";
  }
  return s + ")";
}
// Recurses into w:ins and w:del only; any other element that is not a run shows as its bare name.
// A mark without content reads "del{}", which is how a deleted paragraph mark looks when the
// mark's w:rPr is passed in.
std::string describe(pugi::xml_node c) {
  std::string s;
  for (pugi::xml_node k : c.children()) {
    if (k.type() != pugi::node_element || isW(k, "pPr") || isW(k, "rPr")) continue;
    // Comes after the skip above, so properties and text nodes leave no stray spaces in the
    // description.
    if (!s.empty()) s += " ";
    if (isW(k, "r"))
      s += describeRun(k);
    else if (isW(k, "ins"))
      s += "ins{" + describe(k) + "}";
    else if (isW(k, "del"))
      s += "del{" + describe(k) + "}";
    else
      s += k.name();
  }
  return s;
}

// Serialises the document, checks the head, and parses it again.
std::unique_ptr<pugi::xml_document> written(const pugi::xml_document& d) {
  // The tests look at the parsed output and not at the edited tree, so a mark that is lost or
  // garbled in writing fails too.
  std::string out = exporter::serializePart(d);
  EXPECT_EQ(out.substr(0, exporter::XML_HEAD.size()), exporter::XML_HEAD);
  auto doc = std::make_unique<pugi::xml_document>();
  EXPECT_TRUE(doc->load_string(out.c_str(), pugi::parse_default | pugi::parse_ws_pcdata_single)) << out;
  // The search respects case and includes the hyphen, so the author name on the revisions doesn't
  // match it.
  EXPECT_EQ(out.find("bivera-"), std::string::npos) << out;
  return doc;
}

// Only direct children of the body: paragraphs in table cells are left out and have to be reached
// by XPath. The handles belong to d, which must stay alive while they are used.
std::vector<pugi::xml_node> paras(const pugi::xml_document& d) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node p : d.child("w:document").child("w:body").children("w:p")) out.push_back(p);
  return out;
}

// The ranges are half-open and count tokens, not characters. In these tests a line feed takes no
// index: in "One\nTwo\nThree\n" the word "Two" is token 1, so its insertion is hunk(1, 1, 1, 2).
engine::Hunk hunk(std::int32_t a0, std::int32_t a1, std::int32_t b0, std::int32_t b1) {
  engine::Hunk h;
  h.a0 = a0;
  h.a1 = a1;
  h.b0 = b0;
  h.b1 = b1;
  // An empty range on the original's side makes an insertion, an empty one on the new side a
  // deletion, and two filled ranges a replacement: (2, 3, 2, 2) is a deletion, (1, 3, 1, 2) a
  // replacement. With both empty the first test wins.
  h.type = a1 == a0 ? engine::HunkType::add : b1 == b0 ? engine::HunkType::del : engine::HunkType::mod;
  return h;
}

// Marks B against A with the engine's hunks, or with `hunks` where the test
// needs one grouping of the changes.
std::unique_ptr<pugi::xml_document> markedAgainst(const Plain& A, Mini& B, std::vector<engine::Hunk> hunks = {}) {
  // An empty list means "compare the texts", so a test can't ask for no hunks at all through this
  // helper.
  if (hunks.empty()) hunks = engine::compare(*A.tm().tk, B.tk).hunks;
  // Edits B's own document through the handles in its pieces, so B is changed afterwards; the
  // caller gets a parsed copy.
  exporter::markRevisions(A.tm(), B.tm(), B.pieces, hunks, WHEN);
  return written(*B.doc);
}

// Every revision element written: its attributes in order, and the ids.
std::vector<long long> revisionIds(const pugi::xml_document& d) {
  std::vector<long long> ids;
  // Finds the marks on paragraph ends as well as those around runs, since both use the same two
  // element names.
  pugi::xpath_node_set revs = d.select_nodes("//w:ins | //w:del");
  // An XPath node set has no guaranteed order; sorting puts it in document order, so the ids can
  // be compared as a sequence.
  revs.sort();
  for (pugi::xpath_node x : revs) {
    pugi::xml_node n = x.node();
    pugi::xml_attribute a = n.first_attribute();
    EXPECT_STREQ(a.name(), "w:id");
    EXPECT_STREQ(a.next_attribute().name(), "w:author");
    EXPECT_STREQ(a.next_attribute().value(), "Bivera");
    EXPECT_STREQ(a.next_attribute().next_attribute().name(), "w:date");
    EXPECT_STREQ(a.next_attribute().next_attribute().value(), "2026-01-01T00:00:00Z");
    // Callers compare this list exactly, so it also pins how many revisions were written and which
    // numbers they got.
    ids.push_back(a.as_llong());
  }
  return ids;
}

// ------------------------------------------------------------ markRevisions

struct InlineCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores and must
  // be unique in its suite.
  const char* name;
  // Ends in a line feed because mini adds one after each paragraph; without it the two texts would
  // differ at the end.
  const char16_t* a;  // the original's text
  const char* body;   // the new version's body
  const char* want;   // the first paragraph, described
};

class InlineMarks : public ::testing::TestWithParam<InlineCase> {};

// The fixtures are one bold run each, so every run cut from it, deleted ones included, must still
// be bold. That is checked across the whole document, not just the first paragraph.
TEST_P(InlineMarks, FirstParagraph) {
  const InlineCase& c = GetParam();
  Plain A = plain(c.a);
  Mini B = mini(c.body);
  auto d = markedAgainst(A, B);
  // at() throws when there is no paragraph, where an index would read past the end.
  EXPECT_EQ(describe(paras(*d).at(0)), c.want);
  // Every new run keeps the old run's properties.
  for (pugi::xpath_node x : d->select_nodes("//w:r"))
    EXPECT_TRUE(x.node().child("w:rPr").child("w:b")) << describeRun(x.node());
  std::vector<long long> ids = revisionIds(*d);
  // A set drops duplicates, so equal sizes mean that no id was given out twice.
  EXPECT_EQ(std::set<long long>(ids.begin(), ids.end()).size(), ids.size());
}

const char* B_RUN = "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>";
const char* E_RUN = "</w:t></w:r></w:p>";
// The text goes into the XML as it is, so it must not contain an ampersand or a less-than sign.
std::string run1(const char* t) { return std::string(B_RUN) + t + E_RUN; }

// InlineCase keeps bare pointers, so the strings need static storage; c_str() of a temporary would
// dangle by the time the tests run.
const std::string SLOW = run1("The slow fox"), QUICK = run1("The quick fox"), HELLO = run1("big world"),
                  CAT = run1("The cat sat."), THIRD = run1("any 3rd-party code"), JOINED = run1("Current-POA"),
                  CUT = run1("big,world");
// Dropping the del parts and keeping the ins parts must give the new text; the reverse gives the
// original. In the third-party case that is "any 3rd-party code" and "any third party code". The
// double space is the exception: rejecting gives "The dog sat." with the one space the new version
// has.
INSTANTIATE_TEST_SUITE_P(
    Cases, InlineMarks,
    ::testing::Values(
        InlineCase{"ReplacedWord", u"The quick fox\n", SLOW.c_str(), "r(The ) del{r(quick)} ins{r(slow)} r( fox)"},
        InlineCase{"RemovedWordTakesTheSpaceBefore", u"The quick brown fox\n", QUICK.c_str(),
                   "r(The quick) del{r( brown)} r( fox)"},
        InlineCase{"InsertedWordWithoutTheSpaceAfter", u"The fox\n", QUICK.c_str(), "r(The ) ins{r(quick)} r( fox)"},
        InlineCase{"RemovalAtTheVeryStartTakesTheSpaceAfter", u"Hello big world\n", HELLO.c_str(),
                   "del{r(Hello )} r(big world)"},
        InlineCase{"DoubleSpaceInTheOriginal", u"The dog  sat.\n", CAT.c_str(),
                   "r(The ) del{r(dog)} ins{r(cat)} r( sat.)"},
        InlineCase{"RemovedAtTheEnd", u"The cat sat down.\n", CAT.c_str(), "r(The cat sat) del{r( down)} r(.)"},
        // The new text that parted the removed word from the next goes
        // away on rejecting: the removed word keeps its space.
        InlineCase{"ReplacedWordBeforeAnAttachedOne", u"any third party code\n", THIRD.c_str(),
                   "r(any ) del{r(third )} ins{r(3rd-)} r(party code)"},
        InlineCase{"ReplacedSpaceBetweenTwoWords", u"Current POA\n", JOINED.c_str(),
                   "r(Current) del{r( )} ins{r(-)} r(POA)"},
        InlineCase{"RemovedWordAfterAnAttachedOne", u"big, fine world\n", CUT.c_str(),
                   "r(big,) del{r( fine )} r(world)"}),
    [](const ::testing::TestParamInfo<InlineCase>& i) { return std::string(i.param.name); });

TEST(MarkRevisions, GapSpaceWhenTheNewTextFollowsPunctuation) {
  // "a,b" became "a,c": the removed word had a space before it in the
  // original but the new one has none, so the deletion keeps that space.
  Plain A = plain(u"a, b\n");
  Mini B = mini(run1("a,c"));
  auto d = markedAgainst(A, B);
  // Accepting reads "a,c"; rejecting joins "a," and " b" into the original "a, b".
  EXPECT_EQ(describe(paras(*d)[0]), "r(a,) del{r( b)} ins{r(c)}");
}

TEST(MarkRevisions, RemovedParagraphBetweenTwoOthers) {
  Plain A = plain(u"First para.\nRemoved one, gone.\nThird.\n");
  // The paragraph before the removed one has a style, an alignment, a bold mark and two
  // differently formatted runs, so each check below can tell which of these the restored paragraph
  // took over.
  Mini B = mini(
      "<w:p><w:pPr><w:pStyle w:val=\"Body\"/><w:jc w:val=\"center\"/><w:rPr><w:b/></w:rPr></w:pPr>"
      "<w:r><w:t xml:space=\"preserve\">First </w:t></w:r><w:r><w:rPr><w:i/></w:rPr><w:t>para.</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>Third.</w:t></w:r></w:p><w:sectPr/>");
  auto d = markedAgainst(A, B);
  std::vector<pugi::xml_node> ps = paras(*d);
  // Stops the test here, because the checks below index up to ps[2].
  ASSERT_EQ(ps.size(), 3u);
  EXPECT_EQ(describe(ps[0]), "r(First ) r(para.)");
  EXPECT_EQ(describe(ps[1]), "del{r(Removed one, gone.)}");
  EXPECT_EQ(describe(ps[2]), "r(Third.)");
  pugi::xml_node pPr = ps[1].child("w:pPr");
  EXPECT_STREQ(pPr.child("w:pStyle").attribute("w:val").value(), "Body");
  EXPECT_STREQ(pPr.child("w:jc").attribute("w:val").value(), "center");
  // The mark's properties are replaced by the deleted mark alone, at the end.
  EXPECT_EQ(describe(pPr.child("w:rPr")), "del{}");
  EXPECT_FALSE(pPr.child("w:rPr").child("w:b"));
  EXPECT_EQ(pPr.last_child(), pPr.child("w:rPr"));
  // The run properties of the run holding the paragraph's last word.
  EXPECT_TRUE(ps[1].child("w:del").child("w:r").child("w:rPr").child("w:i"));
  pugi::xml_node dt = ps[1].child("w:del").child("w:r").child("w:delText");
  // Set even though this text has no space at either end.
  EXPECT_STREQ(dt.attribute("xml:space").value(), "preserve");
  std::vector<long long> ids = revisionIds(*d);
  // One revision for the paragraph mark and one for the text. The mark comes first in document
  // order since w:pPr precedes the runs, and numbering starts at 1 because the fixture has no ids.
  EXPECT_EQ(ids, (std::vector<long long>{1, 2}));
}

// With no kept paragraph ahead of them, the removed ones go in front of "Kept.", each as a
// paragraph of its own and in their old order.
TEST(MarkRevisions, RemovedParagraphsBeforeTheFirstOne) {
  Plain A = plain(u"Gone one.\nGone two.\nKept.\n");
  Mini B = mini(run1("Kept."));
  auto d = markedAgainst(A, B);
  std::vector<pugi::xml_node> ps = paras(*d);
  ASSERT_EQ(ps.size(), 3u);
  EXPECT_EQ(describe(ps[0]), "del{r(Gone one.)}");
  EXPECT_EQ(describe(ps[1]), "del{r(Gone two.)}");
  EXPECT_EQ(describe(ps[2]), "r(Kept.)");
}

TEST(MarkRevisions, RemovedParagraphAfterTheLastOneTakesTheAnchorsMark) {
  // The last paragraph mark of the body cannot be deleted: the anchor's mark
  // is, so accepting joins "Kept." into the last paragraph.
  Plain A = plain(u"Kept.\nGone at the end.\n");
  Mini B = mini(run1("Kept.") + "<w:sectPr/>");
  auto d = markedAgainst(A, B);
  std::vector<pugi::xml_node> ps = paras(*d);
  ASSERT_EQ(ps.size(), 2u);
  EXPECT_EQ(describe(ps[0]), "r(Kept.)");
  EXPECT_TRUE(ps[0].child("w:pPr").child("w:rPr").child("w:del"));
  EXPECT_EQ(describe(ps[1]), "del{r(Gone at the end.)}");
  // child() on a null node gives a null node, so this holds whether or not the paragraph has a
  // w:pPr.
  EXPECT_FALSE(ps[1].child("w:pPr").child("w:rPr"));
}

// The last paragraph of a cell or of the body has no following paragraph to join, so its mark is
// left alone and only its text is marked.
TEST(MarkRevisions, NewParagraphGetsAnInsertedMarkButNotTheLastOfItsContainer) {
  Plain A = plain(u"One\nThree\nCellA\nCellB\n");
  Mini B = mini(
      "<w:p><w:r><w:t>One</w:t></w:r></w:p>"
      "<w:p><w:pPr><w:jc w:val=\"left\"/><w:sectPr/></w:pPr><w:r><w:t>Two</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>Three</w:t></w:r></w:p>"
      "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>CellA</w:t></w:r></w:p><w:p><w:r><w:t>CellNew</w:t></w:r></w:p></w:tc>"
      "<w:tc><w:p><w:r><w:t>CellB</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
      "<w:p><w:r><w:t>Four</w:t></w:r></w:p><w:sectPr/>");
  // The new text's tokens are One 0, Two 1, Three 2, CellA 3, CellNew 4, CellB 5, Four 6. The
  // hunks insert tokens 1, 4 and 6; the first two numbers of each say where that is in the
  // original.
  auto d = markedAgainst(A, B, {hunk(1, 1, 1, 2), hunk(3, 3, 4, 5), hunk(4, 4, 6, 7)});
  std::vector<pugi::xml_node> ps = paras(*d);
  ASSERT_EQ(ps.size(), 4u);
  EXPECT_EQ(describe(ps[1]), "ins{r(Two)}");
  // The mark's run properties go before the section break.
  pugi::xml_node pPr = ps[1].child("w:pPr");
  EXPECT_EQ(pPr.first_child(), pPr.child("w:jc"));
  EXPECT_EQ(pPr.child("w:rPr").next_sibling(), pPr.child("w:sectPr"));
  EXPECT_TRUE(pPr.child("w:rPr").first_child() == pPr.child("w:rPr").child("w:ins"));
  // The last paragraph of the body and of a cell: inserted text, no mark.
  EXPECT_EQ(describe(ps[3]), "ins{r(Four)}");
  EXPECT_FALSE(ps[3].child("w:pPr"));
  // paras() doesn't see into tables, so the cell's second paragraph is fetched by path.
  pugi::xml_node cellNew = d->select_node("//w:tc[1]/w:p[2]").node();
  EXPECT_EQ(describe(cellNew), "ins{r(CellNew)}");
  EXPECT_FALSE(cellNew.child("w:pPr"));
}

TEST(MarkRevisions, NewParagraphWithoutPropertiesGetsThemFirst) {
  Plain A = plain(u"One.\nThree.\n");
  Mini B = mini(
      "<w:p><w:r><w:t>One.</w:t></w:r></w:p><w:p><w:r><w:t>Two.</w:t></w:r></w:p><w:p><w:r><w:t>Three.</w:t></w:r></"
      "w:p>");
  auto d = markedAgainst(A, B);
  pugi::xml_node p = paras(*d)[1];
  // WordprocessingML wants w:pPr as the first child of a paragraph, so a newly made one must not
  // land after the runs.
  EXPECT_EQ(p.first_child(), p.child("w:pPr"));
  EXPECT_TRUE(p.child("w:pPr").child("w:rPr").child("w:ins"));
}

TEST(MarkRevisions, LabelsAndNoteNumbersAreNeverRevised) {
  // The original's label "1." and the new version's label "2." and note
  // number "3" are in the texts but in no piece.
  Plain A = plain(u"1. Item text\n");
  A.unreal = {{0, 3}};
  Mini B = mini("<w:p><w:r><w:t>Item text</w:t></w:r></w:p>");
  // The text is replaced by hand to add what no piece covers. "2. " is three units long, so the
  // only piece moves from 0..9 to 3..12, and the tokens are made again to match.
  B.text = u"2. Item text 3\n";
  B.pieces[0].s = 3;
  B.pieces[0].e = 12;
  B.tk = engine::tokenize(B.text);
  auto d = markedAgainst(A, B);
  EXPECT_EQ(describe(paras(*d)[0]), "r(Item text)");
  // The labels differ and the note number is new, yet nothing is written: neither has an element
  // that could carry a mark.
  EXPECT_TRUE(revisionIds(*d).empty());
}

// Text next to what is not text of the file (a label, a note number) whose
// anchor moves to a neighbouring word keeps the space that parted them.
TEST(MarkRevisions, RemovedTextBesideALabelKeepsItsSpace) {
  Plain A = plain(u"Level2\nNEW Level1\n");
  A.unreal = {{7, 11}};  // the label "NEW" and the space after it
  // The second paragraph is empty and has no piece, so the removed text finds its place after
  // "Level2" in the first.
  Mini B = mini(run1("Level2") + "<w:p/>");
  B.text = u"Level2\nNEW \n";
  B.tk = engine::tokenize(B.text);
  // Token 2 of the original is "Level1", after "Level2" and "NEW"; the new text ends at that
  // index, so this is a pure deletion.
  auto d = markedAgainst(A, B, {hunk(2, 3, 2, 2)});
  EXPECT_EQ(describe(paras(*d)[0]), "r(Level2) del{r( Level1)}");
}

TEST(MarkRevisions, RemovedTextBesideANoteNumberKeepsItsSpace) {
  Plain A = plain(u"w 15\nEin Sterben\n");
  A.unreal = {{2, 4}};  // the note number "15"
  Mini B = mini("<w:p><w:r><w:t xml:space=\"preserve\">w </w:t></w:r></w:p>" + run1("Sterben"));
  B.text = u"w 11\nSterben\n";
  // "w 11" and its line feed take units 0 to 4, so "Sterben" moves to 5..12. The first piece, "w "
  // at 0..2, is still right.
  B.pieces[1].s = 5;
  B.pieces[1].e = 12;
  B.tk = engine::tokenize(B.text);
  // Replaces the tokens "15" and "Ein" by "11". Both numbers belong to the note, so only "Ein " is
  // left to mark, and it goes before "Sterben" in the second paragraph.
  auto d = markedAgainst(A, B, {hunk(1, 3, 1, 2)});
  EXPECT_EQ(describe(paras(*d)[1]), "del{r(Ein )} r(Sterben)");
}

TEST(MarkRevisions, PictureStaysOutsideAnInsertionAndFieldsStayWithTheirText) {
  Plain A = plain(u"Old text\n");
  Mini B = mini(
      "<w:p><w:r><w:t xml:space=\"preserve\">Old text </w:t></w:r>"
      "<w:r><w:t xml:space=\"preserve\">added </w:t><w:drawing><wp:inline/></w:drawing></w:r>"
      "<w:r><w:fldChar w:fldCharType=\"begin\"/><w:t>more</w:t><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>");
  auto d = markedAgainst(A, B);
  // The picture shares a run with "added ", so that run is split and the picture gets one of its
  // own outside any mark. The field characters around "more" go into the insertion with it.
  EXPECT_EQ(describe(paras(*d)[0]), "r(Old text ) ins{r(added )} r(#) ins{r(^more^)}");
}

// Nothing is timed here: work that grew with the square of the node count would show as some ten
// billion steps and a test that seems to hang.
TEST(MarkRevisions, ARunOfManyOtherNodesIsRebuiltInLinearTime) {
  // A crafted run: 100,000 soft hyphens (no pieces) before inserted text.
  std::string run = "<w:p><w:r><w:t xml:space=\"preserve\">The </w:t></w:r><w:r>";
  for (int k = 0; k < 100000; ++k) run += "<w:softHyphen/>";
  run += "<w:t>quick</w:t></w:r><w:r><w:t xml:space=\"preserve\"> fox</w:t></w:r></w:p>";
  Plain A = plain(u"The fox\n");
  Mini B = mini(run);
  auto d = markedAgainst(A, B);
  pugi::xml_node p = paras(*d)[0];
  EXPECT_EQ(describe(p), "r(The ) ins{r(quick)} r( fox)");
  // The soft hyphens went with the text after them.
  EXPECT_EQ(p.child("w:ins").child("w:r").select_nodes("w:softHyphen").size(), 100000u);
}

// The inserted words sit in two runs with different formatting. One w:ins encloses both, and each
// run stays separate with its own properties.
TEST(MarkRevisions, NeighbouringInsertionsFormOne) {
  Plain A = plain(u"The fox\n");
  Mini B = mini(
      "<w:p><w:r><w:t xml:space=\"preserve\">The </w:t></w:r><w:r><w:t xml:space=\"preserve\">quick </w:t></w:r>"
      "<w:r><w:rPr><w:i/></w:rPr><w:t>brown</w:t></w:r><w:r><w:t xml:space=\"preserve\"> fox</w:t></w:r></w:p>");
  auto d = markedAgainst(A, B);
  EXPECT_EQ(describe(paras(*d)[0]), "r(The ) ins{r(quick ) r(brown)} r( fox)");
  // The merged insertion's id is not given out again.
  EXPECT_EQ(revisionIds(*d), (std::vector<long long>{1}));
}

// The bookmark's id 41 counts although it is not a revision, so the first new id is 42. The value
// "x7" is not a number and doesn't disturb the search.
TEST(MarkRevisions, IdsStartAboveTheLargestInTheTree) {
  Plain A = plain(u"The fox\n");
  Mini B = mini(
      "<w:p><w:bookmarkStart w:id=\"41\" w:name=\"x\"/><w:r><w:t>The quick fox</w:t></w:r>"
      "<w:bookmarkEnd w:id=\"41\"/><w:commentRangeStart w:id=\"x7\"/></w:p>");
  auto d = markedAgainst(A, B);
  EXPECT_EQ(revisionIds(*d), (std::vector<long long>{42}));
}

// Each tab reads as a space, so the first one matches the space of "Name value" and only the word
// "extra" is new. Both tabs stay outside the insertion.
TEST(MarkRevisions, TabsAreSingleElementsMarkedByPosition) {
  Plain A = plain(u"Name value\n");
  Mini B = mini("<w:p><w:r><w:t>Name</w:t><w:tab/><w:t>extra</w:t><w:tab/><w:t>value</w:t></w:r></w:p>");
  auto d = markedAgainst(A, B);
  EXPECT_EQ(describe(paras(*d)[0]), "r(Name~) ins{r(extra)} r(~value)");
}

TEST(MarkRevisions, IdenticalTextsWriteNothing) {
  Plain A = plain(u"Same words here.\n");
  Mini B = mini(run1("Same words here."));
  // Taken before marking, because markRevisions changes the document in place. Comparing the
  // serialised forms also shows that no run was split or rewritten.
  std::string before = exporter::serializePart(*B.doc);
  auto d = markedAgainst(A, B);
  EXPECT_EQ(exporter::serializePart(*d), before);
}

TEST(MarkRevisions, RemovalSpanningParagraphEndsInsideALine) {
  // The anchor's paragraph has text after the anchor: the removed paragraph
  // ends stay in line, joined with spaces.
  Plain A = plain(u"Alpha one.\nBeta two.\nGamma.\n");
  Mini B = mini(run1("Alpha Gamma."));
  auto d = markedAgainst(A, B);
  std::vector<pugi::xml_node> ps = paras(*d);
  // The three original paragraphs stay one: the line feeds inside the removed range turn into
  // spaces in the deleted text.
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(describe(ps[0]), "r(Alpha) del{r( one. Beta two.)} r( Gamma.)");
}

TEST(MarkRevisions, HunksWithAVisualPartAreLeftOut) {
  Plain A = plain(u"The fox\n");
  Mini B = mini(run1("The quick fox"));
  engine::Hunk h = hunk(1, 1, 1, 2);
  // The hunk would otherwise insert "quick" as in the tests above; having a visual part, even a
  // default one, is enough to leave it out.
  h.vis = engine::VisRef{};
  exporter::markRevisions(A.tm(), B.tm(), B.pieces, {h}, WHEN);
  EXPECT_TRUE(revisionIds(*written(*B.doc)).empty());
}

TEST(MarkRevisions, AnotherPrefixForTheWordNamespaceIsKept) {
  // Word's namespace under the prefix "x", and a drawing that declares its
  // own namespaces where it stands.
  pugi::xml_document d;
  ASSERT_TRUE(
      d.load_string("<x:document xmlns:x=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><x:body><x:p>"
                    "<x:r><x:t>The fox</x:t><x:drawing><a:graphic "
                    "xmlns:a=\"urn:a\"/></x:drawing></x:r></x:p></x:body></x:document>"));
  // The helpers above look for the prefix w, so this test finds its node by XPath and checks the
  // output as a string.
  pugi::xml_node t = d.select_node("//x:t").node();
  std::u16string text = u"The quick fox\n";
  engine::Tk tb = engine::tokenize(text);
  Plain A = plain(u"The fox\n");
  // B's text as if the piece read "The quick fox".
  t.text().set("The quick fox");
  // The piece covers the 13 units of "The quick fox" without the line feed, which belongs to no
  // element.
  exporter::markRevisions(A.tm(), {text, &tb, {}}, {{t, 0, 13}}, {hunk(1, 1, 1, 2)}, WHEN);
  std::string out = exporter::serializePart(d);
  EXPECT_NE(out.find("<x:ins x:id=\"1\" x:author=\"Bivera\" x:date=\"2026-01-01T00:00:00Z\"><x:r><x:t "
                     "xml:space=\"preserve\">quick</x:t>"),
            std::string::npos)
      << out;
  // The drawing stood after the text, so it must stay with the last part of the split run and not
  // move ahead of it.
  EXPECT_NE(out.find(" fox</x:t><x:drawing>"), std::string::npos) << out;
  EXPECT_EQ(out.find("w:"), std::string::npos) << out;
}

// --------------------------------------------------------- resolveRevisions

struct ResolveCase {
  const char* name;
  const char* body;
  const char* mode;
  const char* want;  // every paragraph described, " | " between them
};

class Resolve : public ::testing::TestWithParam<ResolveCase> {};

// Only top-level paragraphs are opened. A table shows as its name, so what happens inside one
// needs its own XPath check.
std::string describeBody(const pugi::xml_document& d) {
  std::string s;
  for (pugi::xml_node k : d.child("w:document").child("w:body").children()) {
    if (!s.empty()) s += " | ";
    if (isW(k, "p"))
      s += "P[" + describe(k) + "]";
    else
      s += k.name();
  }
  return s;
}

// Resolving works on the tree in place; the result is then serialised and parsed before it is
// described.
TEST_P(Resolve, AsShown) {
  const ResolveCase& c = GetParam();
  Mini m = mini(c.body);
  exporter::resolveRevisions(*m.doc, c.mode);
  auto d = written(*m.doc);
  EXPECT_EQ(describeBody(*d), c.want);
}

// Accepting keeps what was inserted or moved here and drops what was deleted or moved away;
// rejecting does the opposite. Unmarked "a" stays in both.
const char* MIX =
    "<w:p><w:r><w:t>a</w:t></w:r><w:ins w:id=\"1\" w:author=\"X\"><w:r><w:t>b</w:t></w:r></w:ins>"
    "<w:del w:id=\"2\" w:author=\"Y\"><w:r><w:delText>c</w:delText></w:r></w:del>"
    "<w:moveFrom w:id=\"3\"><w:r><w:delText>m</w:delText></w:r></w:moveFrom>"
    "<w:moveTo w:id=\"4\"><w:r><w:t>n</w:t></w:r></w:moveTo></w:p>";
// The bookmark stands between the two paragraphs. The first one's runs move into the second, so
// the bookmark ends up ahead of the joined paragraph.
const char* JOIN =
    "<w:p><w:pPr><w:rPr><w:del w:id=\"1\"/></w:rPr></w:pPr><w:r><w:t>first</w:t></w:r></w:p>"
    "<w:bookmarkStart w:id=\"9\"/><w:p><w:pPr><w:jc w:val=\"right\"/></w:pPr><w:r><w:t>second</w:t></w:r></w:p>";
// Rejecting an inserted mark takes the paragraph end away, just as accepting a deleted one does.
const char* JOIN_INS =
    "<w:p><w:pPr><w:rPr><w:ins w:id=\"1\"/></w:rPr></w:pPr><w:r><w:t>first</w:t></w:r></w:p>"
    "<w:p><w:r><w:t>second</w:t></w:r></w:p>";
// The next block is a table, which can't take runs, so the paragraph stays although its mark is
// deleted.
const char* BEFORE_TABLE =
    "<w:p><w:pPr><w:rPr><w:del w:id=\"1\"/></w:rPr></w:pPr><w:r><w:t>first</w:t></w:r></w:p>"
    "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl>";
// The first paragraph carries a section break in its properties, so it is kept apart even though
// its mark is deleted.
const char* SECTION =
    "<w:p><w:pPr><w:rPr><w:del w:id=\"1\"/></w:rPr><w:sectPr/></w:pPr><w:r><w:t>first</w:t></w:r></w:p>"
    "<w:p><w:r><w:t>second</w:t></w:r></w:p>";
// Marks on a row, on a cell and on a run's formatting. The table stays in place when they are
// rejected; that the marks go is checked by XPath in a later test, under accept.
const char* ROW =
    "<w:tbl><w:tr><w:trPr><w:ins w:id=\"1\"/></w:trPr><w:tc><w:tcPr><w:cellIns w:id=\"2\"/></w:tcPr>"
    "<w:p><w:r><w:rPr><w:b/><w:rPrChange w:id=\"3\"><w:rPr/></w:rPrChange></w:rPr><w:t>row</w:t></w:r></w:p>"
    "</w:tc></w:tr></w:tbl>";
// Rejecting the outer insertion drops "y" with it, although "y" alone would come back. The deleted
// field instruction does come back, as a run that is described "r()".
const char* NESTED =
    "<w:p><w:ins w:id=\"1\"><w:r><w:t>x</w:t></w:r><w:del "
    "w:id=\"2\"><w:r><w:delText>y</w:delText></w:r></w:del></w:ins>"
    "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:del "
    "w:id=\"5\"><w:r><w:delInstrText>PAGE</w:delInstrText></w:r></w:del></w:p>";

// Marks of two kinds on a chain of paragraphs, and one before a table.
const char* CHAIN =
    "<w:p><w:pPr><w:rPr><w:moveFrom w:id=\"1\"/></w:rPr></w:pPr><w:r><w:t>a</w:t></w:r></w:p>"
    "<w:p><w:pPr><w:rPr><w:del w:id=\"2\"/></w:rPr></w:pPr><w:r><w:t>b</w:t></w:r></w:p>"
    "<w:p><w:r><w:t>c</w:t></w:r></w:p>"
    "<w:p><w:pPr><w:rPr><w:del w:id=\"3\"/></w:rPr></w:pPr><w:r><w:t>d</w:t></w:r></w:p>"
    "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl>";

// A deletion inside a move's destination (text moved in and later deleted:
// in neither view), an insertion inside a move's source (the inner mark
// decides) and a plain move's source.
const char* MOVED =
    "<w:p><w:moveTo w:id=\"3\"><w:del w:id=\"4\"><w:r><w:delText>s</w:delText></w:r></w:del></w:moveTo>"
    "<w:moveFrom w:id=\"6\"><w:ins w:id=\"7\"><w:r><w:t>b</w:t></w:r></w:ins></w:moveFrom>"
    "<w:moveFrom w:id=\"8\"><w:r><w:delText>.</w:delText></w:r></w:moveFrom></w:p>";

// In the chain, accepting moves "a" and "b" on into "c", whose mark is kept, while "d" stops at
// the table. In the nested moves, accepting keeps only "b", whose inner insertion decides;
// rejecting keeps only the full stop.
INSTANTIATE_TEST_SUITE_P(
    Cases, Resolve,
    ::testing::Values(
        ResolveCase{"Accept", MIX, "accept", "P[r(a) r(b) r(n)]"},
        ResolveCase{"Reject", MIX, "reject", "P[r(a) r(c) r(m)]"},
        ResolveCase{"DeletedMarkJoinsTheNextParagraph", JOIN, "accept", "w:bookmarkStart | P[r(first) r(second)]"},
        ResolveCase{"DeletedMarkStaysWhenRejected", JOIN, "reject", "P[r(first)] | w:bookmarkStart | P[r(second)]"},
        ResolveCase{"InsertedMarkJoinsWhenRejected", JOIN_INS, "reject", "P[r(first) r(second)]"},
        ResolveCase{"NoJoinIntoATable", BEFORE_TABLE, "accept", "P[r(first)] | w:tbl"},
        ResolveCase{"ChainJoinsInOrder", CHAIN, "accept", "P[r(a) r(b) r(c)] | P[r(d)] | w:tbl"},
        ResolveCase{"ChainStaysWhenRejected", CHAIN, "reject", "P[r(a)] | P[r(b)] | P[r(c)] | P[r(d)] | w:tbl"},
        ResolveCase{"NoJoinAcrossASectionBreak", SECTION, "accept", "P[r(first)] | P[r(second)]"},
        ResolveCase{"RowMarksGoInBothModes", ROW, "reject", "w:tbl"},
        ResolveCase{"NestedMarksAccepted", NESTED, "accept", "P[r(x) r(^)]"},
        ResolveCase{"NestedMarksRejected", NESTED, "reject", "P[r(^) r()]"},
        ResolveCase{"NestedMovesAccepted", MOVED, "accept", "P[r(b)]"},
        ResolveCase{"NestedMovesRejected", MOVED, "reject", "P[r(.)]"}),
    [](const ::testing::TestParamInfo<ResolveCase>& i) { return std::string(i.param.name); });

TEST(ResolveRevisions, JoinedParagraphKeepsTheNextOnesPropertiesAndRejectRenamesDeletedText) {
  Mini m = mini(JOIN);
  exporter::resolveRevisions(*m.doc, "accept");
  auto d = written(*m.doc);
  pugi::xml_node p = d->child("w:document").child("w:body").child("w:p");
  EXPECT_STREQ(p.child("w:pPr").child("w:jc").attribute("w:val").value(), "right");
  // The first paragraph's runs are placed before "second" but after the properties; ahead of them
  // they would break the order Word expects.
  EXPECT_EQ(p.first_child(), p.child("w:pPr"));

  Mini r = mini(NESTED);
  exporter::resolveRevisions(*r.doc, "reject");
  auto rd = written(*r.doc);
  // The restored instruction must be renamed from w:delInstrText, since a field reads its code
  // from w:instrText.
  EXPECT_TRUE(rd->select_node("//w:instrText[text()='PAGE']"));
  EXPECT_FALSE(rd->select_node("//w:delInstrText"));
  EXPECT_FALSE(rd->select_node("//w:ins | //w:del | //w:cellIns | //w:rPrChange"));

  Mini row = mini(ROW);
  exporter::resolveRevisions(*row.doc, "accept");
  auto rowd = written(*row.doc);
  // The row's property element stays although the mark was all it held.
  EXPECT_TRUE(rowd->select_node("//w:trPr"));
  EXPECT_FALSE(rowd->select_node("//w:trPr/w:ins | //w:cellIns | //w:rPrChange"));
  // Only the record of the formatting change goes; the run's current bold is kept.
  EXPECT_TRUE(rowd->select_node("//w:r/w:rPr/w:b"));
}

// Applied to the XML, the revisions read in each view as the model reads
// them from the file as it is: the export's accepted file is what is on screen.
TEST(ResolveRevisions, AgreesWithTheModelOnEveryNesting) {
  for (const docx::testing::RevisionCase& c : docx::testing::revisionNestings()) {
    for (docx::Mode mode : {docx::Mode::accept, docx::Mode::reject}) {
      docx::Src src = docx::testing::srcOf(c.body);
      exporter::resolveRevisions(*src.doc.doc, mode == docx::Mode::reject ? "reject" : "accept");
      // Read in accept mode even after rejecting: no marks are left by then, as checked below, so
      // the mode has nothing more to decide and the text must equal the view asked for.
      EXPECT_EQ(texts::toUtf8(docx::buildDocxModel(src, docx::Mode::accept).text),
                mode == docx::Mode::reject ? c.reject : c.accept)
          << c.name << (mode == docx::Mode::reject ? " rejected" : " accepted");
      // Matches by local name, so a mark under any prefix is found.
      EXPECT_FALSE(
          src.doc.doc->select_node("//*[local-name()='ins' or local-name()='del' or "
                                   "local-name()='moveTo' or local-name()='moveFrom']"))
          << c.name;
    }
  }
}

TEST(ResolveRevisions, DeeplyNestedMarksTakeLinearTime) {
  // A crafted part: 100,000 insertions inside each other around one run.
  std::string body = "<w:p>";
  for (int k = 0; k < 100000; ++k) body += "<w:ins w:id=\"1\">";
  body += "<w:r><w:t>deep</w:t></w:r>";
  for (int k = 0; k < 100000; ++k) body += "</w:ins>";
  body += "</w:p>";
  Mini m = mini(body);
  exporter::resolveRevisions(*m.doc, "accept");
  // describe() recurses into marks, so this stays shallow only because all 100,000 have been taken
  // off.
  EXPECT_EQ(describeBody(*m.doc), "P[r(deep)]");
  Mini r = mini(body);
  exporter::resolveRevisions(*r.doc, "reject");
  // The outermost insertion goes with everything in it, but the paragraph stays, empty.
  EXPECT_EQ(describeBody(*r.doc), "P[]");
}

TEST(ResolveRevisions, AChainOfJoinsTakesLinearTime) {
  // 50,000 paragraphs whose marks are deleted, each keeping a run: accepting
  // joins them all into the last one, every run moved once.
  std::string body;
  for (int k = 0; k < 50000; ++k)
    body += "<w:p><w:pPr><w:rPr><w:del w:id=\"1\"/></w:rPr></w:pPr><w:r><w:t>w</w:t></w:r></w:p>";
  body += "<w:p><w:pPr><w:jc w:val=\"right\"/></w:pPr><w:r><w:t>last</w:t></w:r></w:p>";
  Mini m = mini(body);
  exporter::resolveRevisions(*m.doc, "accept");
  pugi::xml_node b = m.doc->child("w:document").child("w:body");
  ASSERT_EQ(b.select_nodes("w:p").size(), 1u);
  pugi::xml_node p = b.child("w:p");
  EXPECT_STREQ(p.child("w:pPr").child("w:jc").attribute("w:val").value(), "right");
  // The 50,000 joined runs and the last paragraph's own.
  EXPECT_EQ(p.select_nodes("w:r").size(), 50001u);
  // The moved runs must go ahead of the run already there, or the text would read out of order.
  EXPECT_STREQ(p.last_child().child("w:t").text().get(), "last");
}

TEST(SerializePart, KeepsNamespacesAndAUtf8Declaration) {
  pugi::xml_document d;
  // By default pugixml drops the declaration while parsing. The extra flag keeps it as a node, so
  // this checks that the head isn't written twice.
  ASSERT_TRUE(
      d.load_string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a:x xmlns:a=\"urn:a\" xmlns:mc=\"urn:mc\" "
                    "mc:Ignorable=\"a\"><a:y>é &amp; &lt;</a:y></a:x>",
                    pugi::parse_default | pugi::parse_declaration));
  std::string out = exporter::serializePart(d);
  // Also pins that no indentation or line breaks are added, that the ampersand and less-than sign
  // are escaped again, and that é is written as it is.
  EXPECT_EQ(out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a:x xmlns:a=\"urn:a\" xmlns:mc=\"urn:mc\" "
            "mc:Ignorable=\"a\"><a:y>é &amp; &lt;</a:y></a:x>");
  pugi::xml_document u;
  ASSERT_TRUE(
      u.load_string("<?xml version=\"1.0\" encoding=\"UTF-16\"?><x/>", pugi::parse_default | pugi::parse_declaration));
  // The output is UTF-8 whatever the source declared, so the old declaration is replaced by the
  // standard head, not copied.
  EXPECT_EQ(exporter::serializePart(u), std::string(exporter::XML_HEAD) + "<x/>");
}

}  // namespace
