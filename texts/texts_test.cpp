#include "texts/texts.h"

#include <gtest/gtest.h>

#include <cstdlib>

using texts::tx;

TEST(Tx, TranslatesAndFillsPlaceholders) {
  EXPECT_EQ(tx("Page {n} of {total}", {{"n", "3"}, {"total", "9"}}), "Pagina 3 di 9");
  EXPECT_EQ(tx("The file is not a valid Word document (.docx)."), "Il file non è un documento Word valido (.docx).");
}

struct TxCase {
  const char* key;
  texts::Vars vars;
  const char* want;
};

TEST(Tx, PlaceholderRules) {
  const TxCase cases[] = {
      {"Missing {x} key", {{"x", "1"}}, "Missing 1 key"},
      {"Keep {name} as is", {}, "Keep {name} as is"},
      {"Zero {n}", {{"n", "0"}}, "Zero 0"},
      {"Empty [{n}]", {{"n", ""}}, "Empty []"},
      {"No {expand}", {{"expand", "{a}"}, {"a", "A"}}, "No {a}"},
      {"Not a name {a-b} {} {", {{"a-b", "x"}}, "Not a name {a-b} {} {"},
      {"Nested {{a}}", {{"a", "x"}}, "Nested {x}"},
      {"Twice {a}{a}", {{"a", "$1\\"}}, "Twice $1\\$1\\"},
      {"Under {a_1}", {{"a_1", "ok"}}, "Under ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(tx(c.key, c.vars), c.want) << c.key;
}

TEST(Tx, TypographicEntriesKept) {
  EXPECT_EQ(tx("“{name}” is not a .docx or .pdf file.", {{"name", "a.txt"}}), "«a.txt» non è un file .docx o .pdf.");
  EXPECT_EQ(tx("p. {a} → {b}", {{"a", "1"}, {"b", "2"}}), "pag. 1 → 2");
  EXPECT_EQ(tx("Reading the documents…"), "Leggo i documenti…");
}

TEST(FmtSize, Examples) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {1234567, "1,2 MB"}, {1250000, "1,3 MB"}, {1000000, "1000 KB"}, {1000001, "1,0 MB"},    {999499, "999 KB"},
      {400, "1 KB"},       {0, "1 KB"},         {1500, "2 KB"},       {99950000, "100,0 MB"},
  };
  for (auto& [n, want] : cases) EXPECT_EQ(texts::fmtSize(n), want) << n;
}

TEST(FmtDate, ItalianShortMonthAndClock) {
  setenv("TZ", "UTC", 1);
  // 2024-03-05 09:07 UTC
  EXPECT_EQ(texts::fmtDate(1709629620000.0), "5 mar 2024, 09:07");
}
