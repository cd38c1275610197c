// Engine benchmarks: tokenize and compare on generated prose pairs of 10 k,
// 100 k and 1 M words, and on a repetitive pair with very few unique words.
//
//   engine_bench                         run the benchmarks
//   engine_bench --write-pair DIR WORDS [prose|repetitive|unrelated]
//                                        write DIR/a.txt and DIR/b.txt for bench/compare_tools.sh
//   engine_bench --process-split A B     the steps of `bivera compare --json A B`, timed once
//   engine_bench --true-difference       the exact LCS difference of the repetitive pairs (slow, offline)
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unicode/ubrk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <unordered_map>

#include "bench/prose.h"
#include "engine/engine.h"
#include "engine/exact_lcs.h"
#include "texts/utf8.h"

namespace {

const bench::Pair& prosePair(std::int64_t words) {
  static std::map<std::int64_t, bench::Pair> cache;
  auto it = cache.find(words);
  if (it == cache.end()) it = cache.emplace(words, bench::Prose(42).pair(words)).first;
  return it->second;
}

// 0: six clauses repeated with no word of their own; 1: the same, numbered;
// 2: the first kind, a million words.
const bench::Pair& repetitivePair(std::int64_t kind) {
  static std::map<std::int64_t, bench::Pair> cache;
  auto it = cache.find(kind);
  if (it == cache.end())
    it = cache.emplace(kind, bench::Prose(7).repetitive(kind == 2 ? 1000000 : 200000, kind == 1)).first;
  return it->second;
}

// Two texts of `words` words each with no passage in common. Prose: the same
// vocabulary, so many shared words and a few shared unique ones. Boilerplate:
// each side its own few clauses repeated, so not one unique token anywhere.
bench::Pair unrelatedPair(std::int64_t words, bool boilerplate) {
  if (boilerplate) return {bench::Prose(7).repetitive(words).a, bench::Prose(8).repetitive(words).a};
  bench::Prose p(42);
  auto a = bench::Prose::join(p.document(words));
  return {a, bench::Prose::join(p.document(words))};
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

// About `units` UTF-16 units of prose: the Latin pair's first side, or
// Japanese sentences drawn from a vocabulary of real words (kanji compounds,
// katakana loans, verbs with their endings, particles) with ideographic
// punctuation and no spaces, as a specification is written.
std::u16string proseOfUnits(std::int64_t units, bool japanese) {
  std::u16string out;
  if (!japanese) {
    bench::Prose p(42);
    while (static_cast<std::int64_t>(out.size()) < units)
      out += texts::fromUtf8(bench::Prose::join(p.document(200000)));
  } else {
    const char16_t* nouns[] = {u"仕様",   u"本書",   u"システム", u"利用者", u"契約", u"期間",     u"管理",
                               u"情報",   u"データ", u"要件",     u"設計",   u"試験", u"文書",     u"機能",
                               u"性能",   u"範囲",   u"担当者",   u"会社",   u"価格", u"サーバー", u"ネットワーク",
                               u"第三者", u"安全性", u"手順",     u"品質",   u"変更", u"報告",     u"評価",
                               u"運用",   u"保守",   u"障害",     u"対応",   u"記録", u"承認",     u"画面"};
    const char16_t* particles[] = {u"は", u"が", u"を", u"に", u"の", u"で", u"と", u"から", u"まで", u"について"};
    const char16_t* verbs[] = {u"定める",   u"定めている", u"行う",     u"行った",   u"示す",   u"確認する",
                               u"提出する", u"含まれる",   u"管理する", u"実施した", u"求める", u"記載されている"};
    std::mt19937 rng(42);
    while (static_cast<std::int64_t>(out.size()) < units) {
      const int clauses = 1 + static_cast<int>(rng() % 3);
      for (int c = 0; c < clauses; ++c) {
        const int n = 1 + static_cast<int>(rng() % 3);
        for (int k = 0; k < n; ++k) {
          out += nouns[rng() % (sizeof nouns / sizeof *nouns)];
          out += particles[rng() % (sizeof particles / sizeof *particles)];
        }
        if (rng() % 9 == 0) out += u"第" + texts::fromUtf8(std::to_string(1 + rng() % 20)) + u"条の";
        out += verbs[rng() % (sizeof verbs / sizeof *verbs)];
        out += c + 1 < clauses ? u"、" : u"。";
      }
      if (rng() % 6 == 0) out += u"\n";
    }
  }
  out.resize(static_cast<std::size_t>(units));
  return out;
}

// A million UTF-16 units of Latin prose (0) or of Japanese prose (1), which
// goes through the dictionary-based word breaks; on as many threads as the
// machine allows (second argument 0) or on one (1).
void BM_TokenizeScript(benchmark::State& st) {
  static std::map<std::int64_t, std::u16string> cache;
  auto it = cache.find(st.range(0));
  if (it == cache.end()) it = cache.emplace(st.range(0), proseOfUnits(1000000, st.range(0) == 1)).first;
  const std::u16string& text = it->second;
  std::int64_t tokens = 0;
  for (auto _ : st) {
    auto tk = engine::tokenize(text, {}, {}, static_cast<unsigned>(st.range(1)));
    tokens = tk.n;
    benchmark::DoNotOptimize(tk.kpool.data());
  }
  st.counters["tokens"] = static_cast<double>(tokens);
}

// The floor of the Japanese side: ICU's word breaks alone over the same text,
// one iterator stepped through every boundary.
void BM_WordBreaksAlone(benchmark::State& st) {
  const std::u16string text = proseOfUnits(1000000, true);
  UErrorCode err = U_ZERO_ERROR;
  UBreakIterator* bi =
      ubrk_open(UBRK_WORD, "", reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), &err);
  if (U_FAILURE(err)) {
    st.SkipWithError("no word breaks in this ICU");
    return;
  }
  std::int64_t n = 0;
  for (auto _ : st) {
    n = 0;
    ubrk_first(bi);
    while (ubrk_next(bi) != UBRK_DONE) ++n;
    benchmark::DoNotOptimize(n);
  }
  ubrk_close(bi);
  st.counters["boundaries"] = static_cast<double>(n);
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
  const auto& p = repetitivePair(st.range(0));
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
  st.counters["runStretches"] = static_cast<double>(stats.runStretches);
  st.counters["cappedGaps"] = static_cast<double>(stats.cappedGaps);
  st.counters["cappedTokens"] = static_cast<double>(stats.cappedTokens);
  st.counters["changedTokens"] = static_cast<double>(changed);
  st.counters["steps"] = static_cast<double>(stats.pastCapSteps);
}

void BM_CompareUnrelated(benchmark::State& st) {
  static std::map<std::int64_t, bench::Pair> cache;
  auto it = cache.find(st.range(0));
  if (it == cache.end()) it = cache.emplace(st.range(0), unrelatedPair(1000000, st.range(0) != 0)).first;
  const bench::Pair& p = it->second;
  auto ta = engine::tokenize(texts::fromUtf8(p.a)), tb = engine::tokenize(texts::fromUtf8(p.b));
  engine::CompareStats stats;
  double sim = 0;
  for (auto _ : st) {
    stats = {};
    auto r = engine::compare(ta, tb, &stats);
    sim = r.sim;
  }
  st.counters["tokens"] = static_cast<double>(ta.n + tb.n);
  st.counters["runStretches"] = static_cast<double>(stats.runStretches);
  st.counters["cappedGaps"] = static_cast<double>(stats.cappedGaps);
  st.counters["cappedTokens"] = static_cast<double>(stats.cappedTokens);
  st.counters["steps"] = static_cast<double>(stats.pastCapSteps);
  st.counters["sim"] = sim;
}

// Ids as compare assigns them.
void ids(const engine::Tk& A, const engine::Tk& B, std::vector<std::int32_t>& a, std::vector<std::int32_t>& b) {
  std::unordered_map<std::u16string_view, std::int32_t> dict;
  for (auto [tk, out] : {std::pair{&A, &a}, std::pair{&B, &b}}) {
    out->clear();
    for (std::int32_t t = 0; t < tk->n; ++t) out->push_back(dict.emplace(tk->k(t), dict.size()).first->second);
  }
}

// The steps of `bivera compare --json A B` on text files, each timed once in
// a fresh process, with the page faults they take. Here they run one after
// the other; the command reads, decodes and tokenizes the two sides at once.
// The matcher is timed again on its own (on ids made outside the clock) to
// split compare into the dictionary and the matching.
void processSplit(const char* pathA, const char* pathB) {
  using Clock = std::chrono::steady_clock;
  auto faults = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
  };
  struct Step {
    const char* name;
    double ms = 0;
    long faults = 0;
  };
  std::vector<Step> steps;
  auto timed = [&](const char* name, auto&& f) {
    const long f0 = faults();
    const auto t0 = Clock::now();
    f();
    steps.push_back({name, std::chrono::duration<double, std::milli>(Clock::now() - t0).count(), faults() - f0});
  };
  const auto start = Clock::now();
  std::string bytesA, bytesB;
  std::u16string textA, textB;
  engine::Tk ta, tb;
  engine::Result r;
  bool ok = true;
  timed("read the files", [&] {
    for (auto [path, out] : {std::pair{pathA, &bytesA}, std::pair{pathB, &bytesB}}) {
      std::ifstream in(path, std::ios::binary | std::ios::ate);
      out->resize(static_cast<std::size_t>(in.tellg()));
      in.seekg(0);
      in.read(out->data(), static_cast<std::streamsize>(out->size()));
    }
  });
  timed("check UTF-8 and decode to UTF-16", [&] {
    auto a = texts::fromValidUtf8(bytesA), b = texts::fromValidUtf8(bytesB);
    ok = a && b;
    if (ok) textA = std::move(*a), textB = std::move(*b);
  });
  timed("tokenize (NFKC, keys, hashes)", [&] {
    ta = engine::tokenize(textA);
    tb = engine::tokenize(textB);
  });
  timed("compare (dictionary, matching, change list)", [&] { r = engine::compare(ta, tb); });
  std::string json;
  timed("JSON out", [&] {
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    engine::writeResultJson(w, r);
    json.assign(buf.GetString(), buf.GetSize());
  });
  const double total = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::vector<std::int32_t> a, b;
  ids(ta, tb, a, b);
  const auto t0 = Clock::now();
  auto m = engine::matchTokens(a, b);
  const double match = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  for (const auto& s : steps) std::printf("%-46s %8.1f ms %8ld faults\n", s.name, s.ms, s.faults);
  std::printf("%-46s %8.1f ms\n", "  of compare, the matcher (timed again)", match);
  std::printf("%-46s %8.1f ms (%zu bytes of JSON, %zu pairs, %s)\n", "total", total, json.size(), m.MA.size(),
              ok ? "valid" : "invalid UTF-8");
}

void trueDifference() {
  struct Named {
    const char* name;
    bench::Pair p;
  };
  const Named pairs[] = {{"repetitive 200k words", bench::Prose(7).repetitive(200000)},
                         {"repetitive 1M words", bench::Prose(7).repetitive(1000000)}};
  for (const auto& [name, p] : pairs) {
    auto ta = engine::tokenize(texts::fromUtf8(p.a)), tb = engine::tokenize(texts::fromUtf8(p.b));
    std::vector<std::int32_t> a, b;
    ids(ta, tb, a, b);
    const std::int64_t lcs = std::int64_t(engine::exactLcs(a, b)), total = ta.n + tb.n;
    std::printf("%s: %d + %d tokens, LCS %lld, difference %lld tokens (%.3f %%)\n", name, ta.n, tb.n,
                static_cast<long long>(lcs), static_cast<long long>(total - 2 * lcs),
                100.0 * static_cast<double>(total - 2 * lcs) / static_cast<double>(total));
  }
}

BENCHMARK(BM_Tokenize)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TokenizeScript)->Args({0, 0})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WordBreaksAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoundariesAndHash)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compare)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompareRepetitive)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
// 0: prose in one vocabulary; 1: boilerplate; a million words each.
BENCHMARK(BM_CompareUnrelated)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "--write-pair") == 0) {
    const std::string kind = argc == 5 ? argv[4] : "prose";
    const std::int64_t words = std::atoll(argv[3]);
    auto p = kind == "repetitive"  ? bench::Prose(7).repetitive(words)
             : kind == "unrelated" ? unrelatedPair(words, true)
                                   : bench::Prose(42).pair(words);
    std::ofstream(std::string(argv[2]) + "/a.txt", std::ios::binary) << p.a;
    std::ofstream(std::string(argv[2]) + "/b.txt", std::ios::binary) << p.b;
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "--process-split") == 0) {
    processSplit(argv[2], argv[3]);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--true-difference") == 0) {
    trueDifference();
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
