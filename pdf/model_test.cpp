// The PDF model from small extraction records (pdf/testdata/*.json): the
// separators, line-end markers, running headers and footers, reading order,
// repeated pictures, signature boxes and the saved date.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <deque>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "pdf/pdf.h"
#include "texts/texts.h"
#include "texts/utf8.h"

namespace {

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(BIVERA_SOURCE_DIR) + "/pdf/testdata/" + name + ".json", std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

pdf::Model modelOf(const std::string& json, std::vector<pdf::Sig> sigs = {}) {
  return pdf::buildPdfModel(pdf::parseRecord(json), std::move(sigs));
}

// The invariants every model keeps, whatever the record.
void expectInvariants(const pdf::Model& m) {
  ASSERT_EQ(m.text.size(), m.cItem.size());
  ASSERT_EQ(m.text.size(), m.cIdx.size());
  ASSERT_FALSE(m.text.empty());
  char16_t last = m.text.back();
  EXPECT_TRUE(last == u'\n' || last == u' ' || last == u'\t') << "text must end with white space";
  std::int32_t expectItem = 0, expectIdx = 0;
  for (std::size_t c = 0; c < m.text.size(); ++c) {
    if (m.cItem[c] < 0) {
      EXPECT_EQ(m.cIdx[c], -1);
      EXPECT_TRUE(m.text[c] == u' ' || m.text[c] == u'\n') << "separator at " << c;
      ASSERT_EQ(expectIdx, 0) << "a separator inside run " << expectItem;
      continue;
    }
    // Runs appear whole, in items' order.
    ASSERT_EQ(m.cItem[c], expectItem) << "at " << c;
    ASSERT_EQ(m.cIdx[c], expectIdx) << "at " << c;
    const pdf::Item& it = m.items[m.cItem[c]];
    ++expectIdx;
    if (static_cast<std::size_t>(expectIdx) + 1 == it.xs.size()) {
      ++expectItem;
      expectIdx = 0;
    }
  }
  EXPECT_EQ(static_cast<std::size_t>(expectItem), m.items.size());
  // Pages never decrease along the body, nor along the footnotes that follow
  // it: at most one step back, where the footnotes begin.
  int backs = 0;
  for (std::size_t i = 1; i < m.items.size(); ++i) backs += m.items[i].page < m.items[i - 1].page;
  EXPECT_LE(backs, 1);
  EXPECT_EQ(m.hints, 1);
}

struct TextCase {
  const char* fixture;
  const char16_t* text;
};

class ModelText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ModelText, LinearTextAndMaps) {
  pdf::Model m = modelOf(fixture(GetParam().fixture));
  EXPECT_EQ(texts::toUtf8(m.text), texts::toUtf8(GetParam().text));
  expectInvariants(m);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ModelText,
    ::testing::Values(
        // Space for a gap over 0.12 fh, nothing for a small gap or an overlap, a
        // line feed between lines, nothing next to white space, the larger fh
        // deciding the line and the run's own fh the gap.
        TextCase{"separators", u"Hello worldlyov next\nline lead\ntail afterbig\n"},
        // A line-end marker and a run's hasEOL force a line feed on one baseline;
        // an empty item without hasEOL is nothing.
        TextCase{"eol", u"A\nB\nCD\n"},
        // Two pages: the header kept on the first, the footer (page numbers
        // differ) on the last; a skipped run's hasEOL has no effect.
        TextCase{"running2", u"Title\nOne\nConfMark\nTwo\npage 2 of 2\n"},
        // Five pages: a header line on 2 of them stays on both; the header on
        // all (two runs) stays on the first; footers on 3 and on 5 pages on
        // their last. (Each page's body line is its own, or it would be a
        // repeated line itself.)
        TextCase{"running5", u"Acme Corp\nReport\nAlfa\nAcme Corp\nBeta\nEcho\nGolf\nDraft\nKilo\nPage 5 of 5\n"},
        // One page: nothing dropped, header by baseline then x (ties keep the
        // drawing order), body as drawn, footer last.
        TextCase{"single", u"First Beside\nTie Second QP\nMiddle\nFoot\nLow\n"},
        // A new page starts a new line, unless the text already ends with white
        // space; a run beginning with white space still gets the page's line feed.
        TextCase{"newpage", u"End Next\nWord\n sp\n"},
        // The gap after a run of width 0 is measured from its x.
        TextCase{"zerowidth", u"abcd\n"}),
    [](const ::testing::TestParamInfo<TextCase>& i) { return std::string(i.param.fixture); });

TEST(Model, SeparatorsCarryMinusOne) {
  pdf::Model m = modelOf(fixture("separators"));
  // "Hello worldlyov next\n...": the space after "Hello" is inserted, "world"
  // is run 1 from its first character.
  EXPECT_EQ(m.cItem[5], -1);
  EXPECT_EQ(m.cIdx[5], -1);
  EXPECT_EQ(m.cItem[6], 1);
  EXPECT_EQ(m.cIdx[6], 0);
  // " lead" carries its own space: no separator before it.
  std::size_t lead = m.text.find(u" lead");
  ASSERT_NE(lead, std::u16string::npos);
  EXPECT_GE(m.cItem[lead], 0);
  EXPECT_EQ(m.cIdx[lead], 0);
  EXPECT_EQ(m.cItem.back(), -1);  // the trailing line feed
}

TEST(Model, ItemsKeepGeometryAndEdges) {
  pdf::Model m = modelOf(fixture("zerowidth"));
  ASSERT_EQ(m.items.size(), 2u);
  const pdf::Item& a = m.items[0];
  EXPECT_EQ(a.page, 0);
  EXPECT_EQ(a.w, 0);
  EXPECT_EQ(a.xs, (std::vector<float>{100, 106, 112}));
  EXPECT_EQ(a.top, 492);
  EXPECT_EQ(a.h, 10);
  ASSERT_EQ(m.pages.size(), 1u);
  EXPECT_EQ(m.pages[0].w, 600);
  EXPECT_EQ(m.pages[0].h, 1000);
}

TEST(Model, NoTextGivesALineFeed) {
  pdf::Model m =
      modelOf(R"({"pages":[{"w":100,"h":100,"runs":[{"str":"","hasEOL":true}]},{"w":100,"h":100,"runs":[]}]})");
  EXPECT_EQ(m.text, u"\n");
  EXPECT_TRUE(m.items.empty());
  EXPECT_EQ(m.pages.size(), 2u);
  expectInvariants(m);
  pdf::Model none = modelOf(R"({"pages":[]})");
  EXPECT_EQ(none.text, u"\n");
}

TEST(Model, RepeatedPicturesCountOnce) {
  pdf::Model m = modelOf(fixture("pictures"));
  // The picture at the same rounded box on pages 1 to 5 (and a near copy on
  // page 1, and a reversed box on page 5) stays once, on page 1; a box that
  // rounds differently stays; stamps are never merged.
  ASSERT_EQ(m.vis.size(), 4u);
  EXPECT_EQ(m.vis[0].kind, "img");
  EXPECT_EQ(m.vis[0].page, 0);
  EXPECT_EQ(m.vis[0].r.x0, 10);
  EXPECT_EQ(m.vis[1].kind, "img");
  EXPECT_EQ(m.vis[1].r.x0, 10.5);
  EXPECT_EQ(m.vis[2].kind, "Stamp");
  EXPECT_EQ(m.vis[2].page, 0);
  EXPECT_FALSE(m.vis[2].field.has_value());
  EXPECT_EQ(m.vis[2].text, "ok");
  EXPECT_EQ(m.vis[3].kind, "Stamp");
  EXPECT_EQ(m.vis[3].page, 1);
  EXPECT_EQ(m.text, u"Logo\n");
}

pdf::Sig sig(const std::string& name, const std::string& field, std::int64_t end) {
  pdf::Sig s;
  s.name = name;
  s.field = field;
  s.end = end;
  s.key = "k" + name;
  return s;
}

TEST(Model, SignatureBoxesTakeTheirSignatures) {
  // Boxes: none, "S2", none, "Zzz". Signatures in signing order: S1, S2, no field.
  pdf::Model m = modelOf(fixture("sigboxes"), {sig("one", "S1", 10), sig("two", "S2", 20), sig("three", "", 30)});
  ASSERT_EQ(m.vis.size(), 4u);
  EXPECT_EQ(m.vis[1].sig, 1);  // by its field name, though not first
  EXPECT_EQ(m.vis[0].sig, 0);  // the free ones in signing order
  EXPECT_EQ(m.vis[2].sig, 2);
  EXPECT_EQ(m.vis[3].sig, -1);  // none left
  ASSERT_EQ(m.sigs.size(), 3u);
  EXPECT_EQ(m.sigs[1].name, "two");

  pdf::Model two = modelOf(fixture("sigboxes"), {sig("first", "", 5), sig("second", "", 9)});
  EXPECT_EQ(two.vis[0].sig, 0);
  EXPECT_EQ(two.vis[1].sig, 1);
  EXPECT_EQ(two.vis[2].sig, -1);
}

struct DateCase {
  const char* info;
  std::optional<std::int64_t> ms;
};

class SavedDate : public ::testing::TestWithParam<DateCase> {};

TEST_P(SavedDate, ModDateElseCreationDate) {
  std::string json = std::string(R"({"pages":[],"info":)") + GetParam().info + "}";
  EXPECT_EQ(modelOf(json).modified, GetParam().ms) << GetParam().info;
}

INSTANTIATE_TEST_SUITE_P(
    Infos, SavedDate,
    ::testing::Values(
        // 5 January 2024, 10:30 at +01:00 is 09:30 UTC.
        DateCase{R"({"ModDate":"D:20240105103000+01'00'","CreationDate":"D:20200101000000Z"})", 1704447000000},
        DateCase{R"({"ModDate":null,"CreationDate":"D:20200101000000Z"})", 1577836800000},
        DateCase{R"({"ModDate":"","CreationDate":"D:20200101000000Z"})", 1577836800000},
        DateCase{R"({"CreationDate":"D:20200101000000Z"})", 1577836800000},
        // An unreadable ModDate does not fall back.
        DateCase{R"({"ModDate":"yesterday","CreationDate":"D:20200101000000Z"})", std::nullopt},
        DateCase{R"({"ModDate":null,"CreationDate":null})", std::nullopt},
        DateCase{R"({"ModDate":12,"CreationDate":false})", std::nullopt}, DateCase{R"(null)", std::nullopt}));

TEST(Model, FixtureDateIsRead) { EXPECT_EQ(modelOf(fixture("sigboxes")).modified, 1704447000000); }

TEST(Model, RecordBuiltInCodeIsChecked) {
  pdf::Record rec;
  rec.pages.push_back(pdf::Page{100, 100, {}, {}});
  pdf::Run r;
  r.str = u"abc";
  r.xs = {1, 2};  // one edge short
  rec.pages[0].runs.push_back(r);
  EXPECT_THROW(pdf::buildPdfModel(rec, {}), texts::Error);
}

// The map from code units to items written as runs reads back as the same
// two arrays, on a model with separators, joined words and several pages.
TEST(ModelJson, MapAsRunsIsTheSameMap) {
  for (const char* name : {"sigboxes", "running2", "separators", "zerowidth"}) {
    pdf::Model m = modelOf(fixture(name), {});
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    pdf::writeModelJson(w, m, true);
    rapidjson::Document d;
    d.Parse(sb.GetString(), sb.GetSize());
    ASSERT_FALSE(d.HasParseError()) << name;
    EXPECT_FALSE(d.HasMember("cItem")) << name;
    const auto& runs = d["cRuns"];
    ASSERT_EQ(runs.Size() % 3, 0u) << name;
    std::vector<std::int32_t> item, idx;
    for (rapidjson::SizeType r = 0; r < runs.Size(); r += 3) {
      ASSERT_GT(runs[r + 2].GetInt(), 0) << name;
      for (int k = 0; k < runs[r + 2].GetInt(); ++k) {
        item.push_back(runs[r].GetInt());
        idx.push_back(runs[r + 1].GetInt() + k);
      }
    }
    EXPECT_EQ(item, m.cItem) << name;
    EXPECT_EQ(idx, m.cIdx) << name;
  }
}

TEST(ModelJson, WritesWhatThePageDraws) {
  pdf::Model m = modelOf(fixture("sigboxes"), {sig("one", "S1", 10)});
  rapidjson::StringBuffer sb;
  rapidjson::Writer<rapidjson::StringBuffer> w(sb);
  pdf::writeModelJson(w, m);
  rapidjson::Document d;
  d.Parse(sb.GetString(), sb.GetSize());
  ASSERT_FALSE(d.HasParseError());
  EXPECT_STREQ(d["kind"].GetString(), "pdf");
  EXPECT_STREQ(d["text"].GetString(), "Signed\n");
  ASSERT_EQ(d["cItem"].Size(), 7u);
  EXPECT_EQ(d["cItem"][6].GetInt(), -1);
  EXPECT_EQ(d["cIdx"][2].GetInt(), 2);
  const auto& it = d["items"][0];
  for (const char* k : {"page", "x", "base", "top", "h", "fh", "w"}) EXPECT_TRUE(it[k].IsNumber()) << k;
  ASSERT_EQ(it["xs"].Size(), 7u);
  EXPECT_EQ(it["xs"][1].GetDouble(), 105);
  EXPECT_EQ(d["pages"][0]["w"].GetDouble(), 600);
  EXPECT_EQ(d["modified"].GetInt64(), 1704447000000);
  EXPECT_EQ(d["hints"].GetInt(), 1);
  const auto& vis = d["vis"];
  ASSERT_EQ(vis.Size(), 4u);
  EXPECT_STREQ(vis[0]["kind"].GetString(), "sig");
  EXPECT_EQ(vis[0]["r"]["x1"].GetDouble(), 110);
  EXPECT_TRUE(vis[0]["visible"].GetBool());
  EXPECT_FALSE(vis[0].HasMember("field"));
  EXPECT_STREQ(vis[1]["field"].GetString(), "S2");
  ASSERT_TRUE(vis[0]["sig"].IsObject());
  EXPECT_STREQ(vis[0]["sig"]["name"].GetString(), "one");
  EXPECT_TRUE(vis[1]["sig"].IsNull());
}

TEST(ModelJson, EdgesReadBackAsTheSameFloats) {
  pdf::Model m;
  m.text = u"ab\n";
  m.cItem = {0, 0, -1};
  m.cIdx = {0, 1, -1};
  m.items.push_back(pdf::Item{0, 0.1, 0, 0, 0, 1, 0, {0.1f, 1.0f / 3.0f, 123456.789f}, ""});
  rapidjson::StringBuffer sb;
  rapidjson::Writer<rapidjson::StringBuffer> w(sb);
  pdf::writeModelJson(w, m);
  rapidjson::Document d;
  d.Parse(sb.GetString());
  ASSERT_FALSE(d.HasParseError());
  const auto& xs = d["items"][0]["xs"];
  for (rapidjson::SizeType k = 0; k < 3; ++k) EXPECT_EQ(static_cast<float>(xs[k].GetDouble()), m.items[0].xs[k]);
  EXPECT_TRUE(d["modified"].IsNull());
  EXPECT_NE(std::string(sb.GetString()).find("[0.1,0.33333334,123456.79]"), std::string::npos) << sb.GetString();
}

}  // namespace

namespace {

// Records that pdf.js made from files of testdata/corpus (the page's
// extraction, with evenly spread character edges), with the files' own bytes.
std::string corpusBytes(const std::string& name) {
  std::ifstream in(std::string(BIVERA_CORPUS_DIR) + "/" + name + ".pdf", std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

pdf::Model realModel(const std::string& name) {
  return pdf::buildPdfModel(pdf::parseRecord(fixture("real/" + name)), pdf::readSignatures(corpusBytes(name)));
}

TEST(RealRecords, PageNumbersCountOnceOnTheLastPage) {
  pdf::Model m = realModel("sf-pdflatex-4-pages");
  expectInvariants(m);
  EXPECT_EQ(m.pages.size(), 4u);
  // The footers "1" to "4" form one running group, kept on page 4 only.
  std::vector<std::string> numbers;
  std::string text = texts::toUtf8(m.text);
  std::stringstream lines(text);
  for (std::string l; std::getline(lines, l);)
    if (!l.empty() && l.find_first_not_of("0123456789") == std::string::npos) numbers.push_back(l);
  EXPECT_EQ(numbers, (std::vector<std::string>{"4"}));
  EXPECT_EQ(text.substr(text.size() - 4), ".\n4\n");  // the footer follows the last page's body
  EXPECT_EQ(m.items.back().page, 3);
}

TEST(RealRecords, SignatureBoxesNamedByTheirFields) {
  pdf::Model m = realModel("signpdf-signed-twice");
  expectInvariants(m);
  ASSERT_EQ(m.sigs.size(), 2u);
  ASSERT_EQ(m.vis.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(m.vis[i].kind, "sig");
    ASSERT_GE(m.vis[i].sig, 0);
    EXPECT_EQ(m.sigs[m.vis[i].sig].field, *m.vis[i].field);
  }
  pdf::Model once = realModel("signpdf-signed-once");
  ASSERT_EQ(once.vis.size(), 1u);
  EXPECT_FALSE(once.vis[0].visible);  // a widget of zero size
  EXPECT_EQ(once.vis[0].sig, 0);
}

TEST(RealRecords, AnnotationsKeepTheirKinds) {
  std::vector<std::string> kinds;
  for (const char* name : {"pdfjs-annotation-caret-ink", "pdfjs-annotation-square-circle"}) {
    pdf::Model m = realModel(name);
    expectInvariants(m);
    for (const pdf::Vis& v : m.vis) kinds.push_back(v.kind);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"Caret", "Ink", "Square", "Circle"}));
}

}  // namespace

namespace {

// Records built in code: each page a height and its lines, one run a line
// (text, x, baseline), characters 5 units wide and 10 high.
struct L {
  const char16_t* s;
  double x, base;
  double fh = 10;
  bool eol = false;
};
struct P {
  double h;
  std::vector<L> lines;
};

pdf::Run runAt(const std::u16string& s, double x, double base, double fh = 10) {
  pdf::Run r;
  r.str = s;
  r.font = "serif";
  r.x = x;
  r.base = base;
  r.fh = fh;
  r.top = base - 0.8 * fh;
  r.h = fh;
  r.w = 0.5 * fh * static_cast<double>(s.size());
  for (std::size_t k = 0; k <= s.size(); ++k) r.xs.push_back(static_cast<float>(x + 0.5 * fh * static_cast<double>(k)));
  return r;
}

pdf::Record recordOf(const std::vector<P>& pages) {
  pdf::Record rec;
  for (const P& p : pages) {
    pdf::Page pg{600, p.h, {}, {}};
    for (const L& l : p.lines) {
      pg.runs.push_back(runAt(l.s, l.x, l.base, l.fh));
      pg.runs.back().hasEOL = l.eol;
    }
    rec.pages.push_back(std::move(pg));
  }
  return rec;
}

std::string textOf(const std::vector<P>& pages) {
  pdf::Model m = pdf::buildPdfModel(recordOf(pages), {});
  expectInvariants(m);
  return texts::toUtf8(m.text);
}

// n pages of height h, each with a body line of its own ("Body" and a word,
// since a line repeated at one height is furniture) and the lines that
// `extra` gives for page k (0-based).
// The strings of generated lines, kept for the whole test program (L holds
// pointers).
const char16_t* keepStr(std::u16string s) {
  static std::deque<std::u16string> kept;
  kept.push_back(std::move(s));
  return kept.back().c_str();
}

std::u16string num(int n) { return texts::fromUtf8(std::to_string(n)); }

std::vector<P> pagesWith(int n, double h, const std::function<std::vector<L>(int)>& extra) {
  std::vector<P> out;
  for (int k = 0; k < n; ++k) {
    static const char16_t* const words[] = {u"one", u"two", u"three", u"four", u"five", u"six"};
    P p{h, {{keepStr(u"Body " + std::u16string(words[k % 6])), 100, 300}}};
    for (const L& l : extra(k)) p.lines.push_back(l);
    out.push_back(p);
  }
  return out;
}

struct FurnitureCase {
  const char* name;
  std::function<std::vector<P>()> pages;
  const char* text;
};

class Furniture : public ::testing::TestWithParam<FurnitureCase> {};

TEST_P(Furniture, RepeatedLinesCountOnce) { EXPECT_EQ(textOf(GetParam().pages()), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Furniture,
    ::testing::Values(
        // A footer with its page number at 0.84 of the height, above the band:
        // kept once, on the last page.
        FurnitureCase{"FooterAbovetheBand",
                      [] {
                        return pagesWith(4, 1000, [](int k) {
                          return std::vector<L>{{keepStr(u"Acme manual, page " + num(k + 1)), 100, 840}};
                        });
                      },
                      "Body one\nBody two\nBody three\nBody four\nAcme manual, page 4\n"},
        // A lone page number at 0.84, left on even pages and right on odd ones.
        FurnitureCase{"AlternatingPageNumber",
                      [] {
                        return pagesWith(5, 1000, [](int k) {
                          return std::vector<L>{{keepStr(num(k + 1)), k % 2 ? 80.0 : 500.0, 840}};
                        });
                      },
                      "Body one\nBody two\nBody three\nBody four\nBody five\n5\n"},
        // Roman numbers on the first pages, then arabic ones, the height
        // drifting by less than 2 units.
        FurnitureCase{"RomanThenArabic",
                      [] {
                        const char16_t* r[] = {u"i", u"ii", u"iii"};
                        return pagesWith(6, 1000, [r](int k) {
                          return std::vector<L>{{k < 3 ? r[k] : keepStr(num(k - 2)), 300, 820 + 0.3 * k}};
                        });
                      },
                      "Body one\nBody two\nBody three\nBody four\nBody five\nBody six\n3\n"},
        // A running title in the upper half, below the header band: kept on its
        // first page, as its header; roman numerals in it count as numbers
        // ("Part IV").
        FurnitureCase{"TitleBelowTheBand",
                      [] {
                        const char16_t* r[] = {u"Part I", u"Part II", u"Part III", u"Part IV"};
                        return pagesWith(4, 1000, [r](int k) { return std::vector<L>{{r[k], 100, 200}}; });
                      },
                      "Part I\nBody one\nBody two\nBody three\nBody four\n"},
        // Pages of two sizes: a footer at the same distance from the bottom.
        FurnitureCase{"MixedPageSizes",
                      [] {
                        auto p = pagesWith(4, 1000, [](int) { return std::vector<L>{{u"Confidential", 100, 840}}; });
                        p[1].h = 700;
                        p[1].lines[1].base = 540;
                        return p;
                      },
                      "Body one\nBody two\nBody three\nBody four\nConfidential\n"},
        // The same line at other heights, or at one height on fewer than half
        // of the pages, is text; so is a row of numbers alone.
        FurnitureCase{
            "NotFurniture",
            [] {
              return pagesWith(5, 1000, [](int k) {
                std::vector<L> l{{u"Note", 100, 500.0 + 5 * k}, {u"12 34", 100, 700}};
                if (k < 2) l.push_back({u"Draft", 100, 600});
                return l;
              });
            },
            "Body one\nNote\n12 34\nDraft\nBody two\nNote\n12 34\nDraft\nBody three\nNote\n12 34\nBody four\nNote\n12 "
            "34\nBody five\nNote\n12 34\n"},
        // Numbered clauses that read alike, several a page at the same
        // heights on every page, are the body.
        FurnitureCase{"RepeatedClauses",
                      [] {
                        return pagesWith(3, 1000, [](int k) {
                          std::vector<L> l;
                          for (int c = 0; c < 3; ++c)
                            l.push_back({keepStr(u"Clause " + num(3 * k + c + 1) + u": the supplier warrants it"), 100,
                                         400.0 + 20 * c});
                          return l;
                        });
                      },
                      "Body one\nClause 1: the supplier warrants it\nClause 2: the supplier warrants it\nClause 3: the "
                      "supplier warrants it\nBody two\nClause 4: the supplier warrants it\nClause 5: the supplier "
                      "warrants it\nClause 6: the supplier warrants it\nBody three\nClause 7: the supplier warrants "
                      "it\nClause 8: the supplier warrants it\nClause 9: the supplier warrants it\n"},
        // Running titles that change with the chapter, above the body with a
        // gap, on every page: each chapter's title once, on its first page.
        FurnitureCase{
            "ChapterTitles",
            [] {
              return pagesWith(6, 1000, [](int k) {
                return std::vector<L>{{keepStr((k < 3 ? u"1. Basics " : u"2. Advanced use ") + num(k + 1)), 100, 60}};
              });
            },
            "1. Basics 1\nBody one\nBody two\nBody three\n2. Advanced use 4\nBody four\nBody five\nBody "
            "six\n"},
        // A first line that recurs at the top of two pages in the body's own
        // spacing, not set apart, is the body's (too few pages for the band).
        FurnitureCase{
            "RecurringFirstLineWithoutGap",
            [] {
              static const char16_t* const w[] = {u"alpha", u"bravo", u"charlie", u"delta", u"echo", u"golf"};
              return pagesWith(6, 1000, [](int k) {
                return std::vector<L>{
                    {k == 1 || k == 4 ? u"Intro text" : keepStr(u"Start " + std::u16string(w[k])), 100, 100},
                    {keepStr(u"Next " + std::u16string(w[5 - k])), 100, 112}};
              });
            },
            "Start alpha\nNext golf\nBody one\nIntro text\nNext echo\nBody two\nStart charlie\nNext "
            "delta\nBody three\nStart delta\nNext charlie\nBody four\nIntro text\nNext bravo\nBody five\nStart "
            "golf\nNext alpha\nBody six\n"},
        // Two pages keep the band rule only: a footer at 0.84 stays on both.
        FurnitureCase{
            "TwoPagesKeepTheBand",
            [] { return pagesWith(2, 1000, [](int k) {
                   return std::vector<L>{{keepStr(num(k + 1)), 300, 840}};
                 }); },
            "Body one\n1\nBody two\n2\n"}),
    [](const ::testing::TestParamInfo<FurnitureCase>& i) { return std::string(i.param.name); });

TEST(Furniture, RaisedPartsOfALineGoWithIt) {
  // "LaTeX" with a raised, smaller "A" in a running title at 0.15 of the
  // page; the "A" overlaps the letters on both sides, so it is no superscript.
  pdf::Record rec = recordOf(pagesWith(3, 1000, [](int) { return std::vector<L>{}; }));
  for (pdf::Page& pg : rec.pages) {
    pg.runs.push_back(runAt(u"L", 100, 150));
    pg.runs.push_back(runAt(u"A", 102.5, 148, 7));
    pg.runs.push_back(runAt(u"TeX guide", 104.5, 150));
  }
  pdf::Model m = pdf::buildPdfModel(std::move(rec), {});
  expectInvariants(m);
  EXPECT_EQ(texts::toUtf8(m.text), "LATeX guide\nBody one\nBody two\nBody three\n");
}

}  // namespace

// A table of contents' page numbers (a number after a leader that ends a
// line) are drawn but not compared; a number elsewhere is not.
TEST(Model, LeaderPageNumbersAreQuiet) {
  auto run = [](const std::string& s, double x, double base, bool eol) {
    std::string xs;
    for (std::size_t k = 0; k <= s.size(); ++k) xs += (k ? "," : "") + std::to_string(x + 5.0 * double(k));
    return R"({"str":")" + s + R"(","hasEOL":)" + (eol ? "true" : "false") + R"(,"font":"serif","x":)" +
           std::to_string(x) + R"(,"base":)" + std::to_string(base) + R"(,"top":)" + std::to_string(base - 8) +
           R"(,"h":10,"fh":10,"w":)" + std::to_string(5.0 * double(s.size())) + R"(,"xs":[)" + xs + "]}";
  };
  const std::string rec = R"({"pages":[{"w":600,"h":1000,"runs":[)" + run("1 Introduzione", 72, 100, false) + "," +
                          run(". . . . . . .", 150, 100, false) + "," + run("5", 230, 100, true) + "," +
                          run("Testo di pagina 7", 72, 120, true) + "]}]}";
  pdf::Model m = modelOf(rec);
  std::vector<std::string> quiet;
  for (const engine::Span& s : m.quiet) quiet.push_back(texts::toUtf8(m.text.substr(s.s, s.e - s.s)));
  EXPECT_EQ(quiet, (std::vector<std::string>{"5"})) << texts::toUtf8(m.text);
  expectInvariants(m);
}

namespace {

struct LineCase {
  const char* name;
  std::vector<P> pages;
  const char* text;
};

class InLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(InLine, WordsAsTheLineShowsThem) { EXPECT_EQ(textOf(GetParam().pages), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Cases, InLine,
    ::testing::Values(
        // A Symbol bullet drawn after its word, pdf.js marking the step back
        // as a line end: in place, and as the bullet it shows.
        LineCase{"BulletDrawnAfterItsWord",
                 {{1000, {{u"OpenMain", 120, 300, 10, true}, {u"\uF0B7", 100, 300}, {u"next", 100, 320}}}},
                 "\u2022 OpenMain\nnext\n"},
        // Brackets and commas drawn in a pass of their own.
        LineCase{"PunctuationDrawnApart",
                 {{1000,
                   {{u"name", 105, 300},
                    {u"title", 135, 300},
                    {u"\u3008", 100, 300},
                    {u"\u3009", 125, 300},
                    {u",", 160, 300}}}},
                 "\u3008name\u3009 title,\n"},
        // A line drawn in order keeps its line-end markers (they force a line
        // feed on one baseline).
        LineCase{
            "InOrderKeepsItsBreaks", {{1000, {{u"left", 100, 300, 10, true}, {u"right", 200, 300}}}}, "left\nright\n"},
        // A right-to-left line drawn in its reading order stays so.
        LineCase{"RightToLeftLeftAlone",
                 {{1000, {{u"\u0645\u0646", 200, 300}, {u"\u0641\u064A", 100, 300}}}},
                 "\u0645\u0646 \u0641\u064A\n"},
        // Drawn from the left, it is read from the right all the same.
        LineCase{"RightToLeftDrawnFromTheLeft",
                 {{1000, {{u"\u0641\u064A", 100, 300}, {u"\u0645\u0646", 200, 300}}}},
                 "\u0645\u0646 \u0641\u064A\n"},
        // Latin words (one in pieces around a hyphen) and a number in two
        // pieces inside a right-to-left line, drawn in any order: one stretch
        // read left to right, as it shows, between the words read from the
        // right.
        LineCase{"EmbeddedLeftToRight",
                 {{1000,
                   {{u"0.3", 265, 300},
                    {u"\u0641\u064A", 100, 300},
                    {u"Look", 150, 300},
                    {u"-", 170, 300},
                    {u"up", 175, 300},
                    {u"ASVS", 190, 300},
                    {u"4.", 255, 300},
                    {u"\u0627\u0644\u0639\u062F\u062F \u0627\u0644\u062C\u062F\u064A\u062F", 300, 300}}}},
                 "\u0627\u0644\u0639\u062F\u062F \u0627\u0644\u062C\u062F\u064A\u062F Look-up ASVS 4.0.3 "
                 "\u0641\u064A\n"},
        // A table of contents' line: the leader ends the Latin stretch, so the
        // page number stays at the end.
        LineCase{"RightToLeftContentsLine",
                 {{1000,
                   {{u"\u0627\u0644\u0623\u0645\u0627\u0646 \u0627\u0644\u0639\u0627\u0645 "
                     u"\u0644\u0644\u0645\u0635\u0627\u062F\u0642",
                     400, 300},
                    {u"authenticator", 330, 300},
                    {u"......", 200, 300},
                    {u"25", 150, 300}}}},
                 "\u0627\u0644\u0623\u0645\u0627\u0646 \u0627\u0644\u0639\u0627\u0645 "
                 "\u0644\u0644\u0645\u0635\u0627\u062F\u0642 authenticator ...... 25\n"},
        // A note number raised and smaller, after its word or before the
        // note's text, is a word of its own.
        LineCase{"SuperscriptAfter",
                 {{1000, {{u"supports", 100, 300}, {u"4", 140, 296, 6}, {u"it", 150, 300}}}},
                 "supports 4 it\n"},
        LineCase{"SuperscriptBefore", {{1000, {{u"20", 100, 296, 6}, {u"higher", 106, 300}}}}, "20 higher\n"},
        // Smaller alone, or raised alone, is not a superscript.
        LineCase{"SmallerOnly", {{1000, {{u"ab", 100, 300}, {u"cd", 110, 300, 6}}}}, "abcd\n"},
        // A word broken at the line's end joins the next line's first word.
        LineCase{"Hyphenated", {{1000, {{u"the docu-", 100, 300}, {u"ment is", 100, 312}}}}, "the document is\n"},
        LineCase{
            "HyphenatedAcrossPages", {{1000, {{u"docu-", 100, 900}}}, {1000, {{u"ment", 100, 100}}}}, "document\n"},
        LineCase{"HyphenAloneInItsRun",
                 {{1000, {{u"docu", 100, 300}, {u"-", 120, 300}, {u"ment", 100, 312}}}},
                 "document\n"},
        // Not joined: a capital after the break, a digit before it, a line far
        // below, a line that starts right of the hyphen (a note in the margin).
        LineCase{"NotJoined",
                 {{1000,
                   {{u"Bio-", 100, 300},
                    {u"Tech 12-", 100, 312},
                    {u"ment x-", 100, 324},
                    {u"ray", 100, 400},
                    {u"y-", 100, 412},
                    {u"note", 300, 418}}}},
                 "Bio-\nTech 12-\nment x-\nray\ny-\nnote\n"}),
    [](const ::testing::TestParamInfo<LineCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// Two pages of body lines (10 units, 14 apart from 200 down), the first with
// `onFirst` of them and the rest on the second, with the lines `foot` adds
// at the foot of page `footPage`.
std::vector<P> notePages(int onFirst, int footPage, const std::vector<L>& foot) {
  static const char16_t* const words[] = {u"alpha one", u"bravo two",   u"charlie three", u"delta four",
                                          u"echo five", u"foxtrot six", u"golf seven",    u"hotel eight"};
  std::vector<P> pages{{1000, {}}, {1000, {}}};
  for (int k = 0; k < 8; ++k) {
    int p = k < onFirst ? 0 : 1;
    int slot = p == 0 ? k : k - onFirst;
    pages[p].lines.push_back({words[k], 100, 200 + 14.0 * slot});
  }
  for (const L& l : foot) pages[footPage].lines.push_back(l);
  return pages;
}

// A footnote: a raised mark in small type, then its text, at 0.8 of the page.
const std::vector<L> NOTE = {{u"1", 100, 797, 5}, {u"The note itself", 104, 800, 7}, {u"goes on", 100, 809, 7}};

TEST(Footnotes, ComparedApartFromTheBodyWhereverThePageBreaks) {
  // The body reflowed: the note stands at the foot of page 1 in one version
  // and of page 2 in the other. Read after the body, both texts are the same.
  std::string a = textOf(notePages(5, 0, NOTE));
  std::string b = textOf(notePages(3, 1, NOTE));
  EXPECT_EQ(a,
            "alpha one\nbravo two\ncharlie three\ndelta four\necho five\nfoxtrot six\ngolf seven\nhotel "
            "eight\n1 The note itself\ngoes on\n");
  EXPECT_EQ(a, b);
}

struct NoteCase {
  const char* name;
  std::vector<L> foot;
};

class NotFootnotes : public ::testing::TestWithParam<NoteCase> {};

TEST_P(NotFootnotes, StayWhereTheyAre) {
  // Read where it is drawn: after page 1's body, before page 2's.
  std::string t = textOf(notePages(5, 0, GetParam().foot));
  EXPECT_LT(t.find(texts::toUtf8(GetParam().foot.back().s)), t.find("foxtrot")) << t;
}

INSTANTIATE_TEST_SUITE_P(Cases, NotFootnotes,
                         ::testing::Values(
                             // Small type at the foot without a note mark (a caption, a source line).
                             NoteCase{"NoMark", {{u"Source: the survey", 100, 800, 7}}},
                             // A mark in the text's own size and height is a numbered line.
                             NoteCase{"MarkNotRaised", {{u"1", 100, 800, 7}, {u"Step one", 106, 800, 7}}},
                             // No gap above it: the body's own small print.
                             NoteCase{"NoGap", {{u"1", 100, 267, 5}, {u"close below", 104, 270, 7}}},
                             // In the upper half of the page.
                             NoteCase{"UpperHalf", {{u"1", 100, 397, 5}, {u"high up", 104, 400, 7}}}),
                         [](const ::testing::TestParamInfo<NoteCase>& i) { return std::string(i.param.name); });

// Runs in a font that cannot be decoded stay in the text where they are drawn,
// and are listed as spans to leave out: runs that follow one another, with
// only separators between them, make one span; a readable run ends it.
TEST(Model, UnreadableRunsAreSpansOfTheText) {
  pdf::Record rec;
  pdf::Page& pg = rec.pages.emplace_back();
  pg.w = 600;
  pg.h = 800;
  auto junk = [](pdf::Run r) {
    r.unreadable = true;
    return r;
  };
  pg.runs.push_back(runAt(u"Title", 72, 100));
  pg.runs.push_back(junk(runAt(u"`W`", 72, 130)));
  pg.runs.push_back(junk(runAt(u"AZ", 120, 130)));
  pg.runs.push_back(junk(runAt(u"TS", 72, 150)));
  pg.runs.push_back(runAt(u"body text", 72, 180));
  pg.runs.push_back(junk(runAt(u"[", 72, 210)));
  pdf::Model m = pdf::buildPdfModel(std::move(rec), {});
  expectInvariants(m);
  EXPECT_EQ(texts::toUtf8(m.text), "Title\n`W` AZ\nTS\nbody text\n[\n");
  std::vector<std::string> got;
  for (const engine::Span& s : m.unreadable) got.push_back(texts::toUtf8(m.text.substr(s.s, s.e - s.s)));
  EXPECT_EQ(got, (std::vector<std::string>{"`W` AZ\nTS", "["}));
  // Each span is one token whatever its characters: only the readable words are compared as words.
  engine::Tk tk = engine::tokenize(m.text, {}, m.unreadable);
  std::vector<std::string> toks, keys;
  for (std::int32_t t = 0; t < tk.n; ++t) {
    toks.push_back(texts::toUtf8(m.text.substr(tk.s[t], tk.e[t] - tk.s[t])));
    keys.push_back(texts::toUtf8(tk.kpool.substr(tk.ko[t], tk.ko[t + 1] - tk.ko[t])));
  }
  EXPECT_EQ(toks, (std::vector<std::string>{"Title", "`W` AZ\nTS", "body", "text", "["}));
  EXPECT_EQ(keys, (std::vector<std::string>{"Title", "\uFFFC", "body", "text", "\uFFFC"}));
}

}  // namespace
