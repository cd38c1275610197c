// The white space of every text the core compares, measures or refuses: the
// set JavaScript's \s matches, so that the core and the page agree on what a
// space is (texts/cases.json holds the set for both sides' tests). PDF's own
// white-space bytes and XML's are other ideas and keep their own helpers.
#pragma once

namespace texts {

inline constexpr bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

}  // namespace texts
