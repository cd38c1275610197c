// The router's endpoints on a generated pair of Word files of about 250,000
// words each (some 500 pages): the upload (package reading), the comparison
// as the page asks for it (both models, tokens, change list, visual pairing
// and the JSON answer), and the same work without the answer, to show what the
// JSON writing adds. Counters: the answer's size.
#include <benchmark/benchmark.h>

#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "api/api.h"
#include "bench/prose.h"
#include "docx/docx.h"
#include "docx/test_util.h"
#include "engine/engine.h"
#include "pdf/pdf.h"

namespace {

constexpr std::int64_t WORDS = 250000;

std::string escapeXml(const std::string& s) {
  std::string o;
  for (char c : s) {
    if (c == '&')
      o += "&amp;";
    else if (c == '<')
      o += "&lt;";
    else
      o += c;
  }
  return o;
}

// Paragraphs separated by blank lines become w:p elements of one run each.
std::string docxOf(const std::string& text) {
  std::string body;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find("\n\n", at);
    if (end == std::string::npos) end = text.size();
    body += "<w:p><w:r><w:t xml:space=\"preserve\">" + escapeXml(text.substr(at, end - at)) + "</w:t></w:r></w:p>";
    at = end + 2;
  }
  return docx::testing::makeDocx({{"word/document.xml", docx::testing::documentXml(body)}});
}

struct Files {
  std::string a, b;
};

const Files& files() {
  static const Files f = [] {
    bench::Prose prose(7);
    bench::Pair p = prose.pair(WORDS);
    return Files{docxOf(p.a), docxOf(p.b)};
  }();
  return f;
}

api::Request upload(const std::string& name, const std::string& bytes) {
  api::Request r;
  r.method = "POST";
  r.path = "/api/docs";
  r.query = {{"name", name}, {"type", ""}, {"mtime", "0"}};
  r.body = bytes;
  return r;
}

std::string idOf(const api::Response& r) {
  rapidjson::Document d;
  d.Parse(r.body.c_str());
  return d["id"].GetString();
}

void BM_UploadDocx(benchmark::State& state) {
  api::Router router;
  const api::Request req = upload("a.docx", files().a);
  for (auto _ : state) {
    api::Response r = router.handle(req);
    if (r.status != 200) state.SkipWithError("upload failed");
    state.PauseTiming();
    api::Request del;
    del.method = "DELETE";
    del.path = "/api/docs/" + idOf(r);
    router.handle(del);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(files().a.size()));
}
BENCHMARK(BM_UploadDocx)->Unit(benchmark::kMillisecond);

void BM_CompareEndpoint(benchmark::State& state) {
  api::Router router;
  const std::string a = idOf(router.handle(upload("a.docx", files().a)));
  const std::string b = idOf(router.handle(upload("b.docx", files().b)));
  api::Request req;
  req.method = "POST";
  req.path = "/api/compare";
  req.body = "{\"a\":\"" + a + "\",\"b\":\"" + b + "\",\"modes\":[\"accept\",\"accept\"]}";
  std::size_t answer = 0;
  for (auto _ : state) {
    api::Response r = router.handle(req);
    if (r.status != 200) state.SkipWithError("compare failed");
    answer = r.body.size();
    benchmark::DoNotOptimize(r.body.data());
  }
  state.counters["answer_MB"] = static_cast<double>(answer) / 1e6;
}
BENCHMARK(BM_CompareEndpoint)->Unit(benchmark::kMillisecond);

// The same work as the endpoint, without the router and the JSON answer.
void BM_CompareWithoutAnswer(benchmark::State& state) {
  const docx::Src a = docx::loadDocx(files().a), b = docx::loadDocx(files().b);
  for (auto _ : state) {
    docx::Model ma = docx::buildDocxModel(a, docx::Mode::accept), mb = docx::buildDocxModel(b, docx::Mode::accept);
    engine::Tk ta = engine::tokenize(ma.text), tb = engine::tokenize(mb.text);
    engine::Result res = engine::compare(ta, tb);
    pdf::addVisualHunks(pdf::VisSide{&ma, nullptr, &ta}, pdf::VisSide{&mb, nullptr, &tb}, res);
    benchmark::DoNotOptimize(res.hunks.data());
  }
}
BENCHMARK(BM_CompareWithoutAnswer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
