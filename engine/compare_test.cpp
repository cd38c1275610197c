#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/engine.h"
#include "texts/utf8.h"

using engine::compare;
using engine::HunkType;
using engine::tokenize;

namespace {

engine::Result cmp(const std::string& a, const std::string& b) {
  return compare(tokenize(texts::fromUtf8(a)), tokenize(texts::fromUtf8(b)));
}

std::string describe(const engine::Result& r) {
  std::string out;
  for (const auto& h : r.hunks) {
    out += engine::typeName(h.type);
    out += "[" + std::to_string(h.a0) + "," + std::to_string(h.a1) + ")[" + std::to_string(h.b0) + "," +
           std::to_string(h.b1) + ")";
    if (h.partner >= 0) out += "p" + std::to_string(h.partner) + "s" + std::to_string(h.moveSide);
    out += " ";
  }
  return out;
}

std::string repeat(const std::string& w, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += w + std::to_string(i) + " ";
  return out;
}

}  // namespace

struct CompareCase {
  const char* a;
  const char* b;
  std::string hunks;
  double sim;
};

TEST(Compare, Table) {
  const CompareCase cases[] = {
      {"", "", "", 1.0},
      {"", "uno due", "add[0,0)[0,2) ", 0.0},
      {"uno due", "", "del[0,2)[0,0) ", 0.0},
      {"the big red dog", "the big red dog", "", 1.0},
      {"the big red dog", "the small red cat", "mod[1,4)[1,4) ", 0.5},
      {"a b c d e f g h", "a X Y c d Z W h", "mod[1,7)[1,7) ", 8.0 / 16},
      {"a b c d e f h", "a X c d Z W h", "mod[1,2)[1,2) mod[4,6)[4,6) ", 8.0 / 14},
      {"x y z", "z y x", "mod[0,3)[0,3) ", 1.0 / 3},
      {"l\u2019uomo “disse” – no", "l'uomo \"disse\" - no", "", 1.0},
      {"m1 m2 m3 m4 m5 k1 k2 k3 k4 k5 k6", "k1 k2 k3 k4 k5 k6 m1 m2 m3 m4 m5",
       "move[0,5)[0,0)p1s0 move[11,11)[6,11)p0s1 ", 12.0 / 22},
      {"m1 m2 m3 m4 k1 k2 k3 k4 k5 k6", "k1 k2 k3 k4 k5 k6 m1 m2 m3 m4", "del[0,4)[0,0) add[10,10)[6,10) ", 12.0 / 20},
  };
  for (const auto& c : cases) {
    auto r = cmp(c.a, c.b);
    EXPECT_EQ(describe(r), c.hunks) << c.a << " | " << c.b;
    EXPECT_DOUBLE_EQ(r.sim, c.sim) << c.a << " | " << c.b;
  }
}

TEST(Compare, SegmentsOfTheReversal) {
  auto r = cmp("x y z", "z y x");
  ASSERT_EQ(r.segs.size(), 1u);
  EXPECT_FALSE(r.segs[0].eq);
  EXPECT_EQ(r.segs[0].a1, 3);
  EXPECT_EQ(r.segs[0].b1, 3);
}

// Four-token islands between the changes, so that none is absorbed.
TEST(Compare, OnlyTheLastOfTwoIdenticalRemovalsMoves) {
  std::string run = "r1 r2 r3 r4 r5 ", b4 = "B1 B2 B3 B4 ", c4 = "C1 C2 C3 C4 ";
  auto r = cmp("A " + run + b4 + run + c4 + "D", "A " + b4 + c4 + run + "D");
  EXPECT_EQ(describe(r), "del[1,6)[1,1) move[10,15)[5,5)p2s0 move[19,19)[9,14)p1s1 ");
}

TEST(Compare, OnlyTheFirstOfTwoIdenticalAdditionsMoves) {
  std::string run = "r1 r2 r3 r4 r5 ", b4 = "B1 B2 B3 B4 ", c4 = "C1 C2 C3 C4 ";
  auto r = cmp("A " + b4 + run + c4 + "D", run + "A " + b4 + c4 + run + "D");
  EXPECT_EQ(describe(r), "move[0,0)[0,5)p1s1 move[5,10)[10,10)p0s0 add[14,14)[14,19) ");
}

TEST(Compare, ModNeverMoves) {
  std::string run = "r1 r2 r3 r4 r5 ";
  auto r = cmp("A " + run + "B C", "A x B " + run + "C");
  for (const auto& h : r.hunks) EXPECT_NE(h.type, HunkType::move) << describe(r);
}

TEST(Compare, CappedStretchBecomesOneChangeAndIsCounted) {
  // Two unrelated 2,500-token stretches with no unique token on either side.
  std::string a, b;
  for (int i = 0; i < 2500; ++i) a += i % 2 ? "p " : "q ";
  for (int i = 0; i < 2500; ++i) b += i % 2 ? "q " : "r ";
  engine::CompareStats st;
  auto r = compare(tokenize(texts::fromUtf8("inizio " + a + "fine")), tokenize(texts::fromUtf8("inizio " + b + "fine")),
                   &st);
  EXPECT_EQ(st.cappedGaps, 1);
  EXPECT_EQ(st.cappedTokens, 5000);
  EXPECT_EQ(describe(r), "mod[1,2501)[1,2501) ");
}

// Random pairs drawn from a small vocabulary, so that repeats, anchors, table
// fallbacks, islands and moves all occur.
TEST(Compare, InvariantsOnRandomPairs) {
  std::mt19937 rng(2024);
  const char* vocab[] = {"il", "la", "di", "che", "e", "contratto", "parte", "prezzo", ",", ".", "art", "1", "2"};
  for (int round = 0; round < 500; ++round) {
    std::uniform_int_distribution<int> len(0, 80), pick(0, 2 + round % 11), op(0, 9);
    std::string a, b;
    int n = len(rng);
    for (int i = 0; i < n; ++i) {
      std::string w = vocab[pick(rng)];
      a += w + " ";
      int o = op(rng);
      if (o == 0) continue;  // removed in B
      if (o == 1)
        b += std::string(vocab[pick(rng)]) + " ";  // replaced
      else
        b += w + " ";
      if (o == 2) b += repeat("n", 1 + round % 6);  // inserted run
    }
    auto A = tokenize(texts::fromUtf8(a)), B = tokenize(texts::fromUtf8(b));
    auto r = compare(A, B);
    ASSERT_GE(r.sim, 0.0);
    ASSERT_LE(r.sim, 1.0);
    std::int32_t ea = 0, eb = 0;
    bool lastEq = false;
    for (std::size_t s = 0; s < r.segs.size(); ++s) {
      const auto& g = r.segs[s];
      ASSERT_EQ(g.a0, ea);
      ASSERT_EQ(g.b0, eb);
      if (s) {
        ASSERT_NE(g.eq, lastEq) << "segments alternate";
      }
      lastEq = g.eq;
      if (g.eq) {
        ASSERT_EQ(g.a1 - g.a0, g.b1 - g.b0);
        for (std::int32_t k = 0; k < g.a1 - g.a0; ++k) ASSERT_EQ(A.k(g.a0 + k), B.k(g.b0 + k));
      } else {
        ASSERT_TRUE(g.a1 > g.a0 || g.b1 > g.b0);
      }
      ea = g.a1;
      eb = g.b1;
    }
    ASSERT_EQ(ea, A.n);
    ASSERT_EQ(eb, B.n);
    for (std::size_t h = 0; h < r.hunks.size(); ++h) {
      const auto& x = r.hunks[h];
      ASSERT_EQ(x.id, static_cast<std::int32_t>(h));
      if (x.type == HunkType::move) {
        ASSERT_GE(x.partner, 0);
        ASSERT_EQ(r.hunks[x.partner].partner, x.id);
        ASSERT_NE(r.hunks[x.partner].moveSide, x.moveSide);
      } else {
        ASSERT_EQ(x.partner, -1);
      }
    }
  }
}

TEST(ResultJson, NamesEveryField) {
  auto r = cmp("m1 m2 m3 m4 m5 k1 k2 k3 k4 k5 k6", "k1 k2 k3 k4 k5 k6 m1 m2 m3 m4 m5");
  r.hunks.push_back(
      {2, 11, 11, 11, 11, HunkType::add, -1, -1, engine::VisRef{1, 0, engine::Box{1, 2, 3, 4}, -1, "Timbro", ""}, {}});
  r.notes.push_back({"new", "Firma"});
  rapidjson::StringBuffer buf;
  rapidjson::Writer<rapidjson::StringBuffer> w(buf);
  engine::writeResultJson(w, r);
  EXPECT_EQ(
      std::string(buf.GetString()),
      R"({"hunks":[{"id":0,"a0":0,"a1":5,"b0":0,"b1":0,"type":"move","partner":1,"moveSide":0},)"
      R"({"id":1,"a0":11,"a1":11,"b0":6,"b1":11,"type":"move","partner":0,"moveSide":1},)"
      R"({"id":2,"a0":11,"a1":11,"b0":11,"b1":11,"type":"add","vis":{"side":1,"page":0,)"
      R"("r":{"x0":1.0,"y0":2.0,"x1":3.0,"y1":4.0},"vi":-1,"label":"Timbro","detail":""}}],)"
      R"("segs":[{"eq":false,"a0":0,"a1":5,"b0":0,"b1":0},{"eq":true,"a0":5,"a1":11,"b0":0,"b1":6},)"
      R"({"eq":false,"a0":11,"a1":11,"b0":6,"b1":11}],"sim":0.5454545454545454,"notes":[{"cls":"new","text":"Firma"}]})");
}

TEST(Compare, LargeVocabularyKeepsKeysApart) {
  // Enough distinct keys to make the dictionary grow several times.
  std::string a, b;
  for (int i = 0; i < 20000; ++i) a += "w" + std::to_string(i) + " ";
  for (int i = 0; i < 20000; ++i) b += "w" + std::to_string(i == 12345 ? 99999 : i) + " ";
  auto r = cmp(a, b);
  EXPECT_EQ(describe(r), "mod[12345,12346)[12345,12346) ");
}

// Keys are compared in chunks of units with masks by length: two words that
// differ in any single unit, at every length and position, stay different,
// and equal words of every length still match.
TEST(Compare, KeysDifferingInOneUnitNeverMatch) {
  for (int len = 1; len <= 20; ++len) {
    std::string base(static_cast<std::size_t>(len), 'a');
    for (int at = 0; at < len; ++at) {
      std::string other = base;
      other[static_cast<std::size_t>(at)] = 'b';
      // The first document holds both words, so both are in the dictionary.
      auto r = cmp("inizio " + base + " " + other + " fine", "inizio " + other + " " + other + " fine");
      EXPECT_EQ(describe(r), "mod[1,2)[1,2) ") << len << " " << at;
    }
  }
}

// A pure removal or addition stands where it reads as a passage: after a
// sentence end or a line break when it can slide there along the equal tokens
// around it, else as far towards the end as it slides.
TEST(Compare, PureChangesSlideToNaturalStarts) {
  const CompareCase cases[] = {
      // A sentence with its full stop moved to the end: the matcher pairs the last
      // full stops, which leaves "Payment ... date ." removed and ". Payment ... date"
      // added; slid, both read "Payment ... date ." and pair as a move.
      {"Intro here. Payment is due on the date. Middle words stay here and there too.",
       "Intro here. Middle words stay here and there too. Payment is due on the date.",
       "move[3,10)[3,3)p1s0 move[18,18)[11,18)p0s1 ", 22.0 / 36},
      // The same moved as lines without a final stop: each half begins at a line start.
      {"Intro line\nPayment is due on the date\nMiddle line stays here and there too\nEnd",
       "Intro line\nMiddle line stays here and there too\nPayment is due on the date\nEnd",
       "move[2,8)[2,2)p1s0 move[15,15)[9,15)p0s1 ", 20.0 / 32},
      // One of two equal sentences removed: the later one, after a full stop.
      {"Uno due. Tre quattro cinque sei. Tre quattro cinque sei. Sette otto nove dieci.\nUndici.",
       "Uno due. Tre quattro cinque sei. Sette otto nove dieci.\nUndici.", "del[8,13)[8,8) ", 30.0 / 35},
      // An added sentence at a paragraph start that shares its first word with the
      // paragraph: the addition takes that word and begins after the break.
      {"Title\nThe cat sat.\n", "Title\nThe dog ran. The cat sat.\n", "add[1,1)[1,5) ", 10.0 / 14},
      // Nothing around the addition repeats its ends: it cannot slide.
      {"a b c", "a X b c", "add[1,1)[1,2) ", 6.0 / 7},
      // A repeated word with no natural start within reach goes to the end of its slide.
      {"x y z w", "x y y z w", "add[2,2)[2,3) ", 8.0 / 9},
      {"x y y z w", "x y z w", "del[2,3)[2,2) ", 8.0 / 9},
  };
  for (const auto& c : cases) {
    auto r = cmp(c.a, c.b);
    EXPECT_EQ(describe(r), c.hunks) << c.a << " | " << c.b;
    EXPECT_DOUBLE_EQ(r.sim, c.sim) << c.a << " | " << c.b;
  }
}

// Sliding keeps the segments' invariants: equal segments stay matched token
// by token, and each slid removal begins a sentence or a line.
TEST(Compare, SlidingKeepsSegmentsMatched) {
  auto A = tokenize(u"Uno. Due tre. Uno. Due tre. Quattro cinque sei sette.\nCinque sei.\nCinque sei.\nSette.");
  auto B = tokenize(u"Uno. Due tre. Quattro cinque sei sette.\nCinque sei.\nSette.");
  auto r = compare(A, B);
  for (const auto& g : r.segs) {
    if (!g.eq) continue;
    for (std::int32_t k = 0; k < g.a1 - g.a0; ++k) ASSERT_EQ(A.k(g.a0 + k), B.k(g.b0 + k));
  }
  ASSERT_EQ(r.hunks.size(), 2u) << describe(r);
  for (const auto& h : r.hunks) {
    ASSERT_EQ(h.b0, h.b1) << describe(r);
    EXPECT_TRUE(A.k(h.a0 - 1) == u"." || A.afterBreak(h.a0)) << describe(r);
  }
}

// One word changed in a sentence of a script without spaces marks that word.
TEST(Compare, OneWordChangedInScriptsWithoutSpaces) {
  struct Case {
    const char* a;
    const char* b;
    const char* was;
    const char* is;
  };
  const Case cases[] = {
      {"本書は、システムの仕様を定めている。詳細は付録に示す。",
       "本書は、システムの要件を定めている。詳細は付録に示す。", "仕様", "要件"},
      {"我们今天去北京参观故宫。", "我们明天去北京参观故宫。", "今天", "明天"},
      {"ภาษาไทยเป็นภาษาที่ไม่มีช่องว่างระหว่างคำ", "ภาษาลาวเป็นภาษาที่ไม่มีช่องว่างระหว่างคำ", "ไทย", "ลาว"},
      {"第1.1版の仕様書", "第1.2版の仕様書", "1", "2"},
  };
  for (const auto& c : cases) {
    const std::u16string a = texts::fromUtf8(c.a), b = texts::fromUtf8(c.b);
    auto A = tokenize(a), B = tokenize(b);
    auto r = compare(A, B);
    ASSERT_EQ(r.hunks.size(), 1u) << c.a << " " << describe(r);
    const auto& h = r.hunks[0];
    EXPECT_EQ(texts::toUtf8(a.substr(A.s[h.a0], A.e[h.a1 - 1] - A.s[h.a0])), c.was) << c.a;
    EXPECT_EQ(texts::toUtf8(b.substr(B.s[h.b0], B.e[h.b1 - 1] - B.s[h.b0])), c.is) << c.b;
  }
}

// A regenerated table of contents whose leaders are spaced otherwise and whose
// entries moved pages reads as no change; its entries' words are compared.
TEST(Compare, TableOfContentsLeadersAndPageNumbers) {
  auto tk = [](const std::u16string& t) { return tokenize(t, engine::leaderPageNumbers(t)); };
  const std::u16string a = u"Indice\n1 Introduzione . . . . . . 5\n2 Metodo ........... 9\nTesto.\n";
  const std::u16string b = u"Indice\n1 Introduzione ............ 6\n2 Metodo \u2026\u2026\u2026\u2026 11\nTesto.\n";
  auto r = compare(tk(a), tk(b));
  EXPECT_EQ(describe(r), "");
  EXPECT_DOUBLE_EQ(r.sim, 1.0);
  const std::u16string c = u"Indice\n1 Premessa . . . . . . 6\n2 Metodo ........... 11\nTesto.\n";
  EXPECT_EQ(describe(compare(tk(a), tk(c))), "mod[2,3)[2,3) ");
}

namespace {

// n numbered words w0 … w(n-1) with those at `swap` replaced by x-words.
std::string passage(const std::string& w, int n, std::vector<int> swap = {}) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += (std::find(swap.begin(), swap.end(), i) != swap.end() ? "x" + w : w) + std::to_string(i) + " ";
  return out;
}

std::string editsOf(const engine::Hunk& h) {
  std::string out;
  for (const auto& e : h.edits) out += "[" + std::to_string(e.s) + "," + std::to_string(e.e) + ")";
  return out;
}

}  // namespace

// A passage moved and lightly edited is a move whose halves name the words
// that differ; one that agrees on less than nine tenths stays a removal and an
// addition.
TEST(Compare, MovesWithSmallEdits) {
  struct Case {
    std::string a, b, hunks, editsA, editsB;
  };
  const std::string stay = repeat("s", 40);
  const Case cases[] = {
      // One word changed in a moved passage of twelve words.
      {passage("p", 12) + stay, stay + passage("p", 12, {5}), "move[0,12)[0,0)p1s0 move[52,52)[40,52)p0s1 ", "[5,6)",
       "[45,46)"},
      // A number changed, a word added.
      {"Il canone del 2019 è dovuto dal conduttore entro il quinto giorno di ogni mese , con bonifico sul conto "
       "indicato dal locatore . " +
           stay,
       stay +
           "Il canone del 2020 è dovuto dal conduttore entro il quinto giorno lavorativo di ogni mese , con bonifico "
           "sul conto indicato dal locatore .",
       "move[0,24)[0,0)p1s0 move[64,64)[40,65)p0s1 ", "[3,4)", "[43,44)[52,53)"},
      // A hundred words: 91 of them kept is a move, 89 is not.
      {passage("p", 100) + repeat("s", 150), repeat("s", 150) + passage("p", 100, {3, 14, 25, 36, 47, 58, 69, 80, 91}),
       "move[0,100)[0,0)p1s0 move[250,250)[150,250)p0s1 ",
       "[3,4)[14,15)[25,26)[36,37)[47,48)[58,59)[69,70)[80,81)[91,92)",
       "[153,154)[164,165)[175,176)[186,187)[197,198)[208,209)[219,220)[230,231)[241,242)"},
      {passage("p", 100) + repeat("s", 150),
       repeat("s", 150) + passage("p", 100, {3, 12, 21, 30, 39, 48, 57, 66, 75, 84, 93}),
       "del[0,100)[0,0) add[250,250)[150,250) ", "", ""},
      // Under eight tokens a lightly edited passage is not a move.
      {passage("p", 7) + stay, stay + passage("p", 7, {3}), "del[0,7)[0,0) add[47,47)[40,47) ", "", ""},
  };
  for (const auto& c : cases) {
    auto r = cmp(c.a, c.b);
    EXPECT_EQ(describe(r), c.hunks) << c.a << " | " << c.b;
    if (r.hunks.size() != 2) continue;
    EXPECT_EQ(editsOf(r.hunks[0]), c.editsA) << c.a;
    EXPECT_EQ(editsOf(r.hunks[1]), c.editsB) << c.b;
  }
  // An exact move names no edits.
  auto r = cmp(passage("p", 12) + stay, stay + passage("p", 12));
  ASSERT_EQ(r.hunks.size(), 2u);
  EXPECT_TRUE(r.hunks[0].edits.empty() && r.hunks[1].edits.empty());
}

TEST(ResultJson, MoveWithEditsNamesThem) {
  auto r = cmp(passage("p", 12) + repeat("s", 40), repeat("s", 40) + passage("p", 12, {5}));
  rapidjson::StringBuffer buf;
  rapidjson::Writer<rapidjson::StringBuffer> w(buf);
  engine::writeResultJson(w, r);
  const std::string json = buf.GetString();
  EXPECT_NE(json.find(R"("type":"move","partner":1,"moveSide":0,"edits":[[5,6]]})"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("type":"move","partner":0,"moveSide":1,"edits":[[45,46]]})"), std::string::npos) << json;
}
