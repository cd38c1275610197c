// The PDF model: one linear text of the whole document in reading order, and
// for every code unit of it the run it comes from and its place in that run.
//
// The phases, in order:
// 1. Running headers and footers (documents of more than one page): the runs
//    in the top and bottom 14 % of each page are grouped into lines by their
//    rounded baseline; lines whose text matches with digits read as "#" and
//    white space dropped form a group; a group found on at least 2 pages and
//    on half of the document keeps only its first page (header) or its last
//    (footer), and its runs elsewhere are skipped. Documents of three pages
//    or more also lose the furniture found by repetition at any height
//    (pdf/furniture.cpp).
// 2. Reading order per page: header runs by line then x, body runs in
//    pdf.js's drawing order except that a line's runs drawn out of order are
//    put left to right (pdf/lines.cpp), footer runs by line then x (stable
//    sorts; a line's runs are within half a font height of its first
//    baseline).
// 3. The linear text: each run is appended whole; between two runs a line
//    feed (another line, or a line-end marker came between) or a space (a gap
//    on the line of more than 0.12 font heights, on either side, as a line
//    written right to left has them; or a superscript against its
//    neighbour), never next to white space; a new page always starts on a new
//    line. A word hyphenated at a line's end is joined again.
//    Footnotes found at the pages' feet (pdf/footnotes.cpp) are read after
//    the whole body, page by page, and drawn where they are.
// 4. Repeated pictures (same rounded box) are kept only the first time, the
//    signature boxes take their signatures, and the saved date is read.
// Invariants: every run stands in the text whole and in items' order (less
// the hyphen of a word joined again, which leaves its run too); every
// separator is one " " or "\n" with −1 in both maps; the text ends with white
// space.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <unicode/uchar.h>

#include "pdf/model_phases.h"
#include "pdf/pdf.h"
#include "texts/space.h"
#include "texts/texts.h"

namespace pdf {
namespace {

// Share of the page height that counts as the header band (from the top) and
// as the footer band (from the bottom).
constexpr double HEADER_BAND = 0.14;
constexpr double FOOTER_BAND = 0.86;
// A running line must appear on at least this many pages, and on at least this
// share of the document's pages.
constexpr std::size_t RUNNING_MIN_PAGES = 2;
constexpr double RUNNING_MIN_SHARE = 0.5;
// Two runs are on one line when their baselines differ by less than this many
// of the larger font height; a gap wider than this many of the run's font
// height is a space.
constexpr double SAME_LINE_FH = 0.5;
constexpr double SPACE_GAP_FH = 0.12;
// A run at most this share of its neighbour's font height, with its baseline
// raised by more than this share of the neighbour's, is a superscript (a note
// number): a word of its own. It must not overlap the neighbour by more than
// this share, which keeps the raised "A" of the LaTeX logo inside its word.
constexpr double SUPERSCRIPT_FH = 0.8;
constexpr double SUPERSCRIPT_RAISE_FH = 0.15;
constexpr double SUPERSCRIPT_OVERLAP_FH = 0.1;
// The line that continues a hyphenated word starts at most this many font
// heights below it.
constexpr double HYPHEN_NEXT_LINE_FH = 3;

enum class Zone { header, body, footer };

bool isMarker(const Run& r) { return r.str.empty() && r.hasEOL; }
bool isIgnored(const Run& r) { return r.str.empty() && !r.hasEOL; }

Zone zoneOf(const Run& r, double pageH) {
  if (r.top < HEADER_BAND * pageH) return Zone::header;
  if (r.top + r.h > FOOTER_BAND * pageH) return Zone::footer;
  return Zone::body;
}

// Math.round: the nearest whole number, halves upwards.
double roundHalfUp(double v) {
  double f = std::floor(v);
  return v - f >= 0.5 ? f + 1 : f;
}

// The text key of a running line: zone letter, the strings joined, every run
// of digits as "#", then all white space removed.
std::u16string lineKey(Zone z, const std::vector<const Run*>& runs) {
  std::u16string k(1, z == Zone::header ? u'h' : u'f');
  bool inDigits = false;
  for (const Run* r : runs) {
    for (char16_t c : r->str) {
      if (c >= u'0' && c <= u'9') {
        if (!inDigits) k.push_back(u'#');
        inDigits = true;
        continue;
      }
      inDigits = false;
      if (!texts::isWhiteSpace(c)) k.push_back(c);
    }
  }
  return k;
}

void markRunningLines(const Record& rec, Skipped& skipped) {
  struct Line {
    int page;
    std::vector<int> runs;
  };
  struct Group {
    std::vector<const Line*> lines;
    std::size_t pages = 0;
    int lastPage = -1;
    Zone zone = Zone::header;
  };
  std::vector<Line> lines;
  std::vector<Zone> lineZone;
  // Lines of one page: key (zone, rounded baseline) → index into `lines`.
  for (std::size_t p = 0; p < rec.pages.size(); ++p) {
    const Page& pg = rec.pages[p];
    std::map<std::pair<int, double>, std::size_t> byKey;
    for (std::size_t r = 0; r < pg.runs.size(); ++r) {
      const Run& run = pg.runs[r];
      if (run.str.empty()) continue;  // markers add nothing to a line's text
      Zone z = zoneOf(run, pg.h);
      if (z == Zone::body) continue;
      auto key = std::make_pair(static_cast<int>(z), roundHalfUp(run.base));
      auto it = byKey.find(key);
      if (it == byKey.end()) {
        it = byKey.emplace(key, lines.size()).first;
        lines.push_back(Line{static_cast<int>(p), {}});
        lineZone.push_back(z);
      }
      lines[it->second].runs.push_back(static_cast<int>(r));
    }
  }
  std::unordered_map<std::u16string, Group> groups;
  std::vector<Group*> order;  // groups in order of first appearance: deterministic
  std::vector<const Run*> runs;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& ln = lines[i];
    runs.clear();
    for (int r : ln.runs) runs.push_back(&rec.pages[ln.page].runs[r]);
    auto [it, fresh] = groups.try_emplace(lineKey(lineZone[i], runs));
    Group& g = it->second;
    if (fresh) {
      g.zone = lineZone[i];
      order.push_back(&g);
    }
    g.lines.push_back(&ln);
    if (g.lastPage != ln.page) ++g.pages;  // lines come page by page
    g.lastPage = ln.page;
  }
  double minPages = RUNNING_MIN_SHARE * static_cast<double>(rec.pages.size());
  for (const Group* g : order) {
    if (g->pages < RUNNING_MIN_PAGES || static_cast<double>(g->pages) < minPages) continue;
    int keep = g->zone == Zone::header ? g->lines.front()->page : g->lines.back()->page;
    for (const Line* ln : g->lines)
      if (ln->page != keep)
        for (int r : ln->runs) skipped[ln->page][r] = SKIPPED;
  }
}

// The page's runs in reading order: header, body, footer; furniture kept on
// this page counts as its header or footer wherever it stands.
std::vector<int> readingOrder(Page& pg, const std::vector<char>& skipped) {
  std::vector<int> head, body, foot;
  for (std::size_t r = 0; r < pg.runs.size(); ++r) {
    const Run& run = pg.runs[r];
    if (isIgnored(run)) continue;
    Zone z = isMarker(run) ? Zone::body : zoneOf(run, pg.h);
    if (skipped[r] == KEPT_AS_HEADER) z = Zone::header;
    if (skipped[r] == KEPT_AS_FOOTER) z = Zone::footer;
    (z == Zone::header ? head : z == Zone::footer ? foot : body).push_back(static_cast<int>(r));
  }
  auto byPlace = [&](int a, int b) {
    const Run& ra = pg.runs[a];
    const Run& rb = pg.runs[b];
    if (ra.base != rb.base) return ra.base < rb.base;
    return ra.x < rb.x;
  };
  std::stable_sort(head.begin(), head.end(), byPlace);
  std::stable_sort(foot.begin(), foot.end(), byPlace);
  // A raised or lowered part of a header line (the "A" of "LaTeX", a note
  // sign) stays in its place on the line rather than coming first.
  auto byLine = [&](std::vector<int>& runs) {
    std::size_t from = 0;
    while (from < runs.size()) {
      const Run& first = pg.runs[runs[from]];
      double fh = first.fh;
      std::size_t to = from + 1;
      while (to < runs.size()) {
        const Run& r = pg.runs[runs[to]];
        if (r.base - first.base >= SAME_LINE_FH * std::max(fh, r.fh)) break;
        fh = std::max(fh, r.fh);
        ++to;
      }
      std::stable_sort(runs.begin() + static_cast<std::ptrdiff_t>(from), runs.begin() + static_cast<std::ptrdiff_t>(to),
                       [&](int a, int b) { return pg.runs[a].x < pg.runs[b].x; });
      from = to;
    }
  };
  byLine(head);
  byLine(foot);
  orderWithinLines(pg, body);
  head.insert(head.end(), body.begin(), body.end());
  head.insert(head.end(), foot.begin(), foot.end());
  return head;
}

class TextBuilder {
 public:
  explicit TextBuilder(Model& m) : m_(m) {}

  void separator(char16_t c) {
    m_.text.push_back(c);
    m_.cItem.push_back(-1);
    m_.cIdx.push_back(-1);
  }
  bool endsWhite() const { return m_.text.empty() ? false : texts::isWhiteSpace(m_.text.back()); }

  // A word broken at the line's end ("docu-" then "ment") is joined again
  // when the next line starts in lower case, below the broken one (or on the
  // next page) and left of the hyphen, as a continued line does: the hyphen
  // leaves the text (and its run, whose last edge goes with it), and no
  // separator is written.
  bool joinHyphenated(const Run& next, int page) {
    std::size_t n = m_.text.size();
    if (n < 2 || next.str.empty() || m_.cItem[n - 1] < 0 || m_.cItem[n - 2] < 0) return false;
    char16_t h = m_.text[n - 1];
    if (h != u'-' && h != u'\u00AD' && h != u'\u2010') return false;
    if (!u_isalpha(m_.text[n - 2]) || !u_islower(next.str.front())) return false;
    Item& it = m_.items[static_cast<std::size_t>(m_.cItem[n - 1])];
    if (static_cast<std::size_t>(m_.cIdx[n - 1]) + 2 != it.xs.size()) return false;  // not the run's last character
    if (it.page > page) return false;  // the body's end and the first footnote
    if (it.page == page) {
      double down = next.base - it.base;
      if (down <= 0 || down > HYPHEN_NEXT_LINE_FH * it.fh || next.x >= it.xs[it.xs.size() - 2]) return false;
    }
    m_.text.pop_back();
    m_.cItem.pop_back();
    m_.cIdx.pop_back();
    if (!m_.unreadable.empty() && m_.unreadable.back().e > static_cast<std::int32_t>(m_.text.size())) {
      m_.unreadable.back().e = static_cast<std::int32_t>(m_.text.size());
      if (m_.unreadable.back().e <= m_.unreadable.back().s) m_.unreadable.pop_back();
    }
    it.xs.pop_back();
    if (it.xs.size() == 1) m_.items.pop_back();  // a run of the hyphen alone
    return true;
  }

  // Appends one run whole; its edges and font move into the new item.
  void run(int page, Run& r) {
    auto idx = static_cast<std::int32_t>(m_.items.size());
    m_.items.push_back(Item{page, r.x, r.base, r.top, r.h, r.fh, r.w, std::move(r.xs), std::move(r.font)});
    std::size_t at = m_.text.size();
    m_.text.append(r.str);
    for (std::size_t k = at; k < m_.text.size(); ++k)
      if ((m_.text[k] & 0xFF00) == 0xF000) m_.text[k] = plainBullet(m_.text[k]);
    m_.cItem.insert(m_.cItem.end(), r.str.size(), idx);
    auto n = static_cast<std::int32_t>(r.str.size());
    for (std::int32_t k = 0; k < n; ++k) m_.cIdx.push_back(k);
    if (r.unreadable && n > 0) {
      auto s = static_cast<std::int32_t>(at);
      std::vector<engine::Span>& u = m_.unreadable;
      // Runs one after the other, separators between them, are one span.
      bool joined = !u.empty();
      for (std::int32_t k = joined ? u.back().e : s; joined && k < s; ++k) joined = m_.cItem[k] < 0;
      if (joined)
        u.back().e = s + n;
      else
        u.push_back({s, s + n});
    }
  }

 private:
  Model& m_;
};

void buildText(Record& rec, const Skipped& skipped, Model& m) {
  std::size_t units = 0, runs = 0;
  for (const Page& pg : rec.pages) {
    runs += pg.runs.size();
    for (const Run& r : pg.runs) units += r.str.size();
  }
  std::size_t cap = units + runs + rec.pages.size() + 1;
  m.text.reserve(cap);
  m.cItem.reserve(cap);
  m.cIdx.reserve(cap);
  m.items.reserve(runs);

  TextBuilder tb(m);
  struct Prev {
    int page;
    double x, w, base, fh;
  };
  // One of the two runs is a superscript against the other.
  auto superscript = [](const Prev& a, const Run& b) {
    auto raised = [](double fhS, double baseS, double fhL, double baseL) {
      return fhS <= SUPERSCRIPT_FH * fhL && baseL - baseS > SUPERSCRIPT_RAISE_FH * fhL;
    };
    if (b.x < a.x + a.w - SUPERSCRIPT_OVERLAP_FH * std::max(a.fh, b.fh)) return false;
    return raised(b.fh, b.base, a.fh, a.base) || raised(a.fh, a.base, b.fh, b.base);
  };
  std::optional<Prev> prev;
  bool pendingEOL = false;
  std::vector<std::pair<int, int>> footnotes;  // (page, run), read after the body
  auto place = [&](int page, Run& run) {
    if (prev) {
      bool sameLine =
          prev->page == page && std::fabs(run.base - prev->base) < SAME_LINE_FH * std::max(run.fh, prev->fh);
      char16_t sep = 0;
      if (!sameLine || pendingEOL)
        sep = u'\n';
      else if (std::max(run.x - (prev->x + prev->w), prev->x - (run.x + run.w)) > SPACE_GAP_FH * run.fh ||
               superscript(*prev, run))
        sep = u' ';
      if (sep == u'\n' && tb.joinHyphenated(run, page))
        sep = 0;
      else if (sep && !tb.endsWhite() && !texts::isWhiteSpace(run.str.front()))
        tb.separator(sep);
      if (sep && prev->page != page && !tb.endsWhite()) tb.separator(u'\n');
    }
    pendingEOL = run.hasEOL;
    prev = Prev{page, run.x, run.w, run.base, run.fh};
    tb.run(page, run);
  };
  for (std::size_t p = 0; p < rec.pages.size(); ++p) {
    Page& pg = rec.pages[p];
    auto page = static_cast<int>(p);
    for (int ri : readingOrder(pg, skipped[p])) {
      Run& run = pg.runs[ri];
      if (isMarker(run)) {
        pendingEOL = true;
        continue;
      }
      if (skipped[p][ri] == SKIPPED) continue;  // its own hasEOL does not count either
      if (skipped[p][ri] == FOOTNOTE) {
        footnotes.emplace_back(page, ri);
        continue;
      }
      place(page, run);
    }
  }
  pendingEOL = true;
  for (auto [page, ri] : footnotes)
    place(page, rec.pages[static_cast<std::size_t>(page)].runs[static_cast<std::size_t>(ri)]);
  if (!tb.endsWhite()) tb.separator(u'\n');
}

// The visual elements of all pages, without the repeats of a picture.
std::vector<Vis> collectVis(Record& rec) {
  std::vector<Vis> out;
  std::set<std::array<double, 4>> seen;
  for (Page& pg : rec.pages) {
    for (Vis& v : pg.vis) {
      if (v.r.x0 > v.r.x1) std::swap(v.r.x0, v.r.x1);
      if (v.r.y0 > v.r.y1) std::swap(v.r.y0, v.r.y1);
      v.sig = -1;
      if (v.kind == "img") {
        std::array<double, 4> key{roundHalfUp(v.r.x0), roundHalfUp(v.r.y0), roundHalfUp(v.r.x1), roundHalfUp(v.r.y1)};
        if (!seen.insert(key).second) continue;
      }
      out.push_back(std::move(v));
    }
  }
  return out;
}

// Signature boxes take the signature of their field first, then the free
// ones in signing order.
void attachSignatures(Model& m) {
  std::vector<char> taken(m.sigs.size(), 0);
  for (Vis& v : m.vis) {
    if (v.kind != "sig" || !v.field) continue;
    for (std::size_t s = 0; s < m.sigs.size(); ++s) {
      if (!taken[s] && !m.sigs[s].field.empty() && m.sigs[s].field == *v.field) {
        taken[s] = 1;
        v.sig = static_cast<int>(s);
        break;
      }
    }
  }
  std::size_t next = 0;
  for (Vis& v : m.vis) {
    if (v.kind != "sig" || v.sig >= 0) continue;
    while (next < m.sigs.size() && taken[next]) ++next;
    if (next == m.sigs.size()) break;
    taken[next] = 1;
    v.sig = static_cast<int>(next);
  }
}

std::optional<std::int64_t> savedDate(const Info& info) {
  const std::optional<std::string>& s = info.ModDate && !info.ModDate->empty() ? info.ModDate : info.CreationDate;
  if (!s) return std::nullopt;
  return parsePdfDate(*s);
}

}  // namespace

Model buildPdfModel(Record rec, std::vector<Sig> sigs) {
  checkRecord(rec);
  Model m;
  m.sigs = std::move(sigs);
  m.pages.reserve(rec.pages.size());
  Skipped skipped(rec.pages.size());
  for (std::size_t p = 0; p < rec.pages.size(); ++p) {
    Page& pg = rec.pages[p];
    m.pages.push_back(PageSize{pg.w, pg.h});
    skipped[p].assign(pg.runs.size(), 0);
    for (Run& r : pg.runs)
      if (r.fh == 0) r.fh = 1;
  }
  if (rec.pages.size() > 1) markRunningLines(rec, skipped);
  if (rec.pages.size() > 2) markRepeatedLines(rec, skipped);
  if (rec.pages.size() > 1) markFootnotes(rec, skipped);
  buildText(rec, skipped, m);
  // A table of contents' page numbers are drawn but not compared.
  m.quiet = engine::leaderPageNumbers(m.text);
  m.vis = collectVis(rec);
  attachSignatures(m);
  m.modified = savedDate(rec.info);
  m.hints = 1;
  return m;
}

}  // namespace pdf
