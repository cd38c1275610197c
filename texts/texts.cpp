// The lookup reads the table once; after that it is a plain hash lookup and a
// single left-to-right scan for placeholders.
#include "texts/texts.h"

#include <rapidjson/document.h>

#include <cmath>
#include <unordered_map>

namespace texts {

extern const char* const STRINGS_JSON;

namespace {

using Table = std::unordered_map<std::string, std::string>;

const Table& strings() {
  static const Table table = [] {
    Table t;
    rapidjson::Document d;
    d.Parse(STRINGS_JSON);
    // The table is compiled in from the repository; a broken one is our fault.
    if (d.HasParseError() || !d.IsObject()) std::abort();
    for (auto& m : d.GetObject()) {
      if (m.value.IsString())
        t.emplace(std::string(m.name.GetString(), m.name.GetStringLength()),
                  std::string(m.value.GetString(), m.value.GetStringLength()));
    }
    return t;
  }();
  return table;
}

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

const std::string* findVar(const Vars& vars, std::string_view name) {
  for (auto& [k, v] : vars)
    if (k == name) return &v;
  return nullptr;
}

}  // namespace

std::string tx(std::string_view key, const Vars& vars) {
  const Table& t = strings();
  auto it = t.find(std::string(key));
  std::string_view text = it == t.end() ? key : std::string_view(it->second);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '{') {
      std::size_t j = i + 1;
      while (j < text.size() && isNameChar(text[j])) ++j;
      if (j > i + 1 && j < text.size() && text[j] == '}') {
        if (const std::string* v = findVar(vars, text.substr(i + 1, j - i - 1))) {
          out += *v;
          i = j + 1;
          continue;
        }
      }
    }
    out += text[i++];
  }
  return out;
}

std::string cannotRead(std::string_view name, std::string_view cause) {
  return tx("“{name}” can’t be read.", {{"name", std::string(name)}}) + "\n(" + std::string(cause) + ")";
}

std::string namingFile(std::string_view msg, std::string_view name) {
  // The readers' messages that cannot know the file's name, and the same
  // message naming it.
  static const std::pair<const char*, const char*> NAMED[] = {
      {"The file is not a valid Word document (.docx).", "“{name}” is not a valid Word document (.docx)."},
      {"The file doesn’t look like a Word document: its main content is missing.",
       "“{name}” doesn’t look like a Word document: its main content is missing."},
      {"The PDF is password protected.", "“{name}” is password protected."},
      {"This PDF can’t be opened: the file may be damaged.", "“{name}” can’t be opened: the file may be damaged."},
      {"The file is too large: Bivera compares documents of up to a few thousand pages.",
       "“{name}” is too large: Bivera compares documents of up to a few thousand pages."},
  };
  for (const auto& [plain, named] : NAMED)
    if (msg == tx(plain)) return tx(named, {{"name", std::string(name)}});
  return std::string(msg);
}

namespace {

// Whether the Italian name of the whole number n (at least 1) starts with a
// vowel. The name starts with that of its leading group of three digits:
// "uno", "un milione", "un miliardo" but "mille"; "ottocento", "ottomila".
bool startsWithVowel(std::uint64_t n) {
  int level = 0;
  while (n >= 1000) {
    n /= 1000;
    ++level;
  }
  if (n == 1) return level != 1;
  if (n >= 100) return n / 100 == 8;
  return n == 8 || n == 11 || (n >= 80 && n <= 89);
}

}  // namespace

std::string numArticle(double n) {
  if (std::string_view(LANG) != "it") return "";
  if (!(n >= 0) || n >= 1e18) return "il ";
  auto whole = static_cast<std::uint64_t>(n);
  if (whole == 0) return "lo ";
  return startsWithVowel(whole) ? "l'" : "il ";
}

std::string fmtSize(std::uint64_t bytes) {
  if (bytes > 1000000) {
    // Tenths of a megabyte, an exact tie going up; integer arithmetic keeps
    // the tie exact.
    std::uint64_t tenths = (bytes + 50000) / 100000;
    return std::to_string(tenths / 10) + DECIMAL + std::to_string(tenths % 10) + " MB";
  }
  std::uint64_t kb = (bytes + 500) / 1000;
  if (kb < 1) kb = 1;
  return std::to_string(kb) + " KB";
}

}  // namespace texts
