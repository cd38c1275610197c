#include <gtest/gtest.h>

#include <string>

#include "pdf/signatures.h"

namespace {

using pdf::dictStr;
using pdf::pdfText;
using pdf::readPdfStr;

struct StrCase {
  std::string in;  // the string object from its delimiter on
  std::string want;
};

TEST(ReadPdfStr, LiteralEscapes) {
  const StrCase cases[] = {
      {"(a\\(b\\)c)", "a(b)c"},
      {"(x\\101)", "xA"},
      {"(\\0053)", std::string("\x05") + "3"},  // three octal digits at most
      {"(\\7)", "\x07"},
      {"(\\777)", "\xFF"},  // 511 modulo 256
      {"(\\n\\r\\t\\b\\f)", "\n\r\t\b\f"},
      {"(\\q\\\\\\/)", "q\\/"},
      {"(a\\\r\nb)", "ab"},  // line continuation, CR LF
      {"(a\\\rb)", "ab"},
      {"(a\\\nb)", "ab"},
      {"(a\r\nb)", "a\r\nb"},  // line ends are kept as written
      {"(a(b)c)d", "a(b)c"},   // balanced parentheses need no escape
      {"(a(b", "a(b"},         // unterminated: up to the end of the text
      {"(ab\\", "ab"},         // a final backslash ends the string
      {"()", ""},
      {"(\xE9)", "\xE9"},
  };
  for (const auto& c : cases) EXPECT_EQ(readPdfStr(c.in, 0), c.want) << c.in;
}

TEST(ReadPdfStr, HexStrings) {
  const StrCase cases[] = {
      {"<414243>", "ABC"},
      {"<41 42\n43>", "ABC"},
      {"<4>", "\x40"},  // a last single digit counts as followed by 0
      {"<414>", "A\x40"},
      {"<>", ""},
      {"<FEFF0041>", std::string("\xFE\xFF\x00\x41", 4)},
      {"<4142", "AB"},  // no closing bracket: to the end of the text
  };
  for (const auto& c : cases) EXPECT_EQ(readPdfStr(c.in, 0), c.want) << c.in;
}

TEST(ReadPdfStr, OffsetsAndOtherDelimiters) {
  EXPECT_EQ(readPdfStr("xx(ab)", 2), "ab");
  EXPECT_EQ(readPdfStr("xx(ab)", 0), "");
  EXPECT_EQ(readPdfStr("(ab)", 4), "");
  EXPECT_EQ(readPdfStr("(ab)", 100), "");
  // Reading stops at the end of the view even when the buffer goes on.
  const std::string s = "(abc)";
  EXPECT_EQ(readPdfStr(std::string_view(s).substr(0, 3), 0), "ab");
}

TEST(PdfText, ByteOrderMarks) {
  EXPECT_EQ(pdfText(std::string("\xFE\xFF\x00\x41\x01\x41", 6)), u"A\u0141");
  EXPECT_EQ(pdfText(std::string("\xFE\xFF\x00\x41\x01", 5)), u"A");  // odd last byte dropped
  EXPECT_EQ(pdfText(std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6)), u"\U0001F600");
  EXPECT_EQ(pdfText("\xEF\xBB\xBF\xC3\xA9t\xC3\xA9"), u"\u00E9t\u00E9");
  EXPECT_EQ(pdfText("\xEF\xBB\xBF"
                    "a\xFF"
                    "b"),
            u"a\uFFFDb");
  EXPECT_EQ(pdfText("caf\xE9"), u"caf\u00E9");  // ISO 8859-1
  EXPECT_EQ(pdfText("\xFE"), u"\u00FE");
  EXPECT_EQ(pdfText(""), u"");
}

TEST(DictStr, FindsTheKeyAndDecodes) {
  struct Case {
    std::string dict, key;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"<</Name (Mario Rossi)>>", "Name", "Mario Rossi"},
      {"<</Name(Mario)>>", "Name", "Mario"},
      {"<</Name\n  <4D6172696F>>>", "Name", "Mario"},
      // UTF-16BE with NUL padding and surrounding spaces.
      {std::string("<</Name <FEFF004D00E0000000200020>>>"), "Name", "M\u00E0"},
      {"<</Names (x) /Name (y)>>", "Name", "y"},         // a longer key does not match
      {"<</Name <</A (b)>> /Name (c)>>", "Name", "c"},   // a dictionary is not a string
      {"<</Name /Other (x)>>", "Name", std::nullopt},    // a name, not a string
      {"<</Name (  \t )>>", "Name", std::nullopt},       // white space only
      {"<</Name (\\000\\000)>>", "Name", std::nullopt},  // NULs only
      {"<</Name (\xA0x\xA0)>>", "Name", "x"},            // U+00A0 is white space
      {"<</Other (x)>>", "Name", std::nullopt},
      {"<</M (D:2024)/Matrix [1 0 0 1 0 0]>>", "M", "D:2024"},
      {"<</Matrix (no) /M (yes)>>", "M", "yes"},
      {"<</T (caf\xE9)>>", "T", "caf\u00E9"},
      {"<</T (a\\(b\\)c)>>", "T", "a(b)c"},
      {"<</T (unterminated", "T", "unterminated"},
      {"<</T", "T", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(dictStr(c.dict, c.key), c.want) << c.dict;
}

}  // namespace
