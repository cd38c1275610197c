/*
 * Checks parsePdfDate by value: a table pairs each date string with the milliseconds it must give,
 * or with nothing where the text must be refused, and a separate test passes a view that ends
 * inside a longer buffer.
 */
#include "pdf/pdfdate.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct DateCase {
  const char* in;
  // An empty optional means the string is refused, which differs from any number: year 0 counts as
  // 1900 and so gives a valid negative value.
  std::optional<std::int64_t> ms;  // what pdf.js's PDFDateString.toDateObject gives, as getTime()
  const char* why;
};

// Expected values were taken from pdf.js itself, so the core and the page read
// every date alike.
const DateCase DATE_CASES[] = {
    {"D:20240105103000+01'00'", 1704447000000LL, "plus one hour is 09:30 UTC"},
    {"D:20240105103000-05'30'", 1704470400000LL, "minus offset with minutes"},
    {"D:20240105103000Z", 1704450600000LL, "UTC"},
    {"D:20240105103000+01'00", 1704447000000LL, "no trailing apostrophe"},
    {"D:20240105103000+0100", 1704447000000LL, "no apostrophes"},
    {"D:20240105103000+1'", 1704450600000LL, "one-digit offset hour is ignored"},
    {"D:2024", 1704067200000LL, "year alone"},
    {"D:202401051030", 1704450600000LL, "no seconds"},
    {"D:2024010510300Z", 1704450600000LL, "odd digit ends the fields"},
    {"D:20241305", 1704412800000LL, "month 13 becomes January"},
    {"D:20240231", 1709337600000LL, "31 February rolls into March"},
    {"D:20240105253000", 1704414600000LL, "hour 25 becomes 0"},
    {"D:20240105103060", 1704450600000LL, "second 60 becomes 0"},
    {"D:20240101003000+01'00'", 1704065400000LL, "offset rolls back into the previous year"},
    {"D:20241231233000-01'00'", 1735691400000LL, "offset rolls forward into the next year"},
    {"D:20240105103000+2400", 1704450600000LL, "offset hour 24 is dropped"},
    {"D:20240105103000-0099", 1704450600000LL, "offset minute 99 is dropped"},
    {"D:20240105103000|05'00'", 1704450600000LL, "a bar as relation means UTC"},
    {"D:20240105103000 +01'00'", 1704450600000LL, "a space ends the fields"},
    {"D:20240105103000+01'00'xyz", 1704447000000LL, "trailing text is ignored"},
    {"D:2024-01-05", 1704070800000LL, "a dash after the year is a relation"},
    {"D:00990101", 915148800000LL, "two-digit years are 19xx"},
    {"D:0000", -2208988800000LL, "year 0 is 1900"},
    {"D:99991231235959-23'59'", 253402387139000LL, "the far end of the range"},
    {"20240105", std::nullopt, "no prefix"},
    {"D:24", std::nullopt, "short year"},
    {"D:", std::nullopt, "prefix only"},
    {"", std::nullopt, "empty"},
    {"d:20240105", std::nullopt, "lowercase prefix"},
};

// In "D:2024-01-05" the dash is no digit, so month to second take their defaults; it is then read
// as the relation, 01 as the offset hour, and the next dash leaves the offset minute at 0. A minus
// offset is added, giving 01:00 UTC on 1 January.
TEST(ParsePdfDate, ReadsAsPdfJsDoes) {
  // EXPECT_EQ doesn't stop the loop, so one run reports each failing row with its input and
  // reason.
  for (const DateCase& c : DATE_CASES) EXPECT_EQ(pdf::parsePdfDate(c.in), c.ms) << c.in << " (" << c.why << ")";
}

TEST(ParsePdfDate, StopsAtTheEndOfTheView) {
  // A view into a longer buffer: the digits past its end are not read.
  const std::string s = "D:2024010510300000";
  // The 14 characters are "D:" plus twelve digits, ending after the minute; the seconds field
  // finds no room in the view and defaults to 0.
  EXPECT_EQ(pdf::parsePdfDate(std::string_view(s).substr(0, 14)), pdf::parsePdfDate("D:202401051030"));
}

}  // namespace
