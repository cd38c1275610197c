// Helpers shared by the signature reader's files; not part of the folder's
// interface.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "texts/escapes.h"

namespace pdf::sig {

// White space among the characters of the file text (bytes read as ISO
// 8859-1): tab, line feed, vertical tab, form feed, carriage return, space and
// the no-break space U+00A0, the members of the white-space set below U+0100.
inline bool isWs(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0xA0;
}

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

using texts::hexVal;

// The first occurrence of `needle` in `hay` at or after `from`, or npos. The
// library's memmem keeps the one scan of an unsigned file fast.
inline std::size_t findIn(std::string_view hay, std::string_view needle, std::size_t from = 0) {
  if (from > hay.size() || needle.size() > hay.size() - from) return std::string_view::npos;
  const void* p = memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
  return p ? static_cast<std::size_t>(static_cast<const char*>(p) - hay.data()) : std::string_view::npos;
}

}  // namespace pdf::sig
