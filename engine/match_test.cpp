#include <gtest/gtest.h>

#include <pthread.h>

#include <numeric>
#include <random>

#include "engine/engine.h"
#include "engine/exact_lcs.h"
#include "engine/match_internal.h"

using engine::matchTokens;
using Ids = std::vector<std::int32_t>;

struct MatchCase {
  const char* name;
  Ids a, b, ma, mb;
};

TEST(MatchTokens, Table) {
  const MatchCase cases[] = {
      {"identical", {1, 2, 3, 2}, {1, 2, 3, 2}, {0, 1, 2, 3}, {0, 1, 2, 3}},
      {"one side empty", {1, 2}, {}, {}, {}},
      {"reversed unique", {1, 2, 3}, {3, 2, 1}, {2}, {0}},
      {"swapped blocks: the later block in A stays", {1, 2, 3, 4}, {3, 4, 1, 2}, {2, 3}, {0, 1}},
      {"head and tail", {9, 1, 2, 9}, {9, 5, 9}, {0, 3}, {0, 2}},
      // No unique tokens: the table finds x x; on a tie the A token is given up first.
      {"table fallback", {7, 7, 8, 8}, {8, 8, 7, 7}, {2, 3}, {0, 1}},
      {"anchor splits gaps", {5, 1, 6, 1, 7}, {6, 1, 1, 5, 7}, {2, 3, 4}, {0, 1, 4}},
  };
  for (const auto& c : cases) {
    auto m = matchTokens(c.a, c.b);
    EXPECT_EQ(m.MA, c.ma) << c.name;
    EXPECT_EQ(m.MB, c.mb) << c.name;
  }
}

// An anchor-free stretch: every token occurs twice on each side, so nothing is
// unique, and the two sides share only the interleaved ones.
static void anchorFree(std::int32_t n, std::int32_t m, Ids& a, Ids& b) {
  a.clear();
  b.clear();
  for (std::int32_t i = 0; i < n; ++i) a.push_back(i % 2 ? 1 : 2);
  for (std::int32_t j = 0; j < m; ++j) b.push_back(j % 2 ? 2 : 3);
  a.front() = 4, a.back() = 4;  // 4 only in A, twice; no common head or tail
  b.front() = 5, b.back() = 5;
}

TEST(MatchTokens, TableCapIsInclusive) {
  Ids a, b;
  anchorFree(2000, 3000, a, b);
  engine::Matches under = matchTokens(a, b);
  EXPECT_GT(under.MA.size(), 0u);
  anchorFree(2500, 2500, a, b);
  engine::Matches over = matchTokens(a, b);
  EXPECT_EQ(over.MA.size(), 0u);
}

// Gaps nested DEPTH deep: at each level one token is unique on both sides and
// the next level's anchor is repeated in B just outside its own gap, so each
// gap holds exactly one more level. Run on a small stack: a recursive matcher
// needs a frame per level, the work list needs none.
TEST(MatchTokens, DeeplyNestedGapsOnASmallStack) {
  const std::int32_t DEPTH = 8000;
  Ids a{100000}, b{100001};  // distinct fillers: no common head
  a.push_back(DEPTH);
  b.push_back(DEPTH);
  for (std::int32_t k = DEPTH - 1; k >= 1; --k) {
    a.push_back(k);
    b.push_back(k);
    b.push_back(k + 1);
  }
  engine::Matches m;
  auto body = [&] { m = matchTokens(a, b); };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t th;
  auto trampoline = [](void* f) -> void* {
    (*static_cast<decltype(body)*>(f))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&th, &attr, trampoline, &body), 0);
  pthread_join(th, nullptr);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(m.MA.size(), static_cast<std::size_t>(DEPTH));
  for (std::int32_t p = 0; p < DEPTH; ++p) EXPECT_EQ(a[m.MA[p]], b[m.MB[p]]);
}

TEST(MatchTokens, PairsFormACommonSubsequence) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::uniform_int_distribution<int> len(0, 60), sym(0, 1 + round % 12);
    Ids a(len(rng)), b(len(rng));
    for (auto& x : a) x = sym(rng);
    for (auto& x : b) x = sym(rng);
    auto m = matchTokens(a, b);
    ASSERT_EQ(m.MA.size(), m.MB.size());
    for (std::size_t p = 0; p < m.MA.size(); ++p) {
      ASSERT_EQ(a[m.MA[p]], b[m.MB[p]]);
      if (p) {
        ASSERT_LT(m.MA[p - 1], m.MA[p]);
        ASSERT_LT(m.MB[p - 1], m.MB[p]);
      }
    }
  }
}

namespace {

using engine::exactLcs;

void expectCommonSubsequence(const Ids& a, const Ids& b, const engine::Matches& m) {
  ASSERT_EQ(m.MA.size(), m.MB.size());
  for (std::size_t p = 0; p < m.MA.size(); ++p) {
    ASSERT_EQ(a[m.MA[p]], b[m.MB[p]]) << "pair " << p;
    if (p) {
      ASSERT_LT(m.MA[p - 1], m.MA[p]);
      ASSERT_LT(m.MB[p - 1], m.MB[p]);
    }
  }
}

// Boilerplate: `count` clauses drawn at random from `kinds` fixed clauses of
// `len` ids each (ids from `first` on), so that no id is unique anywhere.
struct Boilerplate {
  std::vector<Ids> clauses;
  Boilerplate(std::mt19937& rng, int kinds, int len, std::int32_t first, std::int32_t vocab) {
    for (int c = 0; c < kinds; ++c) {
      Ids cl;
      for (int t = 0; t < len; ++t) cl.push_back(first + static_cast<std::int32_t>(rng() % vocab));
      clauses.push_back(cl);
    }
  }
  // A text of `count` clauses, and its new version with one clause in
  // `every` replaced by another and one in `every` dropped.
  std::pair<Ids, Ids> pair(std::mt19937& rng, int count, int every) const {
    Ids a, b;
    for (int c = 0; c < count; ++c) {
      const Ids& cl = clauses[rng() % clauses.size()];
      a.insert(a.end(), cl.begin(), cl.end());
      const unsigned r = rng() % every;
      if (r == 0) {
        const Ids& other = clauses[rng() % clauses.size()];
        b.insert(b.end(), other.begin(), other.end());
      } else if (r != 1) {
        b.insert(b.end(), cl.begin(), cl.end());
      }
    }
    return {a, b};
  }
};

engine::Matches matchCounting(const Ids& a, const Ids& b, engine::CompareStats& st) {
  return engine::matchWithStats(a, b, &st);
}

}  // namespace

// Long anchor-free stretches of repeated clauses, far over the table cap:
// they are matched, and the tokens left out stay within 1.5 times what an
// exact LCS leaves out.
TEST(MatchTokens, RepeatedClausesPastTheCapReadAsTheirEdits) {
  struct Case {
    int kinds, len, vocab, count, every;
  } cases[] = {
      {6, 18, 40, 1500, 20},  // like contract clauses
      {3, 12, 20, 2000, 30},  // few kinds, short
      {12, 25, 60, 900, 10},  // many edits
      {2, 6, 4, 4000, 40},    // a list of nearly identical items
  };
  std::mt19937 rng(5);
  for (const auto& c : cases) {
    Boilerplate bp(rng, c.kinds, c.len, 0, c.vocab);
    auto [a, b] = bp.pair(rng, c.count, c.every);
    ASSERT_GT(static_cast<std::uint64_t>(a.size()) * b.size(), engine::LCS_MAX_CELLS);
    engine::CompareStats st;
    const engine::Matches m = matchCounting(a, b, st);
    expectCommonSubsequence(a, b, m);
    const std::size_t lcs = exactLcs(a, b);
    const std::size_t trueLeft = a.size() + b.size() - 2 * lcs, left = a.size() + b.size() - 2 * m.MA.size();
    EXPECT_GE(st.runStretches, 1) << c.kinds << "x" << c.len;
    EXPECT_EQ(st.cappedGaps, 0) << c.kinds << "x" << c.len;
    EXPECT_LE(left, trueLeft * 3 / 2) << c.kinds << "x" << c.len << ": " << left << " tokens left, exact " << trueLeft;
  }
}

// Edits at the very start and the very end of a long repeated stretch: no
// common head or tail to peel, and the anchors nearest the ends must not
// swallow them.
TEST(MatchTokens, EditsAtBothEndsOfARepeatedStretch) {
  std::mt19937 rng(9);
  Boilerplate bp(rng, 5, 16, 0, 30);
  const Ids base = bp.pair(rng, 1200, 1000000).first;
  const Ids x{900, 901, 902};  // new words in B only: not unique on both sides, no anchor
  struct Case {
    const char* name;
    Ids a, b;
  };
  Ids cutFront(base.begin() + 2, base.end()), cutBack(base.begin(), base.end() - 2);
  Ids newFront = x, newBack = base;
  newFront.insert(newFront.end(), base.begin() + 1, base.end());
  newBack.back() = 903;
  newBack.insert(newBack.end(), x.begin(), x.end());
  Ids both = x;
  both.insert(both.end(), base.begin() + 1, base.end() - 1);
  both.insert(both.end(), x.begin(), x.end());
  const Case cases[] = {
      {"first tokens removed", base, cutFront}, {"last tokens removed", base, cutBack},
      {"first token replaced", base, newFront}, {"last token replaced, more added", base, newBack},
      {"both ends replaced", base, both},
  };
  for (const auto& c : cases) {
    engine::CompareStats st;
    const engine::Matches m = matchCounting(c.a, c.b, st);
    expectCommonSubsequence(c.a, c.b, m);
    EXPECT_EQ(m.MA.size(), exactLcs(c.a, c.b)) << c.name;
    EXPECT_EQ(st.cappedGaps, 0) << c.name;
  }
}

// Two long stretches with nothing in common but a repeated separator: no run
// of two tokens is shared, so nothing is matched and the search stops at once.
// With a shared vocabulary and different clauses, what is matched is still a
// common subsequence, within the budget of work.
TEST(MatchTokens, UnrelatedStretchesPastTheCap) {
  std::mt19937 rng(3);
  Boilerplate left(rng, 6, 15, 0, 40), right(rng, 6, 15, 100, 40);
  Ids a = left.pair(rng, 1500, 20).first, b = right.pair(rng, 1500, 20).first;
  for (std::size_t i = 15; i < a.size(); i += 16) a.insert(a.begin() + static_cast<std::ptrdiff_t>(i), 999);
  for (std::size_t i = 15; i < b.size(); i += 16) b.insert(b.begin() + static_cast<std::ptrdiff_t>(i), 999);
  engine::CompareStats st;
  engine::Matches m = matchCounting(a, b, st);
  EXPECT_EQ(m.MA.size(), 0u);
  EXPECT_EQ(st.cappedGaps, 1);
  EXPECT_EQ(st.cappedTokens, static_cast<std::int64_t>(a.size() + b.size()));

  Boilerplate other(rng, 6, 15, 0, 40);
  b = other.pair(rng, 1500, 20).first;
  st = {};
  m = matchCounting(a, b, st);
  expectCommonSubsequence(a, b, m);
  EXPECT_GT(st.pastCapSteps, 0);
  EXPECT_LE(st.pastCapSteps, engine::pastCapBudget(a.size() + b.size()));
}

// At the cap the table still decides (exactly, with its tie-breaks); one cell
// over it, the stretch is matched on runs.
TEST(MatchTokens, AtTheCapTheTableOverItTheRuns) {
  std::mt19937 rng(4);
  Boilerplate bp(rng, 4, 10, 0, 12);
  auto [a, b] = bp.pair(rng, 400, 10);
  a.resize(2000);
  b.resize(3000, 0);
  a.front() = 50, b.front() = 51;  // no common head
  a.back() = 52, b.back() = 53;    // no common tail
  // Every id repeats: no anchor, one table of exactly LCS_MAX_CELLS cells.
  engine::CompareStats st;
  engine::Matches m = matchCounting(a, b, st);
  EXPECT_EQ(st.runStretches, 0);
  EXPECT_EQ(m.MA.size(), exactLcs(a, b));
  b.push_back(53);
  b[b.size() - 2] = 0;
  st = {};
  m = matchCounting(a, b, st);
  expectCommonSubsequence(a, b, m);
  EXPECT_EQ(st.runStretches, 1);
  EXPECT_EQ(st.cappedGaps, 0);
}

// One passage repeated over and over has no unique run of any length; with a
// few edits inside, it is still matched exactly, wherever the edits are.
TEST(MatchTokens, OnePassageRepeatedWithAFewEdits) {
  const Ids item{1, 2, 3, 4, 5, 6};
  Ids base;
  for (int r = 0; r < 3000; ++r) base.insert(base.end(), item.begin(), item.end());
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, Ids>> edits;  // position in A, what B has there instead of one token
  } cases[] = {
      {"two replaced tokens far apart", {{3000, {9}}, {15000, {8}}}},
      {"a removed token and an inserted run", {{6001, {}}, {12000, {7, 7, 7}}}},
      {"edits at both ends and in the middle", {{0, {9}}, {9000, {}}, {17999, {8, 8}}}},
  };
  for (const auto& c : cases) {
    Ids b;
    std::size_t from = 0;
    for (const auto& [at, with] : c.edits) {
      b.insert(b.end(), base.begin() + static_cast<std::ptrdiff_t>(from),
               base.begin() + static_cast<std::ptrdiff_t>(at));
      b.insert(b.end(), with.begin(), with.end());
      from = at + 1;
    }
    b.insert(b.end(), base.begin() + static_cast<std::ptrdiff_t>(from), base.end());
    engine::CompareStats st;
    const engine::Matches m = matchCounting(base, b, st);
    expectCommonSubsequence(base, b, m);
    EXPECT_EQ(m.MA.size(), exactLcs(base, b)) << c.name;
    EXPECT_EQ(st.cappedGaps, 0) << c.name;
  }
}
