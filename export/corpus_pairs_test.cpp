// Every ordered pair of the corpus's Word files, exported as the command line
// and the page export them: rejected, the export reads as the original, part
// by part (labels and note numbers aside, which are not text of the file);
// accepted, as the new version. Files with tracked changes of their own are
// also paired with both sides shown rejected. The pairs are dealt into shards
// that CTest runs in parallel.
#include <gtest/gtest.h>

#include <dirent.h>

#include "export/export.h"
#include "export/test_docx.h"

namespace {

using docx::Mode;
using exporter::testing::partWords;
using exporter::testing::partWordsIn;

constexpr int SHARDS = 12;

struct File {
  std::string name, bytes;
  docx::Src src;
  bool revised = false;
};

// The corpus's Word files that load (the damaged ones are the reader's
// business), read once per test process.
const std::vector<File>& corpusFiles() {
  static const std::vector<File> files = [] {
    std::vector<File> out;
    std::string dir = BIVERA_CORPUS_DIR;
    DIR* dp = opendir(dir.c_str());
    if (!dp) return out;
    std::vector<std::string> names;
    while (dirent* de = readdir(dp)) {
      std::string n = de->d_name;
      if (n.size() > 5 && n.substr(n.size() - 5) == ".docx") names.push_back(n);
    }
    closedir(dp);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      std::string b = exporter::testing::readFile(dir + "/" + n);
      try {
        docx::Src s = docx::loadDocx(b);
        bool revised = s.revs.count > 0;
        out.push_back({n, b, std::move(s), revised});
      } catch (const std::exception&) {
      }
    }
    return out;
  }();
  return files;
}

// Where two part texts first differ, in context.
std::string firstDiff(const std::array<std::string, 4>& got, const std::array<std::string, 4>& want) {
  const char* names[] = {"header", "body", "footer", "notes"};
  for (int k = 0; k < 4; ++k) {
    const std::string &g = got[std::size_t(k)], &w = want[std::size_t(k)];
    if (g == w) continue;
    std::size_t i = 0;
    while (i < g.size() && i < w.size() && g[i] == w[i]) ++i;
    std::size_t from = i > 60 ? i - 60 : 0;
    return std::string(names[k]) + " at " + std::to_string(i) + ": got «" + g.substr(from, 120) + "» want «" +
           w.substr(from, 120) + "»";
  }
  return "";
}

class CorpusPairs : public ::testing::TestWithParam<int> {};

TEST_P(CorpusPairs, RejectedReadsAsTheOriginalAndAcceptedAsTheNewVersion) {
  const auto& files = corpusFiles();
  if (files.empty()) GTEST_SKIP() << "no corpus at " << BIVERA_CORPUS_DIR;
  int pair = 0, done = 0, failed = 0;
  for (const File& fa : files)
    for (const File& fb : files) {
      if (&fa == &fb) continue;
      for (Mode mode : {Mode::accept, Mode::reject}) {
        if (mode == Mode::reject && !fa.revised && !fb.revised) continue;
        if (pair++ % SHARDS != GetParam()) continue;
        std::string what = fa.name + " -> " + fb.name + (mode == Mode::reject ? ", both shown rejected" : "");
        std::string out = exporter::exportTrackedDocx({&fa.src, nullptr, mode}, {&fb.src, nullptr, mode}, nullptr, 0);
        docx::Src x = docx::loadDocx(out);
        docx::Model rej = docx::buildDocxModel(x, Mode::reject), acc = docx::buildDocxModel(x, Mode::accept);
        std::string r = firstDiff(partWords(rej), partWordsIn(docx::buildDocxModel(fa.src, mode), rej));
        std::string a = firstDiff(partWords(acc), partWords(docx::buildDocxModel(fb.src, mode)));
        ++done;
        if (r.empty() && a.empty()) continue;
        // The first few in full; the count says how many more.
        if (++failed <= 3) {
          ADD_FAILURE() << what << (r.empty() ? "" : "\n  rejected: " + r) << (a.empty() ? "" : "\n  accepted: " + a);
        }
      }
    }
  EXPECT_EQ(failed, 0) << "pairs whose export does not read back, of " << done;
  EXPECT_GT(done, 0);
}

INSTANTIATE_TEST_SUITE_P(Shards, CorpusPairs, ::testing::Range(0, SHARDS));

}  // namespace
