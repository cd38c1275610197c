// Hand-written rather than ICU's converters: the decoder must replace exactly
// the maximal ill-formed subpart by one U+FFFD, as the page's TextDecoder does,
// so that both sides read damaged text to the same offsets.
#include "texts/utf8.h"

#include <cstdint>
#include <cstring>

namespace texts {

namespace {

void putUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one code point at s[i]; returns its length, or the length of the
// maximal ill-formed subpart with ok = false.
std::size_t decodeOne(std::string_view s, std::size_t i, char32_t& cp, bool& ok) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  ok = false;
  if (c < 0x80) {
    cp = c;
    ok = true;
    return 1;
  }
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t j = i + 1;
  for (int k = 0; k < need; ++k, ++j) {
    if (j >= s.size()) return j - i;
    unsigned char d = b(j);
    if (d < lo || d > hi) return j - i;
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (d & 0x3F);
  }
  ok = true;
  return j - i;
}

// Most text is ASCII: eight bytes at a time while no high bit is set.
std::size_t asciiRun(std::string_view s, std::size_t i) {
  while (i + 8 <= s.size()) {
    std::uint64_t v;
    std::memcpy(&v, s.data() + i, 8);
    if (v & 0x8080808080808080ull) break;
    i += 8;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

}  // namespace

std::string toUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    putUtf8(out, c);
  }
  return out;
}

namespace {

// Decodes s into out. Well-formed sequences of up to three bytes are decoded
// in line and ASCII eight bytes at a time, since they are nearly all of every
// text; anything else goes through decodeOne. An ill-formed sequence becomes
// U+FFFD, or with `strict` ends the decoding with false.
bool decode(std::string_view s, std::u16string& out, bool strict) {
  out.resize(s.size());
  char16_t* o = out.data();
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    while (i + 8 <= n) {
      std::uint64_t v;
      std::memcpy(&v, p + i, 8);
      if (v & 0x8080808080808080ull) break;
      for (int k = 0; k < 8; ++k) o[k] = p[i + k];
      o += 8;
      i += 8;
    }
    if (i >= n) break;
    const unsigned c = p[i];
    if (c < 0x80) {
      *o++ = static_cast<char16_t>(c);
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
      *o++ = static_cast<char16_t>(((c & 0x1F) << 6) | (p[i + 1] & 0x3F));
      i += 2;
      continue;
    }
    if (c >= 0xE0 && c <= 0xEF && i + 2 < n && (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80) {
      const unsigned cp = ((c & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
      if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {  // not overlong, not a surrogate
        *o++ = static_cast<char16_t>(cp);
        i += 3;
        continue;
      }
    }
    char32_t cp;
    bool ok;
    i += decodeOne(s, i, cp, ok);
    if (!ok) {
      if (strict) return false;
      *o++ = u'\uFFFD';
    } else if (cp >= 0x10000) {
      *o++ = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      *o++ = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      *o++ = static_cast<char16_t>(cp);
    }
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return true;
}

}  // namespace

std::u16string fromUtf8(std::string_view s) {
  std::u16string out;
  decode(s, out, false);
  return out;
}

std::optional<std::u16string> fromValidUtf8(std::string_view s) {
  std::u16string out;
  if (!decode(s, out, true)) return std::nullopt;
  return out;
}

bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    i = asciiRun(s, i);
    if (i >= s.size()) break;
    char32_t cp;
    bool ok;
    i += decodeOne(s, i, cp, ok);
    if (!ok) return false;
  }
  return true;
}

}  // namespace texts
