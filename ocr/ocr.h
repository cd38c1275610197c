// Text recognition of scanned pages: the page draws a page of a PDF that has
// no usable text as a gray picture, and the core reads its words with
// Tesseract (Italian and English data) into the runs of an extraction record
// (pdf/record.h), so that the PDF model, the comparison and the drawing take
// a recognised page as they take one that pdf.js read.
//
// Two parts: the engine (a pool of workers, each with its own Tesseract
// instance, so pages are read in parallel on the machine's cores) gives a
// Reading in the picture's pixels; pageText turns a Reading into runs in
// page units, one run per line of text, with the edges of every character.
#pragma once

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "pdf/record.h"

namespace ocr {

// The languages a page is read in: the document's own when its typed pages
// say which, else both.
enum class Lang { ita, eng, itaEng };

// "ita", "eng" or "ita+eng"; nullopt for anything else.
std::optional<Lang> langOf(std::string_view s);

// A page as the page drew it: 8-bit gray, one byte a pixel, rows from the top,
// `w` × `h` bytes in `gray`. A view: the caller keeps the bytes alive.
struct Picture {
  int w = 0;
  int h = 0;
  std::string_view gray;
};

// A picture larger than this is refused: an A3 page at 300 dpi has 17.4 million
// pixels; this bounds what one request makes a worker hold.
inline constexpr std::size_t MAX_PICTURE_PIXELS = 40'000'000;
// Neither side of a picture may pass this (a strip 1 pixel high and 40 million
// wide is no page).
inline constexpr int MAX_PICTURE_SIDE = 12'000;

// What the engine read, in pixels of the picture (origin top left).
struct Glyph {
  std::u16string text;  // usually one character; a ligature may give more
  int x0 = 0, x1 = 0;   // left and right edge
};
struct Word {
  std::vector<Glyph> glyphs;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float conf = 0;  // the engine's confidence, 0 to 100
};
struct Line {
  std::vector<Word> words;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double base = -1;  // the baseline's y under the line's middle; < 0 when unknown
};
struct Reading {
  std::vector<Line> lines;  // in the engine's reading order
};

// A word read with less confidence than this (0 to 100) is shown to the
// reviewer as doubtful; clean 300 dpi print reads above 90.
inline constexpr float LOW_CONFIDENCE = 70;

// A recognised page, ready for the extraction record.
struct PageText {
  std::vector<pdf::Run> runs;    // one run a line, words joined by single spaces, hasEOL set
  std::vector<engine::Box> low;  // boxes of the words under LOW_CONFIDENCE, page units
  double confSum = 0;            // the sum of every word's confidence
  std::size_t words = 0;         // how many words were read
};

// Turns a Reading of a picture `pxW` × `pxH` pixels into runs on a page of
// `pageW` × `pageH` page units (the picture covers the page exactly). Each line
// becomes one run: its box gives `top` and `h` (and `fh` = `h`), its baseline
// `base`, its characters' edges `xs` (a glyph's width shared by its code units,
// the space between two words spanning the gap between them, never going left).
// Words without text are left out. Pure; never fails.
PageText pageText(const Reading& r, int pxW, int pxH, double pageW, double pageH);

// {"runs": [run records as in the extraction record], "low": [{x0, y0, x1, y1}],
//  "conf": mean confidence or null without words, "words": n}.
void writePageTextJson(rapidjson::Writer<rapidjson::StringBuffer>& w, const PageText& t);

// Thrown by Pool::read when the reading's cancel flag was set before or while
// the page was read.
class Cancelled : public std::runtime_error {
 public:
  Cancelled() : std::runtime_error("recognition cancelled") {}
};

// Whether this build reads text at all (it was built with Tesseract). The
// language data is only looked for when a worker starts.
bool builtWithEngine();

// Workers for recognition: as many as the machine has cores, at most this
// many (each holds an engine of some 30-60 MB while it works).
inline constexpr unsigned MAX_WORKERS = 16;
unsigned defaultWorkers();

// The engine's workers. read() hands a picture to a free worker and waits for
// its Reading; pictures beyond the workers wait their turn in arrival order.
// Each worker owns one Tesseract instance (they are not shareable), made when
// it first works and released after it has been idle a while, so an idle
// process holds no engine.
//
// read() throws Cancelled when `cancel` is set (checked before the page starts
// and by the engine while it reads), texts::UserError when the engine or its
// language data are missing (translated), texts::Error when the engine fails
// on the picture. It blocks the calling thread; the picture's bytes must stay
// alive until it returns.
//
// Thread-safe: read() may be called from any number of threads. The
// destructor waits for the pages being read and refuses those still waiting.
class Pool {
 public:
  explicit Pool(unsigned workers = defaultWorkers());
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  Reading read(const Picture& pic, Lang lang, const std::atomic<bool>* cancel = nullptr);

  unsigned workers() const;
  // Pages waiting for a worker now.
  std::size_t waiting() const;
  // Seconds a worker took for a page, on average over the latest pages (per
  // million pixels, times the pixels of an A4 page at 300 dpi), or 0 before
  // the first page.
  double secondsPerPage() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ocr
