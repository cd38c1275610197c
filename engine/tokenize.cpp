// Tokenising: a token is a maximal run of letters and digits (general
// categories L and N) or a single code point that is neither white space nor a
// letter or digit. White space is a fixed list, nothing else.
//
// Scripts written without spaces between words (Han, Hiragana, Katakana,
// Thai, Lao, Khmer, Myanmar) would make a whole clause one run: their
// stretches are cut into words by ICU's dictionary-based word breaks instead.
//
// Keys are normalised token by token. Almost every token of real prose is
// ASCII or already in NFKC without any typographic quote or dash, so those
// are copied as they are and ICU is called only for the rest.
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uscript.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdlib>
#include <iterator>
#include <thread>

#include "engine/engine.h"
#include "texts/space.h"

namespace engine {

namespace {

enum class Cls : std::uint8_t { space, word, other };

constexpr std::array<Cls, 128> asciiTable() {
  std::array<Cls, 128> t{};
  for (int c = 0; c < 128; ++c) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool space = texts::isWhiteSpace(static_cast<char32_t>(c));
    t[c] = space ? Cls::space : alnum ? Cls::word : Cls::other;
  }
  return t;
}
constexpr std::array<Cls, 128> ASCII = asciiTable();

Cls classify(char32_t c) {
  if (c < 128) return ASCII[c];
  if (texts::isWhiteSpace(c)) return Cls::space;
  return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) ? Cls::word : Cls::other;
}

// The characters the key steps replace; any of them forces the full path.
bool needsMapping(char16_t c) {
  switch (c) {
    case 0x00B4:
    case 0x2019:
    case 0x2018:
    case 0x0060:
    case 0x201C:
    case 0x201D:
    case 0x00AB:
    case 0x00BB:
    case 0x201E:
    case 0x2013:
    case 0x2014:
      return true;
    default:
      return false;
  }
}

char16_t mapAfterNfkc(char16_t c) {
  switch (c) {
    case 0x2019:
    case 0x2018:
    case 0x0060:
      return u'\'';
    case 0x201C:
    case 0x201D:
    case 0x00AB:
    case 0x00BB:
    case 0x201E:
      return u'"';
    case 0x2013:
    case 0x2014:
      return u'-';
    default:
      return c;
  }
}

const UNormalizer2* nfkc() {
  static const UNormalizer2* n = [] {
    UErrorCode st = U_ZERO_ERROR;
    const UNormalizer2* p = unorm2_getNFKCInstance(&st);
    // Without ICU's data there is no Unicode normalisation at all; nothing to fall back to.
    if (U_FAILURE(st) || !p) std::abort();
    return p;
  }();
  return n;
}

// BMP characters that NFKC leaves alone wherever they stand (quick check
// "yes", combining class 0) and that no key step replaces: a token made only
// of them is its own key. Built once, for every thread.
class StableChars {
 public:
  StableChars() {
    for (char32_t c = 0; c < 0x10000; ++c) {
      bool ok = !U16_IS_SURROGATE(c) && !needsMapping(static_cast<char16_t>(c)) &&
                u_getIntPropertyValue(c, UCHAR_NFKC_QUICK_CHECK) == UNORM_YES && u_getCombiningClass(c) == 0;
      if (ok) bits_[c >> 6] |= std::uint64_t(1) << (c & 63);
    }
  }
  bool has(char16_t c) const { return (bits_[c >> 6] >> (c & 63)) & 1; }

 private:
  std::array<std::uint64_t, 0x10000 / 64> bits_{};
};

const StableChars& stableChars() {
  static const StableChars table;
  return table;
}

// Appends the key of `tok` to `out`.
void appendKey(std::u16string_view tok, std::u16string& out) {
  bool ascii = true, mapped = false;
  for (char16_t c : tok) {
    ascii &= c < 0x80;
    mapped |= needsMapping(c);
  }
  if (ascii && !mapped) {
    out.append(tok);
    return;
  }
  std::u16string pre(tok);
  for (char16_t& c : pre)
    if (c == 0x00B4) c = u'\'';
  UErrorCode st = U_ZERO_ERROR;
  const UNormalizer2* n = nfkc();
  if (!ascii && unorm2_quickCheck(n, pre.data(), static_cast<int32_t>(pre.size()), &st) != UNORM_YES) {
    st = U_ZERO_ERROR;
    int32_t len = unorm2_normalize(n, pre.data(), static_cast<int32_t>(pre.size()), nullptr, 0, &st);
    std::u16string norm(static_cast<std::size_t>(len), u'\0');
    st = U_ZERO_ERROR;
    unorm2_normalize(n, pre.data(), static_cast<int32_t>(pre.size()), norm.data(), len, &st);
    pre.swap(norm);
  }
  for (char16_t c : pre) out += mapAfterNfkc(c);
}

}  // namespace

std::u16string normTok(std::u16string_view tok) {
  std::u16string out;
  appendKey(tok, out);
  return out;
}

// Folded one unit at a time with a multiply by 31 (a shift and a subtraction,
// cheap enough to run inside the scanning loop), mixed once at the end. The
// dictionary probes linearly and compares whole keys, so the hash only has
// to spread them.
constexpr std::uint32_t fold(std::uint32_t h, char16_t c) { return h * 31 + c; }
constexpr std::uint32_t mix(std::uint32_t h) {
  h *= 0x9E3779B1u;
  return h ^ (h >> 15);
}

std::uint32_t keyHash(std::u16string_view key) {
  std::uint32_t h = 0;
  for (char16_t c : key) h = fold(h, c);
  return mix(h);
}

namespace {

// Flattened: left to itself the compiler calls out to each vector's
// push_back, a sixth of Latin prose's tokenize.
[[gnu::flatten]] inline void pushToken(Tk& tk, std::size_t start, std::size_t end, bool word, bool& br) {
  tk.s.push_back(static_cast<std::int32_t>(start));
  tk.e.push_back(static_cast<std::int32_t>(end));
  tk.w.push_back(word ? 1 : 0);
  if (br) tk.br.push_back(static_cast<std::int32_t>(tk.s.size() - 1));
  br = false;
}

// The white space that ends a line or a paragraph.
constexpr bool isBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x2028 || c == 0x2029; }

// Ends the key just appended to the pool: its end offset and its hash.
void endKey(Tk& tk, std::uint32_t hash) {
  tk.ko.push_back(static_cast<std::uint32_t>(tk.kpool.size()));
  tk.kh.push_back(hash);
}

void endKey(Tk& tk) {
  std::uint32_t from = tk.ko.back();
  endKey(tk, keyHash(std::u16string_view(tk.kpool).substr(from)));
}

// The scripts whose words are not separated by spaces.
bool spacelessScript(UScriptCode sc) {
  switch (sc) {
    case USCRIPT_HAN:
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA:
    case USCRIPT_THAI:
    case USCRIPT_LAO:
    case USCRIPT_KHMER:
    case USCRIPT_MYANMAR:
      return true;
    default:
      return false;
  }
}

// A character of a stretch cut by word breaks: one of those scripts, or a
// character they share (the prolonged sound mark, ideographic punctuation).
// Every such character lies at or above U+0E00, outside the Hangul syllables.
bool spacelessByScript(char32_t c) {
  if (c < 0x0E00 || (c >= 0xAC00 && c < 0xD7A4)) return false;
  UErrorCode st = U_ZERO_ERROR;
  const UScriptCode sc = uscript_getScript(static_cast<UChar32>(c), &st);
  if (U_FAILURE(st)) return false;
  if (spacelessScript(sc)) return true;
  if (sc != USCRIPT_COMMON && sc != USCRIPT_INHERITED) return false;
  if (texts::isWhiteSpace(c)) return false;
  UScriptCode ext[16];
  st = U_ZERO_ERROR;
  const int32_t n = uscript_getScriptExtensions(static_cast<UChar32>(c), ext, 16, &st);
  if (U_FAILURE(st)) return false;
  for (int32_t k = 0; k < n; ++k)
    if (spacelessScript(ext[k])) return true;
  return false;
}

// spacelessByScript for every BMP character, looked up once: typographic
// quotes and dashes in Latin prose would otherwise each cost two ICU calls.
class SpacelessChars {
 public:
  SpacelessChars() {
    for (char32_t c = 0x0E00; c < 0x10000; ++c)
      if (!U16_IS_SURROGATE(c) && spacelessByScript(c)) bits_[c >> 6] |= std::uint64_t(1) << (c & 63);
  }
  bool has(char32_t c) const { return (bits_[c >> 6] >> (c & 63)) & 1; }

 private:
  std::array<std::uint64_t, 0x10000 / 64> bits_{};
};

bool spaceless(char32_t c) {
  static const SpacelessChars table;
  return c < 0x10000 ? table.has(c) : spacelessByScript(c);
}

// One word-break iterator for a call of tokenize, opened at the first stretch
// that needs it (most texts have none).
class WordBreaks {
 public:
  WordBreaks() = default;
  WordBreaks(const WordBreaks&) = delete;
  WordBreaks& operator=(const WordBreaks&) = delete;
  ~WordBreaks() {
    if (bi_) ubrk_close(bi_);
  }

  // Sets the text to cut; false when ICU has no word breaks to offer.
  bool set(const char16_t* s, std::size_t n) {
    UErrorCode st = U_ZERO_ERROR;
    if (!bi_ && !failed_) {
      bi_ = ubrk_open(UBRK_WORD, "", nullptr, 0, &st);
      if (U_FAILURE(st)) {
        if (bi_) ubrk_close(bi_);
        bi_ = nullptr;
        failed_ = true;
      }
    }
    if (!bi_) return false;
    st = U_ZERO_ERROR;
    ubrk_setText(bi_, reinterpret_cast<const UChar*>(s), static_cast<int32_t>(n), &st);
    return U_SUCCESS(st);
  }
  // The next boundary after the last one, or -1 at the end.
  std::int32_t next() { return ubrk_next(bi_); }

 private:
  UBreakIterator* bi_ = nullptr;
  bool failed_ = false;
};

}  // namespace

bool Tk::afterBreak(std::int32_t t) const { return std::binary_search(br.begin(), br.end(), t); }

namespace {

// Appends token [start, end) of `text` with its key.
void emitToken(Tk& tk, std::u16string_view text, std::size_t start, std::size_t end, bool word, bool& br) {
  pushToken(tk, start, end, word, br);
  const StableChars& stable = stableChars();
  std::uint32_t h = 0;
  bool own = true;
  for (std::size_t i = start; i < end && own; ++i) {
    own = stable.has(text[i]);
    h = fold(h, text[i]);
  }
  if (own) {
    tk.kpool.append(text.substr(start, end - start));
    endKey(tk, mix(h));
  } else {
    appendKey(text.substr(start, end - start), tk.kpool);
    endKey(tk);
  }
}

// Code point at `at` of `text`, and its length in units.
std::size_t codePointAt(std::u16string_view text, std::size_t at, char32_t& c) {
  const char16_t u = text[at];
  if (U16_IS_LEAD(u) && at + 1 < text.size() && U16_IS_TRAIL(text[at + 1])) {
    c = U16_GET_SUPPLEMENTARY(u, text[at + 1]);
    return 2;
  }
  c = u;
  return 1;
}

// Tokens of [a, b) by the ordinary rule.
void ordinaryTokens(Tk& tk, std::u16string_view text, std::size_t a, std::size_t b, bool& br) {
  std::size_t i = a;
  while (i < b) {
    char32_t c;
    const std::size_t start = i;
    i += codePointAt(text, i, c);
    const Cls k = classify(c);
    if (k == Cls::space) continue;
    if (k == Cls::word) {
      while (i < b) {
        const std::size_t st = codePointAt(text, i, c);
        if (classify(c) != Cls::word) break;
        i += st;
      }
    }
    emitToken(tk, text, start, i, k == Cls::word, br);
  }
}

// Tokens of a stretch starting at `a` whose word ends, relative to `a`, are
// `to[0..n)`: each word is one token when it is made of letters, digits and
// marks (a Thai word carries its vowel signs); anything else keeps the
// ordinary rule.
void wordTokens(Tk& tk, std::u16string_view text, std::size_t a, const std::int32_t* to, std::size_t n, bool& br) {
  std::size_t from = a;
  for (std::size_t t = 0; t < n; ++t) {
    const std::size_t end = a + static_cast<std::size_t>(to[t]);
    bool letters = false, word = true;
    for (std::size_t i = from; i < end && word;) {
      char32_t c;
      i += codePointAt(text, i, c);
      const std::uint32_t m = U_GET_GC_MASK(c);
      letters |= (m & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
      word = (m & (U_GC_L_MASK | U_GC_N_MASK | U_GC_M_MASK)) != 0;
    }
    if (letters && word)
      emitToken(tk, text, from, end, true, br);
    else
      ordinaryTokens(tk, text, from, end, br);
    from = end;
  }
}

// The word ends ICU finds in [a, b), relative to `a`, appended to `out`;
// false when it has none to offer.
bool wordEnds(const char16_t* p, std::size_t a, std::size_t b, WordBreaks& wb, std::vector<std::int32_t>& out) {
  if (!wb.set(p + a, b - a)) return false;
  for (std::int32_t to = wb.next(); to != UBRK_DONE; to = wb.next()) out.push_back(to);
  return true;
}

// Word ends worked out ahead, on several threads, for the stretches a long
// text is expected to hold. The scan still finds each stretch itself and
// takes the ends only for a stretch it finds exactly where expected, so the
// tokens are those of one thread whatever was expected.
struct Ahead {
  struct One {
    std::size_t a, b;
    std::size_t first, count;  // in `ends`
    bool ok;
  };
  std::vector<One> stretches;
  std::vector<std::int32_t> ends;
  std::size_t next = 0;
  bool tried = false;

  // The ends for [a, b) when worked out ahead, else nullptr.
  const One* take(std::size_t a, std::size_t b) {
    while (next < stretches.size() && stretches[next].a < a) ++next;
    if (next < stretches.size() && stretches[next].a == a && stretches[next].b == b && stretches[next].ok)
      return &stretches[next++];
    return nullptr;
  }
};

// Tokens of a stretch [a, b) of spaceless scripts, cut where ICU finds words.
void spacelessTokens(Tk& tk, std::u16string_view text, std::size_t a, std::size_t b, WordBreaks& wb, Ahead& ahead,
                     std::vector<std::int32_t>& scratch, bool& br) {
  if (const Ahead::One* one = ahead.take(a, b)) {
    wordTokens(tk, text, a, ahead.ends.data() + one->first, one->count, br);
    return;
  }
  scratch.clear();
  if (!wordEnds(text.data(), a, b, wb, scratch)) {
    ordinaryTokens(tk, text, a, b, br);
    return;
  }
  wordTokens(tk, text, a, scratch.data(), scratch.size(), br);
}

// The characters of a leader run, the dots or rules that lead the eye from
// an entry to its page number.
constexpr bool isLeader(char16_t c) { return c == u'.' || c == u'-' || c == u'_' || c == 0x2026 || c == 0x00B7; }

// The end of the leader run that starts at `at`, or 0 when fewer than
// LEADER_RUN_MIN leaders stand there (white space within a line may part them).
std::size_t leaderRunEnd(const char16_t* p, std::size_t at, std::size_t end) {
  int count = 0;
  std::size_t last = at;
  for (std::size_t k = at; k < end; ++k) {
    const char16_t c = p[k];
    if (isLeader(c)) {
      ++count;
      last = k + 1;
    } else if (!texts::isWhiteSpace(c) || isBreak(c)) {
      break;
    }
  }
  return count >= LEADER_RUN_MIN ? last : 0;
}

}  // namespace

std::vector<Span> joinSpans(const std::vector<Span>& a, const std::vector<Span>& b) {
  std::vector<Span> all;
  all.reserve(a.size() + b.size());
  std::merge(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(all),
             [](const Span& x, const Span& y) { return x.s < y.s; });
  std::vector<Span> out;
  for (const Span& s : all) {
    if (s.e <= s.s) continue;
    if (!out.empty() && s.s <= out.back().e)
      out.back().e = std::max(out.back().e, s.e);
    else
      out.push_back(s);
  }
  return out;
}

std::vector<Span> leaderPageNumbers(std::u16string_view text) {
  std::vector<Span> out;
  const char16_t* p = text.data();
  const std::size_t len = text.size();
  auto inLine = [&](std::size_t k) { return texts::isWhiteSpace(p[k]) && !isBreak(p[k]); };
  auto numeral = [](char16_t c) { return (c >= u'0' && c <= u'9'); };
  auto roman = [](char16_t c) {
    return c == u'i' || c == u'v' || c == u'x' || c == u'l' || c == u'c' || c == u'd' || c == u'm';
  };
  for (std::size_t lineEnd = 0; lineEnd <= len; ++lineEnd) {
    if (lineEnd < len && !isBreak(p[lineEnd])) continue;
    // The line's last token: back over white space, then over one number.
    std::size_t e = lineEnd;
    while (e > 0 && inLine(e - 1)) --e;
    std::size_t s = e;
    while (s > 0 && numeral(p[s - 1])) --s;
    if (s == e)
      while (s > 0 && roman(p[s - 1])) --s;
    if (s == e || (s > 0 && !inLine(s - 1) && !isLeader(p[s - 1]))) continue;
    // Before it, within the line, a leader run.
    std::size_t k = s;
    int leaders = 0;
    while (k > 0 && (isLeader(p[k - 1]) || inLine(k - 1))) {
      leaders += isLeader(p[k - 1]);
      --k;
    }
    if (leaders >= LEADER_RUN_MIN) out.push_back({static_cast<std::int32_t>(s), static_cast<std::int32_t>(e)});
  }
  return out;
}

namespace {

// The next stretch to scan from `i`: it starts past the quiet spans that `i`
// stands in and ends at the text's end or the next quiet span's start. (By
// value: the scanning position must stay in a register.)
struct Stretch {
  std::size_t from, end;
};

Stretch nextStretch(const std::vector<Span>& quiet, std::size_t& q, std::size_t i, std::size_t len) {
  while (q < quiet.size()) {
    const std::size_t qs = static_cast<std::size_t>(std::clamp<std::int64_t>(quiet[q].s, 0, std::int64_t(len)));
    const std::size_t qe = static_cast<std::size_t>(std::clamp<std::int64_t>(quiet[q].e, 0, std::int64_t(len)));
    if (qe <= i || qe <= qs) {
      ++q;
    } else if (qs <= i) {
      i = qe;
      ++q;
    } else {
      return {i, qs};
    }
  }
  return {i, len};
}

// Below this many units of spaceless stretches ahead, one thread is as quick.
constexpr std::size_t AHEAD_MIN = 16384;

// From the stretch [i, end) on, finds the stretches of spaceless scripts the
// scan will meet (by its own rules) and works out their word ends on up to
// `threads` threads (0: as many as the machine has, at most 8), one
// iterator each.
void workAhead(Ahead& ahead, const char16_t* p, std::size_t len, std::size_t i, std::size_t end,
               const std::vector<Span>& quiet, std::size_t q, unsigned threads) {
  ahead.tried = true;
  auto next = [&](std::size_t at, char32_t& c) -> std::size_t {
    const char16_t u = p[at];
    if (U16_IS_LEAD(u) && at + 1 < len && U16_IS_TRAIL(p[at + 1])) {
      c = U16_GET_SUPPLEMENTARY(u, p[at + 1]);
      return 2;
    }
    c = u;
    return 1;
  };
  std::size_t total = 0;
  for (;;) {
    while (i < end) {
      const char16_t u = p[i];
      if (isLeader(u)) {
        if (const std::size_t j = leaderRunEnd(p, i, end)) {
          i = j;
          continue;
        }
      }
      char32_t c;
      const std::size_t step = next(i, c);
      if (u >= 0x0E00 && spaceless(c)) {
        std::size_t j = i + step;
        while (j < end) {
          const std::size_t st = next(j, c);
          if (p[j] < 0x0E00 || isLeader(p[j]) || !spaceless(c)) break;
          j += st;
        }
        ahead.stretches.push_back({i, j, 0, 0, false});
        total += j - i;
        i = j;
        continue;
      }
      i += step;
    }
    const Stretch part = nextStretch(quiet, q, i, len);
    i = part.from;
    end = part.end;
    if (i >= len) break;
  }
  if (threads == 0) threads = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, total / (AHEAD_MIN / 2) + 1));
  if (threads < 2 || total < AHEAD_MIN) {
    ahead.stretches.clear();
    return;
  }
  // Contiguous groups of stretches of about equal length, one a thread.
  std::vector<std::size_t> cut{0};
  std::size_t sum = 0;
  for (std::size_t k = 0; k < ahead.stretches.size(); ++k) {
    sum += ahead.stretches[k].b - ahead.stretches[k].a;
    if (sum * threads >= total * cut.size() && cut.size() < threads) cut.push_back(k + 1);
  }
  cut.push_back(ahead.stretches.size());
  std::vector<std::vector<std::int32_t>> ends(cut.size() - 1);
  auto work = [&](std::size_t g) {
    WordBreaks wb;
    std::vector<std::int32_t>& out = ends[g];
    try {
      for (std::size_t k = cut[g]; k < cut[g + 1]; ++k) {
        Ahead::One& one = ahead.stretches[k];
        const std::size_t before = out.size();
        one.ok = wordEnds(p, one.a, one.b, wb, out);
        one.first = before;
        one.count = out.size() - before;
        if (!one.ok) out.resize(before);
      }
    } catch (...) {
      // Out of memory: the scan works out what is missing itself.
    }
  };
  std::vector<std::thread> pool;
  try {
    for (std::size_t g = 1; g + 1 < cut.size(); ++g) pool.emplace_back(work, g);
  } catch (...) {
    // No more threads: those groups are left to the scan.
  }
  work(0);
  for (std::thread& t : pool) t.join();
  std::size_t all = 0;
  for (const auto& e : ends) all += e.size();
  ahead.ends.reserve(all);
  for (std::size_t g = 0; g + 1 < cut.size(); ++g) {
    const std::size_t base = ahead.ends.size();
    for (std::size_t k = cut[g]; k < cut[g + 1]; ++k) ahead.stretches[k].first += base;
    ahead.ends.insert(ahead.ends.end(), ends[g].begin(), ends[g].end());
  }
}

}  // namespace

Tk tokenize(std::u16string_view text, const std::vector<Span>& quiet, const std::vector<Span>& opaque) {
  return tokenize(text, quiet, opaque, 0);
}

Tk tokenize(std::u16string_view text, const std::vector<Span>& quietOnly, const std::vector<Span>& opaque,
            unsigned threads) {
  // Opaque spans are skipped by the scanner like quiet ones; each becomes one
  // token where the scanner passes it.
  const std::vector<Span> joined = opaque.empty() ? std::vector<Span>{} : joinSpans(quietOnly, opaque);
  const std::vector<Span>& quiet = opaque.empty() ? quietOnly : joined;
  Tk tk;
  const std::size_t len = text.size();
  // Prose averages about five code units a token; reserving avoids regrowth.
  const std::size_t guess = len / 5 + 2;
  tk.s.reserve(guess);
  tk.e.reserve(guess);
  tk.w.reserve(guess);
  tk.ko.reserve(guess);
  tk.kh.reserve(guess);
  tk.kpool.reserve(len + KPAD);
  const char16_t* p = text.data();
  std::size_t end = len;  // where the stretch being scanned ends
  auto next = [&](std::size_t at, char32_t& c) -> std::size_t {
    char16_t u = p[at];
    if (U16_IS_LEAD(u) && at + 1 < len && U16_IS_TRAIL(p[at + 1])) {
      c = U16_GET_SUPPLEMENTARY(u, p[at + 1]);
      return 2;
    }
    c = u;
    return 1;
  };
  tk.ko.push_back(0);
  std::size_t i = 0;
  bool br = true;  // the text's start counts as a break
  WordBreaks wb;
  Ahead ahead;
  std::vector<std::int32_t> scratch;
  std::size_t q = 0;
  std::size_t o = 0;
  auto opaqueBefore = [&](std::size_t at) {
    for (; o < opaque.size() && static_cast<std::size_t>(std::max<std::int32_t>(opaque[o].s, 0)) < at; ++o) {
      const auto s = static_cast<std::size_t>(std::max<std::int32_t>(opaque[o].s, 0));
      const std::size_t e = std::min(static_cast<std::size_t>(std::max<std::int32_t>(opaque[o].e, 0)), len);
      if (e <= s) continue;
      pushToken(tk, s, e, false, br);
      tk.kpool += OPAQUE_KEY;
      endKey(tk);
    }
  };
  // Quiet spans part the text into stretches scanned in turn.
  for (;;) {
    const Stretch part = nextStretch(quiet, q, i, len);
    i = part.from;
    end = part.end;
    opaqueBefore(i >= len ? len + 1 : i);
    if (i >= len) break;
    while (i < end) {
      const std::size_t start = i;
      const char16_t u = p[i];
      // ASCII first: it is most of every real text, and its keys are the text itself.
      if (u < 0x80 && ASCII[u] != Cls::word) {
        if (ASCII[u] == Cls::space) {
          br |= u <= 0x0D && u >= 0x0A;
          ++i;
          continue;
        }
        if (isLeader(u)) {
          if (const std::size_t j = leaderRunEnd(p, i, end)) {
            i = j;
            continue;
          }
        }
        ++i;
        pushToken(tk, start, i, false, br);
        const char16_t key = u == u'`' ? u'\'' : u;
        tk.kpool += key;
        endKey(tk, mix(fold(0, key)));
        continue;
      }
      if ((u == 0x2026 || u == 0x00B7)) {
        if (const std::size_t j = leaderRunEnd(p, i, end)) {
          i = j;
          continue;
        }
      }
      char32_t c;
      std::size_t step = next(i, c);
      if (u >= 0x0E00 && spaceless(c)) {
        std::size_t j = i + step;
        while (j < end) {
          const std::size_t st = next(j, c);
          if (p[j] < 0x0E00 || isLeader(p[j]) || !spaceless(c)) break;
          j += st;
        }
        if (!ahead.tried && threads != 1 && len - i >= AHEAD_MIN) workAhead(ahead, p, len, i, end, quiet, q, threads);
        bool open = br;  // a copy, so that br itself can stay in a register
        spacelessTokens(tk, text, i, j, wb, ahead, scratch, open);
        br = open;
        i = j;
        continue;
      }
      Cls k = u < 0x80 ? Cls::word : classify(c);
      if (k == Cls::space) {
        br |= isBreak(c);
        i += step;
        continue;
      }
      i += step;
      const StableChars& stable = stableChars();
      bool own = u < 0x80 || (step == 1 && stable.has(u));  // the token is its own key
      std::uint32_t h = fold(0, u);                         // the hash of the key while it is the text itself
      if (k == Cls::word) {
        while (i < end) {
          char16_t v = p[i];
          if (v < 0x80) {
            if (ASCII[v] != Cls::word) break;
            h = fold(h, v);
            ++i;
            continue;
          }
          std::size_t st = next(i, c);
          if (classify(c) != Cls::word || (v >= 0x0E00 && spaceless(c))) break;
          own &= st == 1 && stable.has(v);
          h = fold(h, v);
          i += st;
        }
      }
      pushToken(tk, start, i, k == Cls::word, br);
      if (own) {
        tk.kpool.append(p + start, i - start);
        endKey(tk, mix(h));
      } else {
        appendKey(text.substr(start, i - start), tk.kpool);
        endKey(tk);
      }
    }
  }
  tk.n = static_cast<std::int32_t>(tk.s.size());
  if (tk.n == 0) tk.ko.clear();
  tk.kpool.append(KPAD, u'\0');
  return tk;
}

}  // namespace engine
