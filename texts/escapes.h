// Reading escaped text: hex digits (PDF strings, JSON escapes) and
// percent-encoded addresses (the page's requests, by the shell or by serve).
#pragma once

#include <string>
#include <string_view>

namespace texts {

// The value of one hex digit, either case; -1 for anything else.
inline constexpr int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes `s`: %XX is a byte; "+" is a space only with `plusIsSpace`
// (a query component as a form encodes it, URLSearchParams). A "%" without two
// hex digits after it stays as it is.
inline std::string percentDecode(std::string_view s, bool plusIsSpace = false) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%' && i + 2 < s.size()) {
      const int hi = hexVal(s[i + 1]), lo = hexVal(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += (c == '+' && plusIsSpace) ? ' ' : c;
  }
  return out;
}

}  // namespace texts
