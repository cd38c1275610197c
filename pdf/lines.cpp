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
// Punctuation of at most this many code units between two runs read left to
// right inside a right-to-left line joins them.
constexpr std::size_t STRETCH_PUNCTUATION = 2;

bool isMarker(const Run& r) { return r.str.empty() && r.hasEOL; }

bool sameLine(const Run& a, const Run& b) { return std::fabs(a.base - b.base) < SAME_LINE_FH * std::max(a.fh, b.fh); }

// A code unit of a script written right to left (Hebrew, Arabic and their
// presentation forms): a cheap first look before the character data.
bool rtlScript(char16_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFE);
}

// How a run reads inside a line written right to left: right to left (it
// has a right-to-left letter), left to right (a Latin word, a number), or
// neither (punctuation, white space alone).
enum class Reads { rtl, ltr, neutral };

Reads readsOf(const Run& r) {
  bool ltr = false;
  for (char16_t c : r.str) {
    UCharDirection d = u_charDirection(c);
    if (d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC) return Reads::rtl;
    if (d == U_LEFT_TO_RIGHT || d == U_EUROPEAN_NUMBER || d == U_ARABIC_NUMBER) ltr = true;
  }
  return ltr ? Reads::ltr : Reads::neutral;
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
  // A line is [from, to) of `body`: from its first run with text to its last,
  // markers between them included; markers after its last run stay between
  // the lines. Only a line that steps back, or holds right-to-left script, is
  // looked at again, and rebuilt when its order changes.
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
    bool rtlSeen = std::any_of(first.str.begin(), first.str.end(), rtlScript);
    for (std::size_t k = from + 1; k < body.size(); ++k) {
      const Run& r = pg.runs[body[k]];
      if (isMarker(r)) continue;
      if (!sameLine(first, r)) break;
      const Run& prev = pg.runs[body[last]];
      back = back || r.x < prev.x - STEP_BACK_FH * std::max(prev.fh, r.fh);
      rtlSeen = rtlSeen || std::any_of(r.str.begin(), r.str.end(), rtlScript);
      last = k;
      to = k + 1;
    }
    if (back || rtlSeen) {
      text.clear();
      for (std::size_t k = from; k < to; ++k)
        if (!isMarker(pg.runs[body[k]])) text.push_back(body[k]);
      bool rtl = rtlSeen && rightToLeft(pg, text);
      std::vector<int> want(text);
      if (!rtl) {
        std::stable_sort(want.begin(), want.end(), [&](int a, int b) { return pg.runs[a].x < pg.runs[b].x; });
      } else {
        // Read from the right; a stretch of runs that read left to right (a
        // Latin term, a number in pieces) keeps its own order inside.
        std::stable_sort(want.begin(), want.end(),
                         [&](int a, int b) { return pg.runs[a].x + pg.runs[a].w > pg.runs[b].x + pg.runs[b].w; });
        // Short punctuation between two such runs ("Look", "-", "up") belongs
        // to the stretch; a longer neutral run (a leader before a page number)
        // ends it, so a table of contents' number stays at its line's end.
        std::vector<Reads> reads(want.size());
        for (std::size_t k = 0; k < want.size(); ++k) reads[k] = readsOf(pg.runs[want[k]]);
        for (std::size_t k = 0; k < want.size();) {
          if (reads[k] != Reads::ltr) {
            ++k;
            continue;
          }
          std::size_t e = k + 1, end = k + 1;
          while (e < want.size() && reads[e] != Reads::rtl) {
            if (reads[e] == Reads::ltr)
              end = e + 1;
            else if (pg.runs[want[e]].str.size() > STRETCH_PUNCTUATION)
              break;
            ++e;
          }
          std::reverse(want.begin() + static_cast<std::ptrdiff_t>(k), want.begin() + static_cast<std::ptrdiff_t>(end));
          k = end;
        }
      }
      if (want != text) {
        bool eol = pg.runs[text.back()].hasEOL;
        for (int r : want) pg.runs[r].hasEOL = false;
        pg.runs[want.back()].hasEOL = eol;
        // The markers inside the line go; the line's runs take their places.
        std::copy(want.begin(), want.end(), body.begin() + static_cast<std::ptrdiff_t>(from));
        body.erase(body.begin() + static_cast<std::ptrdiff_t>(from + want.size()),
                   body.begin() + static_cast<std::ptrdiff_t>(to));
        to = from + want.size();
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
