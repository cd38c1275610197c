// Texts the user sees, the locale they follow, and the two kinds of failure
// the core reports.
//
// Every message is written in English where it is used and translated through
// one table, texts/it.json, which the page bundles too: a text reads the same
// whichever side made it. Thread-safe: the table is read once, then only read.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace texts {

// The language of the page, the locale of its dates and its decimal separator.
inline constexpr const char* LANG = "it";
inline constexpr const char* LOCALE = "it-IT";
inline constexpr const char* DECIMAL = ",";

// Named values for the placeholders of a text; all UTF-8.
using Vars = std::vector<std::pair<std::string, std::string>>;

// The translation of `key` (the key itself when the table lacks it) with each
// "{name}" placeholder filled from `vars` in one pass, left to right. A name is
// one or more ASCII letters, digits or underscores; a placeholder without a
// value stays as written; inserted values are never searched again.
std::string tx(std::string_view key, const Vars& vars = {});

// A reader's refusal said of one file: the table's message that names the file
// ("«a.docx» non è un documento Word valido (.docx).") when `msg` is one of the
// readers' messages that do not, else `msg` as it is. With two files chosen,
// a refusal that does not say which one is meant leaves the user guessing.
std::string namingFile(std::string_view msg, std::string_view name);

// Damage that stopped the reading of a file, said as the command line and the
// page both say it: "«a.docx» can't be read." (translated), then the reader's
// own cause in parentheses on a line of its own.
std::string cannotRead(std::string_view name, std::string_view cause);

// A file size for display, in decimal units: "1,2 MB" above 1,000,000 bytes,
// otherwise "N KB" with N at least 1.
std::string fmtSize(std::uint64_t bytes);

// A date as the page shows it, in local time and LOCALE: the day without a
// leading zero, the short month name and the year, ", ", then two-digit hours
// and minutes ("5 mar 2024, 09:07"). `ms` counts milliseconds since 1970 UTC.
std::string fmtDate(double ms);

// The definite article that goes before the number n as it is read aloud,
// with what joins it to the number: in Italian "lo " before zero, "l'" where
// the number's name starts with a vowel (uno, otto, undici, ottanta…, ottocento,
// ottomila), "il " otherwise; a decimal takes the article of its whole part.
// Texts write it as "{art}" in front of the number; other languages leave it empty.
std::string numArticle(double n);

// A failure meant for the user: its message is already translated and is shown
// as it is.
class UserError : public std::runtime_error {
 public:
  explicit UserError(const std::string& msg) : std::runtime_error(msg) {}
};

// Any other failure: damaged input or a failed dependency. The message names
// the cause for the log; the user sees the generic message of the path.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& cause) : std::runtime_error(cause) {}
};

}  // namespace texts
