// What happens inside one line of a page before the text is laid out: runs
// drawn out of order are put in place, and the private-use bullets of symbol
// fonts become the characters they show.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include <unicode/uchar.h>

#include "pdf/model_phases.h"

namespace pdf {
namespace {

// Runs are on one line when their baselines differ by less than this share of
// the larger font height (as the linear text decides).
constexpr double SAME_LINE_FH = 0.5;
// A run whose origin is left of the one before by more than this share of its
// font height steps back (a little overlap is kerning or fake bold).
constexpr double STEP_BACK_FH = 0.3;

bool isMarker(const Run& r) { return r.str.empty() && r.hasEOL; }

bool sameLine(const Run& a, const Run& b) { return std::fabs(a.base - b.base) < SAME_LINE_FH * std::max(a.fh, b.fh); }

// More strong right-to-left characters than left-to-right ones.
bool rightToLeft(const Page& pg, const std::vector<int>& runs) {
  long rtl = 0, ltr = 0;
  for (int r : runs) {
    for (char16_t c : pg.runs[r].str) {
      UCharDirection d = u_charDirection(c);
      if (d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC)
        ++rtl;
      else if (d == U_LEFT_TO_RIGHT)
        ++ltr;
    }
  }
  return rtl > ltr;
}

}  // namespace

void orderWithinLines(Page& pg, std::vector<int>& body) {
  // A line is [from, to) of `body`: from its first run with text to its last,
  // markers between them included; markers after its last run stay between
  // the lines. Only a line that steps back is rebuilt.
  std::vector<int> text;  // scratch: a reordered line's runs with text
  std::size_t i = 0;
  while (i < body.size()) {
    if (isMarker(pg.runs[body[i]])) {
      ++i;
      continue;
    }
    const std::size_t from = i;
    const Run& first = pg.runs[body[from]];
    std::size_t to = from + 1, last = from;
    bool back = false;
    for (std::size_t k = from + 1; k < body.size(); ++k) {
      const Run& r = pg.runs[body[k]];
      if (isMarker(r)) continue;
      if (!sameLine(first, r)) break;
      const Run& prev = pg.runs[body[last]];
      back = back || r.x < prev.x - STEP_BACK_FH * std::max(prev.fh, r.fh);
      last = k;
      to = k + 1;
    }
    if (back) {
      text.clear();
      for (std::size_t k = from; k < to; ++k)
        if (!isMarker(pg.runs[body[k]])) text.push_back(body[k]);
      if (!rightToLeft(pg, text)) {
        bool eol = pg.runs[text.back()].hasEOL;
        std::stable_sort(text.begin(), text.end(), [&](int a, int b) { return pg.runs[a].x < pg.runs[b].x; });
        for (int r : text) pg.runs[r].hasEOL = false;
        pg.runs[text.back()].hasEOL = eol;
        // The markers inside the line go; the line's runs take their places.
        std::copy(text.begin(), text.end(), body.begin() + static_cast<std::ptrdiff_t>(from));
        body.erase(body.begin() + static_cast<std::ptrdiff_t>(from + text.size()),
                   body.begin() + static_cast<std::ptrdiff_t>(to));
        to = from + text.size();
      }
    }
    i = to;
  }
}

char16_t plainBullet(char16_t c) {
  if (c < 0xF020 || c > 0xF0FF) return c;
  switch (c) {
    case 0xF0B7:
      return u'\u2022';  // Symbol: bullet
    case 0xF0A7:
      return u'\u25AA';  // Wingdings: small square
    case 0xF06C:
      return u'\u25CF';  // Wingdings: black circle
    case 0xF06E:
      return u'\u25A0';  // Wingdings: black square
    case 0xF071:
      return u'\u2751';  // Wingdings: shadowed square
    case 0xF075:
      return u'\u25C6';  // Wingdings: black diamond
    case 0xF076:
      return u'\u2756';  // Wingdings: diamond minus white X
    case 0xF0A8:
      return u'\u25FB';  // Wingdings: white square
    case 0xF0D8:
      return u'\u27A2';  // Wingdings: arrowhead
    case 0xF0E0:
      return u'\u27A2';  // Wingdings: arrow
    case 0xF0E8:
      return u'\u2794';  // Wingdings: heavy arrow
    case 0xF0FC:
      return u'\u2714';  // Wingdings: check mark
    case 0xF0FB:
      return u'\u2718';  // Wingdings: ballot x
    case 0xF02D:
      return u'\u2212';  // Symbol: minus
    case 0xF0AE:
      return u'\u2192';  // Symbol: right arrow
    case 0xF0D7:
      return u'\u22C5';  // Symbol: dot operator
    case 0xF0B0:
      return u'\u00B0';  // Symbol: degree
    default:
      return c;
  }
}

}  // namespace pdf
