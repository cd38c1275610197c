// The change list.
//
// Keys become dense integer ids (one dictionary per call), the matcher pairs
// them, and the pairs are cut into alternating equal and changed segments.
// A tiny equal island between two changes is absorbed so that a rewritten
// phrase reads as one change. A pure removal or addition is slid along the
// equal tokens around it to where it reads as a passage. Removals and
// additions of the same run of at least MOVE_MIN_TOKENS tokens become the two
// halves of a move, and so do a longer removal and addition that differ only
// in a few words (a move with edits, which name those words).
//
// Invariants of the result: segments cover both sides in order and alternate;
// equal segments are matched token by token; hunk ids equal their positions.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <map>

#include "engine/engine.h"
#include "engine/match_internal.h"

namespace engine {

namespace {

// A run shorter than this that reappears elsewhere is ordinary repetition, not a move.
constexpr std::int32_t MOVE_MIN_TOKENS = 5;

// An equal island between two changes is absorbed so that a rewritten phrase
// reads as one change: always when it is one token (a space or a word left
// standing between two edits), and up to ISLAND_MAX_TOKENS when the changes
// around it weigh at least ISLAND_AROUND_RATIO times the island (a few words
// kept inside a long rewrite, not an equal passage between two edits).
constexpr std::int32_t ISLAND_ALWAYS_TOKENS = 1;
constexpr std::int32_t ISLAND_MAX_TOKENS = 3;
constexpr std::int32_t ISLAND_AROUND_RATIO = 4;

// The dictionary's first size: room for a vocabulary, not for the tokens (a
// table that outgrows the cache costs a miss per token). It doubles when the
// vocabulary turns out larger; a power of two, since slots are found by mask.
constexpr std::size_t DICT_START_SLOTS = 4096;
static_assert((DICT_START_SLOTS & (DICT_START_SLOTS - 1)) == 0, "slots are found by mask");

// Open addressing over the keys, with the hashes tokenize already computed:
// the dictionary sees every token of both documents, so it must not allocate
// or rehash per token. It keeps its own copy of each distinct key so that its
// working set is the vocabulary, not the text.
class KeyIds {
 public:
  explicit KeyIds(std::size_t capacity) : slots_(capacity), mask_(capacity - 1), off_{0}, pool_(KPAD, u'\0') {}

  // Starts loading the slot of a key that will be looked up soon.
  void prefetch(std::uint32_t h) const { __builtin_prefetch(&slots_[h & mask_]); }

  std::int32_t id(std::u16string_view k, std::uint32_t h) {
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.id < 0) {
        const std::int32_t id = static_cast<std::int32_t>(off_.size() - 1);
        s = {h, id};
        pool_.replace(pool_.size() - KPAD, KPAD, k);  // the key takes the padding's place
        off_.push_back(static_cast<std::uint32_t>(pool_.size()));
        pool_.append(KPAD, u'\0');
        if (off_.size() * 2 > slots_.size()) grow();  // invalidates s
        return id;
      }
      if (s.hash == h && sameKey(s.id, k)) return s.id;
    }
  }

 private:
  // Sixteen bytes without a branch for the keys of up to eight units (nearly
  // all of them), eight at a time past that; both sides are followed by KPAD
  // readable units, so reading past a key's end is always in bounds. The masks
  // come from tables: a test on the length would be mispredicted at every other
  // word, and that alone cost more than the rest of the lookup.
  static constexpr std::uint64_t LOW[9] = {0,     0xFFFFull, 0xFFFFFFFFull, 0xFFFFFFFFFFFFull, ~0ull, ~0ull,
                                           ~0ull, ~0ull,     ~0ull};
  static constexpr std::uint64_t HIGH[9] = {0, 0, 0, 0, 0, 0xFFFFull, 0xFFFFFFFFull, 0xFFFFFFFFFFFFull, ~0ull};

  bool sameKey(std::int32_t id, std::u16string_view k) const {
    const std::uint32_t o = off_[id];
    std::size_t n = k.size();
    if (off_[id + 1] - o != n) return false;
    const char16_t* a = k.data();
    const char16_t* b = pool_.data() + o;
    for (; n > 8; a += 8, b += 8, n -= 8) {
      std::uint64_t x[2], y[2];
      std::memcpy(x, a, 16);
      std::memcpy(y, b, 16);
      if ((x[0] ^ y[0]) | (x[1] ^ y[1])) return false;
    }
    std::uint64_t x[2], y[2];
    std::memcpy(x, a, 16);
    std::memcpy(y, b, 16);
    return (((x[0] ^ y[0]) & LOW[n]) | ((x[1] ^ y[1]) & HIGH[n])) == 0;
  }

  // Eight bytes, so that the table of a large vocabulary still fits the cache.
  struct Slot {
    std::uint32_t hash = 0;
    std::int32_t id = -1;
  };

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.id < 0) continue;
      std::size_t i = s.hash & mask_;
      while (slots_[i].id >= 0) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_;
  std::vector<std::uint32_t> off_;  // key id's characters are pool_[off_[id], off_[id + 1])
  std::u16string pool_;             // the keys, then KPAD zero units
};

std::vector<Seg> rawSegments(const Matches& m, std::int32_t na, std::int32_t nb) {
  std::vector<Seg> segs;
  std::int32_t i = 0, j = 0;
  for (std::size_t p = 0; p < m.MA.size(); ++p) {
    std::int32_t mi = m.MA[p], mj = m.MB[p];
    if (mi > i || mj > j) segs.push_back({false, i, mi, j, mj});
    if (!segs.empty() && segs.back().eq && segs.back().a1 == mi && segs.back().b1 == mj) {
      ++segs.back().a1;
      ++segs.back().b1;
    } else {
      segs.push_back({true, mi, mi + 1, mj, mj + 1});
    }
    i = mi + 1;
    j = mj + 1;
  }
  if (i < na || j < nb) segs.push_back({false, i, na, j, nb});
  return segs;
}

std::int32_t size(const Seg& s) { return (s.a1 - s.a0) + (s.b1 - s.b0); }

// One pass; a change grown by an absorbed island counts at its grown size for
// the islands that follow.
std::vector<Seg> absorbIslands(const std::vector<Seg>& raw) {
  std::vector<Seg> out;
  out.reserve(raw.size());
  for (std::size_t r = 0; r < raw.size(); ++r) {
    const Seg& s = raw[r];
    if (s.eq && !out.empty() && !out.back().eq && r + 1 < raw.size() && !raw[r + 1].eq) {
      std::int32_t len = s.a1 - s.a0;
      std::int32_t around = size(out.back()) + size(raw[r + 1]);
      if (len <= ISLAND_ALWAYS_TOKENS || (len <= ISLAND_MAX_TOKENS && around >= ISLAND_AROUND_RATIO * len)) {
        out.back().a1 = raw[r + 1].a1;
        out.back().b1 = raw[r + 1].b1;
        ++r;
        continue;
      }
    }
    if (!s.eq && !out.empty() && !out.back().eq) {
      out.back().a1 = s.a1;
      out.back().b1 = s.b1;
      continue;
    }
    out.push_back(s);
  }
  return out;
}

// The one-unit keys after which a passage reads as a new sentence.
bool endsSentence(std::u16string_view k) {
  if (k.size() != 1) return false;
  switch (k[0]) {
    case u'.':
    case u'!':
    case u'?':
    case u'\u3002':  // ideographic full stop
      return true;
    default:
      return false;
  }
}

// Where a passage of side T starting at token p reads as starting: the text's
// start, after a line break, or after a sentence end.
bool naturalStart(const Tk& T, std::int32_t p) {
  if (p == 0) return true;
  if (T.afterBreak(p)) return true;
  return endsSentence(T.k(p - 1));
}

// The tokens an equal segment must keep when a change beside it slides into
// it: none at either end of the text, else as many as keep it out of the
// island rule (four always stay; a shorter island stayed for its size).
std::int32_t keepOf(const Seg& eq, bool changeBeyond) {
  return changeBeyond ? std::min(eq.a1 - eq.a0, ISLAND_MAX_TOKENS + 1) : 0;
}

// A pure removal or addition can stand anywhere along the equal tokens that
// repeat its own ends; the matcher's choice among those places is arbitrary
// (a moved sentence's full stop can go with either neighbour). Each is moved
// to one canonical place: the last within the slide where it begins a
// sentence or a line, else the farthest towards the end. The pairs change
// only among equal tokens, so their number (and the similarity) does not.
void slidePureChanges(std::vector<Seg>& segs, const Tk& A, const Tk& B, const std::vector<std::int32_t>& ia,
                      const std::vector<std::int32_t>& ib) {
  const std::size_t n = segs.size();
  for (std::size_t i = 0; i < n; ++i) {
    Seg& s = segs[i];
    const bool del = s.b0 == s.b1, add = s.a0 == s.a1;
    if (s.eq || del == add) continue;
    Seg* prev = i > 0 ? &segs[i - 1] : nullptr;  // segments alternate: both neighbours are equal
    Seg* next = i + 1 < n ? &segs[i + 1] : nullptr;
    const std::vector<std::int32_t>& ids = del ? ia : ib;
    const Tk& T = del ? A : B;
    const std::int32_t x0 = del ? s.a0 : s.b0, x1 = del ? s.a1 : s.b1;
    std::int32_t left = 0, right = 0;
    if (prev) {
      const std::int32_t room = (prev->a1 - prev->a0) - keepOf(*prev, i >= 2);
      while (left < room && ids[x0 - 1 - left] == ids[x1 - 1 - left]) ++left;
    }
    if (next) {
      const std::int32_t room = (next->a1 - next->a0) - keepOf(*next, i + 2 < n);
      while (right < room && ids[x0 + right] == ids[x1 + right]) ++right;
    }
    if (left == 0 && right == 0) continue;
    std::int32_t d = right;
    while (d > -left && !naturalStart(T, x0 + d)) --d;
    if (!naturalStart(T, x0 + d)) d = right;
    if (d == 0) continue;
    if (prev) prev->a1 += d, prev->b1 += d;
    s.a0 += d, s.a1 += d, s.b0 += d, s.b1 += d;
    if (next) next->a0 += d, next->b0 += d;
  }
  // An equal segment at either end of the text may have been slid over whole.
  segs.erase(std::remove_if(segs.begin(), segs.end(), [](const Seg& g) { return g.eq && g.a0 == g.a1; }), segs.end());
}

void pairMoves(std::vector<Hunk>& hunks, const std::vector<std::int32_t>& ia, const std::vector<std::int32_t>& ib) {
  // Equal id runs are equal key runs: ids are one-to-one with keys in this call.
  std::map<std::vector<std::int32_t>, std::size_t> removals;
  for (std::size_t h = 0; h < hunks.size(); ++h) {
    const Hunk& x = hunks[h];
    if (x.type == HunkType::del && x.a1 - x.a0 >= MOVE_MIN_TOKENS)
      removals[std::vector<std::int32_t>(ia.begin() + x.a0, ia.begin() + x.a1)] = h;  // the last one wins
  }
  if (removals.empty()) return;
  for (Hunk& add : hunks) {
    if (add.type != HunkType::add || add.b1 - add.b0 < MOVE_MIN_TOKENS) continue;
    auto it = removals.find(std::vector<std::int32_t>(ib.begin() + add.b0, ib.begin() + add.b1));
    if (it == removals.end()) continue;
    Hunk& del = hunks[it->second];
    if (del.partner >= 0) continue;  // the first addition took it
    del.type = add.type = HunkType::move;
    del.partner = add.id;
    del.moveSide = 0;
    add.partner = del.id;
    add.moveSide = 1;
  }
}

// A removal and an addition that agree on all but a few words are one moved
// passage lightly edited (a number changed, a word added): at least this many
// tokens each, and a longest common subsequence of at least this share of the
// longer one.
constexpr std::int32_t EDITED_MOVE_MIN_TOKENS = 8;
constexpr double EDITED_MOVE_MIN_SHARE = 0.9;
// The table that aligns one pair (16-bit cells) and the work on all pairs of
// one comparison are bounded, so that many long removals and additions cannot
// make the comparison quadratic in the document.
constexpr std::uint64_t EDITED_MOVE_MAX_CELLS = 4000000;
constexpr std::uint64_t EDITED_MOVE_BUDGET_CELLS = 64000000;

// Which ids a range holds, folded into 128 bits: a bit set on one side and
// not on the other stands for at least one id that only the first has.
struct Signature {
  std::uint64_t w[2] = {0, 0};
};

Signature signatureOf(const std::vector<std::int32_t>& ids, std::int32_t t0, std::int32_t t1) {
  Signature s;
  for (std::int32_t t = t0; t < t1; ++t) {
    const std::uint32_t bit = (static_cast<std::uint32_t>(ids[t]) * 0x9E3779B1u) >> 25;  // 0..127
    s.w[bit >> 6] |= std::uint64_t(1) << (bit & 63);
  }
  return s;
}

// The ids of a range, sorted: two multisets whose overlap is below the share
// cannot have a long enough common subsequence.
std::vector<std::int32_t> sortedIds(const std::vector<std::int32_t>& ids, std::int32_t t0, std::int32_t t1) {
  std::vector<std::int32_t> v(ids.begin() + t0, ids.begin() + t1);
  std::sort(v.begin(), v.end());
  return v;
}

std::size_t overlap(const std::vector<std::int32_t>& x, const std::vector<std::int32_t>& y) {
  std::size_t i = 0, j = 0, n = 0;
  while (i < x.size() && j < y.size()) {
    if (x[i] < y[j])
      ++i;
    else if (y[j] < x[i])
      ++j;
    else
      ++n, ++i, ++j;
  }
  return n;
}

// A longest common subsequence of a[a0..a1) and b[b0..b1) by table, walked as
// the matcher's table is (on a tie the A token is given up first): its length,
// and the runs of each side left out of it.
struct Alignment {
  std::int32_t len = 0;
  std::vector<Span> onlyA, onlyB;
};

Alignment align(const std::vector<std::int32_t>& a, std::int32_t a0, std::int32_t a1,
                const std::vector<std::int32_t>& b, std::int32_t b0, std::int32_t b1) {
  const std::size_t n = static_cast<std::size_t>(a1 - a0), m = static_cast<std::size_t>(b1 - b0);
  std::vector<std::uint16_t> L((n + 1) * (m + 1), 0);
  auto at = [&](std::size_t i, std::size_t j) -> std::uint16_t& { return L[i * (m + 1) + j]; };
  for (std::size_t i = n; i-- > 0;)
    for (std::size_t j = m; j-- > 0;)
      at(i, j) = a[a0 + i] == b[b0 + j] ? std::uint16_t(at(i + 1, j + 1) + 1) : std::max(at(i + 1, j), at(i, j + 1));
  Alignment r;
  r.len = at(0, 0);
  auto leave = [](std::vector<Span>& runs, std::int32_t t) {
    if (!runs.empty() && runs.back().e == t)
      ++runs.back().e;
    else
      runs.push_back({t, t + 1});
  };
  std::size_t i = 0, j = 0;
  while (i < n && j < m) {
    if (a[a0 + i] == b[b0 + j]) {
      ++i, ++j;
    } else if (at(i + 1, j) >= at(i, j + 1)) {
      leave(r.onlyA, a0 + static_cast<std::int32_t>(i++));
    } else {
      leave(r.onlyB, b0 + static_cast<std::int32_t>(j++));
    }
  }
  for (; i < n; ++i) leave(r.onlyA, a0 + static_cast<std::int32_t>(i));
  for (; j < m; ++j) leave(r.onlyB, b0 + static_cast<std::int32_t>(j));
  return r;
}

// Pairs what pairMoves left: each addition in list order with the removal it
// agrees with best, when they agree on at least the share; both become the
// halves of a move that carries its edits.
void pairEditedMoves(std::vector<Hunk>& hunks, const std::vector<std::int32_t>& ia,
                     const std::vector<std::int32_t>& ib) {
  // The removals by length (then list order): an addition only looks at those
  // whose length could reach the share against its own.
  struct Candidate {
    std::int32_t len;
    std::size_t h;
    Signature sig;
    std::vector<std::int32_t> ids;  // sorted, made when first needed
  };
  std::vector<Candidate> dels;
  for (std::size_t h = 0; h < hunks.size(); ++h) {
    const Hunk& x = hunks[h];
    if (x.type == HunkType::del && x.a1 - x.a0 >= EDITED_MOVE_MIN_TOKENS)
      dels.push_back({x.a1 - x.a0, h, signatureOf(ia, x.a0, x.a1), {}});
  }
  if (dels.empty()) return;
  std::stable_sort(dels.begin(), dels.end(), [](const Candidate& x, const Candidate& y) { return x.len < y.len; });
  std::uint64_t budget = EDITED_MOVE_BUDGET_CELLS;
  for (Hunk& add : hunks) {
    const std::int32_t nb = add.b1 - add.b0;
    if (add.type != HunkType::add || nb < EDITED_MOVE_MIN_TOKENS) continue;
    const double lo = EDITED_MOVE_MIN_SHARE * nb, hi = nb / EDITED_MOVE_MIN_SHARE;
    auto from = std::lower_bound(dels.begin(), dels.end(), lo,
                                 [](const Candidate& c, double v) { return static_cast<double>(c.len) < v; });
    std::vector<std::int32_t> idsB;
    const Signature sigB = signatureOf(ib, add.b0, add.b1);
    Candidate* best = nullptr;
    double bestShare = 0;
    Alignment bestAlign;
    for (auto c = from; c != dels.end() && static_cast<double>(c->len) <= hi; ++c) {
      const Hunk& del = hunks[c->h];
      if (del.type != HunkType::del) continue;  // taken by an earlier addition
      const std::int32_t na = c->len, longer = std::max(na, nb);
      const double need = EDITED_MOVE_MIN_SHARE * longer;
      if (std::min(na, nb) < need) continue;
      // Each bit the addition has and the removal lacks is at least one token
      // of the addition outside every common subsequence.
      const int missing =
          __builtin_popcountll(sigB.w[0] & ~c->sig.w[0]) + __builtin_popcountll(sigB.w[1] & ~c->sig.w[1]);
      if (static_cast<double>(missing) > longer - need) continue;
      if (c->ids.empty()) c->ids = sortedIds(ia, del.a0, del.a1);
      if (idsB.empty()) idsB = sortedIds(ib, add.b0, add.b1);
      if (static_cast<double>(overlap(c->ids, idsB)) < need) continue;
      const std::uint64_t cells = std::uint64_t(na + 1) * std::uint64_t(nb + 1);
      if (cells > EDITED_MOVE_MAX_CELLS || cells > budget) continue;
      budget -= cells;
      Alignment al = align(ia, del.a0, del.a1, ib, add.b0, add.b1);
      const double share = static_cast<double>(al.len) / longer;
      // The best share wins; between equal ones, the removal earlier in the list.
      if (share >= EDITED_MOVE_MIN_SHARE && (share > bestShare || (share == bestShare && best && c->h < best->h))) {
        best = &*c;
        bestShare = share;
        bestAlign = std::move(al);
      }
    }
    if (!best) continue;
    Hunk& del = hunks[best->h];
    del.type = add.type = HunkType::move;
    del.partner = add.id;
    del.moveSide = 0;
    del.edits = std::move(bestAlign.onlyA);
    add.partner = del.id;
    add.moveSide = 1;
    add.edits = std::move(bestAlign.onlyB);
  }
}

}  // namespace

const char* typeName(HunkType t) {
  switch (t) {
    case HunkType::add:
      return "add";
    case HunkType::del:
      return "del";
    case HunkType::mod:
      return "mod";
    case HunkType::move:
      return "move";
  }
  return "mod";
}

Result compare(const Tk& A, const Tk& B, CompareStats* stats) {
  // Token ids, A's keys first, then B's.
  KeyIds dict(DICT_START_SLOTS);
  std::vector<std::int32_t> ia(static_cast<std::size_t>(A.n)), ib(static_cast<std::size_t>(B.n));
  // The hashes are known in advance, so the slots a few tokens ahead are
  // fetched while this one is compared: the lookups stop waiting on memory.
  constexpr std::int32_t AHEAD = 8;
  auto ids = [&](const Tk& T, std::vector<std::int32_t>& out) {
    for (std::int32_t t = 0; t < T.n; ++t) {
      if (t + AHEAD < T.n) dict.prefetch(T.kh[t + AHEAD]);
      out[t] = dict.id(T.k(t), T.kh[t]);
    }
  };
  ids(A, ia);
  ids(B, ib);

  Matches m = matchWithStats(ia, ib, stats);

  Result res;
  std::int64_t total = static_cast<std::int64_t>(A.n) + B.n;
  res.sim = total == 0 ? 1.0 : 2.0 * static_cast<double>(m.MA.size()) / static_cast<double>(total);
  res.segs = absorbIslands(rawSegments(m, A.n, B.n));
  slidePureChanges(res.segs, A, B, ia, ib);

  for (const Seg& s : res.segs) {
    if (s.eq) continue;
    Hunk h;
    h.id = static_cast<std::int32_t>(res.hunks.size());
    h.a0 = s.a0;
    h.a1 = s.a1;
    h.b0 = s.b0;
    h.b1 = s.b1;
    h.type = s.a0 == s.a1 ? HunkType::add : s.b0 == s.b1 ? HunkType::del : HunkType::mod;
    res.hunks.push_back(h);
  }
  pairMoves(res.hunks, ia, ib);
  pairEditedMoves(res.hunks, ia, ib);
  return res;
}

}  // namespace engine
