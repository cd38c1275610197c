// Text recognition of A4 pages at 300 dpi: the first page of a real pdfLaTeX document (a
// full page of prose) drawn by pdftoppm in gray, read by the workers as the page sends
// them. One page on one worker gives the seconds a page costs; twenty pages sent at once
// to the machine's workers give what a document costs, per page, in wall time.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ocr/ocr.h"

namespace {

struct Gray {
  int w = 0, h = 0;
  std::string bytes;
};

// pdftoppm writes a binary PGM ("P5 w h 255" and one whitespace, then the rows).
Gray a4Page() {
  char dir[] = "/tmp/bivera-ocr-bench-XXXXXX";
  Gray g;
  if (!mkdtemp(dir)) return g;
  const std::string out = std::string(dir) + "/page";
  const std::string cmd = "pdftoppm -r 300 -gray -singlefile -f 1 -l 1 '" + std::string(BIVERA_SOURCE_DIR) +
                          "/testdata/corpus/sf-pdflatex-4-pages.pdf' '" + out + "'";
  if (std::system(cmd.c_str()) == 0) {
    if (FILE* f = std::fopen((out + ".pgm").c_str(), "rb")) {
      int maxv = 0;
      if (std::fscanf(f, "P5 %d %d %d", &g.w, &g.h, &maxv) == 3 && std::fgetc(f) != EOF && maxv == 255) {
        g.bytes.resize(static_cast<std::size_t>(g.w) * g.h);
        if (std::fread(g.bytes.data(), 1, g.bytes.size(), f) != g.bytes.size()) g.bytes.clear();
      }
      std::fclose(f);
    }
  }
  std::remove((out + ".pgm").c_str());
  rmdir(dir);
  return g;
}

const Gray& page() {
  static const Gray g = a4Page();
  return g;
}

void BM_OnePage(benchmark::State& st) {
  const Gray& g = page();
  if (g.bytes.empty()) return st.SkipWithError("pdftoppm could not draw the page");
  ocr::Pool pool(1);
  const ocr::Picture pic{g.w, g.h, g.bytes};
  pool.read(pic, ocr::Lang::itaEng);  // the engine made and its data read once, as after the first page
  std::size_t words = 0;
  for (auto _ : st) {
    const ocr::Reading r = pool.read(pic, ocr::Lang::itaEng);
    words = 0;
    for (const ocr::Line& l : r.lines) words += l.words.size();
  }
  st.counters["words"] = static_cast<double>(words);
  st.counters["s_per_page"] = benchmark::Counter(static_cast<double>(st.iterations()),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OnePage)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

void BM_TwentyPagesAtOnce(benchmark::State& st) {
  const Gray& g = page();
  if (g.bytes.empty()) return st.SkipWithError("pdftoppm could not draw the page");
  constexpr int PAGES = 20;
  ocr::Pool pool;
  const ocr::Picture pic{g.w, g.h, g.bytes};
  {
    // Every worker's engine made before the clock runs.
    std::vector<std::thread> warm;
    for (unsigned i = 0; i < pool.workers(); ++i) warm.emplace_back([&] { pool.read(pic, ocr::Lang::itaEng); });
    for (std::thread& t : warm) t.join();
  }
  for (auto _ : st) {
    std::vector<std::thread> th;
    for (int i = 0; i < PAGES; ++i) th.emplace_back([&] { pool.read(pic, ocr::Lang::itaEng); });
    for (std::thread& t : th) t.join();
  }
  st.counters["workers"] = pool.workers();
  st.counters["s_per_page"] = benchmark::Counter(static_cast<double>(st.iterations()) * PAGES,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TwentyPagesAtOnce)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
