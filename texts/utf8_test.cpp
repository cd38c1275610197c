#include "texts/utf8.h"

#include <gtest/gtest.h>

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
