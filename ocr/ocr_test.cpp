/*
 * Checks the two halves of page recognition apart from each other. The first tests build readings
 * by hand with word() and line(), pass them through pageText and compare edges, boxes and
 * confidences with numbers worked out beforehand; one of them takes the JSON answer on through the
 * record parser to the PDF model. The tests on a real picture are compiled only when
 * BIVERA_HAVE_OCR is defined. They share one gray image, loaded once for the suite, and each makes
 * its own Pool.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "ocr/ocr.h"
#include "pdf/pdf.h"
#include "texts/texts.h"
#include "texts/utf8.h"

#ifdef BIVERA_HAVE_OCR
#include <leptonica/allheaders.h>
#endif

namespace {

using ocr::Glyph;
using ocr::Line;
using ocr::Reading;
using ocr::Word;

// A word of one glyph per character, each `adv` pixels wide from `x0`.
Word word(const std::u16string& s, int x0, int adv, int y0, int y1, float conf) {
  Word w;
  w.x0 = x0;
  // The right edge is where a next character would start: "ab" from 100 with 10 pixels each ends
  // at 120.
  w.x1 = x0 + adv * static_cast<int>(s.size());
  w.y0 = y0;
  w.y1 = y1;
  w.conf = conf;
  for (std::size_t k = 0; k < s.size(); ++k)
    w.glyphs.push_back(Glyph{s.substr(k, 1), x0 + adv * static_cast<int>(k), x0 + adv * static_cast<int>(k + 1)});
  return w;
}

// Takes its horizontal extent from the first and last word, but its vertical one is fixed at 100
// to 140 whatever the words say. A test that needs another row must set `y0` and `y1` itself.
Line line(std::vector<Word> words, double base) {
  Line l;
  l.words = std::move(words);
  l.x0 = l.words.empty() ? 0 : l.words.front().x0;
  l.x1 = l.words.empty() ? 0 : l.words.back().x1;
  l.y0 = 100;
  l.y1 = 140;
  l.base = base;
  return l;
}

TEST(PageText, LineBecomesOneRunWithSpacesSpanningTheGaps) {
  Reading r;
  r.lines.push_back(line({word(u"ab", 100, 10, 100, 140, 95), word(u"cd", 150, 10, 100, 140, 90)}, 132));
  // Pixels at 1:2, so page units are halves.
  const ocr::PageText t = ocr::pageText(r, 1000, 2000, 500, 1000);
  ASSERT_EQ(t.runs.size(), 1u);
  const pdf::Run& run = t.runs[0];
  EXPECT_EQ(run.str, u"ab cd");
  EXPECT_TRUE(run.hasEOL);
  // Five characters have six edges: the left edge of each and the right edge of the last. Pixel
  // 150, where "c" starts, becomes 75, and the end at 170 becomes 85.
  const std::vector<float> xs{50, 55, 60, 75, 80, 85};
  EXPECT_EQ(run.xs, xs);  // the space from 60 (end of "ab") to 75 (start of "cd")
  EXPECT_DOUBLE_EQ(run.x, 50);
  EXPECT_DOUBLE_EQ(run.w, 35);
  EXPECT_DOUBLE_EQ(run.top, 50);
  EXPECT_DOUBLE_EQ(run.h, 20);
  EXPECT_DOUBLE_EQ(run.fh, 20);
  EXPECT_DOUBLE_EQ(run.base, 66);
  EXPECT_EQ(t.words, 2u);
  EXPECT_DOUBLE_EQ(t.confSum, 185);
  // Both confidences, 95 and 90, are above the limit of 70.
  EXPECT_TRUE(t.low.empty());
}

TEST(PageText, OddReadingsStillGiveWellFormedRuns) {
  struct Case {
    const char* what;
    Reading r;
    std::u16string str;
    std::vector<float> xs;
  };
  std::vector<Case> cases;
  {
    Case c{"a glyph of two code units shares its box", {}, u"fi", {0, 5, 10}};
    // The one glyph, 10 pixels wide, now holds two code units, so the second starts halfway, at 5.
    Word w = word(u"x", 0, 10, 0, 10, 99);
    w.glyphs[0].text = u"fi";
    c.r.lines.push_back(line({w}, 8));
    cases.push_back(std::move(c));
  }
  {
    Case c{"a glyph without a box takes the word's", {}, u"ab", {0, 10, 20}};
    Word w = word(u"ab", 0, 10, 0, 10, 99);
    // A glyph counts as boxed only when its right edge is greater than its left, so both glyphs
    // here fall back to the word's 0 to 20.
    w.glyphs[0].x1 = w.glyphs[0].x0;
    w.glyphs[1].x0 = w.glyphs[1].x1 = 0;
    c.r.lines.push_back(line({w}, 8));
    // Both glyphs spread over the word: a at 0, b at 0; never left keeps them rising.
    c.xs = {0, 0, 20};
    cases.push_back(std::move(c));
  }
  {
    Case c{"overlapping glyphs never step left", {}, u"ab", {0, 10, 10}};
    Word w = word(u"ab", 0, 10, 0, 10, 99);
    // Only left edges are recorded, plus the word's right one. The first glyph's own right edge,
    // 10, therefore never appears and the result is 0, 6, 9.
    w.glyphs[1].x0 = 6;
    w.glyphs[1].x1 = 9;
    w.x1 = 9;
    c.r.lines.push_back(line({w}, 8));
    c.xs = {0, 6, 9};
    cases.push_back(std::move(c));
  }
  {
    Case c{"a word without text is left out", {}, u"ab", {0, 10, 20}};
    // A word without glyphs adds neither a joining space nor its right edge, so the run ends at 20
    // and not at 40.
    Word empty;
    empty.x0 = 30;
    empty.x1 = 40;
    c.r.lines.push_back(line({word(u"ab", 0, 10, 0, 10, 99), empty}, 8));
    cases.push_back(std::move(c));
  }
  for (Case& c : cases) {
    // Picture and page have the same size, so the expected edges are plain pixels.
    const ocr::PageText t = ocr::pageText(c.r, 100, 100, 100, 100);
    ASSERT_EQ(t.runs.size(), 1u) << c.what;
    EXPECT_EQ(t.runs[0].str, c.str) << c.what;
    EXPECT_EQ(t.runs[0].xs, c.xs) << c.what;
    EXPECT_EQ(t.runs[0].xs.size(), t.runs[0].str.size() + 1) << c.what;
  }
}

TEST(PageText, EmptyLinesVanishAndAnUnknownBaselineSitsOnTheBottom) {
  Reading r;
  r.lines.push_back(line({}, 10));
  r.lines.push_back(line({word(u"a", 0, 10, 100, 140, 99)}, -1));
  const ocr::PageText t = ocr::pageText(r, 100, 100, 100, 100);
  ASSERT_EQ(t.runs.size(), 1u);
  // The baseline falls back to the line's lower edge, 140 here.
  EXPECT_DOUBLE_EQ(t.runs[0].base, 140);
  // A picture without width returns no runs before the scale is divided by it.
  EXPECT_TRUE(ocr::pageText(r, 0, 100, 100, 100).runs.empty());
}

TEST(PageText, DoubtfulWordsAreListedWithTheirBoxes) {
  Reading r;
  r.lines.push_back(line({word(u"sure", 0, 10, 100, 140, 96), word(u"blur", 60, 10, 102, 138, 41)}, 132));
  const ocr::PageText t = ocr::pageText(r, 200, 200, 100, 100);
  ASSERT_EQ(t.low.size(), 1u);
  // The scale is one half, so 60 to 100 pixels become 30 to 50. The heights, 51 and 69, are the
  // word's own; the line's box would give 50 and 70.
  EXPECT_DOUBLE_EQ(t.low[0].x0, 30);
  EXPECT_DOUBLE_EQ(t.low[0].x1, 50);
  EXPECT_DOUBLE_EQ(t.low[0].y0, 51);
  EXPECT_DOUBLE_EQ(t.low[0].y1, 69);
}

// What the core answers for a page is an extraction record's page: its runs
// parse back through the record's own checks and make the model's text.
TEST(PageText, AnswerIsAPageOfAnExtractionRecord) {
  Reading r;
  r.lines.push_back(line({word(u"Il", 100, 10, 100, 140, 95), word(u"prezzo", 140, 10, 100, 140, 55)}, 132));
  // The row must be moved along with the baseline: pageText keeps the baseline inside the line's
  // box, so 232 would be pulled up to 140 in the default row.
  Line second = line({word(u"è", 100, 10, 200, 240, 90)}, 232);
  second.y0 = 200;
  second.y1 = 240;
  r.lines.push_back(second);
  const ocr::PageText t = ocr::pageText(r, 2480, 3508, 595.28, 841.89);

  rapidjson::StringBuffer buf;
  rapidjson::Writer<rapidjson::StringBuffer> w(buf);
  ocr::writePageTextJson(w, t);
  const std::string page(buf.GetString(), buf.GetSize());
  EXPECT_NE(page.find("\"words\":3"), std::string::npos) << page;
  // The mean of 95, 55 and 90. The search matches only the start of the number, so "80.0" passes
  // as well.
  EXPECT_NE(page.find("\"conf\":80"), std::string::npos) << page;
  // Dropping the answer's opening brace lets the page size go in front of its fields, which makes
  // one page object. The "low", "conf" and "words" fields stay in it, so the record's parser has
  // to accept them.
  const std::string record = "{\"pages\":[{\"w\":595.28,\"h\":841.89," + page.substr(1) + "]}";
  pdf::Model m = pdf::buildPdfModel(pdf::parseRecord(record), {});
  EXPECT_EQ(m.text, u"Il prezzo\nè\n");
  ASSERT_EQ(m.items.size(), 2u);
  // The tolerance is needed because the edges are kept as floats.
  EXPECT_NEAR(m.items[0].x, 100 * 595.28 / 2480, 1e-3);
}

TEST(Lang, OnlyTheKnownNames) {
  EXPECT_EQ(ocr::langOf("ita"), ocr::Lang::ita);
  EXPECT_EQ(ocr::langOf("eng"), ocr::Lang::eng);
  EXPECT_EQ(ocr::langOf("ita+eng"), ocr::Lang::itaEng);
  // Only a whole, lower-case name matches; a beginning such as "ita+" is refused, as is a known
  // name in capitals.
  for (const char* bad : {"", "deu", "ita+", "../../etc/passwd", "ITA"}) EXPECT_FALSE(ocr::langOf(bad)) << bad;
}

#ifdef BIVERA_HAVE_OCR

// The picture of testdata/lines.png (made by testdata/make-fixtures), as gray bytes.
struct Gray {
  int w = 0, h = 0;
  std::string bytes;
};

Gray loadGray(const char* name) {
  const std::string path = std::string(BIVERA_SOURCE_DIR) + "/ocr/testdata/" + name;
  PIX* p = pixRead(path.c_str());
  // A picture that cannot be read gives an empty Gray, which the width check in the first engine
  // test reports.
  if (!p) return {};
  PIX* g = pixConvertTo8(p, 0);
  pixDestroy(&p);
  Gray out;
  out.w = static_cast<int>(pixGetWidth(g));
  out.h = static_cast<int>(pixGetHeight(g));
  // Rows are packed without padding, since Pool::read accepts exactly w × h bytes; Leptonica's own
  // rows are padded to 32-bit words, hence the copy pixel by pixel.
  out.bytes.resize(static_cast<std::size_t>(out.w) * out.h);
  for (int y = 0; y < out.h; ++y)
    for (int x = 0; x < out.w; ++x) {
      l_uint32 v = 0;
      pixGetPixel(g, x, y, &v);
      out.bytes[static_cast<std::size_t>(y) * out.w + x] = static_cast<char>(v);
    }
  pixDestroy(&g);
  return out;
}

// The fixture covers the top 600 pixels of an A4 page at 300 dpi.
constexpr double PAGE_W = 2480 * 72.0 / 300, PAGE_H = 600 * 72.0 / 300;

// Loads the picture once for all its tests, which only read it. What picture() returns is a view
// into `lines`, valid until the suite is torn down.
class Engine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { lines = new Gray(loadGray("lines.png")); }
  static void TearDownTestSuite() { delete lines; }
  static ocr::Picture picture() { return ocr::Picture{lines->w, lines->h, lines->bytes}; }
  static Gray* lines;
};
Gray* Engine::lines = nullptr;

// The boxes are where the PDF drew the words: the lines' baselines at 60 and
// 100 points, their left ends at 72 points, the 20-point line's box about as
// high as its capitals and descenders.
TEST_F(Engine, RunsSitOnTheWordsOfThePicture) {
  // PAGE_W and PAGE_H assume this width; another one would shift each expected position.
  ASSERT_EQ(lines->w, 2480);
  ocr::Pool pool(1);
  const ocr::PageText t = ocr::pageText(pool.read(picture(), ocr::Lang::itaEng), lines->w, lines->h, PAGE_W, PAGE_H);
  ASSERT_EQ(t.runs.size(), 2u);
  const double bases[2] = {60, 100}, sizes[2] = {20, 14};
  for (int i = 0; i < 2; ++i) {
    const pdf::Run& r = t.runs[i];
    EXPECT_NEAR(r.x, 72, 2) << i;
    EXPECT_NEAR(r.base, bases[i], 1.5) << i;
    // The y axis points down, so the box may rise at most one font size above the baseline and
    // drop 0.4 of it below. For the first line that means between 40 and 68 points.
    EXPECT_GT(r.top, bases[i] - sizes[i]) << i;
    EXPECT_LT(r.top + r.h, bases[i] + sizes[i] * 0.4) << i;
    EXPECT_EQ(r.xs.size(), r.str.size() + 1) << i;
  }
  // The words of the second line, as the engine split them.
  EXPECT_EQ(std::count(t.runs[1].str.begin(), t.runs[1].str.end(), u' '), 4) << texts::toUtf8(t.runs[1].str);
  // Four spaces make five words in the second line, which leaves four for the first.
  EXPECT_EQ(t.words, 9u);
  EXPECT_GT(t.confSum / t.words, ocr::LOW_CONFIDENCE);
}

TEST_F(Engine, PagesReadAtOnceOnSeveralWorkersReadAlike) {
  ocr::Pool pool(3);
  EXPECT_EQ(pool.workers(), 3u);
  const ocr::Picture pic = picture();
  // Each thread writes only its own element and the vector is never resized, so no lock is needed.
  // Six pages on three workers also make the queue hold pages that wait.
  std::vector<std::u16string> got(6);
  std::vector<std::thread> th;
  for (std::size_t i = 0; i < got.size(); ++i)
    th.emplace_back([&, i] {
      for (const ocr::Line& l : pool.read(pic, ocr::Lang::itaEng).lines)
        for (const ocr::Word& w : l.words)
          for (const ocr::Glyph& g : w.glyphs) got[i] += g.text;
    });
  for (std::thread& t : th) t.join();
  for (std::size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i], got[0]);
  // A worker records its time before it hands over the reading, so the figure is there once the
  // threads have joined.
  EXPECT_GT(pool.secondsPerPage(), 0);
}

TEST_F(Engine, ACancelledReadingStopsWithCancelled) {
  ocr::Pool pool(1);
  std::atomic<bool> cancel{true};
  // The flag is already set, so the worker gives up before it makes an engine.
  EXPECT_THROW(pool.read(picture(), ocr::Lang::ita, &cancel), ocr::Cancelled);
  // The worker is free again for the next page.
  cancel = false;
  EXPECT_FALSE(pool.read(picture(), ocr::Lang::eng, &cancel).lines.empty());
}

TEST_F(Engine, PicturesOutsideTheLimitsAreRefusedBeforeTheEngine) {
  ocr::Pool pool(1);
  const std::string ten(10, '\xff');
  // read() refuses these in the calling thread, before anything is queued. The second has 10 bytes
  // where 5 × 3 needs 15.
  const ocr::Picture bad[] = {
      {0, 10, ten},  // no width
      {5, 3, ten},   // bytes that are not w × h
      {ocr::MAX_PICTURE_SIDE + 1, 1, ten},
  };
  for (const ocr::Picture& p : bad) EXPECT_THROW(pool.read(p, ocr::Lang::ita), texts::Error) << p.w << "x" << p.h;
  // A blank picture reads as nothing.
  const std::string white(200 * 100, '\xff');
  // The page size, 48 × 24, is 200 × 100 pixels at 300 dpi in points.
  EXPECT_TRUE(ocr::pageText(pool.read({200, 100, white}, ocr::Lang::ita), 200, 100, 48, 24).runs.empty());
}

#endif

}  // namespace
