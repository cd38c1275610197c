// The Word export on a generated 500-page pair (about 250,000 words, one run
// per sentence) whose new version has 1,000 edits spread through it: whole
// sentences replaced, inserted and deleted, and single words changed. The
// whole export is timed: the original's model, the fresh copy of the new
// version's package, its model, the comparison (or the check of the hunks on
// screen), the marking and the archive.
#include <benchmark/benchmark.h>

#include "bench/prose.h"
#include "export/export.h"
#include "export/test_docx.h"
#include "texts/utf8.h"

namespace {

constexpr std::int64_t WORDS = 250000;  // about 500 pages of 500 words
constexpr int EDITS = 1000;

std::string bodyOf(const std::vector<std::vector<std::string>>& doc) {
  std::string body;
  for (const auto& p : doc) {
    body += "<w:p><w:pPr><w:jc w:val=\"both\"/></w:pPr>";
    for (std::size_t i = 0; i < p.size(); ++i)
      body += "<w:r><w:rPr><w:sz w:val=\"22\"/></w:rPr><w:t xml:space=\"preserve\">" + (i ? std::string(" ") : "") +
              p[i] + "</w:t></w:r>";
    body += "</w:p>";
  }
  return body;
}

struct Fixture {
  std::string a, b;
  docx::Src sa, sb;
  std::vector<engine::Hunk> screen;
  Fixture() {
    bench::Prose prose(7);
    auto doc = prose.document(WORDS);
    auto rev = doc;
    std::size_t sentences = 0;
    for (const auto& p : doc) sentences += p.size();
    const std::size_t step = sentences / EDITS;
    std::size_t seen = 0;
    int made = 0;
    for (auto& p : rev) {
      for (std::size_t i = 0; i < p.size(); ++i, ++seen) {
        if (seen % step != step / 2 || made >= EDITS) continue;
        switch (made++ % 4) {
          case 0:
            p[i] = prose.sentence();
            break;
          case 1:
            p.insert(p.begin() + static_cast<std::ptrdiff_t>(i), prose.sentence());
            ++i;
            break;
          case 2:
            if (p.size() > 1) {
              p.erase(p.begin() + static_cast<std::ptrdiff_t>(i));
              --i;
            }
            break;
          default: {
            std::size_t sp = p[i].find(' ');
            if (sp != std::string::npos) p[i].insert(sp, " nuovissimo");
          }
        }
      }
    }
    a = exporter::testing::makeDocx(bodyOf(doc));
    b = exporter::testing::makeDocx(bodyOf(rev));
    sa = docx::loadDocx(a);
    sb = docx::loadDocx(b);
    docx::Model ma = docx::buildDocxModel(sa, docx::Mode::accept), mb = docx::buildDocxModel(sb, docx::Mode::accept);
    screen = engine::compare(engine::tokenize(ma.text), engine::tokenize(mb.text)).hunks;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ExportWordPairFresh(benchmark::State& st) {
  Fixture& f = fixture();
  std::size_t bytes = 0;
  for (auto _ : st) {
    std::string out = exporter::exportTrackedDocx({&f.sa, nullptr, docx::Mode::accept},
                                                  {&f.sb, nullptr, docx::Mode::accept}, nullptr);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  st.counters["hunks"] = static_cast<double>(f.screen.size());
  st.counters["docx_bytes"] = static_cast<double>(f.b.size());
  st.counters["out_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ExportWordPairFresh)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ExportWordPairScreenHunks(benchmark::State& st) {
  Fixture& f = fixture();
  for (auto _ : st) {
    std::string out = exporter::exportTrackedDocx({&f.sa, nullptr, docx::Mode::accept},
                                                  {&f.sb, nullptr, docx::Mode::accept}, &f.screen);
    benchmark::DoNotOptimize(out.data());
  }
  st.counters["hunks"] = static_cast<double>(f.screen.size());
}
BENCHMARK(BM_ExportWordPairScreenHunks)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same pair with the new version as a PDF model: every sentence a line of
// its own run, 30 lines a page, paragraphs ending with a short line.
struct PdfFixture {
  docx::Src sa;
  pdf::Model pm;
  PdfFixture() : sa(docx::loadDocx(fixture().a)) {
    bench::Prose prose(7);
    auto doc = prose.document(WORDS);
    int line = 0;
    for (const auto& p : doc) {
      for (std::size_t i = 0; i < p.size(); ++i, ++line) {
        std::u16string t = texts::fromUtf8(i % 7 == 3 ? p[i] + " nuovissimo" : p[i]);
        pdf::Item it;
        it.page = line / 30;
        it.x = 56;
        it.base = 60 + (line % 30) * 14;
        it.fh = 11;
        it.w = i + 1 == p.size() ? 200 : 480;
        it.xs.assign(t.size() + 1, 0);
        for (std::size_t k = 0; k < t.size(); ++k) {
          pm.text += t[k];
          pm.cItem.push_back(static_cast<std::int32_t>(pm.items.size()));
          pm.cIdx.push_back(static_cast<std::int32_t>(k));
        }
        pm.text += u'\n';
        pm.cItem.push_back(-1);
        pm.cIdx.push_back(-1);
        pm.items.push_back(std::move(it));
      }
    }
    pm.pages.assign(line / 30 + 1, {595.3, 841.9});
  }
};

void BM_ExportPdfNewVersion(benchmark::State& st) {
  static PdfFixture f;
  for (auto _ : st) {
    std::string out = exporter::exportTrackedDocx({&f.sa, nullptr, docx::Mode::accept},
                                                  {nullptr, &f.pm, docx::Mode::accept}, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  st.counters["pages"] = static_cast<double>(f.pm.pages.size());
}
BENCHMARK(BM_ExportPdfNewVersion)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
