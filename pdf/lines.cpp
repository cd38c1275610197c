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

bool sameLine(const Run& a, const Run& b) {
  return std::fabs(a.base - b.base) < SAME_LINE_FH * std::max(a.fh, b.fh);
}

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
  std::vector<int> out;
  out.reserve(body.size());
  std::vector<int> line;  // runs of the current line, markers included
  auto flush = [&] {
    std::vector<int> text;
    for (int r : line)
      if (!isMarker(pg.runs[r])) text.push_back(r);
    bool back = false;
    for (std::size_t k = 1; k < text.size() && !back; ++k) {
      const Run& a = pg.runs[text[k - 1]];
      const Run& b = pg.runs[text[k]];
      back = b.x < a.x - STEP_BACK_FH * std::max(a.fh, b.fh);
    }
    if (!back || rightToLeft(pg, text)) {
      out.insert(out.end(), line.begin(), line.end());
    } else {
      bool eol = pg.runs[text.back()].hasEOL;
      std::stable_sort(text.begin(), text.end(), [&](int a, int b) { return pg.runs[a].x < pg.runs[b].x; });
      for (int r : text) pg.runs[r].hasEOL = false;
      pg.runs[text.back()].hasEOL = eol;
      out.insert(out.end(), text.begin(), text.end());
    }
    line.clear();
  };
  int first = -1;  // the line's first run with text
  std::size_t markersAfter = 0;
  for (int r : body) {
    const Run& run = pg.runs[r];
    if (isMarker(run)) {
      if (first >= 0) {
        line.push_back(r);
        ++markersAfter;
      } else {
        out.push_back(r);
      }
      continue;
    }
    if (first >= 0 && !sameLine(pg.runs[first], run)) {
      // Markers after the line's last run belong between the lines.
      std::vector<int> tail(line.end() - static_cast<std::ptrdiff_t>(markersAfter), line.end());
      line.resize(line.size() - markersAfter);
      flush();
      out.insert(out.end(), tail.begin(), tail.end());
      first = -1;
    }
    if (first < 0) first = r;
    line.push_back(r);
    markersAfter = 0;
  }
  if (first >= 0) {
    std::vector<int> tail(line.end() - static_cast<std::ptrdiff_t>(markersAfter), line.end());
    line.resize(line.size() - markersAfter);
    flush();
    out.insert(out.end(), tail.begin(), tail.end());
  }
  body.swap(out);
}

char16_t plainBullet(char16_t c) {
  if (c < 0xF020 || c > 0xF0FF) return c;
  switch (c) {
    case 0xF0B7: return u'\u2022';  // Symbol: bullet
    case 0xF0A7: return u'\u25AA';  // Wingdings: small square
    case 0xF06C: return u'\u25CF';  // Wingdings: black circle
    case 0xF06E: return u'\u25A0';  // Wingdings: black square
    case 0xF071: return u'\u2751';  // Wingdings: shadowed square
    case 0xF075: return u'\u25C6';  // Wingdings: black diamond
    case 0xF076: return u'\u2756';  // Wingdings: diamond minus white X
    case 0xF0A8: return u'\u25FB';  // Wingdings: white square
    case 0xF0D8: return u'\u27A2';  // Wingdings: arrowhead
    case 0xF0E0: return u'\u27A2';  // Wingdings: arrow
    case 0xF0E8: return u'\u2794';  // Wingdings: heavy arrow
    case 0xF0FC: return u'\u2714';  // Wingdings: check mark
    case 0xF0FB: return u'\u2718';  // Wingdings: ballot x
    case 0xF02D: return u'\u2212';  // Symbol: minus
    case 0xF0AE: return u'\u2192';  // Symbol: right arrow
    case 0xF0D7: return u'\u22C5';  // Symbol: dot operator
    case 0xF0B0: return u'\u00B0';  // Symbol: degree
    default: return c;
  }
}

}  // namespace pdf
