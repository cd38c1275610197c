// PDF string objects and text strings, as a signature dictionary holds them.
//
// A literal string is read with its nesting of parentheses and every escape
// of the file format; a hex string pairs its digits after dropping white
// space. Both stop at the end of the text they are given, so a string cut
// off by the end of an object is read as far as it goes. Decoding follows
// the byte-order mark: UTF-16BE, UTF-8, or one character per byte.
#include "pdf/sig_internal.h"
#include "pdf/signatures.h"
#include "texts/space.h"
#include "texts/utf8.h"

namespace pdf {

using sig::hexVal;
using sig::isWs;

namespace {

bool isOctal(char c) { return c >= '0' && c <= '7'; }

std::string readLiteral(std::string_view d, std::size_t i) {
  std::string out;
  int depth = 1;
  while (i < d.size()) {
    const char c = d[i];
    if (c == '\\') {
      if (i + 1 >= d.size()) break;  // a backslash that ends the text ends the string
      const char e = d[i + 1];
      i += 2;
      switch (e) {
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case '\r':
          if (i < d.size() && d[i] == '\n') ++i;
          break;
        case '\n':
          break;
        default:
          if (isOctal(e)) {
            unsigned v = static_cast<unsigned>(e - '0');
            for (int k = 0; k < 2 && i < d.size() && isOctal(d[i]); ++k, ++i)
              v = v * 8 + static_cast<unsigned>(d[i] - '0');
            out += static_cast<char>(v & 0xFF);
          } else {
            out += e;
          }
      }
      continue;
    }
    if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      break;
    }
    out += c;
    ++i;
  }
  return out;
}

// A pair of hex digits as the page reads it: the value of its leading hex
// digits, 0 when the first is not one.
char hexPair(char a, char b) {
  const int hi = hexVal(a);
  if (hi < 0) return 0;
  const int lo = hexVal(b);
  return static_cast<char>(lo < 0 ? hi : hi * 16 + lo);
}

std::string readHex(std::string_view d, std::size_t i) {
  std::string digits;
  for (; i < d.size() && d[i] != '>'; ++i)
    if (!isWs(d[i])) digits += d[i];
  if (digits.size() % 2) digits += '0';
  std::string out;
  out.reserve(digits.size() / 2);
  for (std::size_t k = 0; k < digits.size(); k += 2) out += hexPair(digits[k], digits[k + 1]);
  return out;
}

}  // namespace

std::string readPdfStr(std::string_view d, std::size_t at) {
  if (at >= d.size()) return {};
  if (d[at] == '(') return readLiteral(d, at + 1);
  if (d[at] == '<') return readHex(d, at + 1);
  return {};
}

std::u16string pdfText(std::string_view bin) {
  std::u16string out;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bin[i]); };
  if (bin.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) {
    out.reserve(bin.size() / 2);
    for (std::size_t i = 2; i + 1 < bin.size(); i += 2) out += static_cast<char16_t>(byte(i) << 8 | byte(i + 1));
    return out;
  }
  if (bin.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) return texts::fromUtf8(bin.substr(3));
  out.reserve(bin.size());
  for (std::size_t i = 0; i < bin.size(); ++i) out += static_cast<char16_t>(byte(i));
  return out;
}

std::optional<std::string> dictStr(std::string_view dict, std::string_view key) {
  std::string pat = "/";
  pat += key;
  for (std::size_t q = sig::findIn(dict, pat); q != std::string_view::npos; q = sig::findIn(dict, pat, q + 1)) {
    std::size_t j = q + pat.size();
    while (j < dict.size() && isWs(dict[j])) ++j;
    if (j >= dict.size()) break;
    const bool literal = dict[j] == '(';
    const bool hex = dict[j] == '<' && !(j + 1 < dict.size() && dict[j + 1] == '<');
    if (!literal && !hex) continue;
    std::u16string s = pdfText(readPdfStr(dict, j));
    std::u16string clean;
    clean.reserve(s.size());
    for (char16_t c : s)
      if (c != 0) clean += c;
    std::size_t a = 0, b = clean.size();
    while (a < b && texts::isWhiteSpace(clean[a])) ++a;
    while (b > a && texts::isWhiteSpace(clean[b - 1])) --b;
    if (a == b) return std::nullopt;
    return texts::toUtf8(std::u16string_view(clean).substr(a, b - a));
  }
  return std::nullopt;
}

}  // namespace pdf
