// PDF date strings, "D:YYYYMMDDHHmmSSOHH'mm'", read the way pdf.js reads them
// so that the core and the page agree on every date a file states.
//
// The reading is a left-to-right match of optional two-digit fields after the
// required year; nothing after the last field is looked at. A field that is
// out of range takes its default instead of failing the date. The fields are
// then combined like JavaScript's Date.UTC: linear arithmetic over days and
// milliseconds, so an offset that pushes the hour below 0 or past 23, or day 31
// of a short month, simply rolls into the neighbouring day or month.
#include "pdf/pdfdate.h"

namespace pdf {
namespace {

constexpr std::int64_t MS_PER_DAY = 86400000;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Days from 1970-01-01 to the first day of `month` (1-12) of `year`, proleptic
// Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t y, unsigned m) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Reads the optional field of `n` digits at `p`, advancing past it; -1 when
// absent (the text ends or the next characters are not all digits).
int field(std::string_view s, std::size_t& p, std::size_t n) {
  if (p + n > s.size()) return -1;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!isDigit(s[p + i])) return -1;
    v = v * 10 + (s[p + i] - '0');
  }
  p += n;
  return v;
}

int inRange(int v, int lo, int hi, int def) { return v >= lo && v <= hi ? v : def; }

}  // namespace

std::optional<std::int64_t> parsePdfDate(std::string_view s) {
  if (s.size() < 2 || s[0] != 'D' || s[1] != ':') return std::nullopt;
  std::size_t p = 2;
  int year = field(s, p, 4);
  if (year < 0) return std::nullopt;
  const int month = inRange(field(s, p, 2), 1, 12, 1);
  const int day = inRange(field(s, p, 2), 1, 31, 1);
  int hour = inRange(field(s, p, 2), 0, 23, 0);
  int minute = inRange(field(s, p, 2), 0, 59, 0);
  const int second = inRange(field(s, p, 2), 0, 59, 0);
  char rel = 'Z';
  // The relation's character class also admits "|", which then means UTC.
  if (p < s.size() && (s[p] == 'Z' || s[p] == '|' || s[p] == '+' || s[p] == '-')) rel = s[p++];
  const int offHour = inRange(field(s, p, 2), 0, 23, 0);
  if (p < s.size() && s[p] == '\'') ++p;
  const int offMinute = inRange(field(s, p, 2), 0, 59, 0);
  if (rel == '-') {
    hour += offHour;
    minute += offMinute;
  } else if (rel == '+') {
    hour -= offHour;
    minute -= offMinute;
  }
  if (year <= 99) year += 1900;  // as Date.UTC reads two-digit years
  const std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month)) + (day - 1);
  return days * MS_PER_DAY + std::int64_t{hour} * 3600000 + std::int64_t{minute} * 60000 + std::int64_t{second} * 1000;
}

}  // namespace pdf
