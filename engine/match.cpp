// Matching two id sequences.
//
// The idea is patience diff: tokens that occur exactly once on both sides of a
// stretch are reliable anchors; the longest chain of them in the same order
// splits the stretch into gaps, which are matched the same way in turn. Common
// heads and tails are peeled off first, and a stretch with no anchor at all
// falls back to an exact LCS table, capped so that two unrelated stretches
// cannot cost quadratic memory.
//
// Past the cap (repeated boilerplate: clauses, forms, lists of identical
// items) the anchors are runs of k tokens that occur once on each side, for
// growing k; the gaps between them are matched as above, so nearly all of such
// a stretch ends in tables of a few hundred cells. This was chosen over
// Myers' O(ND) difference by measurement: on a 455,000-token pair of repeated
// clauses the true difference is 27,931 tokens, so O(ND) costs some 10^10 steps
// (seconds) and a bound of a few million steps would leave it unmatched as
// before, while the runs need 8 linear passes (about 40 ms) and leave 32,433
// tokens in changes. Rare single tokens (the histogram idea) do not help there:
// every word of a repeated clause occurs as often as the clause, and unequally
// often on the two sides once a clause is dropped. One passage repeated over
// and over has no unique run of any length; there Myers' search does serve,
// as long as the two sides are at most MAX_EDITS tokens apart. A budget of
// work in proportion to the input bounds the time on text with nothing in
// common; what it does not reach stays unmatched, as every stretch over the
// cap once did.
// Stretches under the cap are matched exactly as they always were.
//
// The recursion of the method is run from an explicit work list, so gaps that
// nest as deep as the documents make them cannot overflow the stack. Tasks are
// pushed in reverse so that pairs come out in exactly the order the recursive
// form appends them: ascending on both sides.
#include <algorithm>
#include <cassert>
#include <limits>
#include <variant>

#include "engine/engine.h"
#include "engine/match_internal.h"

namespace engine {

namespace {

// Work past the cap is bounded by the size of the input. One step is a token
// hashed for one run length, a token scanned for unique ones, a diagonal step
// of Myers' search, or CELLS_PER_STEP cells of a table inside such a stretch:
// each costs a few nanoseconds.
constexpr std::int64_t PAST_CAP_STEPS_PER_TOKEN = 16;
constexpr std::int64_t PAST_CAP_MIN_STEPS = 4000000;
constexpr std::uint64_t CELLS_PER_STEP = 8;
constexpr std::uint64_t HASH_BASE = 0x9E3779B97F4A7C15ull;
// Myers' search keeps (MAX_EDITS + 1)^2 frontier entries at most: 4 MB.
constexpr std::int32_t MAX_EDITS = 1024;

// The tasks of the work list. A stretch for the patience step: [al, ah) of a
// against [bl, bh) of b; `past` when it lies inside a stretch that was over the
// cap, so that its work counts against the budget.
struct Stretch {
  std::int32_t al, ah, bl, bh;
  bool past;
};
// `n` matched pairs that follow each other on both sides, from (a, b): an
// anchor or a run of them, or a common tail.
struct Run {
  std::int32_t a, b, n;
};
using Task = std::variant<Stretch, Run>;

// A slot of the k-gram table: the 32 high bits of the k-gram's hash, and
// where it stands on each side (NONE, or MANY when it occurs more than once).
struct Gram {
  std::uint32_t h;
  std::int32_t pa, pb;
};
constexpr std::int32_t NONE = -1, MANY = -2;

class Matcher {
 public:
  Matcher(const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b, CompareStats* stats)
      : a_(a), b_(b), stats_(stats), budget_(pastCapBudget(a.size() + b.size())) {
    std::int32_t maxId = -1;
    for (auto x : a) maxId = std::max(maxId, x);
    for (auto x : b) maxId = std::max(maxId, x);
    cntA_.assign(static_cast<std::size_t>(maxId + 1), 0);
    cntB_.assign(static_cast<std::size_t>(maxId + 1), 0);
    posB_.assign(static_cast<std::size_t>(maxId + 1), 0);
  }

  Matches run() {
    const std::size_t most = std::min(a_.size(), b_.size());
    out_.MA.reserve(most);
    out_.MB.reserve(most);
    work_.push_back(Stretch{0, static_cast<std::int32_t>(a_.size()), 0, static_cast<std::int32_t>(b_.size()), false});
    while (!work_.empty()) {
      const Task t = work_.back();
      work_.pop_back();
      if (const Stretch* s = std::get_if<Stretch>(&t)) {
        patienceStep(s->al, s->ah, s->bl, s->bh, s->past);
      } else {
        const Run& r = std::get<Run>(t);
        for (std::int32_t k = 0; k < r.n; ++k) emit(r.a + k, r.b + k);
      }
    }
    return std::move(out_);
  }

 private:
  void emit(std::int32_t i, std::int32_t j) {
    assert(out_.MA.empty() || (i > out_.MA.back() && j > out_.MB.back()));
    out_.MA.push_back(i);
    out_.MB.push_back(j);
  }

  // One step of patience diff on a stretch: the common head and tail peeled
  // off, then the unique anchors (whose gaps are queued for steps of their
  // own), else an exact table, runs of k tokens, or Myers' search.
  void patienceStep(std::int32_t al, std::int32_t ah, std::int32_t bl, std::int32_t bh, bool past) {
    while (al < ah && bl < bh && a_[al] == b_[bl]) emit(al++, bl++);
    std::int32_t tail = 0;
    while (al < ah && bl < bh && a_[ah - 1] == b_[bh - 1]) --ah, --bh, ++tail;
    if (al < ah && bl < bh) {
      if (past && !spend((ah - al) + (bh - bl))) {
        leaveUnmatched(al, ah, bl, bh);
        for (std::int32_t k = 0; k < tail; ++k) emit(ah + k, bh + k);
        return;
      }
      findAnchors(al, ah, bl, bh);
      if (!anchors_.empty()) {
        pushAnchors(al, ah, bl, bh, tail, past);
        return;
      }
      const std::uint64_t cells = static_cast<std::uint64_t>(ah - al) * static_cast<std::uint64_t>(bh - bl);
      if (cells <= LCS_MAX_CELLS) {
        if (!past || spend(static_cast<std::int64_t>(cells / CELLS_PER_STEP)))
          lcs(al, ah, bl, bh);
        else
          leaveUnmatched(al, ah, bl, bh);
      } else if (runAnchors(al, ah, bl, bh)) {
        if (stats_) ++stats_->runStretches;
        pushAnchors(al, ah, bl, bh, tail, true);
        return;
      } else if (fewEdits(al, ah, bl, bh)) {
        if (stats_) ++stats_->fewEditStretches;
      } else {
        leaveUnmatched(al, ah, bl, bh);
      }
    }
    for (std::int32_t k = 0; k < tail; ++k) emit(ah + k, bh + k);
  }

  // Queues the gaps between the anchors and the anchors themselves, in reverse
  // on the stack: gap, anchor, gap, anchor, ..., last gap, tail. Anchors that
  // follow each other on both sides leave empty gaps between them, so such a
  // run is queued as one task.
  void pushAnchors(std::int32_t al, std::int32_t ah, std::int32_t bl, std::int32_t bh, std::int32_t tail, bool past) {
    if (tail) work_.push_back(Run{ah, bh, tail});
    std::int32_t na = ah, nb = bh;
    for (std::size_t k = anchors_.size(); k-- > 0;) {
      auto [i, j] = anchors_[k];
      std::int32_t run = 1;
      while (k > 0 && anchors_[k - 1].first == i - 1 && anchors_[k - 1].second == j - 1) --k, --i, --j, ++run;
      work_.push_back(Stretch{i + run, na, j + run, nb, past});
      work_.push_back(Run{i, j, run});
      na = i;
      nb = j;
    }
    work_.push_back(Stretch{al, na, bl, nb, past});
  }

  void leaveUnmatched(std::int32_t al, std::int32_t ah, std::int32_t bl, std::int32_t bh) {
    if (stats_) {
      ++stats_->cappedGaps;
      stats_->cappedTokens += (ah - al) + (bh - bl);
    }
  }

  // Takes `steps` from the budget of work past the cap; false when it would run out.
  bool spend(std::int64_t steps) {
    if (steps > budget_) {
      budget_ = 0;
      return false;
    }
    budget_ -= steps;
    if (stats_) stats_->pastCapSteps += steps;
    return true;
  }

  // Anchors for a stretch over the cap with no unique token: runs of k tokens
  // that occur exactly once on each side, for the smallest k in 2, 4, 8, ...
  // that has any, chained by the patience method as single tokens are. A
  // longer run is rarer, so doubling k finds anchors in repeated text; when
  // no run of k tokens is common to both sides at all, no longer one is, and
  // the stretch stays unmatched. Leaves the chain in anchors_.
  bool runAnchors(std::int32_t al, std::int32_t ah, std::int32_t bl, std::int32_t bh) {
    const std::int32_t n = ah - al, m = bh - bl;
    best_.clear();
    for (std::int32_t k = 2; k <= std::min(n, m); k *= 2) {
      if (!spend(static_cast<std::int64_t>(n) + m)) break;
      if (!uniqueRuns(al, ah, bl, bh, k)) break;
      if (!cand_.empty()) {
        chain();
        if (anchors_.size() <= best_.size()) break;
        best_.swap(anchors_);
      }
      if (k > std::numeric_limits<std::int32_t>::max() / 2) break;
    }
    anchors_.swap(best_);
    return !anchors_.empty();
  }

  // A stretch without a unique run of any length (one passage repeated over
  // and over, or two texts with nothing in common) that differs in at most
  // MAX_EDITS tokens: Myers' greedy O(ND) search finds an exact LCS, kept
  // with the frontier of every round so that the path can be walked back.
  // False, with nothing appended, past MAX_EDITS or the budget.
  bool fewEdits(std::int32_t al, std::int32_t ah, std::int32_t bl, std::int32_t bh) {
    const std::int32_t n = ah - al, m = bh - bl;
    const std::int32_t maxD = std::min(MAX_EDITS, n + m);
    // v[off + k]: the furthest x reached on diagonal k = x - y.
    const std::int32_t off = maxD + 1;
    std::vector<std::int32_t>& v = frontier_;
    v.assign(static_cast<std::size_t>(2 * off + 1), 0);
    rounds_.clear();
    std::int32_t endD = -1;
    for (std::int32_t d = 0; d <= maxD && endD < 0; ++d) {
      std::int64_t work = 2 * d + 1;
      for (std::int32_t k = -d; k <= d; k += 2) {
        std::int32_t x = k == -d || (k != d && v[off + k - 1] < v[off + k + 1]) ? v[off + k + 1] : v[off + k - 1] + 1;
        std::int32_t y = x - k;
        const std::int32_t x0 = x;
        while (x < n && y < m && a_[al + x] == b_[bl + y]) ++x, ++y;
        work += x - x0;
        v[off + k] = x;
        if (x >= n && y >= m) {
          endD = d;
          break;
        }
      }
      if (!spend(work)) return false;
      rounds_.insert(rounds_.end(), v.begin() + (off - d), v.begin() + (off + d + 1));
    }
    if (endD < 0) return false;
    // Back from (n, m): each round's snake gives pairs, last first.
    std::vector<std::pair<std::int32_t, std::int32_t>>& back = cand_;
    back.clear();
    std::int32_t x = n, y = m;
    for (std::int32_t d = endD; d >= 0; --d) {
      const std::int32_t k = x - y;
      std::int32_t startX = 0;
      if (d > 0) {
        const std::int32_t* prev =
            rounds_.data() + static_cast<std::size_t>(d - 1) * (d - 1);  // round d - 1: 2d - 1 entries from -(d - 1)
        auto at = [&](std::int32_t kk) { return prev[kk + d - 1]; };
        const bool down = k == -d || (k != d && at(k - 1) < at(k + 1));
        const std::int32_t pk = down ? k + 1 : k - 1;
        startX = down ? at(pk) : at(pk) + 1;
        for (std::int32_t sx = x; sx > startX; --sx) back.push_back({al + sx - 1, bl + sx - 1 - k});
        x = at(pk);
        y = x - pk;
      } else {
        for (std::int32_t sx = x; sx > 0; --sx) back.push_back({al + sx - 1, bl + sx - 1});
      }
    }
    for (std::size_t p = back.size(); p-- > 0;) emit(back[p].first, back[p].second);
    back.clear();
    return true;
  }

  // Candidates (i, j): the run of k tokens at a[i] occurs once in A's range,
  // once in B's, at b[j]. Returns whether any run of k tokens is common to
  // both sides (unique or not), as far as the hashes tell.
  bool uniqueRuns(std::int32_t al, std::int32_t ah, std::int32_t bl, std::int32_t bh, std::int32_t k) {
    cand_.clear();
    const std::size_t na = static_cast<std::size_t>(ah - al - k + 1), nb = static_cast<std::size_t>(bh - bl - k + 1);
    runHashes(a_, al, k, na, hashA_);
    std::size_t size = 1;
    while (size < na + na / 2) size *= 2;
    grams_.assign(size, Gram{0, NONE, NONE});
    const std::size_t mask = size - 1;
    // The table is far larger than the caches: each slot is fetched a few
    // positions ahead of its use.
    constexpr std::size_t AHEAD = 16;
    std::int64_t onceInA = 0;
    for (std::size_t p = 0; p < na; ++p) {
      if (p + AHEAD < na) __builtin_prefetch(&grams_[hashA_[p + AHEAD] & mask], 1);
      const std::uint32_t h = hashA_[p];
      for (std::size_t s = h & mask;; s = (s + 1) & mask) {
        Gram& g = grams_[s];
        if (g.pa == NONE) {
          g = {h, al + static_cast<std::int32_t>(p), NONE};
          ++onceInA;
          break;
        }
        if (g.h == h) {
          onceInA -= g.pa >= 0;
          g.pa = MANY;
          break;
        }
      }
    }
    // Without a run that occurs once in A there is no candidate; a longer run
    // may still have one, so this k counts as having runs in common.
    if (onceInA == 0) return true;
    runHashes(b_, bl, k, nb, hashB_);
    hits_.clear();
    for (std::size_t p = 0; p < nb; ++p) {
      if (p + AHEAD < nb) __builtin_prefetch(&grams_[hashB_[p + AHEAD] & mask], 1);
      const std::uint32_t h = hashB_[p];
      for (std::size_t s = h & mask;; s = (s + 1) & mask) {
        Gram& g = grams_[s];
        if (g.pa == NONE) break;
        if (g.h == h) {
          if (g.pb == NONE) {
            g.pb = bl + static_cast<std::int32_t>(p);
            hits_.push_back(static_cast<std::uint32_t>(s));
          } else {
            g.pb = MANY;
          }
          break;
        }
      }
    }
    if (hits_.empty()) return false;
    atB_.assign(na, NONE);
    for (std::uint32_t s : hits_)
      if (grams_[s].pa >= 0 && grams_[s].pb >= 0) atB_[static_cast<std::size_t>(grams_[s].pa - al)] = grams_[s].pb;
    // Equal hashes are checked token by token; for a candidate one step down
    // the diagonal from a checked one, only the token that enters the run.
    std::int32_t lastI = -2, lastJ = -2;
    for (std::size_t p = 0; p < na; ++p) {
      const std::int32_t i = al + static_cast<std::int32_t>(p), j = atB_[p];
      if (j < 0) continue;
      const bool same = i == lastI + 1 && j == lastJ + 1
                            ? a_[i + k - 1] == b_[j + k - 1]
                            : std::equal(a_.begin() + i, a_.begin() + i + k, b_.begin() + j);
      if (!same) continue;
      cand_.push_back({i, j});
      lastI = i, lastJ = j;
    }
    return true;
  }

  // out[p]: a 32-bit hash of the run x[lo + p .. lo + p + k), for p < count;
  // a polynomial rolled along the run, then mixed.
  static void runHashes(const std::vector<std::int32_t>& x, std::int32_t lo, std::int32_t k, std::size_t count,
                        std::vector<std::uint32_t>& out) {
    out.resize(count);
    std::uint64_t pk = 1;
    for (std::int32_t t = 1; t < k; ++t) pk *= HASH_BASE;
    std::uint64_t h = 0;
    for (std::int32_t t = 0; t < k; ++t) h = h * HASH_BASE + static_cast<std::uint32_t>(x[lo + t]) + 1;
    for (std::size_t p = 0;; ++p) {
      std::uint64_t z = h;  // the mixing step of MurmurHash3's finaliser
      z = (z ^ (z >> 33)) * 0xff51afd7ed558ccdull;
      z = (z ^ (z >> 33)) * 0xc4ceb9fe1a85ec53ull;
      out[p] = static_cast<std::uint32_t>((z ^ (z >> 33)) >> 32);
      if (p + 1 == count) break;
      const std::size_t i = static_cast<std::size_t>(lo) + p;
      h = (h - (static_cast<std::uint32_t>(x[i]) + 1) * pk) * HASH_BASE + static_cast<std::uint32_t>(x[i + k]) + 1;
    }
  }

  // The longest chain of tokens unique on both sides, in the same order, by
  // the patience method; leaves it in anchors_ in ascending order.
  void findAnchors(std::int32_t al, std::int32_t ah, std::int32_t bl, std::int32_t bh) {
    anchors_.clear();
    for (std::int32_t i = al; i < ah; ++i) ++cntA_[a_[i]];
    for (std::int32_t j = bl; j < bh; ++j) {
      ++cntB_[b_[j]];
      posB_[b_[j]] = j;
    }
    cand_.clear();
    for (std::int32_t i = al; i < ah; ++i) {
      std::int32_t id = a_[i];
      if (cntA_[id] == 1 && cntB_[id] == 1) cand_.push_back({i, posB_[id]});
    }
    for (std::int32_t i = al; i < ah; ++i) cntA_[a_[i]] = 0;
    for (std::int32_t j = bl; j < bh; ++j) cntB_[b_[j]] = 0;
    if (!cand_.empty()) chain();
  }

  // The longest chain of candidates whose B positions increase, by the
  // patience method (ties go to the most recently placed tops); leaves it in
  // anchors_ in ascending order.
  void chain() {
    anchors_.clear();
    tops_.clear();
    pred_.assign(cand_.size(), -1);
    for (std::int32_t k = 0; k < static_cast<std::int32_t>(cand_.size()); ++k) {
      std::int32_t j = cand_[k].second;
      // Leftmost pile whose top has a j not smaller than this candidate's.
      auto it = std::lower_bound(tops_.begin(), tops_.end(), j,
                                 [&](std::int32_t top, std::int32_t v) { return cand_[top].second < v; });
      std::size_t pile = static_cast<std::size_t>(it - tops_.begin());
      pred_[k] = pile > 0 ? tops_[pile - 1] : -1;
      if (it == tops_.end())
        tops_.push_back(k);
      else
        *it = k;
    }
    for (std::int32_t k = tops_.back(); k >= 0; k = pred_[k]) anchors_.push_back(cand_[k]);
    std::reverse(anchors_.begin(), anchors_.end());
  }

  // A cell holds an LCS length of the stretch, at most min(n, m); since
  // min(n, m)^2 <= n * m <= LCS_MAX_CELLS, that stays far below 65,536.
  static_assert(LCS_MAX_CELLS < 65536ull * 65536ull, "an LCS length must fit a 16-bit cell");
  void lcs(std::int32_t al, std::int32_t ah, std::int32_t bl, std::int32_t bh) {
    const std::size_t n = static_cast<std::size_t>(ah - al), m = static_cast<std::size_t>(bh - bl);
    const std::size_t w = m + 1;
    table_.assign((n + 1) * w, 0);
    auto L = [&](std::size_t i, std::size_t j) -> std::uint16_t& { return table_[i * w + j]; };
    for (std::size_t i = n; i-- > 0;)
      for (std::size_t j = m; j-- > 0;)
        L(i, j) = a_[al + i] == b_[bl + j] ? static_cast<std::uint16_t>(L(i + 1, j + 1) + 1)
                                           : std::max(L(i + 1, j), L(i, j + 1));
    std::size_t i = 0, j = 0;
    while (i < n && j < m) {
      if (a_[al + i] == b_[bl + j]) {
        emit(static_cast<std::int32_t>(al + i), static_cast<std::int32_t>(bl + j));
        ++i, ++j;
      } else if (L(i + 1, j) >= L(i, j + 1)) {
        ++i;
      } else {
        ++j;
      }
    }
  }

  const std::vector<std::int32_t>& a_;
  const std::vector<std::int32_t>& b_;
  CompareStats* stats_;
  Matches out_;
  std::vector<Task> work_;
  std::vector<std::int32_t> cntA_, cntB_, posB_;
  std::vector<std::pair<std::int32_t, std::int32_t>> cand_, anchors_, best_;
  std::vector<std::int32_t> tops_, pred_;
  std::vector<std::uint16_t> table_;
  std::int64_t budget_;  // steps of work left for stretches over the cap
  std::vector<Gram> grams_;
  std::vector<std::uint32_t> hashA_, hashB_, hits_;
  std::vector<std::int32_t> atB_;
  std::vector<std::int32_t> frontier_, rounds_;
};

}  // namespace

std::int64_t pastCapBudget(std::size_t tokens) {
  return PAST_CAP_STEPS_PER_TOKEN * static_cast<std::int64_t>(tokens) + PAST_CAP_MIN_STEPS;
}

Matches matchWithStats(const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b, CompareStats* stats) {
  return Matcher(a, b, stats).run();
}

Matches matchTokens(const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b) {
  return matchWithStats(a, b, nullptr);
}

}  // namespace engine
