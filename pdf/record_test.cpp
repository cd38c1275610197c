// Reading the extraction record: what is accepted, what it becomes, and the
// records refused with an ordinary error that says where the fault is.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "pdf/pdf.h"
#include "texts/texts.h"

namespace {

// Feeds JSON text to pdf::parseRecord and compares the Record that comes back, or the texts::Error
// thrown, with what is expected. The small helpers wrap one run or one annotation in a minimal
// page, so a test spells out just the part it is about. Pages come in two spellings, objects with
// named members and compact arrays read by position, and both must give equal records. Two tests
// go on to pdf::buildPdfModel, and one calls pdf::checkRecord on a record built by hand. The tests
// share no mutable state and may run in any order.
const char* RUN = R"({"str":"ab","hasEOL":true,"font":"serif","x":1,"base":2,"top":3,"h":4,"fh":5,"w":6,"xs":[1,2,3]})";

// The run lands at pages[0].runs[0], the path that the refusal cases look for in error messages.
// The argument is pasted in as it is, so it may be any text, even something that is not an object.
std::string withRun(const std::string& run) { return R"({"pages":[{"w":600,"h":800,"runs":[)" + run + "]}]}"; }
// The run list stays empty, so the annotation at pages[0].vis[0] is the one thing that can be
// refused.
std::string withVis(const std::string& vis) { return R"({"pages":[{"w":600,"h":800,"runs":[],"vis":[)" + vis + "]}]}"; }

TEST(Record, ReadsEveryField) {
  std::string json = R"({"pages":[{"w":595.5,"h":842,"runs":[)" + std::string(RUN) +
                     R"(,{"str":"","hasEOL":true}],
      "vis":[{"page":0,"r":{"x0":30,"y0":40,"x1":10,"y1":20},"kind":"Stamp","field":"F1","text":"hi","visible":true},
             {"page":0,"r":{"x0":1,"y0":2,"x1":3,"y1":4},"kind":"img","visible":false}]}],
    "info":{"ModDate":"D:2024","CreationDate":null}})";
  pdf::Record rec = pdf::parseRecord(json);
  // ASSERT rather than EXPECT, because the next line indexes the list and must not run when the
  // size is wrong.
  ASSERT_EQ(rec.pages.size(), 1u);
  const pdf::Page& p = rec.pages[0];
  EXPECT_EQ(p.w, 595.5);
  EXPECT_EQ(p.h, 842);
  ASSERT_EQ(p.runs.size(), 2u);
  const pdf::Run& r = p.runs[0];
  EXPECT_EQ(r.str, u"ab");
  EXPECT_TRUE(r.hasEOL);
  EXPECT_EQ(r.font, "serif");
  EXPECT_EQ(r.x, 1);
  EXPECT_EQ(r.base, 2);
  EXPECT_EQ(r.top, 3);
  EXPECT_EQ(r.h, 4);
  EXPECT_EQ(r.fh, 5);
  EXPECT_EQ(r.w, 6);
  // Two code units have three edges: one before each unit and one after the last. Small whole
  // numbers are exact in float, so plain equality holds.
  EXPECT_EQ(r.xs, (std::vector<float>{1, 2, 3}));
  EXPECT_TRUE(p.runs[1].str.empty());  // a line-end marker needs no geometry
  EXPECT_TRUE(p.runs[1].hasEOL);
  ASSERT_EQ(p.vis.size(), 2u);
  // A reversed box is normalised.
  EXPECT_EQ(p.vis[0].r.x0, 10);
  EXPECT_EQ(p.vis[0].r.x1, 30);
  EXPECT_EQ(p.vis[0].r.y0, 20);
  EXPECT_EQ(p.vis[0].r.y1, 40);
  EXPECT_EQ(p.vis[0].kind, "Stamp");
  EXPECT_EQ(p.vis[0].field, "F1");
  EXPECT_EQ(p.vis[0].text, "hi");
  EXPECT_TRUE(p.vis[0].visible);
  // A missing field stays distinguishable from an empty one, while a missing text simply reads as
  // the empty string.
  EXPECT_FALSE(p.vis[1].field.has_value());
  EXPECT_EQ(p.vis[1].text, "");
  EXPECT_FALSE(p.vis[1].visible);
  EXPECT_EQ(rec.info.ModDate, "D:2024");
  // A JSON null counts as absent, not as an empty string.
  EXPECT_FALSE(rec.info.CreationDate.has_value());
}

TEST(Record, StringsCountUtf16CodeUnits) {
  // "é" is one code unit, "𝄞" two: the edges follow the UTF-16 length.
  pdf::Record rec =
      pdf::parseRecord(withRun(R"({"str":"é𝄞","x":0,"base":0,"top":0,"h":1,"fh":1,"w":3,"xs":[0,1,2,3]})"));
  EXPECT_EQ(rec.pages[0].runs[0].str, u"é𝄞");
  // Three code units need four edges. Three edges would suit a count of characters (two, plus
  // one), so this refusal shows that UTF-16 units are what is counted.
  EXPECT_THROW(pdf::parseRecord(withRun(R"({"str":"é𝄞","x":0,"base":0,"top":0,"h":1,"fh":1,"w":3,"xs":[0,1,2]})")),
               texts::Error);
}

TEST(Record, LoneSurrogatesBecomeReplacementCharacters) {
  // JSON.stringify writes a lone surrogate as an escape; it stays one code unit.
  pdf::Record rec = pdf::parseRecord(
      withRun(R"({"str":"a\ud800b\udc00\ud83d\ude00\\ud800","x":0,"base":0,"top":0,"h":1,"fh":1,"w":1,)"
              R"("xs":[0,1,2,3,4,5,6,7,8,9,10,11,12]})"));
  // The thirteen edges fit twelve code units: a, a replacement, b, a replacement, two for the
  // valid pair, then six for a backslash and the plain letters ud800. That last part is an escaped
  // backslash in the JSON, so it must not be taken for a surrogate escape.
  EXPECT_EQ(rec.pages[0].runs[0].str, u"a\uFFFDb\uFFFD\U0001F600\\ud800");
}

TEST(Record, FontHeightZeroReadsAsOne) {
  // Zero is the one value replaced here; a negative fh is refused, as the NegativeFontHeight case
  // shows.
  pdf::Record rec = pdf::parseRecord(withRun(R"({"str":"a","x":0,"base":0,"top":0,"h":1,"fh":0,"w":1,"xs":[0,1]})"));
  EXPECT_EQ(rec.pages[0].runs[0].fh, 1);
}

TEST(Record, OptionalPartsMayBeMissing) {
  // An empty string needs neither geometry nor hasEOL, and an info that is not an object is passed
  // over instead of failing the record.
  pdf::Record rec = pdf::parseRecord(R"({"pages":[{"w":1,"h":1,"runs":[{"str":""}]}],"info":"broken"})");
  EXPECT_EQ(rec.pages[0].runs.size(), 1u);
  EXPECT_FALSE(rec.info.ModDate.has_value());
  // A record without pages is valid as long as the pages array itself is there.
  EXPECT_TRUE(pdf::parseRecord(R"({"pages":[]})").pages.empty());
}

// pdf.js lists an annotation whose dictionary lacks its subtype with none, and
// the page sends it with an empty kind: the document still opens.
TEST(Record, AnnotationWithoutSubtypeIsKept) {
  // An empty kind is accepted, whereas a missing one is refused (VisNoKind).
  pdf::Record rec =
      pdf::parseRecord(withVis(R"({"page":0,"r":{"x0":0,"y0":0,"x1":10,"y1":10},"kind":"","visible":true})"));
  ASSERT_EQ(rec.pages[0].vis.size(), 1u);
  EXPECT_EQ(rec.pages[0].vis[0].kind, "");
  pdf::Model m = pdf::buildPdfModel(std::move(rec), {});
  ASSERT_EQ(m.vis.size(), 1u);
  EXPECT_EQ(m.vis[0].kind, "");
}

// The compact form the page sends reads as the same record as the object form.
TEST(Record, CompactFormReadsAsTheObjectForm) {
  // The second run with text has edges 12 then 10, so edges need not ascend.
  std::string objects =
      R"({"pages":[{"w":595.5,"h":842,"runs":[)" + std::string(RUN) +
      R"(,{"str":"","hasEOL":true},{"str":"c","font":"mono","x":10,"base":2,"top":1,"h":1,"fh":0,"w":2,"xs":[12,10]}],
      "vis":[{"page":0,"r":{"x0":30,"y0":40,"x1":10,"y1":20},"kind":"Stamp","field":"F1","text":"hi","visible":true},
             {"page":0,"r":{"x0":1,"y0":2,"x1":3,"y1":4},"kind":"img","visible":false,"digest":"ab12"}]},
      {"w":1,"h":2,"runs":[]}],
    "info":{"ModDate":"D:2024","CreationDate":null}})";
  // A compact run is text, end-of-line flag, index into fonts, x, base, top, h, fh, w, edges.
  // Edges are offsets from x: x 1 with [0,1,2] gives 1, 2, 3, and x 10 with [2,0] gives 12, 10. A
  // line-end marker may stop after its flag. An annotation is kind, the four box numbers, visible
  // flag, field, text, digest, where trailing entries may be left off and a null field means none.
  std::string compact = R"({"fonts":["serif","mono"],"pages":[[595.5,842,[["ab",1,0,1,2,3,4,5,6,[0,1,2]],["",1],
        ["c",0,1,10,2,1,1,0,2,[2,0]]],
      [["Stamp",30,40,10,20,1,"F1","hi"],["img",1,2,3,4,0,null,"","ab12"]]],
      [1,2,[]]],
    "info":{"ModDate":"D:2024","CreationDate":null}})";
  pdf::Record a = pdf::parseRecord(objects);
  pdf::Record b = pdf::parseRecord(compact);
  ASSERT_EQ(a.pages.size(), b.pages.size());
  for (std::size_t p = 0; p < a.pages.size(); ++p) {
    const pdf::Page& pa = a.pages[p];
    const pdf::Page& pb = b.pages[p];
    EXPECT_EQ(pa.w, pb.w);
    EXPECT_EQ(pa.h, pb.h);
    ASSERT_EQ(pa.runs.size(), pb.runs.size());
    for (std::size_t r = 0; r < pa.runs.size(); ++r) {
      const pdf::Run& x = pa.runs[r];
      const pdf::Run& y = pb.runs[r];
      EXPECT_EQ(x.str, y.str);
      EXPECT_EQ(x.hasEOL, y.hasEOL);
      EXPECT_EQ(x.font, y.font);
      // Gathers the six numbers so that one comparison covers them and a failure prints them side
      // by side.
      EXPECT_EQ(std::vector<double>({x.x, x.base, x.top, x.h, x.fh, x.w}),
                std::vector<double>({y.x, y.base, y.top, y.h, y.fh, y.w}));
      EXPECT_EQ(x.xs, y.xs);
    }
    ASSERT_EQ(pa.vis.size(), pb.vis.size());
    for (std::size_t v = 0; v < pa.vis.size(); ++v) {
      const pdf::Vis& x = pa.vis[v];
      const pdf::Vis& y = pb.vis[v];
      // A compact annotation has no page entry of its own, so the reader has to supply the number.
      EXPECT_EQ(x.page, y.page);
      EXPECT_EQ(std::vector<double>({x.r.x0, x.r.y0, x.r.x1, x.r.y1}),
                std::vector<double>({y.r.x0, y.r.y0, y.r.x1, y.r.y1}));
      EXPECT_EQ(x.kind, y.kind);
      EXPECT_EQ(x.field, y.field);
      EXPECT_EQ(x.text, y.text);
      EXPECT_EQ(x.digest, y.digest);
      EXPECT_EQ(x.visible, y.visible);
    }
  }
  EXPECT_EQ(a.info.ModDate, b.info.ModDate);
  EXPECT_EQ(a.info.CreationDate, b.info.CreationDate);
}

// A run whose font cannot be decoded says so in both forms; without the flag it is readable.
TEST(Record, UnreadableRunsInBothForms) {
  pdf::Record a = pdf::parseRecord(R"({"pages":[{"w":1,"h":1,"runs":[
      {"str":"a","x":0,"base":0,"top":0,"h":1,"fh":1,"w":1,"xs":[0,1],"unreadable":true},
      {"str":"b","x":0,"base":0,"top":0,"h":1,"fh":1,"w":1,"xs":[0,1]}]}]})");
  // The flag is an optional eleventh entry, tried here as 1, as 0 and left off.
  pdf::Record b = pdf::parseRecord(R"({"fonts":["f"],"pages":[[1,1,[["a",0,0,0,0,0,1,1,1,[0,1],1],
      ["b",0,0,0,0,0,1,1,1,[0,1],0],["c",0,0,0,0,0,1,1,1,[0,1]]]]]})");
  ASSERT_EQ(a.pages[0].runs.size(), 2u);
  EXPECT_TRUE(a.pages[0].runs[0].unreadable);
  EXPECT_FALSE(a.pages[0].runs[1].unreadable);
  ASSERT_EQ(b.pages[0].runs.size(), 3u);
  EXPECT_TRUE(b.pages[0].runs[0].unreadable);
  EXPECT_FALSE(b.pages[0].runs[1].unreadable);
  EXPECT_FALSE(b.pages[0].runs[2].unreadable);
}

// One font is listed, so index 0 is valid and index 1 is the first out of range.
std::string compactRun(const std::string& run) { return R"({"fonts":["f"],"pages":[[600,800,[)" + run + "]]]}"; }
// The empty array before the annotations is the page's run list; positions matter, so it cannot be
// dropped.
std::string compactVis(const std::string& vis) { return R"({"fonts":[],"pages":[[600,800,[],[)" + vis + "]]]}"; }

// The name becomes part of the test's name, so it must be unique and made of letters and digits.
struct BadCase {
  const char* name;
  std::string json;
  const char* says;  // part of the error's message
};

class BadRecord : public ::testing::TestWithParam<BadCase> {};

// Just texts::Error is caught, so an exception of another type escapes and fails the test. The
// message is matched by substring, which leaves its wording free apart from the part that locates
// the fault.
TEST_P(BadRecord, IsRefusedWithAnOrdinaryError) {
  try {
    pdf::parseRecord(GetParam().json);
    FAIL() << "accepted";
  } catch (const texts::Error& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().says), std::string::npos) << e.what();
  }
}

// For example, deep(3) gives "[[[]]]": balanced brackets, so depth is the only unusual thing about
// the text.
std::string deep(int n) { return std::string(n, '[') + std::string(n, ']'); }

// To add a case, break one rule in otherwise valid input, or another check may answer first. The
// limits differ by stage: 1e400 exceeds a double and fails as JSON, while 1e39 is a valid double
// but exceeds a float, which is how edges are stored. ShortEdges gives "abcd" two edges where five
// are needed.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadRecord,
    ::testing::Values(
        BadCase{"NotJson", "{pages:", "JSON"}, BadCase{"Empty", "", "JSON"},
        BadCase{"Trailing", R"({"pages":[]} x)", "JSON"}, BadCase{"NotObject", "[1]", "record"},
        BadCase{"NoPages", "{}", "pages"}, BadCase{"PagesNotArray", R"({"pages":{}})", "pages"},
        BadCase{"PageNotObject", R"({"pages":[3]})", "pages[0]"},
        BadCase{"NoPageWidth", R"({"pages":[{"h":1,"runs":[]}]})", "`w`"},
        BadCase{"NegativeHeight", R"({"pages":[{"w":1,"h":-1,"runs":[]}]})", "page size"},
        BadCase{"NoRuns", R"({"pages":[{"w":1,"h":1}]})", "runs"},
        BadCase{"WidthAsString", R"({"pages":[{"w":"1","h":1,"runs":[]}]})", "not a number"},
        BadCase{"HugeNumber", R"({"pages":[{"w":1e400,"h":1,"runs":[]}]})", "JSON"},
        BadCase{"RunNotObject", withRun("1"), "pages[0].runs[0]"},
        BadCase{"NoStr", withRun(R"({"x":0,"base":0,"top":0,"h":1,"fh":1,"w":1,"xs":[0]})"), "str"},
        BadCase{"StrNotString", withRun(R"({"str":5,"x":0,"base":0,"top":0,"h":1,"fh":1,"w":1,"xs":[0]})"), "str"},
        BadCase{"MissingGeometry", withRun(R"({"str":"a","x":0,"base":0,"h":1,"fh":1,"w":1,"xs":[0,1]})"), "`top`"},
        BadCase{"MissingEdges", withRun(R"({"str":"a","x":0,"base":0,"top":0,"h":1,"fh":1,"w":1})"), "xs"},
        BadCase{"ShortEdges", withRun(R"({"str":"abcd","x":0,"base":0,"top":0,"h":1,"fh":1,"w":1,"xs":[0,1]})"),
                "2 entries for a string of 4 code units"},
        BadCase{"LongEdges", withRun(R"({"str":"a","x":0,"base":0,"top":0,"h":1,"fh":1,"w":1,"xs":[0,1,2]})"),
                "pages[0].runs[0].xs"},
        BadCase{"MarkerWithEdges", withRun(R"({"str":"","hasEOL":true,"xs":[0,1]})"), "xs"},
        BadCase{"EdgeNotNumber", withRun(R"({"str":"a","x":0,"base":0,"top":0,"h":1,"fh":1,"w":1,"xs":[0,"1"]})"),
                "xs"},
        BadCase{"EdgeNull", withRun(R"({"str":"a","x":0,"base":0,"top":0,"h":1,"fh":1,"w":1,"xs":[0,null]})"), "xs"},
        BadCase{"EdgeBeyondFloat", withRun(R"({"str":"a","x":0,"base":0,"top":0,"h":1,"fh":1,"w":1,"xs":[0,1e39]})"),
                "out of range"},
        BadCase{"NegativeFontHeight", withRun(R"({"str":"a","x":0,"base":0,"top":0,"h":1,"fh":-2,"w":1,"xs":[0,1]})"),
                "fh"},
        BadCase{"EolNotBool", withRun(R"({"str":"","hasEOL":1})"), "hasEOL"},
        BadCase{"FontNotString", withRun(R"({"str":"","hasEOL":true,"font":3})"), "font"},
        BadCase{"BadUtf8",
                withRun("{\"str\":\"a\xff\",\"x\":0,\"base\":0,\"top\":0,\"h\":1,\"fh\":1,\"w\":1,\"xs\":[0,1]}"),
                "JSON"},
        BadCase{"VisOnOtherPage",
                withVis(R"({"page":1,"r":{"x0":0,"y0":0,"x1":1,"y1":1},"kind":"img","visible":true})"),
                "pages[0].vis[0]"},
        BadCase{"VisPageNotInteger",
                withVis(R"({"page":0.5,"r":{"x0":0,"y0":0,"x1":1,"y1":1},"kind":"img","visible":true})"), "page"},
        BadCase{"VisNoBox", withVis(R"({"page":0,"kind":"img","visible":true})"), "`r`"},
        BadCase{"VisBoxIncomplete", withVis(R"({"page":0,"r":{"x0":0,"y0":0,"x1":1},"kind":"img","visible":true})"),
                "y1"},
        BadCase{"VisNoKind", withVis(R"({"page":0,"r":{"x0":0,"y0":0,"x1":1,"y1":1},"visible":true})"), "kind"},
        BadCase{"VisNoVisible", withVis(R"({"page":0,"r":{"x0":0,"y0":0,"x1":1,"y1":1},"kind":"img"})"), "visible"},
        BadCase{"VisFieldNotString",
                withVis(R"({"page":0,"r":{"x0":0,"y0":0,"x1":1,"y1":1},"kind":"sig","field":7,"visible":true})"),
                "field"},
        BadCase{"VisNotArray", R"({"pages":[{"w":1,"h":1,"runs":[],"vis":{}}]})", "vis"},
        BadCase{"CompactNoHeight", R"({"pages":[[1]]})", "`h`"},
        BadCase{"CompactNoRuns", R"({"pages":[[1,1]]})", "runs"},
        BadCase{"CompactRunNotArray", compactRun("{}"), "pages[0].runs[0]"},
        BadCase{"CompactRunShort", compactRun(R"(["a",0,0,1,2,3])"), "10 wanted"},
        BadCase{"CompactUnreadableNotFlag", compactRun(R"(["a",0,0,1,2,3,4,5,6,[0,1],2])"), "`unreadable`"},
        BadCase{"UnreadableNotBoolean",
                withRun(R"({"str":"a","x":0,"base":0,"top":0,"h":1,"fh":1,"w":1,"xs":[0,1],"unreadable":1})"),
                "`unreadable`"},
        BadCase{"CompactEolNotFlag", compactRun(R"(["",2])"), "hasEOL"},
        BadCase{"CompactFontOutOfRange", compactRun(R"(["a",0,1,0,0,0,1,1,1,[0,1]])"), "fonts"},
        BadCase{"CompactFontsNotStrings", R"({"fonts":[1],"pages":[]})", "fonts"},
        BadCase{"CompactGeometryNull", compactRun(R"(["a",0,0,0,null,0,1,1,1,[0,1]])"), "`base`"},
        BadCase{"CompactShortEdges", compactRun(R"(["abc",0,0,0,0,0,1,1,1,[0,1]])"),
                "2 entries for a string of 3 code units"},
        BadCase{"CompactEdgeNull", compactRun(R"(["a",0,0,0,0,0,1,1,1,[0,null]])"), "xs"},
        BadCase{"CompactEdgeBeyondFloat", compactRun(R"(["a",0,0,1e39,0,0,1,1,1,[0,1]])"), "out of range"},
        BadCase{"CompactNegativeFontHeight", compactRun(R"(["a",0,0,0,0,0,1,-1,1,[0,1]])"), "fh"},
        BadCase{"CompactVisNoVisible", compactVis(R"(["img",0,0,1,1])"), "visible"},
        BadCase{"CompactVisBoxIncomplete", compactVis(R"(["img",0,0,1])"), "y1"},
        BadCase{"CompactVisNoKind", compactVis(R"([null,0,0,1,1,1])"), "kind"},
        BadCase{"CompactVisFieldNotString", compactVis(R"(["sig",0,0,1,1,1,7])"), "field"},
        // Nesting far deeper than any record must not exhaust the stack.
        BadCase{"DeepNesting", R"({"pages":)" + deep(200000) + "}", "pages[0]"}),
    [](const ::testing::TestParamInfo<BadCase>& i) { return std::string(i.param.name); });

// JSON has no spelling for infinity or NaN, so the record is built directly to reach these checks.
TEST(Record, CheckRecordRefusesNonFiniteValues) {
  pdf::Record rec;
  rec.pages.push_back(pdf::Page{1, 1, {}, {}});
  pdf::Run r;
  r.str = u"a";
  // Two edges match the single code unit, which leaves the infinite x as the only fault.
  r.xs = {0, 1};
  r.x = std::numeric_limits<double>::infinity();
  rec.pages[0].runs.push_back(r);
  EXPECT_THROW(pdf::checkRecord(rec), texts::Error);
  // The copy inside the record is the one to change, since push_back copied r. Restoring x first
  // makes the NaN edge the sole reason for the second refusal.
  rec.pages[0].runs[0].x = 0;
  rec.pages[0].runs[0].xs[1] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_THROW(pdf::checkRecord(rec), texts::Error);
  rec.pages[0].runs[0].xs[1] = 1;
  // With both values repaired the same record passes, so the refusals came from them and not from
  // the fields left at their defaults.
  EXPECT_NO_THROW(pdf::checkRecord(rec));
}

}  // namespace

namespace {

// Damaged records: every truncation and many random byte changes of a real
// fixture either read as a record whose model keeps its invariants, or are
// refused with texts::Error. Nothing else may happen.
TEST(Record, DamagedRecordsAreRefusedOrBuilt) {
  std::ifstream in(std::string(BIVERA_SOURCE_DIR) + "/pdf/testdata/running2.json", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string good = ss.str();
  // A fixture that cannot be opened also ends up as an empty string, and the random edits below
  // take a remainder by the size.
  ASSERT_FALSE(good.empty());
  // The fixed seed and the plain remainders make every run try the same damage, so a failure can
  // be repeated.
  std::mt19937 rng(1234);
  // Mostly characters that JSON gives meaning to, so that many edits get past the first syntax
  // check. The last three bytes are not ASCII and usually break the UTF-8.
  const char bytes[] = "{}[],:\"\\u0123456789-+.eE ntrufalsx\xff\xc3\xa9";
  int built = 0, refused = 0;
  // An ASSERT that fails in here leaves only the lambda; the loops carry on with the next input.
  auto attempt = [&](const std::string& json) {
    try {
      pdf::Model m = pdf::buildPdfModel(pdf::parseRecord(json), {});
      ASSERT_EQ(m.text.size(), m.cItem.size());
      ASSERT_EQ(m.text.size(), m.cIdx.size());
      for (std::size_t c = 0; c < m.text.size(); ++c) {
        // A negative entry marks a character that belongs to no item. It has to be skipped before
        // the cast below, which would turn it into a huge index.
        if (m.cItem[c] < 0) continue;
        ASSERT_LT(static_cast<std::size_t>(m.cItem[c]), m.items.size());
        // A character needs the edge after it as well as its own, hence the added one: an item
        // with three edges allows indexes 0 and 1.
        ASSERT_LT(static_cast<std::size_t>(m.cIdx[c]) + 1, m.items[m.cItem[c]].xs.size());
      }
      ++built;
    } catch (const texts::Error&) {
      ++refused;
    }
  };
  // Prefix lengths go 0, 7, 14 and so on, and stop short of the whole text.
  for (std::size_t n = 0; n < good.size(); n += 7) attempt(good.substr(0, n));
  for (int i = 0; i < 3000; ++i) {
    std::string j = good;
    int edits = 1 + static_cast<int>(rng() % 3);
    // Each edit overwrites one byte, so the length stays the same, and edits may hit the same
    // place twice. Subtracting one from the size keeps the terminating null out of the draw.
    for (int k = 0; k < edits; ++k) j[rng() % j.size()] = bytes[rng() % (sizeof bytes - 1)];
    attempt(j);
  }
  // Both outcomes must occur, or the loops would have exercised only one side of the rule.
  EXPECT_GT(built, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
