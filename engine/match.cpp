// Matching two id sequences.
//
// The idea is patience diff: tokens that occur exactly once on both sides of a
// stretch are reliable anchors; the longest chain of them in the same order
// splits the stretch into gaps, which are matched the same way in turn. Common
// heads and tails are peeled off first, and a stretch with no anchor at all
// falls back to an exact LCS table, capped so that two unrelated stretches
// cannot cost quadratic memory.
//
// The recursion of the method is run from an explicit work list, so gaps that
// nest as deep as the documents make them cannot overflow the stack. Tasks are
// pushed in reverse so that pairs come out in exactly the order the recursive
// form appends them: ascending on both sides.
#include <algorithm>
#include <cassert>

#include "engine/engine.h"
#include "engine/match_internal.h"

namespace engine {

namespace {

struct Task {
  enum Kind { REC, PAIR, TAIL } kind;
  std::int32_t al, ah, bl, bh;  // REC: the ranges; PAIR: (al, bl); TAIL: start (al, bl) and count ah
};

class Matcher {
 public:
  Matcher(const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b, CompareStats* stats)
      : a_(a), b_(b), stats_(stats) {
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
    work_.push_back({Task::REC, 0, static_cast<std::int32_t>(a_.size()), 0, static_cast<std::int32_t>(b_.size())});
    while (!work_.empty()) {
      Task t = work_.back();
      work_.pop_back();
      switch (t.kind) {
        case Task::REC:
          rec(t.al, t.ah, t.bl, t.bh);
          break;
        case Task::PAIR:
          emit(t.al, t.bl);
          break;
        case Task::TAIL:
          for (std::int32_t k = 0; k < t.ah; ++k) emit(t.al + k, t.bl + k);
          break;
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

  void rec(std::int32_t al, std::int32_t ah, std::int32_t bl, std::int32_t bh) {
    while (al < ah && bl < bh && a_[al] == b_[bl]) emit(al++, bl++);
    std::int32_t tail = 0;
    while (al < ah && bl < bh && a_[ah - 1] == b_[bh - 1]) --ah, --bh, ++tail;
    if (al < ah && bl < bh) {
      findAnchors(al, ah, bl, bh);
      if (!anchors_.empty()) {
        // Reverse order on the stack: gap, anchor, gap, anchor, ..., last gap, tail.
        if (tail) work_.push_back({Task::TAIL, ah, tail, bh, 0});
        std::int32_t na = ah, nb = bh;
        for (std::size_t k = anchors_.size(); k-- > 0;) {
          auto [i, j] = anchors_[k];
          work_.push_back({Task::REC, i + 1, na, j + 1, nb});
          work_.push_back({Task::PAIR, i, 0, j, 0});
          na = i;
          nb = j;
        }
        work_.push_back({Task::REC, al, na, bl, nb});
        return;
      }
      lcs(al, ah, bl, bh);
    }
    for (std::int32_t k = 0; k < tail; ++k) emit(ah + k, bh + k);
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
    if (cand_.empty()) return;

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

  void lcs(std::int32_t al, std::int32_t ah, std::int32_t bl, std::int32_t bh) {
    const std::uint64_t n = static_cast<std::uint64_t>(ah - al), m = static_cast<std::uint64_t>(bh - bl);
    if (n * m > LCS_MAX_CELLS) {
      if (stats_) {
        ++stats_->cappedGaps;
        stats_->cappedTokens += static_cast<std::int64_t>(n + m);
      }
      return;
    }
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
  std::vector<std::pair<std::int32_t, std::int32_t>> cand_, anchors_;
  std::vector<std::int32_t> tops_, pred_;
  std::vector<std::uint16_t> table_;
};

}  // namespace

Matches matchWithStats(const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b, CompareStats* stats) {
  return Matcher(a, b, stats).run();
}

Matches matchTokens(const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b) {
  return matchWithStats(a, b, nullptr);
}

}  // namespace engine
