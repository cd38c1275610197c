// Memory on crafted Word files: packages that inflate to far more XML than
// any real document, in the shapes that cost most per byte (empty
// paragraphs, one-letter paragraphs, many runs in one paragraph, text of
// one-letter words, properties on every run, table cells). For each shape the
// largest file the readers accept is found (to within 2 %), uploaded twice to
// the router and compared, as the page does. Counters: the heap the store
// holds per document after the upload, the peak during an upload, the peak
// of the whole comparison (both models, tokens, changes and the JSON answer),
// the answer's size, and whether a file a few per cent larger is refused.
//
// Heap is every operator new and pugixml's allocator, held at once; the
// file's own bytes are counted too (the store keeps them).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "api/api.h"
#include "bench/heap_count.h"
#include "docx/docx.h"
#include "docx/test_util.h"

namespace {

using heap::heapNow;
using heap::heapPeak;

// The unit each shape repeats inside w:body.
const char* const SHAPES[] = {
    "<w:p/>",
    "<w:p><w:r><w:t>a</w:t></w:r></w:p>",
    nullptr,  // runs: one paragraph of many runs (built below)
    "<w:p><w:r><w:t>a b c d e f g h i j k l m n o p q r s t u v w x y z a b c d e f g h i j k l m n o "
    "p</w:t></w:r></w:p>",
    "<w:p><w:pPr><w:jc w:val=\"center\"/><w:ind w:left=\"1\" w:right=\"2\" w:hanging=\"3\"/></w:pPr><w:r><w:rPr><w:b/>"
    "<w:i/><w:sz w:val=\"20\"/><w:color w:val=\"FF0000\"/></w:rPr><w:t>a</w:t></w:r></w:p>",
    "<w:tbl><w:tr><w:tc><w:p/></w:tc><w:tc><w:p/></w:tc><w:tc><w:p/></w:tc></w:tr></w:tbl>",
};
const char* const NAMES[] = {
    "empty paragraphs", "one-letter paragraphs", "runs in one paragraph", "one-letter words", "properties",
    "table cells"};

// `count` repetitions of the shape's unit.
std::string body(int shape, std::size_t count) {
  std::string b;
  if (shape == 2) {
    b = "<w:p>";
    for (std::size_t i = 0; i < count; ++i) b += "<w:r><w:t>a</w:t></w:r>";
    b += "</w:p>";
  } else {
    for (std::size_t i = 0; i < count; ++i) b += SHAPES[shape];
  }
  return b;
}

std::string fileOf(int shape, std::size_t count) {
  return docx::testing::makeDocx({{"word/document.xml", docx::testing::documentXml(body(shape, count))}});
}

struct Run {
  bool accepted = false;
  double held = 0, uploadPeak = 0, comparePeak = 0, answer = 0;
};

// Two uploads of `file` and their comparison, as the page asks for them.
Run uploadAndCompare(const std::string& file) {
  Run run;
  api::Router router;
  auto upload = [&] {
    api::Request r{"POST", "/api/docs", {{"name", "crafted.docx"}}, {}, file};
    const std::int64_t before = heapNow.load();
    heapPeak.store(before);
    api::Response res = router.handle(r);
    run.uploadPeak = std::max(run.uploadPeak, double(heapPeak.load() - before));
    run.held = double(heapNow.load() - before - std::int64_t(res.body.capacity()));
    if (res.status != 200) return std::string();
    const std::size_t at = res.body.find("\"id\":\"") + 6;
    return res.body.substr(at, res.body.find('"', at) - at);
  };
  const std::string a = upload(), b = upload();
  if (a.empty() || b.empty()) return run;
  const std::int64_t before = heapNow.load();
  heapPeak.store(before);
  api::Response res = router.handle(
      api::Request{"POST", "/api/compare", {}, {}, "{\"a\":\"" + a + "\",\"b\":\"" + b + "\",\"modes\":[null,null]}"});
  run.comparePeak = double(heapPeak.load() - before);
  run.answer = double(res.body.size());
  run.accepted = res.status == 200;
  return run;
}

// The most repetitions of the shape that are still accepted, to within 2 %:
// doubling until refused, then bisection.
std::size_t largestAccepted(int shape) {
  std::size_t lo = 1000, hi = lo;
  while (uploadAndCompare(fileOf(shape, hi)).accepted) {
    lo = hi;
    hi *= 2;
  }
  while (hi - lo > lo / 50) {
    const std::size_t mid = lo + (hi - lo) / 2;
    (uploadAndCompare(fileOf(shape, mid)).accepted ? lo : hi) = mid;
  }
  return lo;
}

void BM_LargestAcceptedFile(benchmark::State& state) {
  const int shape = static_cast<int>(state.range(0));
  const std::size_t count = largestAccepted(shape);
  const std::string file = fileOf(shape, count);
  const std::size_t xml = body(shape, count).size();
  Run run;
  for (auto _ : state) run = uploadAndCompare(file);
  state.SetLabel(NAMES[shape]);
  state.counters["file_MB"] = double(file.size()) / 1e6;
  state.counters["xml_MB"] = double(xml) / 1e6;
  state.counters["held_MB"] = run.held / 1e6;
  // What the store counts for it: within a small factor of what it holds.
  state.counters["weight_MB"] = double(file.size() + docx::srcWeight(docx::loadDocx(file))) / 1e6;
  state.counters["upload_peak_MB"] = run.uploadPeak / 1e6;
  state.counters["compare_peak_MB"] = run.comparePeak / 1e6;
  state.counters["answer_MB"] = run.answer / 1e6;
  state.counters["accepted"] = run.accepted;
  // Past the limits by a few per cent: refused.
  state.counters["refused_past"] = !uploadAndCompare(fileOf(shape, count + count / 25 + 1)).accepted;
}

}  // namespace

BENCHMARK(BM_LargestAcceptedFile)->DenseRange(0, 5)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
