// UTF-8 and UTF-16 conversion for texts crossing between the models (UTF-16,
// as the page's strings) and everything else (UTF-8).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace texts {

// UTF-8 of a UTF-16 text; a lone surrogate becomes U+FFFD, so one code unit
// stays one code unit when the text comes back.
std::string toUtf8(std::u16string_view s);

// UTF-16 of UTF-8 bytes; every ill-formed sequence (its maximal subpart, as
// the WHATWG decoder does) becomes U+FFFD.
std::u16string fromUtf8(std::string_view s);

// UTF-16 of UTF-8 bytes in one pass, or nothing when they are not well-formed.
std::optional<std::u16string> fromValidUtf8(std::string_view s);

// True when `s` is well-formed UTF-8.
bool validUtf8(std::string_view s);

}  // namespace texts
