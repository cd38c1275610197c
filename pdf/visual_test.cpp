// Visual changes: pairing between PDFs and with Word models, where each change
// is placed, its label and detail, the signature notes, and the final order
// and numbering of all changes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "docx/docx.h"
#include "engine/engine.h"
#include "pdf/pdf.h"
#include "texts/texts.h"

namespace {

struct Line {
  int page;
  double top;
  std::u16string text;
};

// A PDF side made the way the page and the core make it: a record of lines
// (pages of 600 × 800, all lines in the body band), built into a model.
struct PdfSide {
  pdf::Model m;
  engine::Tk tk;
  pdf::VisSide side() const { return {nullptr, &m, &tk}; }
};

PdfSide pdfSide(int pages, const std::vector<Line>& lines, const std::vector<pdf::Vis>& vis,
                std::vector<pdf::Sig> sigs = {}) {
  pdf::Record rec;
  for (int p = 0; p < pages; ++p) rec.pages.push_back(pdf::Page{600, 800, {}, {}});
  for (const Line& l : lines) {
    pdf::Run r;
    r.str = l.text;
    r.x = 100;
    r.top = l.top;
    r.base = l.top + 8;
    r.h = 10;
    r.fh = 10;
    r.w = 5.0 * l.text.size();
    for (std::size_t k = 0; k <= l.text.size(); ++k) r.xs.push_back(static_cast<float>(100 + 5.0 * k));
    rec.pages[l.page].runs.push_back(r);
  }
  for (const pdf::Vis& v : vis) rec.pages[v.page].vis.push_back(v);
  PdfSide s;
  s.m = pdf::buildPdfModel(std::move(rec), std::move(sigs));
  s.tk = engine::tokenize(s.m.text);
  return s;
}

struct WordSide {
  docx::Model m;
  engine::Tk tk;
  pdf::VisSide side() const { return {&m, nullptr, &tk}; }
};

WordSide wordSide(const std::u16string& text, const std::vector<docx::Vis>& vis) {
  WordSide s;
  s.m.text = text;
  s.m.vis = vis;
  s.tk = engine::tokenize(s.m.text);
  return s;
}

docx::Vis wordPic(double w, double h, std::int32_t pos, int vi, const std::string& alt = "") {
  docx::Vis v;
  v.w = w;
  v.h = h;
  v.pos = pos;
  v.vi = vi;
  v.alt = alt;
  return v;
}

pdf::Vis el(int page, engine::Box r, const std::string& kind, bool visible = true, const std::string& text = "") {
  pdf::Vis v;
  v.page = page;
  v.r = r;
  v.kind = kind;
  v.text = text;
  v.visible = visible;
  return v;
}

pdf::Sig sig(const std::string& name, const std::string& key, std::int64_t end, std::optional<std::int64_t> date = {},
             const std::string& ca = "") {
  pdf::Sig s;
  s.name = name;
  s.key = key;
  s.end = end;
  s.date = date;
  s.ca = ca;
  return s;
}

const std::vector<Line> TEXT = {{0, 200, u"alpha beta"}, {0, 400, u"gamma delta"}, {1, 200, u"epsilon"}};

engine::Result run(const pdf::VisSide& A, const pdf::VisSide& B) {
  engine::Result res = engine::compare(*A.tk, *B.tk);
  res.notes.clear();
  pdf::addVisualHunks(A, B, res);
  return res;
}

std::vector<const engine::Hunk*> visual(const engine::Result& r) {
  std::vector<const engine::Hunk*> out;
  for (const engine::Hunk& h : r.hunks)
    if (h.vis) out.push_back(&h);
  return out;
}

void expectNumbered(const engine::Result& r) {
  for (std::size_t i = 0; i < r.hunks.size(); ++i) {
    EXPECT_EQ(r.hunks[i].id, static_cast<std::int32_t>(i));
    if (i > 0) {
      const engine::Hunk& p = r.hunks[i - 1];
      const engine::Hunk& h = r.hunks[i];
      EXPECT_TRUE(p.a0 < h.a0 || (p.a0 == h.a0 && p.b0 <= h.b0)) << "order at " << i;
    }
  }
}

const engine::Box STAMP{100, 100, 200, 150};

TEST(Visual, IdenticalPdfsHaveNoVisualChanges) {
  std::vector<pdf::Vis> vis = {el(0, STAMP, "Stamp"), el(0, {50, 500, 250, 600}, "img"),
                               el(1, {10, 600, 210, 650}, "sig")};
  std::vector<pdf::Sig> sigs = {sig("Anna", "k1", 100)};
  PdfSide a = pdfSide(2, TEXT, vis, sigs), b = pdfSide(2, TEXT, vis, sigs);
  engine::Result r = run(a.side(), b.side());
  EXPECT_TRUE(r.hunks.empty());
  EXPECT_TRUE(r.notes.empty());
}

struct MoveCase {
  const char* name;
  int pageB;
  engine::Box boxB;
  std::size_t changes;  // 0: paired; 2: one removed, one added
};

class StampMoves : public ::testing::TestWithParam<MoveCase> {};

TEST_P(StampMoves, PairByOverlapOrSameSize) {
  const MoveCase& c = GetParam();
  PdfSide a = pdfSide(2, TEXT, {el(0, STAMP, "Stamp")});
  PdfSide b = pdfSide(2, TEXT, {el(c.pageB, c.boxB, "Stamp")});
  engine::Result r = run(a.side(), b.side());
  ASSERT_EQ(visual(r).size(), c.changes);
  if (c.changes == 2) {
    const engine::Hunk& del = *visual(r)[0];
    EXPECT_EQ(del.type, engine::HunkType::del);
    EXPECT_EQ(del.vis->side, 0);
    EXPECT_EQ(del.vis->label, "Timbro");
    EXPECT_EQ(del.vis->page, 0);
    EXPECT_EQ(del.vis->r->x0, 100);
    EXPECT_EQ(del.vis->vi, -1);
    const engine::Hunk& add = *visual(r)[1];
    EXPECT_EQ(add.type, engine::HunkType::add);
    EXPECT_EQ(add.vis->side, 1);
    EXPECT_EQ(add.a0, add.a1);
    EXPECT_EQ(add.b0, add.b1);
    EXPECT_EQ(add.partner, -1);
  }
  expectNumbered(r);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StampMoves,
    ::testing::Values(MoveCase{"SlightlyMoved", 0, {110, 100, 210, 150}, 0},      // IoU 0.82
                      MoveCase{"IoUJustEnough", 0, {100, 100, 200, 165}, 0},      // IoU 0.77
                      MoveCase{"MovedFar", 0, {100, 400, 200, 450}, 2},           // no overlap
                      MoveCase{"OtherPageSameSize", 1, {300, 300, 404, 355}, 0},  // within 6 units: exactly 0.3
                      MoveCase{"OtherPageWider", 1, {300, 300, 406, 350}, 2},     // 6 units wider is not the same size
                      MoveCase{"SmallOverlap", 0, {180, 100, 280, 150}, 2}),      // IoU 0.11
    [](const ::testing::TestParamInfo<MoveCase>& i) { return std::string(i.param.name); });

TEST(Visual, DifferentSignaturesAtOneSpotNeverPair) {
  std::int64_t when = 1704447000000;
  PdfSide a = pdfSide(2, TEXT, {el(1, {10, 600, 210, 650}, "sig")}, {sig("Alice", "kA", 100, when, "Acme CA")});
  PdfSide b = pdfSide(2, TEXT, {el(1, {10, 600, 210, 650}, "sig")}, {sig("", "kB", 100)});
  engine::Result r = run(a.side(), b.side());
  auto v = visual(r);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0]->vis->side, 0);
  EXPECT_EQ(v[0]->vis->label, "Firma digitale di Alice");
  EXPECT_EQ(v[0]->vis->detail, texts::fmtDate(static_cast<double>(when)) + " \xC2\xB7 certificato Acme CA");
  EXPECT_EQ(v[1]->vis->side, 1);
  EXPECT_EQ(v[1]->vis->label, "Firma digitale di firmatario non indicato");
  EXPECT_EQ(v[1]->vis->detail, "");
  EXPECT_TRUE(r.notes.empty());  // both are shown as changes
}

TEST(Visual, SameSignatureWithMovedBoxPairsWithoutNote) {
  PdfSide a = pdfSide(2, TEXT, {el(0, {10, 600, 210, 650}, "sig")}, {sig("Anna", "k1", 100)});
  PdfSide b = pdfSide(2, TEXT, {el(1, {300, 100, 320, 110}, "sig")}, {sig("Anna", "k1", 100)});
  engine::Result r = run(a.side(), b.side());
  EXPECT_TRUE(visual(r).empty());
  EXPECT_TRUE(r.notes.empty());
}

pdf::Vis pic(int page, engine::Box r, const std::string& digest) {
  pdf::Vis v = el(page, r, "img");
  v.digest = digest;
  return v;
}

struct PictureCase {
  const char* name;
  std::vector<pdf::Vis> a, b;
  std::vector<int> sides;  // the sides of the visual changes, in order
};

class Pictures : public ::testing::TestWithParam<PictureCase> {};

TEST_P(Pictures, PairByContentBeforePlace) {
  PdfSide a = pdfSide(2, TEXT, GetParam().a);
  PdfSide b = pdfSide(2, TEXT, GetParam().b);
  engine::Result r = run(a.side(), b.side());
  std::vector<int> sides;
  for (const engine::Hunk* h : visual(r)) sides.push_back(h->vis->side);
  EXPECT_EQ(sides, GetParam().sides);
  expectNumbered(r);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Pictures,
    ::testing::Values(
        // Three pictures of one size that swapped places on the page and
        // moved down: each finds itself; no change.
        PictureCase{
            "SamePicturesMoved",
            {pic(0, {50, 100, 150, 160}, "p1"), pic(0, {200, 100, 300, 160}, "p2"), pic(0, {350, 100, 450, 160}, "p3")},
            {pic(0, {350, 400, 450, 460}, "p1"), pic(0, {50, 400, 150, 460}, "p2"), pic(0, {200, 400, 300, 460}, "p3")},
            {}},
        // Another picture at the same place, and the same one elsewhere: the
        // moved one pairs with its own, the newcomer is added.
        PictureCase{"OwnBeforePlace",
                    {pic(0, {50, 100, 150, 160}, "p1")},
                    {pic(0, {50, 100, 150, 160}, "new"), pic(1, {50, 500, 150, 560}, "p1")},
                    {1}},
        // The same picture at another size on another page still pairs.
        PictureCase{
            "SameContentOtherSize", {pic(0, {50, 100, 150, 160}, "p1")}, {pic(1, {10, 10, 400, 300}, "p1")}, {}},
        // Without digests (a picture pdf.js could not decode), places decide
        // as before: far apart on one page is one removed and one added.
        PictureCase{"NoDigestByPlace", {pic(0, {50, 100, 150, 160}, "")}, {pic(0, {50, 400, 150, 460}, "")}, {0, 1}}),
    [](const ::testing::TestParamInfo<PictureCase>& i) { return std::string(i.param.name); });

TEST(Visual, SignaturesWithoutVisibleBoxBecomeNotes) {
  // B: a signature added with a zero-size widget, one added with no widget;
  // A: one removed. Kept signature "k0" gives nothing.
  PdfSide a = pdfSide(1, {{0, 200, u"text"}}, {}, {sig("Old", "k0", 10), sig("Gone", "kg", 20)});
  PdfSide b = pdfSide(1, {{0, 200, u"text"}}, {el(0, {10, 10, 10, 10}, "sig", false)},
                      {sig("Old", "k0", 10), sig("New", "kn", 30, 1704447000000), sig("", "kx", 40)});
  engine::Result r = run(a.side(), b.side());
  EXPECT_TRUE(visual(r).empty());
  ASSERT_EQ(r.notes.size(), 3u);
  EXPECT_EQ(r.notes[0].cls, "new");
  EXPECT_EQ(r.notes[0].text, "Firma digitale aggiunta: " + pdf::sigLine(b.m.sigs[1]));
  EXPECT_EQ(r.notes[1].cls, "new");
  EXPECT_EQ(r.notes[1].text, "Firma digitale aggiunta: " + pdf::sigLine(b.m.sigs[2]));
  EXPECT_EQ(r.notes[2].cls, "old");
  EXPECT_EQ(r.notes[2].text, "Firma digitale tolta: " + pdf::sigLine(a.m.sigs[1]));
}

TEST(Visual, NotesReplaceWhatWasThere) {
  PdfSide a = pdfSide(1, {{0, 200, u"text"}}, {}), b = pdfSide(1, {{0, 200, u"text"}}, {});
  engine::Result r = engine::compare(a.tk, b.tk);
  r.notes.push_back({"new", "stale"});
  pdf::addVisualHunks(a.side(), b.side(), r);
  EXPECT_TRUE(r.notes.empty());
}

TEST(Visual, InvisibleElementsGiveNoChange) {
  PdfSide a = pdfSide(1, {{0, 200, u"text"}}, {});
  PdfSide b = pdfSide(1, {{0, 200, u"text"}}, {el(0, {10, 10, 12, 90}, "Square", false)});
  EXPECT_TRUE(run(a.side(), b.side()).hunks.empty());
}

struct LabelCase {
  const char* kind;
  const char* label;
};

class Labels : public ::testing::TestWithParam<LabelCase> {};

TEST_P(Labels, ByKind) {
  PdfSide a = pdfSide(1, {{0, 200, u"text"}}, {});
  PdfSide b = pdfSide(1, {{0, 200, u"text"}}, {el(0, STAMP, GetParam().kind)});
  engine::Result r = run(a.side(), b.side());
  ASSERT_EQ(visual(r).size(), 1u);
  EXPECT_EQ(visual(r)[0]->vis->label, GetParam().label);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Labels,
                         ::testing::Values(LabelCase{"sig", "Firma digitale"}, LabelCase{"img", "Immagine"},
                                           LabelCase{"Stamp", "Timbro"}, LabelCase{"Ink", "Disegno a mano"},
                                           LabelCase{"FreeText", "Nota"}, LabelCase{"Text", "Nota"},
                                           LabelCase{"Squiggly", "Evidenziazione"}, LabelCase{"Circle", "Forma"},
                                           LabelCase{"PolyLine", "Forma"}, LabelCase{"FileAttachment", "Allegato"},
                                           LabelCase{"Caret", "Annotazione"}, LabelCase{"", "Annotazione"}),
                         [](const ::testing::TestParamInfo<LabelCase>& i) {
                           return *i.param.kind ? std::string(i.param.kind) : std::string("NoSubtype");
                         });

TEST(Visual, Details) {
  std::string longText(200, 'x');
  PdfSide a = pdfSide(1, {{0, 200, u"text"}}, {});
  PdfSide b = pdfSide(1, {{0, 200, u"text"}},
                      {el(0, {0, 0, 150, 60}, "img"), el(0, {0, 100, 100, 200}, "FreeText", true, longText),
                       el(0, {0, 300, 100, 400}, "Stamp")});
  engine::Result r = run(a.side(), b.side());
  auto v = visual(r);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0]->vis->detail, "5,3 \xC3\x97 2,1 cm");
  EXPECT_EQ(v[1]->vis->detail, std::string(160, 'x'));
  EXPECT_EQ(v[2]->vis->detail, "");

  // The last two are exactly 1.25 and 2.25 cm: halves round upwards.
  WordSide w = wordSide(u"text", {wordPic(150, 60, 0, 0, "Logo"), wordPic(28.35, 1000, 4, 1),
                                  wordPic(35.43307086614173, 63.77952755905512, 4, 2)});
  WordSide none = wordSide(u"text", {});
  engine::Result rw = run(w.side(), none.side());
  auto vw = visual(rw);
  ASSERT_EQ(vw.size(), 3u);
  EXPECT_EQ(vw[0]->vis->detail, "Logo \xC2\xB7 5,3 \xC3\x97 2,1 cm");
  EXPECT_EQ(vw[0]->vis->vi, 0);
  EXPECT_EQ(vw[0]->vis->page, -1);
  EXPECT_FALSE(vw[0]->vis->r.has_value());
  EXPECT_EQ(vw[1]->vis->detail, "1,0 \xC3\x97 35,3 cm");
  EXPECT_EQ(vw[1]->vis->vi, 1);
  EXPECT_EQ(vw[2]->vis->detail, "1,3 \xC3\x97 2,3 cm");
}

TEST(Visual, WordAndPdfPairBySize) {
  // 200 × 100 against 190 × 95: within max(8, a quarter) both ways.
  WordSide w = wordSide(u"alpha beta", {wordPic(200, 100, 6, 0)});
  PdfSide p = pdfSide(1, {{0, 200, u"alpha beta"}}, {el(0, {0, 300, 190, 395}, "img"), el(0, STAMP, "Stamp")});
  engine::Result r = run(w.side(), p.side());
  auto v = visual(r);
  ASSERT_EQ(v.size(), 1u);  // only the stamp, which Word cannot have
  EXPECT_EQ(v[0]->vis->label, "Timbro");
  EXPECT_EQ(v[0]->vis->side, 1);

  // Too different in width: removed from Word, added in the PDF.
  PdfSide q = pdfSide(1, {{0, 200, u"alpha beta"}}, {el(0, {0, 300, 140, 400}, "img")});
  engine::Result r2 = run(w.side(), q.side());
  auto v2 = visual(r2);
  ASSERT_EQ(v2.size(), 2u);
  EXPECT_EQ(v2[0]->vis->side, 0);
  EXPECT_EQ(v2[0]->vis->vi, 0);
  EXPECT_EQ(v2[0]->a0, 1);  // the picture stands before "beta"
  EXPECT_EQ(v2[1]->vis->side, 1);
  EXPECT_EQ(v2[1]->vis->page, 0);
  EXPECT_EQ(v2[1]->b0, 2);  // below all the text of its page

  // Word against Word: the first untaken picture of a near size.
  WordSide w2 = wordSide(u"alpha beta", {wordPic(50, 50, 0, 0), wordPic(201, 99, 10, 1)});
  engine::Result r3 = run(w.side(), w2.side());
  auto v3 = visual(r3);
  ASSERT_EQ(v3.size(), 1u);
  EXPECT_EQ(v3[0]->vis->side, 1);
  EXPECT_EQ(v3[0]->vis->vi, 0);
}

TEST(Visual, PositionOnAPdfSideIsTheFirstTokenBelow) {
  // Tokens: alpha beta (page 0, top 200) gamma delta (top 400) epsilon (page 1).
  PdfSide a =
      pdfSide(2, TEXT,
              {el(0, {0, 300, 50, 350}, "Stamp"), el(0, {0, 400, 50, 450}, "Ink"), el(0, {0, 500, 50, 550}, "Text"),
               el(1, {0, 700, 50, 750}, "Square"), el(0, {0, 0, 50, 50}, "Caret")});
  PdfSide b = pdfSide(2, TEXT, {});
  engine::Result r = run(a.side(), b.side());
  std::vector<std::pair<std::string, std::int32_t>> got;
  for (const engine::Hunk* h : visual(r)) {
    EXPECT_EQ(h->a0, h->b0);  // equal texts: the same place on both sides
    got.push_back({h->vis->label, h->a0});
  }
  std::vector<std::pair<std::string, std::int32_t>> want = {
      {"Annotazione", 0}, {"Timbro", 2}, {"Disegno a mano", 2}, {"Nota", 4}, {"Forma", 5}};
  EXPECT_EQ(got, want);
}

// A hand-made result: A has 5 tokens, B 7; B's tokens 2-4 replace A's token 2.
engine::Result handResult() {
  engine::Result r;
  r.segs = {{true, 0, 2, 0, 2}, {false, 2, 3, 2, 5}, {true, 3, 5, 5, 7}};
  engine::Hunk h;
  h.id = 0;
  h.a0 = 2;
  h.a1 = 3;
  h.b0 = 2;
  h.b1 = 5;
  h.type = engine::HunkType::mod;
  r.hunks.push_back(h);
  return r;
}

TEST(Visual, OtherSidePositionThroughSegments) {
  // Word pictures at the start of A's tokens 0 ... 4 and at the end.
  std::u16string textA = u"t0 t1 t2 t3 t4";
  std::vector<docx::Vis> pics;
  for (int t = 0; t <= 5; ++t) pics.push_back(wordPic(10 + 30 * t, 10, t < 5 ? 3 * t : 14, t));
  WordSide a = wordSide(textA, pics);
  WordSide b = wordSide(u"t0 t1 x y z t3 t4", {});
  ASSERT_EQ(a.tk.n, 5);
  ASSERT_EQ(b.tk.n, 7);
  engine::Result r = handResult();
  pdf::addVisualHunks(a.side(), b.side(), r);
  std::vector<std::pair<std::int32_t, std::int32_t>> got;  // (t, o) of each removed picture, by vi
  std::vector<std::pair<std::int32_t, std::int32_t>> byVi(6);
  for (const engine::Hunk* h : visual(r)) byVi[h->vis->vi] = {h->a0, h->b0};
  std::vector<std::pair<std::int32_t, std::int32_t>> want = {{0, 0}, {1, 1}, {2, 2}, {3, 5}, {4, 6}, {5, 7}};
  EXPECT_EQ(byVi, want);
  expectNumbered(r);

  // An empty changed segment (an insertion in B) at t gives its start.
  engine::Result ins;
  ins.segs = {{true, 0, 2, 0, 2}, {false, 2, 2, 2, 4}, {true, 2, 5, 4, 7}};
  WordSide one = wordSide(textA, {wordPic(10, 10, 6, 0)});
  pdf::addVisualHunks(one.side(), b.side(), ins);
  ASSERT_EQ(ins.hunks.size(), 1u);
  EXPECT_EQ(ins.hunks[0].a0, 2);
  EXPECT_EQ(ins.hunks[0].b0, 2);
}

TEST(Visual, SortKeepsTextFirstAndRenumbersMoves) {
  // Text changes as compare gives them: a move (ids 0 and 2) around a change.
  engine::Result r;
  r.segs = {{true, 0, 10, 0, 10}};
  auto hunk = [](std::int32_t id, std::int32_t a0, std::int32_t a1, std::int32_t b0, std::int32_t b1,
                 engine::HunkType t, std::int32_t partner = -1, std::int32_t side = -1) {
    engine::Hunk h;
    h.id = id;
    h.a0 = a0;
    h.a1 = a1;
    h.b0 = b0;
    h.b1 = b1;
    h.type = t;
    h.partner = partner;
    h.moveSide = side;
    return h;
  };
  r.hunks = {hunk(0, 1, 3, 1, 1, engine::HunkType::move, 2, 0), hunk(1, 5, 6, 5, 6, engine::HunkType::mod),
             hunk(2, 8, 8, 6, 8, engine::HunkType::move, 0, 1)};
  WordSide a = wordSide(u"a b c d e f g h i j", {wordPic(10, 10, 10, 0), wordPic(300, 300, 0, 1)});
  WordSide b = wordSide(u"a b c d e f g h i j", {});
  pdf::addVisualHunks(a.side(), b.side(), r);
  // The pictures stand before token 5 and before token 0.
  ASSERT_EQ(r.hunks.size(), 5u);
  expectNumbered(r);
  EXPECT_TRUE(r.hunks[0].vis.has_value());  // a0 0
  EXPECT_EQ(r.hunks[1].type, engine::HunkType::move);
  EXPECT_EQ(r.hunks[2].type, engine::HunkType::mod);  // the text change first at (5, 5)
  EXPECT_TRUE(r.hunks[3].vis.has_value());
  EXPECT_EQ(r.hunks[3].a0, 5);
  EXPECT_EQ(r.hunks[4].type, engine::HunkType::move);
  EXPECT_EQ(r.hunks[1].partner, 4);
  EXPECT_EQ(r.hunks[4].partner, 1);
  EXPECT_EQ(r.hunks[2].partner, -1);
}

}  // namespace

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A real record (pdf.js on a corpus file) with the file's own signatures.
PdfSide realSide(const std::string& name) {
  PdfSide s;
  s.m = pdf::buildPdfModel(
      pdf::parseRecord(slurp(std::string(BIVERA_SOURCE_DIR) + "/pdf/testdata/real/" + name + ".json")),
      pdf::readSignatures(slurp(std::string(BIVERA_CORPUS_DIR) + "/" + name + ".pdf")));
  s.tk = engine::tokenize(s.m.text);
  return s;
}

TEST(VisualReal, ASignerWhoSignsAgainMakesNewSignatures) {
  // The twice-signed file was signed afresh: its first signature is not the
  // once-signed file's, though by the same signer with the same certificate
  // up front and the same reserved length, so both of its boxes are added and
  // the one signature of the other file, which has no visible box, is a note.
  PdfSide once = realSide("signpdf-signed-once"), twice = realSide("signpdf-signed-twice");
  ASSERT_EQ(once.m.sigs.size(), 1u);
  ASSERT_EQ(twice.m.sigs.size(), 2u);
  EXPECT_NE(once.m.sigs[0].key, twice.m.sigs[0].key);
  engine::Result r = run(once.side(), twice.side());
  ASSERT_EQ(r.hunks.size(), 2u);
  const char* signers[] = {"signpdf", "SignPdf"};  // the two certificates' names, as written
  for (std::size_t k = 0; k < 2; ++k) {
    const engine::Hunk& h = r.hunks[k];
    EXPECT_EQ(h.type, engine::HunkType::add);
    ASSERT_TRUE(h.vis);
    EXPECT_EQ(h.vis->label, std::string("Firma digitale di ") + signers[k]);
    EXPECT_NE(h.vis->detail.find(std::string("certificato ") + signers[k]), std::string::npos) << h.vis->detail;
  }
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_EQ(r.notes[0].cls, "old");
  EXPECT_EQ(r.notes[0].text.rfind("Firma digitale tolta: signpdf", 0), 0u) << r.notes[0].text;

  // The other way round, both boxes are removed and the signature is added.
  engine::Result back = run(twice.side(), once.side());
  ASSERT_EQ(back.hunks.size(), 2u);
  for (const engine::Hunk& h : back.hunks) {
    EXPECT_EQ(h.type, engine::HunkType::del);
    EXPECT_EQ(h.vis->side, 0);
  }
  ASSERT_EQ(back.notes.size(), 1u);
  EXPECT_EQ(back.notes[0].cls, "new");

  // A file compared with itself has every signature paired.
  engine::Result same = run(twice.side(), realSide("signpdf-signed-twice").side());
  EXPECT_TRUE(same.hunks.empty());
  EXPECT_TRUE(same.notes.empty());
}

}  // namespace
