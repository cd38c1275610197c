#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "texts/utf8.h"

using engine::normTok;
using engine::tokenize;

namespace {

std::vector<std::u16string> keys(const engine::Tk& tk) {
  std::vector<std::u16string> out;
  for (std::int32_t t = 0; t < tk.n; ++t) out.emplace_back(tk.k(t));
  return out;
}

std::vector<std::u16string> words(std::u16string_view text, const engine::Tk& tk) {
  std::vector<std::u16string> out;
  for (std::int32_t t = 0; t < tk.n; ++t) out.emplace_back(text.substr(tk.s[t], tk.e[t] - tk.s[t]));
  return out;
}

}  // namespace

TEST(Tokenize, EmptyAndWhiteSpaceOnly) {
  EXPECT_EQ(tokenize(u"").n, 0);
  std::u16string allSpace = u"\t\n\v\f\r \u00A0\u1680\u2000\u2005\u200A\u2028\u2029\u202F\u205F\u3000\uFEFF";
  EXPECT_EQ(tokenize(allSpace).n, 0);
}

TEST(Tokenize, NotWhiteSpace) {
  // Only the listed characters separate tokens; these are tokens of their own.
  for (char16_t c : {u'\u0085', u'\u200B', u'\u00AD'}) {
    std::u16string t = u"a";
    t += c;
    t += u"b";
    EXPECT_EQ(tokenize(t).n, 3) << int(c);
  }
}

struct KeyCase {
  std::u16string text;
  std::vector<std::u16string> keys;
};

TEST(Tokenize, KeysTable) {
  const KeyCase cases[] = {
      {u"l\u2019uomo", {u"l", u"'", u"uomo"}},
      {u"l'uomo", {u"l", u"'", u"uomo"}},
      {u"perche\u00B4", {u"perche", u"'"}},
      {u"perche'", {u"perche", u"'"}},
      {u"3,5%", {u"3", u",", u"5", u"%"}},
      {u"A4", {u"A4"}},
      {u"\uFB01ne", {u"fine"}},
      {u"\u00E9", {u"\u00E9"}},
      {u"e\u0301", {u"e", u"\u0301"}},
      {u"\u201Cciao\u201D \u00ABsi\u00BB \u201Eno", {u"\"", u"ciao", u"\"", u"\"", u"si", u"\"", u"\"", u"no"}},
      {u"a\u2013b\u2014c", {u"a", u"-", u"b", u"-", u"c"}},
      {u"\u2018x`", {u"'", u"x", u"'"}},
      // Look-alikes keep their own keys.
      {u"\u2010\u2212\u201A\u2039\u203A", {u"\u2010", u"\u2212", u"\u201A", u"\u2039", u"\u203A"}},
      {u"\uFF21\uFF22 x\u00B2", {u"AB", u"x2"}},
      {u"caf\u00E8 2\u00BD", {u"caf\u00E8", u"21\u20442"}},
  };
  for (const auto& c : cases) EXPECT_EQ(keys(tokenize(c.text)), c.keys) << texts::toUtf8(c.text);
}

TEST(Tokenize, OffsetsInUtf16Units) {
  std::u16string text = u"  ab \U0001F600c\U0001D400d  x";
  engine::Tk tk = tokenize(text);
  // The emoji is a symbol token of its own; the mathematical bold A is a letter.
  ASSERT_EQ(words(text, tk), (std::vector<std::u16string>{u"ab", u"\U0001F600", u"c\U0001D400d", u"x"}));
  EXPECT_EQ(tk.s, (std::vector<std::int32_t>{2, 5, 7, 13}));
  EXPECT_EQ(tk.e, (std::vector<std::int32_t>{4, 7, 11, 14}));
  EXPECT_EQ(tk.w, (std::vector<std::uint8_t>{1, 0, 1, 1}));
  EXPECT_EQ(tk.k(2), u"cAd");
}

TEST(Tokenize, InvariantsHoldOnMixedText) {
  std::u16string text = u"Il “Fornitore” — ai sensi dell’art. 3,5 — \U0001F4DD paga 1.200 € entro\u00A0trenta giorni.";
  engine::Tk tk = tokenize(text);
  ASSERT_GT(tk.n, 0);
  ASSERT_EQ(tk.ko.size(), static_cast<std::size_t>(tk.n) + 1);
  for (std::int32_t t = 0; t < tk.n; ++t) {
    EXPECT_LT(tk.s[t], tk.e[t]);
    if (t + 1 < tk.n) {
      EXPECT_LE(tk.e[t], tk.s[t + 1]);
    }
    EXPECT_EQ(tk.k(t), normTok(text.substr(tk.s[t], tk.e[t] - tk.s[t])));
    EXPECT_EQ(tk.kh[t], engine::keyHash(tk.k(t)));
  }
}

TEST(Tokenize, LoneSurrogateIsAToken) {
  std::u16string text = u"a ";
  text += char16_t(0xDC00);
  text += u" b";
  EXPECT_EQ(tokenize(text).n, 3);
}

// Every BMP character, alone and inside a word: the keys tokenize builds on
// its fast paths must equal normTok of the token's own text.
TEST(Tokenize, FastPathsAgreeWithNormTok) {
  for (char32_t c = 1; c < 0x10000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::u16string text = u"a";
    text += static_cast<char16_t>(c);
    text += u"b ";
    text += static_cast<char16_t>(c);
    engine::Tk tk = tokenize(text);
    for (std::int32_t t = 0; t < tk.n; ++t) {
      ASSERT_EQ(tk.k(t), normTok(std::u16string_view(text).substr(tk.s[t], tk.e[t] - tk.s[t]))) << std::hex << c;
      ASSERT_EQ(tk.kh[t], engine::keyHash(tk.k(t))) << std::hex << c;
    }
  }
}

TEST(Tokenize, MarksTokensAfterALineBreak) {
  engine::Tk tk = tokenize(u"  Uno due.\nTre\r\nquattro \u2029cinque\u2028sei \u3000sette");
  EXPECT_EQ(tk.br, (std::vector<std::int32_t>{0, 3, 4, 5, 6}));
  EXPECT_TRUE(tk.afterBreak(3));
  EXPECT_FALSE(tk.afterBreak(7));
}

struct WordsCase {
  std::u16string text;
  std::vector<std::u16string> words;
};

// Scripts written without spaces are cut into words by dictionary; every
// other script beside them keeps its runs, and punctuation stays one token a
// character.
TEST(Tokenize, WordsOfScriptsWithoutSpaces) {
  const WordsCase cases[] = {
      {u"本書は、システムの仕様を定める。",
       {u"本書", u"は", u"、", u"システム", u"の", u"仕様", u"を", u"定める", u"。"}},
      {u"我们今天去北京。", {u"我们", u"今天", u"去", u"北京", u"。"}},
      {u"ภาษาไทยเป็นภาษา", {u"ภาษา", u"ไทย", u"เป็น", u"ภาษา"}},
      // Latin beside Han: the Latin runs are as before, even when no space parts them.
      {u"Bivera は PDF を比較する ABC漢字def",
       {u"Bivera", u"は", u"PDF", u"を", u"比較", u"する", u"ABC", u"漢字", u"def"}},
      // Digits between ideographs stand apart; the full stop between them too.
      {u"第1.1版", {u"第", u"1", u".", u"1", u"版"}},
      // The prolonged sound mark belongs to the katakana word.
      {u"ラーメン", {u"ラーメン"}},
  };
  for (const auto& c : cases) {
    engine::Tk tk = tokenize(c.text);
    EXPECT_EQ(words(c.text, tk), c.words) << texts::toUtf8(c.text);
    for (std::int32_t t = 0; t < tk.n; ++t) {
      EXPECT_EQ(tk.k(t), normTok(std::u16string_view(c.text).substr(tk.s[t], tk.e[t] - tk.s[t])));
      EXPECT_EQ(tk.kh[t], engine::keyHash(tk.k(t)));
    }
  }
  // A Thai word keeps its vowel signs (combining marks): one token, a word.
  engine::Tk th = tokenize(u"ที่ไม่มี");
  EXPECT_EQ(words(u"ที่ไม่มี", th), (std::vector<std::u16string>{u"ที่", u"ไม่มี"}));
  EXPECT_EQ(th.w, (std::vector<std::uint8_t>{1, 1}));
}

// Three or more leader characters, with or without white space between them,
// are white space to the comparison; fewer stay tokens.
TEST(Tokenize, LeaderRunsAreWhiteSpace) {
  const WordsCase cases[] = {
      {u"Introduzione....5", {u"Introduzione", u"5"}},
      {u"Introduzione . . . . 5", {u"Introduzione", u"5"}},
      {u"Capitolo \u2026\u2026\u2026 12", {u"Capitolo", u"12"}},
      {u"Capitolo \u00B7\u00B7\u00B7\u00B7 12", {u"Capitolo", u"12"}},
      {u"Firma ________ data", {u"Firma", u"data"}},
      {u"a --- b - - - c", {u"a", u"b", u"c"}},
      {u"第一章\u2026\u2026\u2026\u20261", {u"第一章", u"1"}},
      // Two leaders are tokens, and so are leaders split by a line break.
      {u"ok.. a-b \u2026\u2026", {u"ok", u".", u".", u"a", u"-", u"b", u"\u2026", u"\u2026"}},
      {u"x ..\n. y", {u"x", u".", u".", u".", u"y"}},
      {u"fine.", {u"fine", u"."}},
  };
  for (const auto& c : cases) EXPECT_EQ(words(c.text, tokenize(c.text)), c.words) << texts::toUtf8(c.text);
}

// Quiet spans are drawn but not compared: they give no tokens, and a run of
// letters stops where one begins.
TEST(Tokenize, QuietSpansGiveNoTokens) {
  std::u16string text = u"Indice 12\nCapitolo uno 34\nfine";
  engine::Tk tk = tokenize(text, {{7, 9}, {23, 25}});
  EXPECT_EQ(words(text, tk), (std::vector<std::u16string>{u"Indice", u"Capitolo", u"uno", u"fine"}));
  EXPECT_EQ(words(u"abc12", tokenize(u"abc12", {{3, 5}})), (std::vector<std::u16string>{u"abc"}));
  // Spans out of order or past the text are passed over, never read.
  EXPECT_EQ(words(u"a b c", tokenize(u"a b c", {{4, 5}, {0, 1}, {9, 40}})), (std::vector<std::u16string>{u"a", u"b"}));
}

struct PageNumberCase {
  std::u16string text;
  std::vector<std::u16string> numbers;
};

TEST(Tokenize, LeaderPageNumbers) {
  const PageNumberCase cases[] = {
      {u"1 Introduzione . . . . . 5\n1.1 Scopo.......12\nTesto 7\n", {u"5", u"12"}},
      {u"Prefazione \u2026\u2026\u2026 iv\nIndice ___ 3  \n", {u"iv", u"3"}},
      // Not at the line's end, no leaders, or too few of them: not a page number.
      {u"Vedi . . . 5 sotto\nPagina 9\nNota.. 4\n", {}},
      {u"Ultima voce ....... 88", {u"88"}},
  };
  for (const auto& c : cases) {
    std::vector<std::u16string> got;
    for (const engine::Span& s : engine::leaderPageNumbers(c.text)) got.push_back(c.text.substr(s.s, s.e - s.s));
    EXPECT_EQ(got, c.numbers) << texts::toUtf8(c.text);
  }
}

// Two lists of spans to leave out become one, ascending, overlapping and
// touching spans joined and empty ones dropped.
TEST(JoinSpans, UnitesTwoAscendingLists) {
  auto pairs = [](const std::vector<engine::Span>& v) {
    std::vector<std::pair<int, int>> out;
    for (const engine::Span& s : v) out.emplace_back(s.s, s.e);
    return out;
  };
  using P = std::vector<std::pair<int, int>>;
  EXPECT_EQ(pairs(engine::joinSpans({}, {})), P{});
  EXPECT_EQ(pairs(engine::joinSpans({{5, 8}}, {})), (P{{5, 8}}));
  EXPECT_EQ(pairs(engine::joinSpans({{0, 2}, {10, 12}}, {{4, 6}, {11, 15}, {20, 20}})), (P{{0, 2}, {4, 6}, {10, 15}}));
  EXPECT_EQ(pairs(engine::joinSpans({{0, 3}}, {{3, 5}})), (P{{0, 5}}));
}

// An opaque span is one token keyed OPAQUE_KEY wherever it stands: alone,
// beside a quiet span, at the text's end; different characters, the same key.
TEST(Tokenize, OpaqueSpansAreOneTokenEach) {
  struct Case {
    std::u16string text;
    std::vector<engine::Span> quiet, opaque;
    std::vector<std::u16string> tokens, keys;
  };
  const std::u16string O(1, engine::OPAQUE_KEY);
  const Case cases[] = {
      {u"a XY b", {}, {{2, 4}}, {u"a", u"XY", u"b"}, {u"a", O, u"b"}},
      {u"a ZW! b", {}, {{2, 5}}, {u"a", u"ZW!", u"b"}, {u"a", O, u"b"}},
      {u"a 5 Q b", {{2, 3}}, {{4, 5}}, {u"a", u"Q", u"b"}, {u"a", O, u"b"}},
      {u"a Q 5", {{4, 5}}, {{2, 3}}, {u"a", u"Q"}, {u"a", O}},
      {u"x [\n", {}, {{2, 3}}, {u"x", u"["}, {u"x", O}},
      {u"AB CD", {}, {{0, 2}, {3, 5}}, {u"AB", u"CD"}, {O, O}},
  };
  for (const Case& c : cases) {
    engine::Tk tk = engine::tokenize(c.text, c.quiet, c.opaque);
    std::vector<std::u16string> toks, keys;
    for (std::int32_t t = 0; t < tk.n; ++t) {
      toks.push_back(c.text.substr(tk.s[t], tk.e[t] - tk.s[t]));
      keys.push_back(tk.kpool.substr(tk.ko[t], tk.ko[t + 1] - tk.ko[t]));
    }
    EXPECT_EQ(toks, c.tokens) << texts::toUtf8(c.text);
    EXPECT_EQ(keys, c.keys) << texts::toUtf8(c.text);
    ASSERT_EQ(tk.kh.size(), static_cast<std::size_t>(tk.n));
  }
  // The same key hashes alike on both sides, whatever the characters under it.
  engine::Tk a = engine::tokenize(u"XY", {}, {{0, 2}});
  engine::Tk b = engine::tokenize(u"`W`", {}, {{0, 3}});
  EXPECT_EQ(a.kh, b.kh);
}

// A long text mixing every kind of stretch (Japanese, Chinese, Thai, Latin
// with typographic quotes, leaders, characters beyond the BMP, line breaks),
// some stretches cut by quiet and opaque spans: the tokens cut on several
// threads are those of one, field by field.
TEST(Tokenize, ThreadsGiveTheTokensOfOne) {
  const std::u16string pieces[] = {u"本書は仕様を定めている。",
                                   u"システムの管理者が確認する、",
                                   u"サーバー",
                                   u"ที่ไม่มีการเปลี่ยนแปลง",
                                   u"我们今天讨论这个问题。",
                                   u"第12条の",
                                   u" Payment \u201Cdue\u201D date \u2013 l\u2019art. ",
                                   u"\n",
                                   u"Indice ..... 12\n",
                                   u"\U00020BB7野家の",
                                   u"\u2026\u2026\u2026",
                                   u"カタカナ・テスト"};
  std::u16string text;
  std::uint32_t r = 7;
  while (text.size() < 200000) {
    r = r * 1103515245u + 12345u;
    text += pieces[(r >> 16) % (sizeof pieces / sizeof *pieces)];
  }
  std::vector<engine::Span> quiet, opaque;
  for (std::int32_t at = 1000; at + 40 < static_cast<std::int32_t>(text.size()); at += 7919) {
    quiet.push_back({at, at + 5});
    opaque.push_back({at + 3001, at + 3013});
  }
  struct Case {
    const char* name;
    std::vector<engine::Span> quiet, opaque;
  };
  const Case cases[] = {{"plain", {}, {}}, {"quiet", quiet, {}}, {"quiet and opaque", quiet, opaque}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const engine::Tk one = engine::tokenize(text, c.quiet, c.opaque, 1);
    ASSERT_GT(one.n, 10000);
    for (unsigned threads : {2u, 3u, 8u, 0u}) {
      SCOPED_TRACE(threads);
      const engine::Tk many = engine::tokenize(text, c.quiet, c.opaque, threads);
      EXPECT_EQ(many.n, one.n);
      EXPECT_EQ(many.s, one.s);
      EXPECT_EQ(many.e, one.e);
      EXPECT_EQ(many.w, one.w);
      EXPECT_EQ(many.br, one.br);
      EXPECT_EQ(many.ko, one.ko);
      EXPECT_EQ(many.kh, one.kh);
      EXPECT_TRUE(many.kpool == one.kpool);
    }
  }
}
