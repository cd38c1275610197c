#include <gtest/gtest.h>

#include <pthread.h>

#include <numeric>
#include <random>

#include "engine/engine.h"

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
