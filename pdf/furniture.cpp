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
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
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
// A line of text repeated more often than this, on average, on the pages that
// hold it is the body's own.
constexpr double MAX_LINES_A_PAGE = 1.5;
// A running title stands more than this many font heights from the line
// next to it, and its text without numbers has at least this many characters.
constexpr double TITLE_GAP_FH = 1.6;
constexpr double TITLE_BAND = 0.14;  // of the page's height, from the top
constexpr std::size_t TITLE_MIN_UNITS = 3;
// Characters of a line's key that the first, cheap pass looks at.
constexpr std::size_t PREFILTER_UNITS = 12;

bool isDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= 0x0660 && c <= 0x0669) || (c >= 0x06F0 && c <= 0x06F9) ||
         (c >= 0x0966 && c <= 0x096F) || (c >= 0xFF10 && c <= 0xFF19);
}

bool isAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// The value of a roman numeral written canonically in one case (1 to 3999),
// or 0 when the word is not one.
int romanValue(std::u16string_view w) {
  if (w.empty() || w.size() > 15) return 0;
  // Most words have a letter no numeral has: out before any work.
  for (char16_t c : w) {
    switch (c) {
      case u'i':
      case u'v':
      case u'x':
      case u'l':
      case u'c':
      case u'd':
      case u'm':
      case u'I':
      case u'V':
      case u'X':
      case u'L':
      case u'C':
      case u'D':
      case u'M':
        continue;
      default:
        return 0;
    }
  }
  bool upper = w[0] >= u'A' && w[0] <= u'Z';
  std::string s;
  for (char16_t c : w) {
    bool u = c >= u'A' && c <= u'Z';
    if (u != upper) return 0;
    s.push_back(static_cast<char>(u ? c : c - u'a' + u'A'));
  }
  auto val = [](char c) {
    switch (c) {
      case 'I':
        return 1;
      case 'V':
        return 5;
      case 'X':
        return 10;
      case 'L':
        return 50;
      case 'C':
        return 100;
      case 'D':
        return 500;
      case 'M':
        return 1000;
      default:
        return 0;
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

// Walks a line's text as its key reads it: `emit` gets every character that
// stays (not white space, not part of a number), and the walk stops once it
// had `limit` of them; the count of numbers taken out is returned.
template <typename Emit>
int walkKey(const std::u16string& text, Emit&& emit, std::size_t limit = std::numeric_limits<std::size_t>::max()) {
  int numbers = 0;
  std::size_t i = 0, kept = 0;
  auto keep = [&](char16_t c) {
    emit(c);
    ++kept;
  };
  while (i < text.size() && kept < limit) {
    char16_t c = text[i];
    if (isDigit(c)) {
      while (i < text.size() && isDigit(text[i])) ++i;
      ++numbers;
      continue;
    }
    if (isAsciiLetter(c)) {
      std::size_t j = i;
      while (j < text.size() && isAsciiLetter(text[j])) ++j;
      if (romanValue(std::u16string_view(text.data() + i, j - i)))
        ++numbers;
      else
        for (std::size_t k = i; k < j; ++k) keep(text[k]);
      i = j;
      continue;
    }
    if (!texts::isWhiteSpace(c)) keep(c);
    ++i;
  }
  return numbers;
}

// A line: its page, its height (baseline from the top in the upper half of
// the page, negative from the bottom in the lower half) and its runs, a range
// of the flat list of run indices all lines share.
struct Line {
  int page = 0;
  double pos = 0;
  std::size_t from = 0, to = 0;
};

// Appends the lines of one page to `lines`: its non-blank runs grouped by
// baseline, each line's runs (in `runs`) in left-to-right order. `order` is
// scratch space.
void pageLines(const Page& pg, int page, std::vector<Line>& lines, std::vector<int>& runs, std::vector<int>& order) {
  order.clear();
  for (std::size_t r = 0; r < pg.runs.size(); ++r) {
    const std::u16string& s = pg.runs[r].str;
    if (std::any_of(s.begin(), s.end(), [](char16_t c) { return !texts::isWhiteSpace(c); }))
      order.push_back(static_cast<int>(r));
  }
  auto byBase = [&](int a, int b) { return pg.runs[a].base < pg.runs[b].base; };
  if (!std::is_sorted(order.begin(), order.end(), byBase)) std::stable_sort(order.begin(), order.end(), byBase);
  std::size_t first = lines.size();
  double base0 = 0, fh = 0;
  for (int r : order) {
    const Run& run = pg.runs[r];
    if (lines.size() == first || run.base - base0 >= LINE_BASELINE_FH * std::max(fh, run.fh)) {
      if (lines.size() > first) lines.back().to = runs.size();
      lines.push_back(Line{page, run.base <= pg.h / 2 ? run.base : run.base - pg.h, runs.size(), runs.size()});
      base0 = run.base;
      fh = run.fh;
    }
    fh = std::max(fh, run.fh);
    runs.push_back(r);
  }
  if (lines.size() > first) lines.back().to = runs.size();
  auto byX = [&](int a, int b) { return pg.runs[a].x < pg.runs[b].x; };
  for (std::size_t i = first; i < lines.size(); ++i) {
    auto b = runs.begin() + static_cast<std::ptrdiff_t>(lines[i].from);
    auto e = runs.begin() + static_cast<std::ptrdiff_t>(lines[i].to);
    if (!std::is_sorted(b, e, byX)) std::stable_sort(b, e, byX);
  }
}

// The largest font height and the first baseline of a line.
double lineFh(const Page& pg, const Line& ln, const std::vector<int>& runs) {
  double fh = 0;
  for (std::size_t q = ln.from; q < ln.to; ++q) fh = std::max(fh, pg.runs[runs[q]].fh);
  return fh;
}
double baseOf(const Page& pg, const Line& ln, const std::vector<int>& runs) {
  double b = pg.runs[runs[ln.from]].base;
  for (std::size_t q = ln.from; q < ln.to; ++q) b = std::min(b, pg.runs[runs[q]].base);
  return b;
}

// Running titles that change with the chapter (the chapter's name above each
// of its pages, a book's title on even pages and the chapter's on odd ones):
// the outermost line of a page, set apart from the body by more than its
// spacing, at the height where such lines of at least half of the pages
// stand, whose text (numbers aside, of a few characters at least) recurs
// there on another page, counts once, on its first page (top) or its last
// (foot).
void markRunningTitles(const std::vector<Line>& lines, const std::vector<int>& runs, const Record& rec,
                       Skipped& skipped, double minPages) {
  // Only above the body, in the header's band: a page's last lines stand at
  // one height on every full page, set apart by display formulas and gaps as
  // often as by a footer.
  for (int edge = 0; edge < 1; ++edge) {
    // Each page's top (edge 0) or bottom (edge 1) line, when set apart from
    // the lines next to it by more than the body's spacing: the body's own
    // first and last lines stand at one height on every full page too.
    std::vector<std::size_t> outer;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      bool first = i == 0 || lines[i - 1].page != lines[i].page;
      bool last = i + 1 == lines.size() || lines[i + 1].page != lines[i].page;
      if (edge == 0 ? !(first && lines[i].pos >= 0) : !(last && lines[i].pos < 0)) continue;
      const Page& page = rec.pages[static_cast<std::size_t>(lines[i].page)];
      if (edge == 0 && page.runs[static_cast<std::size_t>(runs[lines[i].from])].top >= TITLE_BAND * page.h) continue;
      std::size_t next = edge == 0 ? i + 1 : i - 1;  // i > 0 for a bottom line in the lower half
      bool alone = edge == 0 ? last : first;
      if (!alone) {
        const Page& pg = rec.pages[static_cast<std::size_t>(lines[i].page)];
        double fh = std::max(lineFh(pg, lines[i], runs), lineFh(pg, lines[next], runs));
        double gap = std::fabs(baseOf(pg, lines[i], runs) - baseOf(pg, lines[next], runs));
        if (gap <= TITLE_GAP_FH * fh) continue;
      }
      outer.push_back(i);
    }
    if (static_cast<double>(outer.size()) < minPages) continue;
    std::stable_sort(outer.begin(), outer.end(),
                     [&](std::size_t a, std::size_t b) { return lines[a].pos < lines[b].pos; });
    // The bands of heights that the outer lines of enough pages share.
    std::vector<char> inBand(outer.size(), 0);
    for (std::size_t left = 0, right = 0; left < outer.size(); ++left) {
      while (right < outer.size() && lines[outer[right]].pos - lines[outer[left]].pos <= SAME_HEIGHT) ++right;
      if (static_cast<double>(right - left) >= minPages)  // one outer line a page
        for (std::size_t k = left; k < right; ++k) inBand[k] = 1;
    }
    std::map<std::u16string, std::vector<std::size_t>> byKey;
    std::u16string text, key;
    for (std::size_t k = 0; k < outer.size(); ++k) {
      if (!inBand[k]) continue;
      const Line& ln = lines[outer[k]];
      if (ln.from < ln.to && skipped[ln.page][runs[ln.from]]) continue;  // furniture already
      text.clear();
      for (std::size_t q = ln.from; q < ln.to; ++q) text += rec.pages[ln.page].runs[runs[q]].str;
      key.clear();
      walkKey(text, [&](char16_t c) { key.push_back(c); });
      if (key.size() < TITLE_MIN_UNITS) continue;
      byKey[key].push_back(outer[k]);
    }
    for (auto& [k, g] : byKey) {
      if (g.size() < MIN_PAGES) continue;
      int keep = lines[g.front()].page;
      for (std::size_t i : g) keep = edge == 0 ? std::min(keep, lines[i].page) : std::max(keep, lines[i].page);
      for (std::size_t i : g) {
        const Line& ln = lines[i];
        for (std::size_t q = ln.from; q < ln.to; ++q)
          skipped[ln.page][runs[q]] = ln.page == keep ? (edge == 0 ? KEPT_AS_HEADER : KEPT_AS_FOOTER) : SKIPPED;
      }
    }
  }
}

}  // namespace

void markRepeatedLines(const Record& rec, Skipped& skipped) {
  const std::size_t nPages = rec.pages.size();
  std::vector<Line> lines;
  std::vector<int> runs, order;
  for (std::size_t p = 0; p < nPages; ++p) pageLines(rec.pages[p], static_cast<int>(p), lines, runs, order);
  const double minPages = std::max(static_cast<double>(MIN_PAGES), MIN_SHARE * static_cast<double>(nPages));
  // A first pass hashes the start of each line's key without building it,
  // so that only the lines whose key could recur often enough are grouped by
  // their whole text.
  std::vector<std::uint64_t> hashes(lines.size(), 0);
  std::unordered_map<std::uint64_t, std::size_t> count;
  count.reserve(lines.size());
  std::u16string text;
  auto lineText = [&](const Line& ln) {
    text.clear();
    for (std::size_t k = ln.from; k < ln.to; ++k) text += rec.pages[ln.page].runs[runs[k]].str;
  };
  std::vector<char> candidate(lines.size(), 0);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    lineText(lines[i]);
    std::uint64_t h = 1469598103934665603ull;
    std::size_t kept = 0;
    int numbers = walkKey(
        text,
        [&](char16_t c) {
          h = (h ^ c) * 1099511628211ull;
          ++kept;
        },
        PREFILTER_UNITS);
    if (kept == 0 && numbers != 1) continue;  // several numbers alone are a table's row, not a page number
    candidate[i] = 1;
    hashes[i] = h;
    ++count[h];
  }
  // Lines by key, in order of first appearance so that the result never
  // depends on a hash order.
  std::unordered_map<std::u16string, std::size_t> groupOf;
  std::vector<std::vector<std::size_t>> groups;
  std::vector<char> numbered;  // the group's key is empty: page numbers
  std::u16string key;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!candidate[i] || static_cast<double>(count[hashes[i]]) < minPages) continue;
    lineText(lines[i]);
    key.clear();
    walkKey(text, [&](char16_t c) { key.push_back(c); });
    auto [it, fresh] = groupOf.try_emplace(key, groups.size());
    if (fresh) {
      groups.emplace_back();
      numbered.push_back(key.empty());
    }
    groups[it->second].push_back(i);
  }
  std::vector<int> perPage(nPages, 0);
  // Text repeated many times a page, only its numbers changing (clauses, a
  // form's rows), is the body, not furniture, wherever its lines stand.
  auto bodyLike = [&](const std::vector<std::size_t>& g) {
    std::size_t pages = 0;
    int last = -1;
    for (std::size_t i : g)  // lines come page by page
      if (lines[i].page != last) {
        ++pages;
        last = lines[i].page;
      }
    return static_cast<double>(g.size()) > MAX_LINES_A_PAGE * static_cast<double>(pages);
  };
  for (std::size_t gi = 0; gi < groups.size(); ++gi) {
    std::vector<std::size_t>& g = groups[gi];
    if (static_cast<double>(g.size()) < minPages || (!numbered[gi] && bodyLike(g))) continue;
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
        for (std::size_t q = ln.from; q < ln.to; ++q) {
          char& s = skipped[ln.page][runs[q]];
          if (ln.page != keep)
            s = SKIPPED;
          else if (s != SKIPPED)
            s = upper ? KEPT_AS_HEADER : KEPT_AS_FOOTER;
        }
      }
    }
  }
  markRunningTitles(lines, runs, rec, skipped, minPages);
  // The blank runs between the words of a line left out go with them, or
  // they would stand in the text as a stray space.
  for (std::size_t p = 0; p < nPages; ++p) {
    const Page& pg = rec.pages[p];
    const auto n = static_cast<std::ptrdiff_t>(pg.runs.size());
    // Forward from the run with text before a blank one, then backward from
    // the one after it, in drawing order.
    for (int pass = 0; pass < 2; ++pass) {
      std::ptrdiff_t near = -1;
      for (std::ptrdiff_t k = 0; k < n; ++k) {
        auto r = static_cast<std::size_t>(pass == 0 ? k : n - 1 - k);
        const std::u16string& str = pg.runs[r].str;
        if (str.empty()) continue;
        if (!std::all_of(str.begin(), str.end(), [](char16_t c) { return texts::isWhiteSpace(c); })) {
          near = static_cast<std::ptrdiff_t>(r);
          continue;
        }
        if (near < 0 || skipped[p][static_cast<std::size_t>(near)] != SKIPPED) continue;
        const Run& b = pg.runs[static_cast<std::size_t>(near)];
        if (std::fabs(pg.runs[r].base - b.base) < LINE_BASELINE_FH * std::max(b.fh, pg.runs[r].fh))
          skipped[p][r] = SKIPPED;
      }
    }
  }
}

}  // namespace pdf
