// Engine benchmarks: tokenize and compare on generated prose pairs of 10 k,
// 100 k and 1 M words, and on a repetitive pair with very few unique words.
//
//   engine_bench                         run the benchmarks
//   engine_bench --write-pair DIR WORDS  write DIR/a.txt and DIR/b.txt for bench/compare_tools.sh
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>

#include "bench/prose.h"
#include "engine/engine.h"
#include "texts/utf8.h"

namespace {

const bench::Pair& prosePair(std::int64_t words) {
  static std::map<std::int64_t, bench::Pair> cache;
  auto it = cache.find(words);
  if (it == cache.end()) it = cache.emplace(words, bench::Prose(42).pair(words)).first;
  return it->second;
}

const bench::Pair& repetitivePair(bool numbered) {
  static bench::Pair plain = bench::Prose(7).repetitive(200000);
  static bench::Pair withNumbers = bench::Prose(7).repetitive(200000, true);
  return numbered ? withNumbers : plain;
}

void BM_Tokenize(benchmark::State& st) {
  const auto& p = prosePair(st.range(0));
  std::u16string a = texts::fromUtf8(p.a), b = texts::fromUtf8(p.b);
  std::int64_t tokens = 0;
  for (auto _ : st) {
    auto ta = engine::tokenize(a);
    auto tb = engine::tokenize(b);
    tokens = ta.n + tb.n;
    benchmark::DoNotOptimize(ta.kpool.data());
    benchmark::DoNotOptimize(tb.kpool.data());
  }
  st.counters["tokens"] = static_cast<double>(tokens);
  st.counters["MB"] = static_cast<double>(p.a.size() + p.b.size()) / 1e6;
}

// The floor tokenize is held against: finding the token boundaries and
// hashing each token's units, without keys or ICU.
void BM_BoundariesAndHash(benchmark::State& st) {
  const auto& p = prosePair(st.range(0));
  std::u16string a = texts::fromUtf8(p.a), b = texts::fromUtf8(p.b);
  for (auto _ : st) {
    std::uint64_t h = 0, n = 0;
    for (const std::u16string* t : {&a, &b}) {
      bool in = false;
      std::uint64_t cur = 1469598103934665603ull;
      for (char16_t c : *t) {
        bool space = c == u' ' || c == u'\n';
        if (!space) {
          cur = (cur ^ c) * 1099511628211ull;
          in = true;
        } else if (in) {
          h ^= cur;
          ++n;
          cur = 1469598103934665603ull;
          in = false;
        }
      }
    }
    benchmark::DoNotOptimize(h);
    benchmark::DoNotOptimize(n);
  }
}

void BM_Compare(benchmark::State& st) {
  const auto& p = prosePair(st.range(0));
  auto ta = engine::tokenize(texts::fromUtf8(p.a)), tb = engine::tokenize(texts::fromUtf8(p.b));
  std::size_t hunks = 0;
  for (auto _ : st) {
    auto r = engine::compare(ta, tb);
    hunks = r.hunks.size();
    benchmark::DoNotOptimize(r.sim);
  }
  st.counters["tokens"] = static_cast<double>(ta.n + tb.n);
  st.counters["hunks"] = static_cast<double>(hunks);
}

void BM_CompareRepetitive(benchmark::State& st) {
  const auto& p = repetitivePair(st.range(0) != 0);
  auto ta = engine::tokenize(texts::fromUtf8(p.a)), tb = engine::tokenize(texts::fromUtf8(p.b));
  engine::CompareStats stats;
  std::size_t changed = 0;
  for (auto _ : st) {
    stats = {};
    auto r = engine::compare(ta, tb, &stats);
    changed = 0;
    for (const auto& h : r.hunks) changed += static_cast<std::size_t>((h.a1 - h.a0) + (h.b1 - h.b0));
    benchmark::DoNotOptimize(r.sim);
  }
  st.counters["tokens"] = static_cast<double>(ta.n + tb.n);
  st.counters["cappedGaps"] = static_cast<double>(stats.cappedGaps);
  st.counters["cappedTokens"] = static_cast<double>(stats.cappedTokens);
  st.counters["changedTokens"] = static_cast<double>(changed);
}

BENCHMARK(BM_Tokenize)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoundariesAndHash)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compare)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
// 0: six clauses repeated with no word of their own; 1: the same, numbered.
BENCHMARK(BM_CompareRepetitive)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--write-pair") == 0) {
    auto p = bench::Prose(42).pair(std::atoll(argv[3]));
    std::ofstream(std::string(argv[2]) + "/a.txt", std::ios::binary) << p.a;
    std::ofstream(std::string(argv[2]) + "/b.txt", std::ios::binary) << p.b;
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
