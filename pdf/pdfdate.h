// Dates written in PDF files: the document information's ModDate and
// CreationDate and a signature dictionary's /M.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pdf {

// Milliseconds since 1970-01-01 UTC of a PDF date string
// "D:YYYYMMDDHHmmSSOHH'mm'", read as leniently as pdf.js reads it: only "D:"
// and the four-digit year are required; every later field is optional, and a
// field that is missing or out of range takes its default (January, day 1,
// 00:00:00); the relation is Z, + or - (anything else means UTC), apostrophes
// are optional, and text after the last field is ignored. A day past the end
// of its month rolls over into the next one, and years 0000-0099 count as
// 1900-1999, as a JavaScript Date does. Returns nothing when the text does not
// start with "D:" and four digits. Never throws; pure, thread-safe.
std::optional<std::int64_t> parsePdfDate(std::string_view s);

}  // namespace pdf
