// Footnotes apart. When the text above them reflows, footnotes move to the
// next page or back, and read where they are drawn each such move would be a
// removal and an addition; read as one stream after the body they compare as
// they are. They are drawn where they are: only their place in the text
// changes.
//
// A page's body lines are grouped by baseline. The body's type size is the
// font height most of its characters have; from the foot of the page up,
// lines in type at most SMALL_TYPE of it form the candidate block, which is a
// footnote block when it starts in the lower half of the page, a gap of more
// than GAP_FH body heights lies above it, and its first line opens with a
// note mark: a short number or sign raised above, or smaller than, the text
// after it.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <vector>

#include "pdf/model_phases.h"
#include "texts/space.h"

namespace pdf {
namespace {

constexpr double SMALL_TYPE = 0.85;
constexpr double GAP_FH = 1.5;
// Fewer body lines than this give no measure of the body's type.
constexpr std::size_t MIN_BODY_LINES = 3;
// A note mark is at most this many code units long.
constexpr std::size_t MARK_UNITS = 3;
// Raised or smaller by these shares of the text after it.
constexpr double MARK_RAISE_FH = 0.15;
constexpr double MARK_SMALLER = 0.8;
constexpr double SAME_LINE_FH = 0.5;
constexpr double HEADER_BAND = 0.14;

struct Line {
  double base = 0, fh = 0;  // first baseline, largest font height
  double main = 0;          // the baseline of the run in the largest type (not a raised mark's)
  std::vector<int> runs;    // left to right
};

bool isMarkChar(char16_t c) {
  return (c >= u'0' && c <= u'9') || c == u'*' || c == u'\u2020' || c == u'\u2021' || c == u'\u00A7' ||
         c == u'\u00B6' || (c >= 0x00B9 && c <= 0x00B9) || c == 0x00B2 || c == 0x00B3 || (c >= 0x2070 && c <= 0x2079);
}

bool opensWithMark(const Page& pg, const Line& ln) {
  if (ln.runs.size() < 2) return false;
  const Run& m = pg.runs[ln.runs[0]];
  const Run& next = pg.runs[ln.runs[1]];
  std::size_t n = 0;
  for (char16_t c : m.str) {
    if (texts::isWhiteSpace(c)) continue;
    if (!isMarkChar(c)) return false;
    ++n;
  }
  if (n == 0 || n > MARK_UNITS) return false;
  return next.base - m.base > MARK_RAISE_FH * next.fh || m.fh <= MARK_SMALLER * next.fh;
}

}  // namespace

void markFootnotes(const Record& rec, Skipped& skipped) {
  std::vector<int> order;
  for (std::size_t p = 0; p < rec.pages.size(); ++p) {
    const Page& pg = rec.pages[p];
    order.clear();
    for (std::size_t r = 0; r < pg.runs.size(); ++r) {
      const Run& run = pg.runs[r];
      if (run.str.empty() || skipped[p][r]) continue;
      if (run.top < HEADER_BAND * pg.h) continue;  // footnotes may reach into the footer's band
      order.push_back(static_cast<int>(r));
    }
    // A page set in one size has no notes in smaller type: out before any work.
    double lo = 0, hi = 0;
    for (int r : order) {
      double fh = pg.runs[static_cast<std::size_t>(r)].fh;
      lo = lo == 0 ? fh : std::min(lo, fh);
      hi = std::max(hi, fh);
    }
    if (lo > SMALL_TYPE * hi) continue;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return pg.runs[a].base < pg.runs[b].base; });
    std::vector<Line> lines;
    for (int r : order) {
      const Run& run = pg.runs[r];
      if (lines.empty() || run.base - lines.back().base >= SAME_LINE_FH * std::max(lines.back().fh, run.fh))
        lines.push_back(Line{run.base, run.fh, run.base, {}});
      if (run.fh > lines.back().fh) lines.back().main = run.base;
      lines.back().fh = std::max(lines.back().fh, run.fh);
      lines.back().runs.push_back(r);
    }
    if (lines.size() < MIN_BODY_LINES + 1) continue;
    // The body's type: the font height (to a tenth of a unit) most
    // characters are set in.
    std::map<long, std::size_t> weight;
    for (int r : order) weight[std::lround(pg.runs[r].fh * 10)] += pg.runs[r].str.size();
    double bodyFh = 0;
    std::size_t most = 0;
    for (auto [fh, n] : weight)
      if (n > most) {
        most = n;
        bodyFh = static_cast<double>(fh) / 10;
      }
    std::size_t top = lines.size();
    while (top > 0 && lines[top - 1].fh <= SMALL_TYPE * bodyFh) --top;
    if (top == lines.size() || top < MIN_BODY_LINES) continue;
    if (lines[top].base < pg.h / 2 || lines[top].main - lines[top - 1].main <= GAP_FH * bodyFh) continue;
    for (Line& ln : lines)
      std::stable_sort(ln.runs.begin(), ln.runs.end(), [&](int a, int b) { return pg.runs[a].x < pg.runs[b].x; });
    if (!opensWithMark(pg, lines[top])) continue;
    for (std::size_t i = top; i < lines.size(); ++i)
      for (int r : lines[i].runs) skipped[p][r] = FOOTNOTE;
  }
}

}  // namespace pdf
