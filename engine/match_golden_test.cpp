// The matcher's results on generated pairs, recorded once from the matcher
// that left every stretch over the table cap unmatched. None of these pairs
// has such a stretch (each case checks that), so whatever the matcher does
// past the cap, these results must not move by a single pair: the table's
// tie-breaks, the anchors and the absorbed islands are all part of them. The
// pairs have a digest of their own; the full digest adds the change list as
// it is built now, with pure removals and additions slid to their natural
// places (which moved the changes of 7 of these pairs, never a pair) and a
// removal and an addition that differ in a few words paired as a move (in
// prose 100k, a moved paragraph that gained a sentence).
//
// The pairs come from the benchmarks' generator and from std::mt19937 (fully
// specified); the generator's distributions are libstdc++'s, as on every
// machine this project builds on.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>

#include "bench/prose.h"
#include "engine/engine.h"
#include "texts/utf8.h"

namespace {

struct Digest {
  std::uint64_t h = 1469598103934665603ull;
  void add(std::int64_t v) {
    for (int k = 0; k < 8; ++k) h = (h ^ static_cast<std::uint8_t>(v >> (8 * k))) * 1099511628211ull;
  }
};

struct Outcome {
  std::size_t pairs, hunks, segs;
  std::uint64_t pairDigest;  // the matcher's pairs alone
  std::uint64_t digest;      // the pairs, then the change list
};

// Ids as compare assigns them: first seen in A, then in B.
void ids(const engine::Tk& A, const engine::Tk& B, std::vector<std::int32_t>& a, std::vector<std::int32_t>& b) {
  std::unordered_map<std::u16string_view, std::int32_t> dict;
  for (auto [tk, out] : {std::pair{&A, &a}, std::pair{&B, &b}}) {
    out->clear();
    for (std::int32_t t = 0; t < tk->n; ++t) out->push_back(dict.emplace(tk->k(t), dict.size()).first->second);
  }
}

Outcome run(const std::string& textA, const std::string& textB, std::int64_t* capped) {
  const engine::Tk A = engine::tokenize(texts::fromUtf8(textA)), B = engine::tokenize(texts::fromUtf8(textB));
  std::vector<std::int32_t> a, b;
  ids(A, B, a, b);
  const engine::Matches m = engine::matchTokens(a, b);
  engine::CompareStats stats;
  const engine::Result r = engine::compare(A, B, &stats);
  *capped = stats.cappedGaps;
  Digest d;
  for (std::size_t p = 0; p < m.MA.size(); ++p) d.add(m.MA[p]), d.add(m.MB[p]);
  const std::uint64_t pairDigest = d.h;
  for (const auto& s : r.segs) d.add(s.eq), d.add(s.a0), d.add(s.a1), d.add(s.b0), d.add(s.b1);
  for (const auto& h : r.hunks) {
    d.add(h.id), d.add(h.a0), d.add(h.a1), d.add(h.b0), d.add(h.b1);
    d.add(static_cast<int>(h.type)), d.add(h.partner), d.add(h.moveSide);
  }
  d.add(static_cast<std::int64_t>(r.sim * 1e12));
  return {m.MA.size(), r.hunks.size(), r.segs.size(), pairDigest, d.h};
}

// Words drawn from a small alphabet: nothing is unique for long, so the
// tables carry most of the matching, tie-breaks included.
std::string smallAlphabet(std::mt19937& rng, int words, int letters) {
  std::string s;
  for (int i = 0; i < words; ++i) s += std::string(1, static_cast<char>('a' + rng() % letters)) + " ";
  return s;
}

}  // namespace

TEST(MatchGolden, GeneratedPairsKeepTheirResults) {
  std::vector<std::pair<std::string, bench::Pair>> pairs;
  for (std::uint32_t seed : {42u, 1u, 2u})
    pairs.push_back({"prose 20k seed " + std::to_string(seed), bench::Prose(seed).pair(20000)});
  pairs.push_back({"prose 100k", bench::Prose(42).pair(100000)});
  pairs.push_back({"numbered repetitive 200k", bench::Prose(7).repetitive(200000, true)});
  for (std::uint32_t seed : {3u, 4u, 5u})
    pairs.push_back({"repetitive 1800 seed " + std::to_string(seed), bench::Prose(seed).repetitive(1800)});
  std::mt19937 rng(11);
  for (int round = 0; round < 40; ++round) {
    const int letters = 2 + round % 9, words = 20 + 60 * round;
    pairs.push_back({"alphabet round " + std::to_string(round),
                     {smallAlphabet(rng, words, letters), smallAlphabet(rng, words + round % 7, letters)}});
  }

  const std::vector<Outcome> want = {
      {23981, 26, 53, 0x79f6749294510e51ull, 0x0ce9830ce636b9aaull},      // prose 20k seed 42
      {23891, 23, 47, 0x51c24d7e234c6dd9ull, 0xded2cb1da9089942ull},      // prose 20k seed 1
      {23901, 26, 53, 0xf6141f4a5caccff1ull, 0xa4dc73c61442c344ull},      // prose 20k seed 2
      {119861, 113, 227, 0x1e9f7174efc13712ull, 0x10ebf6ae694ac856ull},   // prose 100k
      {244837, 952, 1904, 0xd726ce146d3b4628ull, 0xd523cfe0bc706f30ull},  // numbered repetitive 200k
      {1994, 9, 19, 0x703636025634e901ull, 0xa3ad823bf17409c4ull},        // repetitive 1800 seed 3
      {2071, 8, 16, 0x45e35efbf8c3287bull, 0xb1201d8a7f6e74b8ull},        // repetitive 1800 seed 4
      {1870, 11, 23, 0x3b3e7b5c351909d7ull, 0xe75c9adb7f5d507cull},       // repetitive 1800 seed 5
      {15, 3, 5, 0xcc1c80fd687c1214ull, 0x2e6366fe41487dd4ull},           // alphabet round 0
      {53, 9, 18, 0x4295a4f5a57406faull, 0x024de5ee644f620eull},          // alphabet round 1
      {94, 13, 26, 0x48bf0af4862b73a2ull, 0x652bb5ee55736d7full},         // alphabet round 2
      {114, 7, 14, 0x2e2c87885b41401dull, 0x35e4b008d9e2593dull},         // alphabet round 3
      {146, 6, 12, 0x822616f4cd8cef15ull, 0x27bcf882f3992467ull},         // alphabet round 4
      {168, 4, 8, 0x25cc07ef8e2c6163ull, 0x6ae1a3604ffdeb3cull},          // alphabet round 5
      {188, 3, 5, 0x93cdae6882556dd3ull, 0xf455643c320a6ee6ull},          // alphabet round 6
      {213, 2, 5, 0xe662ecd0bb37221aull, 0x8666eba6ed59cda8ull},          // alphabet round 7
      {232, 2, 3, 0xf780eec5fb5e73ffull, 0xf88638669e5f359bull},          // alphabet round 8
      {456, 98, 196, 0xc1c4682c75971c36ull, 0x11ee2d5f19879168ull},       // alphabet round 9
      {445, 69, 137, 0xc5da266e7656eaf5ull, 0x2ad0aea9b60cc8b2ull},       // alphabet round 10
      {430, 33, 66, 0xe409c724e5bc0dabull, 0x60c0a31b316c11deull},        // alphabet round 11
      {450, 27, 54, 0x3cb845c9adeee58aull, 0x3562ea7d88d798f5ull},        // alphabet round 12
      {446, 6, 12, 0x3c3593acfc956f16ull, 0xb78d7be1755eb598ull},         // alphabet round 13
      {454, 9, 19, 0x69f40fe2f07f1f61ull, 0x8cef3a6342236cb2ull},         // alphabet round 14
      {459, 9, 17, 0x569ac614af989062ull, 0x90f78cc35199100aull},         // alphabet round 15
      {478, 6, 11, 0x793bf2ee03c0090bull, 0x87684394f7630a1dull},         // alphabet round 16
      {488, 1, 1, 0x806546f79fbe5608ull, 0x2d832d4c0fdcedafull},          // alphabet round 17
      {889, 187, 374, 0xb9c3b474507dc8beull, 0xadf22515d76a3f48ull},      // alphabet round 18
      {833, 131, 262, 0x7d1133117eee38eaull, 0x5b154ee87e20ee52ull},      // alphabet round 19
      {789, 61, 122, 0x785d3da28dc7a97eull, 0xed93ec5a74d46ad5ull},       // alphabet round 20
      {762, 43, 85, 0xcf0c6343d3d0aca2ull, 0x1b7c7a13e11c07f6ull},        // alphabet round 21
      {745, 30, 59, 0xc4297287020e29beull, 0xaa371c206c182cafull},        // alphabet round 22
      {742, 15, 29, 0xd26a0921aaa16590ull, 0x1ce91dc01d88933bull},        // alphabet round 23
      {741, 6, 11, 0x79232635c4981b4bull, 0x194c455ec04100f2ull},         // alphabet round 24
      {739, 8, 15, 0xaf9f3daa1b800205ull, 0x1c03629178a8aa6aull},         // alphabet round 25
      {744, 1, 1, 0x015ea40cd84bd834ull, 0x279cea6e98531661ull},          // alphabet round 26
      {1323, 297, 594, 0x313ecfbbb21ddbe3ull, 0x174b5b134db406daull},     // alphabet round 27
      {1208, 188, 376, 0x84f0fe281dbd7cf0ull, 0x4f021f044ccc1274ull},     // alphabet round 28
      {1150, 92, 184, 0x230b870773e5e588ull, 0x3f81468d52108ef6ull},      // alphabet round 29
      {1095, 34, 68, 0x95c9b7e8282690c8ull, 0x29a135f673a8a850ull},       // alphabet round 30
      {1057, 22, 43, 0x3ad2fa3bd2b1a56eull, 0x39f699d5920ce912ull},       // alphabet round 31
      {1040, 14, 27, 0x3bf7c60570bc948aull, 0x9128874f0bb6ae33ull},       // alphabet round 32
      {1032, 12, 23, 0xbfaef48370471f32ull, 0xa39f74ec69e3fdbdull},       // alphabet round 33
      {1009, 8, 15, 0xf87b79a8a6138e54ull, 0xf45730adcb9131b2ull},        // alphabet round 34
      {1004, 2, 3, 0x703b02f44e2753d8ull, 0xd60ca8829c4b388cull},         // alphabet round 35
      {1770, 368, 736, 0xf163ecfbf8601c15ull, 0x87f0e138db561ba1ull},     // alphabet round 36
      {1598, 287, 574, 0xfb44d4fe40ba8e51ull, 0x9f4ec426a2c22309ull},     // alphabet round 37
      {1507, 139, 277, 0x722a431b69c1d280ull, 0x8064eb72ce27ce2aull},     // alphabet round 38
      {1418, 64, 128, 0x7ef99cdf89444fadull, 0xa9aafb7f25a25de8ull},      // alphabet round 39
  };
  ASSERT_EQ(want.size(), pairs.size());

  for (std::size_t c = 0; c < pairs.size(); ++c) {
    std::int64_t capped = 0;
    const Outcome got = run(pairs[c].second.a, pairs[c].second.b, &capped);
    const std::string& name = pairs[c].first;
    ASSERT_EQ(capped, 0) << name << ": the fixture must stay under the table cap";
    EXPECT_EQ(got.pairs, want[c].pairs) << name;
    EXPECT_EQ(got.hunks, want[c].hunks) << name;
    EXPECT_EQ(got.segs, want[c].segs) << name;
    EXPECT_EQ(got.pairDigest, want[c].pairDigest) << name;
    EXPECT_EQ(got.digest, want[c].digest) << name;
  }
}
