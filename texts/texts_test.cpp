#include "texts/texts.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using texts::tx;

namespace {

// The cases live in one file that the page's tests read too, so the core and
// the page are held to the same strings.
const rapidjson::Document& cases() {
  static rapidjson::Document d = [] {
    std::ifstream in(BIVERA_SOURCE_DIR "/texts/cases.json", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    rapidjson::Document doc;
    doc.Parse(ss.str().c_str());
    return doc;
  }();
  return d;
}

}  // namespace

TEST(Tx, SharedCases) {
  ASSERT_TRUE(cases().IsObject());
  for (auto& c : cases()["tx"].GetArray()) {
    texts::Vars vars;
    for (auto& v : c["vars"].GetObject()) vars.emplace_back(v.name.GetString(), v.value.GetString());
    EXPECT_EQ(tx(c["key"].GetString(), vars), c["want"].GetString()) << c["key"].GetString();
  }
}

TEST(Tx, TranslatesKnownKeys) {
  EXPECT_EQ(tx("The file is not a valid Word document (.docx)."), "Il file non è un documento Word valido (.docx).");
  EXPECT_EQ(tx("Reading the documents…"), "Leggo i documenti…");
}

TEST(Tx, FirstValueOfANameWins) { EXPECT_EQ(tx("{a}", {{"a", "1"}, {"a", "2"}}), "1"); }

TEST(FmtSize, SharedCases) {
  for (auto& c : cases()["fmtSize"].GetArray())
    EXPECT_EQ(texts::fmtSize(c["bytes"].GetUint64()), c["want"].GetString()) << c["bytes"].GetUint64();
}

TEST(FmtDate, SharedCasesInUtc) {
  setenv("TZ", "UTC", 1);
  for (auto& c : cases()["fmtDate"].GetArray())
    EXPECT_EQ(texts::fmtDate(c["ms"].GetDouble()), c["want"].GetString()) << c["ms"].GetDouble();
}
