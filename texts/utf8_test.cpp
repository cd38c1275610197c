#include "texts/utf8.h"

#include <gtest/gtest.h>

#include <algorithm>

using texts::fromUtf8;
using texts::toUtf8;

TEST(Utf8, RoundTripsEveryPlane) {
  std::u16string s = u"a\u00E8\u20AC\U0001F600z";
  EXPECT_EQ(fromUtf8(toUtf8(s)), s);
  EXPECT_EQ(toUtf8(s), "a\xC3\xA8\xE2\x82\xAC\xF0\x9F\x98\x80z");
}

TEST(Utf8, IllFormedSequencesBecomeOneReplacementEach) {
  const std::pair<std::string, std::u16string> cases[] = {
      {"\xFF", u"\uFFFD"},
      {"a\xC3", u"a\uFFFD"},                              // truncated at the end
      {"\xE2\x82z", u"\uFFFDz"},                          // maximal subpart of two bytes
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
  };
  for (auto& [in, want] : cases) {
    EXPECT_EQ(fromUtf8(in), want);
    EXPECT_FALSE(texts::validUtf8(in));
    EXPECT_FALSE(texts::fromValidUtf8(in));
  }
  EXPECT_TRUE(texts::validUtf8("plain \xC3\xA8"));
}

TEST(Utf8, LoneSurrogateKeepsItsLength) {
  std::u16string s = u"x";
  s += char16_t(0xD800);
  s += u"y";
  EXPECT_EQ(fromUtf8(toUtf8(s)), u"x\uFFFDy");
}

TEST(Utf8, LongAsciiRunsAroundOtherBytes) {
  std::string in = "abcdefghijklmno\xC3\xA8pqrstuvw\xFFxyz0123456789\xE2\x82";
  std::u16string want = u"abcdefghijklmno\u00E8pqrstuvw\uFFFDxyz0123456789\uFFFD";
  EXPECT_EQ(fromUtf8(in), want);
  EXPECT_FALSE(texts::validUtf8(in));
  EXPECT_TRUE(texts::validUtf8("abcdefghijklmno\xC3\xA8pqrstuvwxyz01234567"));
}

// Every sequence of up to three bytes drawn from the values where UTF-8's
// rules change, alone and after ASCII (the decoder's fast paths start at a
// word boundary), against a decoder written from the standard's table of
// well-formed sequences and its rule of one U+FFFD per maximal subpart.
TEST(Utf8, FastPathsAgreeWithTheStandardsTable) {
  auto reference = [](const std::string& in, bool& valid) {
    std::u16string out;
    valid = true;
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    std::size_t i = 0;
    while (i < in.size()) {
      const unsigned c = p[i];
      int need = c < 0x80                 ? 0
                 : c >= 0xC2 && c <= 0xDF ? 1
                 : c >= 0xE0 && c <= 0xEF ? 2
                 : c >= 0xF0 && c <= 0xF4 ? 3
                                          : -1;
      char32_t cp = need == 0 ? c : need == 1 ? c & 0x1F : need == 2 ? c & 0x0F : c & 0x07;
      std::size_t j = i + 1;
      bool ok = need >= 0;
      for (int k = 0; ok && k < need; ++k, ++j) {
        // The second byte's range depends on the first (Table 3-7).
        unsigned lo = 0x80, hi = 0xBF;
        if (k == 0 && c == 0xE0) lo = 0xA0;
        if (k == 0 && c == 0xED) hi = 0x9F;
        if (k == 0 && c == 0xF0) lo = 0x90;
        if (k == 0 && c == 0xF4) hi = 0x8F;
        if (j >= in.size() || p[j] < lo || p[j] > hi) {
          ok = false;
          break;
        }
        cp = (cp << 6) | (p[j] & 0x3F);
      }
      if (!ok) {
        valid = false;
        out += u'\uFFFD';
        i = std::max(j, i + 1);
        continue;
      }
      if (cp >= 0x10000) {
        out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        out += static_cast<char16_t>(cp);
      }
      i = j;
    }
    return out;
  };
  const unsigned char bytes[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF3, 0xF4, 0xF5, 0xFF};
  for (const std::string lead : {"", "abcdefg", "abcdefgh"})
    for (unsigned char x : bytes)
      for (unsigned char y : bytes)
        for (unsigned char z : bytes) {
          const std::string in = lead + std::string{static_cast<char>(x), static_cast<char>(y), static_cast<char>(z)};
          bool valid;
          const std::u16string want = reference(in, valid);
          ASSERT_EQ(fromUtf8(in), want) << int(x) << " " << int(y) << " " << int(z);
          ASSERT_EQ(texts::validUtf8(in), valid);
          ASSERT_EQ(texts::fromValidUtf8(in).has_value(), valid);
          if (valid) {
            ASSERT_EQ(*texts::fromValidUtf8(in), want);
          }
          const std::string cut = in.substr(0, in.size() - 1);  // a sequence cut by the end of the text
          ASSERT_EQ(fromUtf8(cut), reference(cut, valid));
        }
}
