// The comparison engine: tokens, their keys, the matcher and the change list.
//
// Everything here is synchronous, keeps no state between calls and is
// deterministic. Offsets count UTF-16 code units of the model's text; ranges
// are half-open. Nothing throws on any text; failures are bugs (assertions).
#pragma once

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// The token list of one text. Keys are stored back to back in one pool so that
// a million tokens cost two allocations, not a million.
struct Tk {
  std::vector<std::int32_t> s;    // start offset of each token
  std::vector<std::int32_t> e;    // end offset (exclusive)
  std::vector<std::uint8_t> w;    // 1 when the token is a run of letters and digits
  std::vector<std::int32_t> br;   // the tokens that open the text or follow a line break, ascending
  std::u16string kpool;           // every key, back to back, then KPAD zero units
  std::vector<std::uint32_t> ko;  // key t is kpool[ko[t], ko[t+1]); n + 1 entries (or empty when n = 0)
  std::vector<std::uint32_t> kh;  // hash of each key (keyHash), computed while tokenizing
  std::int32_t n = 0;

  std::u16string_view k(std::int32_t t) const { return std::u16string_view(kpool).substr(ko[t], ko[t + 1] - ko[t]); }
  bool afterBreak(std::int32_t t) const;  // t opens the text or follows a line break
};

// Zero units after the last key, so that keys can be read sixteen bytes at a time.
inline constexpr std::size_t KPAD = 8;

// The hash tokenize stores for a key; equal keys have equal hashes.
std::uint32_t keyHash(std::u16string_view key);

// A half-open range [s, e) of a text, in UTF-16 code units.
struct Span {
  std::int32_t s = 0, e = 0;
};

// Splits `text` into tokens: maximal runs of letters and digits (general
// categories L and N), or single code points that are neither white space nor
// letters or digits; stretches of scripts written without spaces are cut into
// words by ICU's word breaks. A run of LEADER_RUN_MIN or more leader
// characters (. … · _ -, with white space between them or not) is white space
// to the comparison, as is every span of `quiet` (text that is drawn but not
// compared, such as a table of contents' page numbers; ascending, not
// overlapping). Each key is normTok of the token. Each span of `opaque`
// (ascending, not overlapping, beside or over `quiet` ones) is one token
// whose key is OPAQUE_KEY, whatever its text: text that is drawn but cannot
// be read (a font without a usable Unicode mapping) is compared only as
// standing there, so unreadable text against unreadable text is no change
// and still holds the readable text around it in place.
Tk tokenize(std::u16string_view text, const std::vector<Span>& quiet = {}, const std::vector<Span>& opaque = {});
// The same on at most `threads` threads (0: as the machine allows; 1: this
// one only), which cut long stretches of spaceless scripts into words at once.
// The tokens never depend on the count.
Tk tokenize(std::u16string_view text, const std::vector<Span>& quiet, const std::vector<Span>& opaque,
            unsigned threads);

inline constexpr char16_t OPAQUE_KEY = u'\uFFFC';

inline constexpr int LEADER_RUN_MIN = 3;

// Whether a pair of sides leaves its quiet spans out: only when both have
// some. A side that leaves out its table of contents' page numbers against
// one that cannot tell them (a PDF whose table has no leaders) would turn
// every number of the other side into a change.
inline bool pairQuiet(const std::vector<Span>& a, const std::vector<Span>& b) { return !a.empty() && !b.empty(); }

// The union of two ascending lists of spans, ascending and not overlapping
// (touching spans joined), for tokenize's `quiet`.
std::vector<Span> joinSpans(const std::vector<Span>& a, const std::vector<Span>& b);

// The page numbers that end table-of-contents lines of a text: a number
// (Arabic digits, or a lower-case Roman numeral) that ends a line and follows
// a run of leaders on it. Ascending, for tokenize's `quiet`.
std::vector<Span> leaderPageNumbers(std::u16string_view text);

// The key of one token's characters: U+00B4 to an apostrophe, NFKC, then
// typographic apostrophes, quotes and dashes to their plain forms.
std::u16string normTok(std::u16string_view tok);

struct Matches {
  std::vector<std::int32_t> MA, MB;  // pair p matches token MA[p] of A with MB[p] of B; both strictly increase
};

// Matches two id sequences: common head and tail, unique anchors by the
// patience method, and a 16-bit LCS table on anchor-free stretches of at most
// LCS_MAX_CELLS cells. A larger anchor-free stretch is split on runs of tokens
// that occur once on each side, within a budget of work in proportion to the
// input; what it cannot split gets no pairs. Iterative: deep nesting cannot
// overflow the stack.
Matches matchTokens(const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b);

// The largest anchor-free stretch matched by one table: it bounds a table to
// about 12 MB.
inline constexpr std::uint64_t LCS_MAX_CELLS = 6000000;

struct Seg {
  bool eq = false;
  std::int32_t a0 = 0, a1 = 0, b0 = 0, b1 = 0;
};

struct Box {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// What a visual change is about (set only on changes made for pictures,
// signatures, stamps and annotations).
struct VisRef {
  int side = 0;          // 0: only in the original ("del"); 1: only in the new version ("add")
  int page = -1;         // PDF elements: 0-based page; -1 otherwise
  std::optional<Box> r;  // PDF elements: box in page units
  int vi = -1;           // Word pictures: index in the Word model's vis; -1 otherwise
  std::string label;     // translated, UTF-8
  std::string detail;    // translated, UTF-8, possibly empty
};

enum class HunkType { add, del, mod, move };
const char* typeName(HunkType t);  // "add", "del", "mod", "move"

struct Hunk {
  std::int32_t id = 0;
  std::int32_t a0 = 0, a1 = 0, b0 = 0, b1 = 0;
  HunkType type = HunkType::mod;
  std::int32_t partner = -1;   // moves only
  std::int32_t moveSide = -1;  // moves only: 0 removes from A, 1 adds in B
  std::optional<VisRef> vis;
  // Moves with edits only: the token ranges of this half's side (A for the
  // removing half, B for the adding one) that the other half does not have.
  std::vector<Span> edits;
};

struct Note {
  std::string cls;   // "new" or "old"
  std::string text;  // translated, UTF-8
};

struct Result {
  std::vector<Hunk> hunks;
  std::vector<Seg> segs;
  double sim = 1;
  std::vector<Note> notes;  // left empty by compare
};

// Tokens of each side that compare also reports on, for benchmarks and tests.
struct CompareStats {
  std::int64_t runStretches = 0;      // anchor-free stretches over LCS_MAX_CELLS matched on runs of tokens
  std::int64_t fewEditStretches = 0;  // such stretches without unique runs, matched as a few edits apart
  std::int64_t cappedGaps = 0;        // stretches left without pairs: over the cap with no common run, or out of budget
  std::int64_t cappedTokens = 0;      // tokens of both sides inside those stretches
  std::int64_t pastCapSteps = 0;      // work spent on stretches over the cap (see match.cpp)
};

// The change list between the original (A) and the new version (B). Only the
// keys and their hashes are read; both lists must come from tokenize (its
// pool padding and hashes are relied on).
Result compare(const Tk& A, const Tk& B, CompareStats* stats = nullptr);

// JSON of a result for the page and the command line: {"hunks": [{id, a0, a1,
// b0, b1, type, partner?, moveSide?, edits?: [[t0, t1], ...], vis?}], "segs": [{eq, a0, a1, b0, b1}],
// "sim", "notes": [{cls, text}]}. Optional fields are omitted when unset.
void writeResultJson(rapidjson::Writer<rapidjson::StringBuffer>& w, const Result& r);

// JSON of a token list for the page: {"s": [...], "e": [...], "w": [0|1...]}.
void writeTkJson(rapidjson::Writer<rapidjson::StringBuffer>& w, const Tk& tk);

}  // namespace engine
