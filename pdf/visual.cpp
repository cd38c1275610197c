// Visual changes: the pictures, stamps, annotations and signature boxes that
// one version has and the other lacks, added to the text changes in reading
// order.
//
// Pairing is greedy in the original's order: between two PDFs each element
// takes the untaken element of the same kind that scores best (the same
// signature or the same decoded picture counts 2, then the boxes' overlap on
// the same page, or 0.3 for the same size on another page; a pair needs a
// shared signature or picture, or 0.3);
// when a Word model is involved, positions mean nothing across the two, so
// pictures pair by size alone. Every visible element left alone becomes a
// "del" or "add" change that covers no text, placed at the first token after
// it on its own side and at the matching place on the other side through the
// segments. Signatures that changed without a visible box become notes.
// Finally all changes are sorted by a0, b0 and previous place (stable) and
// renumbered, so that a change's id is again its index and moves point to
// their partner's new id.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "docx/docx.h"
#include "pdf/pdf.h"
#include "texts/texts.h"
#include "texts/utf8.h"

namespace pdf {
namespace {

// Between two PDFs: the bonus of a shared signature, the score of the same
// size on another page (also the least score a pair needs), and how close two
// sizes are for that (page units, each way).
constexpr double SAME_SIG_SCORE = 2;
// The same picture (equal digests of the decoded pixels) pairs before any
// place: it moved, or the page around it changed, but it is no change.
constexpr double SAME_PICTURE_SCORE = 2;
constexpr double SAME_SIZE_SCORE = 0.3;
constexpr double MIN_PAIR_SCORE = 0.3;
constexpr double SAME_SIZE_UNITS = 6;
// With a Word side: sizes are near within this many points, or this share of
// the larger one.
constexpr double NEAR_POINTS = 8;
constexpr double NEAR_SHARE = 0.25;
// An annotation's text shown as detail is cut to this many UTF-16 code units.
constexpr std::size_t DETAIL_UNITS = 160;

// One element of either kind of model, as the pairing reads it.
struct El {
  const std::string* kind = nullptr;
  bool pdf = false;
  int page = -1;  // PDF
  engine::Box r;  // PDF
  double w = 0, h = 0;
  std::int32_t pos = 0;  // Word
  int vi = -1;           // Word
  const std::string* alt = nullptr;
  const std::string* text = nullptr;
  const std::string* digest = nullptr;  // PDF pictures: of the decoded picture, or empty
  bool visible = false;
  const Sig* sig = nullptr;
};

std::vector<El> elementsOf(const VisSide& s) {
  std::vector<El> out;
  if (s.pdf) {
    for (const Vis& v : s.pdf->vis) {
      El e;
      e.kind = &v.kind;
      e.pdf = true;
      e.page = v.page;
      e.r = v.r;
      e.w = v.r.x1 - v.r.x0;
      e.h = v.r.y1 - v.r.y0;
      e.text = &v.text;
      e.digest = &v.digest;
      e.visible = v.visible;
      if (v.sig >= 0 && static_cast<std::size_t>(v.sig) < s.pdf->sigs.size()) e.sig = &s.pdf->sigs[v.sig];
      out.push_back(e);
    }
  } else {
    for (const docx::Vis& v : s.docx->vis) {
      El e;
      e.kind = &v.kind;
      e.w = v.w;
      e.h = v.h;
      e.pos = v.pos;
      e.vi = v.vi;
      e.alt = &v.alt;
      e.visible = v.visible;
      out.push_back(e);
    }
  }
  return out;
}

double area(const engine::Box& b) { return (b.x1 - b.x0) * (b.y1 - b.y0); }

double iou(const engine::Box& a, const engine::Box& b) {
  double iw = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
  double ih = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
  double inter = iw > 0 && ih > 0 ? iw * ih : 0;
  double den = area(a) + area(b) - inter;
  return den == 0 ? 0 : inter / den;
}

bool near(double x, double y) { return std::fabs(x - y) <= std::max(NEAR_POINTS, NEAR_SHARE * std::max(x, y)); }

bool samePicture(const El& a, const El& b) {
  return a.digest && b.digest && !a.digest->empty() && *a.digest == *b.digest;
}

// partner[i] of each A element: the index of its B element, or -1. Pictures
// whose pixels are the same pair first, so that a picture found by place
// never takes the partner of one that only moved.
std::vector<int> pairPdf(const std::vector<El>& A, const std::vector<El>& B, std::vector<char>& takenB) {
  std::vector<int> partner(A.size(), -1);
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < A.size(); ++i) {
      const El& a = A[i];
      if (partner[i] >= 0) continue;
      double best = 0;
      int cand = -1;
      for (std::size_t j = 0; j < B.size(); ++j) {
        const El& b = B[j];
        if (takenB[j] || *b.kind != *a.kind) continue;
        bool same = samePicture(a, b);
        if (pass == 0 && !same) continue;
        double score = 0;
        bool sameKey = false;
        if (a.sig && b.sig) {
          if (a.sig->key != b.sig->key) continue;
          sameKey = true;
          score += SAME_SIG_SCORE;
        }
        if (same) {
          sameKey = true;
          score += SAME_PICTURE_SCORE;
        }
        if (a.page == b.page)
          score += iou(a.r, b.r);
        else if (std::fabs(a.w - b.w) < SAME_SIZE_UNITS && std::fabs(a.h - b.h) < SAME_SIZE_UNITS)
          score += SAME_SIZE_SCORE;
        if (score > best && (sameKey || score >= MIN_PAIR_SCORE)) {
          best = score;
          cand = static_cast<int>(j);
        }
      }
      if (cand >= 0) {
        partner[i] = cand;
        takenB[cand] = 1;
      }
    }
  }
  return partner;
}

std::vector<int> pairBySize(const std::vector<El>& A, const std::vector<El>& B, std::vector<char>& takenB) {
  std::vector<int> partner(A.size(), -1);
  for (std::size_t i = 0; i < A.size(); ++i) {
    for (std::size_t j = 0; j < B.size(); ++j) {
      if (takenB[j] || *B[j].kind != *A[i].kind) continue;
      if (near(A[i].w, B[j].w) && near(A[i].h, B[j].h)) {
        partner[i] = static_cast<int>(j);
        takenB[j] = 1;
        break;
      }
    }
  }
  return partner;
}

// The page and top of the text item of each token's first character, for
// finding the token that follows an element. Items' pages never decrease along
// a model's body, so the first token of a page is found by bisection; when
// they step back (the footnotes read after the body) every token is looked at.
struct TokenPlaces {
  std::vector<int> page;  // -1: the token's first character has no item
  std::vector<double> top;
  std::vector<int> filled;  // page, with tokens without item taking the one before
  bool monotonic = true;
};

TokenPlaces placesOf(const Model& m, const engine::Tk& tk) {
  TokenPlaces p;
  p.page.assign(tk.n, -1);
  p.top.assign(tk.n, 0);
  p.filled.assign(tk.n, -1);
  int last = -1;
  for (std::int32_t t = 0; t < tk.n; ++t) {
    std::int32_t c = tk.s[t];
    if (c >= 0 && static_cast<std::size_t>(c) < m.cItem.size()) {
      std::int32_t i = m.cItem[c];
      if (i >= 0 && static_cast<std::size_t>(i) < m.items.size()) {
        p.page[t] = m.items[i].page;
        p.top[t] = m.items[i].top;
        if (p.page[t] < last) p.monotonic = false;
        last = std::max(last, p.page[t]);
      }
    }
    p.filled[t] = last;
  }
  return p;
}

// The token before which an element stands on its own side.
std::int32_t ownPosition(const El& e, const VisSide& s, const TokenPlaces* places) {
  const engine::Tk& tk = *s.tk;
  if (!e.pdf) {
    auto it = std::lower_bound(tk.s.begin(), tk.s.begin() + tk.n, e.pos);
    return static_cast<std::int32_t>(it - tk.s.begin());
  }
  std::int32_t t = 0;
  if (places->monotonic)
    t = static_cast<std::int32_t>(std::lower_bound(places->filled.begin(), places->filled.end(), e.page) -
                                  places->filled.begin());
  for (; t < tk.n; ++t) {
    int pg = places->page[t];
    if (pg < 0) continue;
    if (pg > e.page || (pg == e.page && places->top[t] >= e.r.y0)) return t;
  }
  return tk.n;
}

// The matching token on the other side, through the segments.
std::int32_t otherPosition(std::int32_t t, int side, const std::vector<engine::Seg>& segs, std::int32_t otherN) {
  for (const engine::Seg& g : segs) {
    std::int32_t f0 = side == 0 ? g.a0 : g.b0;
    std::int32_t f1 = side == 0 ? g.a1 : g.b1;
    std::int32_t o0 = side == 0 ? g.b0 : g.a0;
    if (t < f1 || (f0 == f1 && f1 == t)) return g.eq ? o0 + std::max<std::int32_t>(0, t - f0) : o0;
  }
  return otherN;
}

const char* labelKey(const std::string& kind) {
  static const std::vector<std::pair<std::vector<std::string>, const char*>> TABLE = {
      {{"sig"}, "Digital signature"},
      {{"img"}, "Image"},
      {{"Stamp"}, "Stamp"},
      {{"Ink"}, "Hand drawing"},
      {{"FreeText", "Text"}, "Note"},
      {{"Highlight", "Underline", "StrikeOut", "Squiggly"}, "Highlight"},
      {{"Square", "Circle", "Line", "Polygon", "PolyLine"}, "Shape"},
      {{"FileAttachment"}, "Attachment"},
  };
  for (const auto& [kinds, key] : TABLE)
    if (std::find(kinds.begin(), kinds.end(), kind) != kinds.end()) return key;
  return "Annotation";
}

// Points as centimetres with one decimal, rounded as JavaScript's toFixed(1)
// does (on the exact binary value, halves upwards), with the page's decimal
// separator.
std::string cm(double points) {
  double v = points / 72 * 2.54;
  if (!std::isfinite(v)) v = 0;
  bool neg = v < 0;
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.60f", std::fabs(v));
  std::string digits(buf);
  std::size_t dot = digits.find('.');
  if (dot == std::string::npos || dot + 2 >= digits.size()) return "0" + std::string(texts::DECIMAL) + "0";
  std::string whole = digits.substr(0, dot);
  int tenth = digits[dot + 1] - '0';
  int rest = digits[dot + 2] - '0';
  if (rest >= 5) {
    if (++tenth == 10) {
      tenth = 0;
      // Carry into the whole part, digit by digit.
      int k = static_cast<int>(whole.size()) - 1;
      for (; k >= 0; --k) {
        if (whole[k] == '9') {
          whole[k] = '0';
        } else {
          ++whole[k];
          break;
        }
      }
      if (k < 0) whole.insert(whole.begin(), '1');
    }
  }
  bool zero = tenth == 0 && whole.find_first_not_of('0') == std::string::npos;
  return (neg && !zero ? "-" : "") + whole + texts::DECIMAL + static_cast<char>('0' + tenth);
}

std::string joinDot(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += " \xC2\xB7 ";
    out += p;
  }
  return out;
}

void labelOf(const El& e, engine::VisRef& v) {
  v.label = texts::tx(labelKey(*e.kind));
  v.detail.clear();
  if (*e.kind == "sig" && e.sig) {
    std::string name = e.sig->name.empty() ? texts::tx("signer not stated") : e.sig->name;
    v.label = texts::tx("Digital signature by {name}", {{"name", name}});
    std::vector<std::string> parts;
    if (e.sig->date) parts.push_back(texts::fmtDate(static_cast<double>(*e.sig->date)));
    if (!e.sig->ca.empty()) parts.push_back(texts::tx("certificate from {ca}", {{"ca", e.sig->ca}}));
    v.detail = joinDot(parts);
  } else if (e.text && !e.text->empty()) {
    std::u16string t = texts::fromUtf8(*e.text);
    if (t.size() > DETAIL_UNITS) t.resize(DETAIL_UNITS);
    v.detail = texts::toUtf8(t);
  } else if (*e.kind == "img") {
    std::string size = cm(e.w) + " \xC3\x97 " + cm(e.h) + " cm";
    v.detail = joinDot({e.alt ? *e.alt : std::string(), size});
  }
}

}  // namespace

void addVisualHunks(const VisSide& A, const VisSide& B, engine::Result& res) {
  assert((A.docx != nullptr) != (A.pdf != nullptr) && A.tk);
  assert((B.docx != nullptr) != (B.pdf != nullptr) && B.tk);
  if (!A.tk || !B.tk || (!A.docx && !A.pdf) || (!B.docx && !B.pdf)) return;

  // Pairing.
  std::vector<El> ea = elementsOf(A), eb = elementsOf(B);
  std::vector<char> takenB(eb.size(), 0);
  std::vector<int> partner = A.pdf && B.pdf ? pairPdf(ea, eb, takenB) : pairBySize(ea, eb, takenB);

  // The unpaired elements become changes: removed first, then added.
  std::optional<TokenPlaces> placesA, placesB;
  if (A.pdf) placesA = placesOf(*A.pdf, *A.tk);
  if (B.pdf) placesB = placesOf(*B.pdf, *B.tk);
  std::set<std::string> shown;
  auto addChange = [&](const El& e, int side) {
    if (!e.visible) return;
    if (e.sig) shown.insert(e.sig->key);
    const VisSide& own = side == 0 ? A : B;
    const VisSide& other = side == 0 ? B : A;
    const std::optional<TokenPlaces>& places = side == 0 ? placesA : placesB;
    std::int32_t t = ownPosition(e, own, places ? &*places : nullptr);
    std::int32_t o = otherPosition(t, side, res.segs, other.tk->n);
    engine::Hunk h;
    h.id = static_cast<std::int32_t>(res.hunks.size());
    h.type = side == 0 ? engine::HunkType::del : engine::HunkType::add;
    h.a0 = h.a1 = side == 0 ? t : o;
    h.b0 = h.b1 = side == 0 ? o : t;
    engine::VisRef v;
    v.side = side;
    if (e.pdf) {
      v.page = e.page;
      v.r = e.r;
    } else {
      v.vi = e.vi;
    }
    labelOf(e, v);
    h.vis = std::move(v);
    res.hunks.push_back(std::move(h));
  };
  for (std::size_t i = 0; i < ea.size(); ++i)
    if (partner[i] < 0) addChange(ea[i], 0);
  for (std::size_t j = 0; j < eb.size(); ++j)
    if (!takenB[j]) addChange(eb[j], 1);

  // Signatures that changed without a visible box.
  std::set<std::string> keysA, keysB;
  if (A.pdf)
    for (const Sig& s : A.pdf->sigs) keysA.insert(s.key);
  if (B.pdf)
    for (const Sig& s : B.pdf->sigs) keysB.insert(s.key);
  res.notes.clear();
  if (B.pdf)
    for (const Sig& s : B.pdf->sigs)
      if (!keysA.count(s.key) && !shown.count(s.key))
        res.notes.push_back({"new", texts::tx("Digital signature added: {sig}", {{"sig", sigLine(s)}})});
  if (A.pdf)
    for (const Sig& s : A.pdf->sigs)
      if (!keysB.count(s.key) && !shown.count(s.key))
        res.notes.push_back({"old", texts::tx("Digital signature removed: {sig}", {{"sig", sigLine(s)}})});

  // Reading order and numbering: text changes stay before visual ones at the
  // same place because the sort is stable and those were appended last.
  std::vector<std::size_t> order(res.hunks.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    const engine::Hunk& hx = res.hunks[x];
    const engine::Hunk& hy = res.hunks[y];
    if (hx.a0 != hy.a0) return hx.a0 < hy.a0;
    return hx.b0 < hy.b0;
  });
  std::vector<std::int32_t> newId(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) newId[order[k]] = static_cast<std::int32_t>(k);
  std::vector<engine::Hunk> sorted;
  sorted.reserve(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    engine::Hunk h = std::move(res.hunks[order[k]]);
    h.id = static_cast<std::int32_t>(k);
    // Before sorting a change's id was its index; partners name old ids.
    if (h.partner >= 0 && static_cast<std::size_t>(h.partner) < newId.size()) h.partner = newId[h.partner];
    sorted.push_back(std::move(h));
  }
  res.hunks = std::move(sorted);
}

}  // namespace pdf
