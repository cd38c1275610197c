/*
 * Holds the text helpers to expected strings, most of them read from texts/cases.json. The file is
 * parsed once, on first use, and the tests that need it share that document read-only. The
 * expected texts are Italian, so they hold only while LANG, LOCALE and the string table are
 * Italian.
 */
#include "texts/texts.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "texts/space.h"

using texts::tx;

namespace {

// The cases live in one file that the page's tests read too, so the core and
// the page are held to the same strings.
const rapidjson::Document& cases() {
  // Parse copies the strings into the document, so the temporary from ss.str() may go. A file that
  // cannot be opened gives empty text, a parse error and a document that is not an object.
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
  // Stops here when the cases did not load, since looking up a member needs an object.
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

// A tie rounds up: 1,250,000 bytes make (1250000 + 50000) / 100000 = 13 tenths, "1,3 MB". Exactly
// 1,000,000 bytes still reads "1000 KB".
TEST(FmtSize, SharedCases) {
  for (auto& c : cases()["fmtSize"].GetArray())
    EXPECT_EQ(texts::fmtSize(c["bytes"].GetUint64()), c["want"].GetString()) << c["bytes"].GetUint64();
}

TEST(FmtDate, SharedCasesInUtc) {
  // Must come before the first fmtDate in the process: its formatters are built once, take the
  // default time zone then and are kept.
  setenv("TZ", "UTC", 1);
  for (auto& c : cases()["fmtDate"].GetArray())
    EXPECT_EQ(texts::fmtDate(c["ms"].GetDouble()), c["want"].GetString()) << c["ms"].GetDouble();
}

// Thousands are stripped first: 8000 leaves 8 and takes "l'", while 1000 leaves 1 at level one,
// "mille", and takes "il ".
TEST(NumArticle, SharedCases) {
  for (auto& c : cases()["numArticle"].GetArray())
    EXPECT_EQ(texts::numArticle(c["n"].GetDouble()), c["want"].GetString()) << c["n"].GetDouble();
}

// A percentage after an article, as the low-similarity question writes it.
TEST(NumArticle, SharedPercentTexts) {
  for (auto& c : cases()["pctText"].GetArray()) {
    int pct = c["pct"].GetInt();
    EXPECT_EQ(tx(c["key"].GetString(), {{"pct", std::to_string(pct)}, {"art", texts::numArticle(pct)}}),
              c["want"].GetString())
        << pct;
  }
}

TEST(NamingFile, TheReadersRefusalsNameTheFile) {
  // The messages are in Italian because namingFile compares its input with the translated text,
  // not with the English key.
  const struct {
    const char* msg;
    const char* want;
  } cases[] = {
      {"Il file non è un documento Word valido (.docx).", "«a b.docx» non è un documento Word valido (.docx)."},
      {"Il file non sembra un documento Word: manca il contenuto principale.",
       "«a b.docx» non sembra un documento Word: manca il contenuto principale."},
      {"Il PDF è protetto da password.", "«a b.docx» è protetto da password."},
      {"Non riesco ad aprire questo PDF: il file potrebbe essere danneggiato.",
       "Non riesco ad aprire «a b.docx»: il file potrebbe essere danneggiato."},
      // A message that names its file already, or any other, stays as it is.
      {"«x.pdf» non contiene testo selezionabile: probabilmente è una scansione.",
       "«x.pdf» non contiene testo selezionabile: probabilmente è una scansione."},
      {"I file .doc non sono supportati: salvali come .docx da Word.",
       "I file .doc non sono supportati: salvali come .docx da Word."},
  };
  for (const auto& c : cases) EXPECT_EQ(texts::namingFile(c.msg, "a b.docx"), c.want) << c.msg;
  // A name is inserted as it is, never read for placeholders.
  EXPECT_EQ(texts::namingFile(tx("The PDF is password protected."), "{name}.pdf"),
            "«{name}.pdf» è protetto da password.");
}

TEST(WhiteSpace, ExactlyTheSharedSet) {
  std::vector<char32_t> want;
  for (auto& c : cases()["whiteSpace"]["codePoints"].GetArray()) want.push_back(c.GetUint());
  ASSERT_FALSE(want.empty());
  std::vector<char32_t> got;
  // Walks upwards through every code point, so the shared list must be ascending and without
  // duplicates to compare equal.
  for (char32_t c = 0; c <= 0x10FFFF; ++c)
    if (texts::isWhiteSpace(c)) got.push_back(c);
  EXPECT_EQ(got, want);
}
