// Content types of the page's files, by extension. Text kinds say UTF-8 so the
// web view never guesses; an unknown kind is served as bytes, never sniffed.
#include <cctype>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace shell {

namespace {

struct Kind {
  const char* ext;
  const char* type;
};

constexpr Kind KINDS[] = {
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json; charset=utf-8"},
    {"map", "application/json; charset=utf-8"},
    {"webmanifest", "application/manifest+json; charset=utf-8"},
    {"txt", "text/plain; charset=utf-8"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"wasm", "application/wasm"},
    {"pdf", "application/pdf"},
};

}  // namespace

std::string contentTypeFor(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // Files without an extension in the page are licence and notice texts.
  if (dot == std::string_view::npos) return name.empty() ? "application/octet-stream" : "text/plain; charset=utf-8";
  std::string ext;
  for (char c : name.substr(dot + 1)) ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const Kind& k : KINDS)
    if (ext == k.ext) return k.type;
  return "application/octet-stream";
}

}  // namespace shell
