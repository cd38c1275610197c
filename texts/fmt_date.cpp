// Dates through ICU, so the core writes them as the page's Intl does: the
// locale's own short month names and clock.
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>

#include "texts/texts.h"

namespace texts {

namespace {

std::unique_ptr<icu::SimpleDateFormat> formatFor(const char* skeleton) {
  UErrorCode st = U_ZERO_ERROR;
  icu::Locale loc = icu::Locale::forLanguageTag(LOCALE, st);
  std::unique_ptr<icu::DateTimePatternGenerator> gen(icu::DateTimePatternGenerator::createInstance(loc, st));
  if (U_FAILURE(st)) throw Error("ICU: no date patterns for the locale");
  icu::UnicodeString pattern = gen->getBestPattern(icu::UnicodeString::fromUTF8(skeleton), st);
  auto f = std::make_unique<icu::SimpleDateFormat>(pattern, loc, st);
  if (U_FAILURE(st)) throw Error("ICU: cannot build a date format");
  return f;
}

}  // namespace

std::string fmtDate(double ms) {
  // ICU formatters are not thread-safe to share; a lock is cheap next to formatting.
  static std::mutex lock;
  static std::unique_ptr<icu::SimpleDateFormat> day, time;
  std::lock_guard<std::mutex> g(lock);
  if (!day) {
    day = formatFor("dMMMy");
    time = formatFor("HHmm");
  }
  icu::UnicodeString a, b;
  day->format(static_cast<UDate>(ms), a);
  time->format(static_cast<UDate>(ms), b);
  std::string out;
  a.toUTF8String(out);
  out += ", ";
  b.toUTF8String(out);
  return out;
}

}  // namespace texts
