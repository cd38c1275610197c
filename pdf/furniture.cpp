// Page furniture by repetition. Running headers, footers and page numbers do
// not always stand in a band at the page's edge (a page number at 0.84 of the
// height, a footer whose number alternates left and right, roman numbers on
// the first pages), so they are recognised by what they are: the same line,
// numbers aside, at the same height on most pages.
//
// A page's lines are its runs grouped by baseline. A line's key is its text
// in left-to-right order with white space, digit sequences and roman numerals
// taken out; a line whose key is empty and that held exactly one number is a
// page number. Lines of one key are sorted by their height, measured from the
// top for the upper half of the page and from the bottom for the lower half
// (so pages of other sizes still line up), and a window of the height
// tolerance slides over them; a window that covers enough pages marks its
// lines as furniture. Overlapping windows form one group, kept on one page.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pdf/model_phases.h"
#include "texts/space.h"

namespace pdf {
namespace {

// Lines at most this many units apart in height are in the same place.
constexpr double SAME_HEIGHT = 2;
// A run is on the line when its baseline is within this share of the larger
// font height of the line's first baseline (raised and lowered parts of a
// header stay on it), as the linear text decides lines.
constexpr double LINE_BASELINE_FH = 0.5;
// A repeated line must be on at least this many pages and this share of them.
constexpr std::size_t MIN_PAGES = 2;
constexpr double MIN_SHARE = 0.5;

bool isDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= 0x0660 && c <= 0x0669) || (c >= 0x06F0 && c <= 0x06F9) ||
         (c >= 0x0966 && c <= 0x096F) || (c >= 0xFF10 && c <= 0xFF19);
}

bool isAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// The value of a roman numeral written canonically in one case (1 to 3999),
// or 0 when the word is not one.
int romanValue(std::u16string_view w) {
  if (w.empty() || w.size() > 15) return 0;
  bool upper = w[0] >= u'A' && w[0] <= u'Z';
  std::string s;
  for (char16_t c : w) {
    bool u = c >= u'A' && c <= u'Z';
    if (u != upper) return 0;
    s.push_back(static_cast<char>(u ? c : c - u'a' + u'A'));
  }
  auto val = [](char c) {
    switch (c) {
      case 'I': return 1;
      case 'V': return 5;
      case 'X': return 10;
      case 'L': return 50;
      case 'C': return 100;
      case 'D': return 500;
      case 'M': return 1000;
      default: return 0;
    }
  };
  int n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    int v = val(s[i]);
    if (!v) return 0;
    int next = i + 1 < s.size() ? val(s[i + 1]) : 0;
    n += v < next ? -v : v;
  }
  if (n <= 0 || n >= 4000) return 0;
  // Only the canonical spelling counts ("IIII", "VX" are words, not numbers).
  static const char* const kOnes[] = {"", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX"};
  static const char* const kTens[] = {"", "X", "XX", "XXX", "XL", "L", "LX", "LXX", "LXXX", "XC"};
  static const char* const kHundreds[] = {"", "C", "CC", "CCC", "CD", "D", "DC", "DCC", "DCCC", "CM"};
  std::string canon(static_cast<std::size_t>(n / 1000), 'M');
  canon += kHundreds[(n / 100) % 10];
  canon += kTens[(n / 10) % 10];
  canon += kOnes[n % 10];
  return canon == s ? n : 0;
}

struct LineKey {
  std::u16string key;
  int numbers = 0;  // digit sequences and roman numerals taken out
};

LineKey keyOf(const std::u16string& text) {
  LineKey k;
  std::size_t i = 0;
  while (i < text.size()) {
    char16_t c = text[i];
    if (isDigit(c)) {
      while (i < text.size() && isDigit(text[i])) ++i;
      ++k.numbers;
      continue;
    }
    if (isAsciiLetter(c)) {
      std::size_t j = i;
      while (j < text.size() && isAsciiLetter(text[j])) ++j;
      std::u16string_view w(text.data() + i, j - i);
      if (romanValue(w))
        ++k.numbers;
      else
        k.key.append(w);
      i = j;
      continue;
    }
    if (!texts::isWhiteSpace(c)) k.key.push_back(c);
    ++i;
  }
  return k;
}

struct Line {
  int page = 0;
  double pos = 0;  // baseline from the top (upper half) or, negative, from the bottom
  std::vector<int> runs;
};

// The lines of one page: its non-blank runs grouped by baseline, each line's
// runs in left-to-right order.
std::vector<Line> pageLines(const Page& pg, int page) {
  std::vector<int> order;
  for (std::size_t r = 0; r < pg.runs.size(); ++r) {
    const std::u16string& s = pg.runs[r].str;
    if (std::any_of(s.begin(), s.end(), [](char16_t c) { return !texts::isWhiteSpace(c); }))
      order.push_back(static_cast<int>(r));
  }
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return pg.runs[a].base < pg.runs[b].base; });
  std::vector<Line> out;
  double first = 0, fh = 0;
  for (int r : order) {
    const Run& run = pg.runs[r];
    if (out.empty() || run.base - first >= LINE_BASELINE_FH * std::max(fh, run.fh)) {
      out.push_back(Line{page, run.base <= pg.h / 2 ? run.base : run.base - pg.h, {}});
      first = run.base;
      fh = run.fh;
    }
    fh = std::max(fh, run.fh);
    out.back().runs.push_back(r);
  }
  for (Line& ln : out)
    std::stable_sort(ln.runs.begin(), ln.runs.end(), [&](int a, int b) { return pg.runs[a].x < pg.runs[b].x; });
  return out;
}

}  // namespace

void markRepeatedLines(const Record& rec, Skipped& skipped) {
  const std::size_t nPages = rec.pages.size();
  std::vector<Line> lines;
  for (std::size_t p = 0; p < nPages; ++p) {
    std::vector<Line> pl = pageLines(rec.pages[p], static_cast<int>(p));
    for (Line& ln : pl) lines.push_back(std::move(ln));
  }
  // Lines by key, in order of first appearance so that the result never
  // depends on a hash order.
  std::unordered_map<std::u16string, std::size_t> groupOf;
  std::vector<std::vector<std::size_t>> groups;
  std::u16string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& ln = lines[i];
    text.clear();
    for (int r : ln.runs) text += rec.pages[ln.page].runs[r].str;
    LineKey k = keyOf(text);
    if (k.key.empty() && k.numbers != 1) continue;  // several numbers alone are a table's row, not a page number
    auto [it, fresh] = groupOf.try_emplace(std::move(k.key), groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(i);
  }
  const double minPages = std::max(static_cast<double>(MIN_PAGES), MIN_SHARE * static_cast<double>(nPages));
  std::vector<int> perPage(nPages, 0);
  for (std::vector<std::size_t>& g : groups) {
    if (static_cast<double>(g.size()) < minPages) continue;
    std::stable_sort(g.begin(), g.end(), [&](std::size_t a, std::size_t b) { return lines[a].pos < lines[b].pos; });
    // Sliding window over the heights; `marked` holds the index ranges of the
    // windows that cover enough pages, merged when they overlap.
    std::vector<std::pair<std::size_t, std::size_t>> marked;
    std::size_t right = 0, distinct = 0;
    for (std::size_t left = 0; left < g.size(); ++left) {
      while (right < g.size() && lines[g[right]].pos - lines[g[left]].pos <= SAME_HEIGHT) {
        if (perPage[lines[g[right]].page]++ == 0) ++distinct;
        ++right;
      }
      if (static_cast<double>(distinct) >= minPages) {
        if (!marked.empty() && left < marked.back().second)
          marked.back().second = right;
        else
          marked.emplace_back(left, right);
      }
      if (--perPage[lines[g[left]].page] == 0) --distinct;
    }
    for (auto [from, to] : marked) {
      bool upper = lines[g[from]].pos >= 0;
      int keep = lines[g[from]].page;
      for (std::size_t k = from; k < to; ++k)
        keep = upper ? std::min(keep, lines[g[k]].page) : std::max(keep, lines[g[k]].page);
      for (std::size_t k = from; k < to; ++k) {
        const Line& ln = lines[g[k]];
        for (int r : ln.runs) {
          char& s = skipped[ln.page][r];
          if (ln.page != keep)
            s = SKIPPED;
          else if (s != SKIPPED)
            s = upper ? KEPT_AS_HEADER : KEPT_AS_FOOTER;
        }
      }
    }
  }
}

}  // namespace pdf
