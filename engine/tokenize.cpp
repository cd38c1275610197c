// Tokenising: a token is a maximal run of letters and digits (general
// categories L and N) or a single code point that is neither white space nor a
// letter or digit. White space is a fixed list, nothing else.
//
// Keys are normalised token by token. Almost every token of real prose is
// ASCII or already in NFKC without any typographic quote or dash, so those
// are copied as they are and ICU is called only for the rest.
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdlib>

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

void pushToken(Tk& tk, std::size_t start, std::size_t end, bool word, bool& br) {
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

}  // namespace

bool Tk::afterBreak(std::int32_t t) const { return std::binary_search(br.begin(), br.end(), t); }

Tk tokenize(std::u16string_view text) {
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
  while (i < len) {
    const std::size_t start = i;
    const char16_t u = p[i];
    // ASCII first: it is most of every real text, and its keys are the text itself.
    if (u < 0x80 && ASCII[u] != Cls::word) {
      ++i;
      if (ASCII[u] == Cls::space) {
        br |= isBreak(u);
        continue;
      }
      pushToken(tk, start, i, false, br);
      const char16_t key = u == u'`' ? u'\'' : u;
      tk.kpool += key;
      endKey(tk, mix(fold(0, key)));
      continue;
    }
    char32_t c;
    std::size_t step = next(i, c);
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
      while (i < len) {
        char16_t v = p[i];
        if (v < 0x80) {
          if (ASCII[v] != Cls::word) break;
          h = fold(h, v);
          ++i;
          continue;
        }
        std::size_t st = next(i, c);
        if (classify(c) != Cls::word) break;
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
  tk.n = static_cast<std::int32_t>(tk.s.size());
  if (tk.n == 0) tk.ko.clear();
  tk.kpool.append(KPAD, u'\0');
  return tk;
}

}  // namespace engine
