// The page's files as the executable carries them: a table sorted by path,
// searched by bisection, each file decompressed with Brotli when asked for.
// Nothing is cached: the web view caches what it needs, and a decompressed
// copy of every file would double what the process holds.
#include <brotli/decode.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "shell/shell.h"
#include "texts/texts.h"

namespace shell {

namespace {

// What a build without the page shows instead of it: plain, self-contained,
// no scripts, so it passes the page's own content-security policy.
constexpr const char* NOT_BUILT_PAGE =
    "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Bivera</title></head>\n"
    "<body style=\"font: 15px system-ui, sans-serif; margin: 90px 48px\">\n"
    "<h1 style=\"font-size: 20px\">page not built: run make build</h1>\n"
    "<p>This executable was built without the page's files (the folder dist/ was empty).</p>\n"
    "</body></html>\n";

std::string_view trimPath(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return path.empty() ? std::string_view("index.html") : path;
}

const EmbeddedFile* findFile(const AssetTable& table, std::string_view path) {
  const EmbeddedFile* end = table.files + table.count;
  const EmbeddedFile* it =
      std::lower_bound(table.files, end, path, [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  if (it == end || std::string_view(it->path) != path) return nullptr;
  return it;
}

std::string decompress(const EmbeddedFile& f) {
  std::string out(f.rawSize, '\0');
  std::size_t outSize = f.rawSize;
  const BrotliDecoderResult r =
      BrotliDecoderDecompress(f.size, f.data, &outSize, reinterpret_cast<uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || outSize != f.rawSize)
    throw texts::Error(std::string("embedded file does not decompress: ") + f.path);
  return out;
}

}  // namespace

std::string contentSecurityPolicy(const AssetTable& table) {
  // Inline scripts are allowed by their hashes rather than wholesale, so text
  // that reaches the page's markup from a document can never run as a script.
  // WebAssembly may be compiled (pdf.js decoders); eval stays off.
  std::string scripts = "script-src 'self' 'wasm-unsafe-eval'";
  if (table.inlineScripts && *table.inlineScripts) scripts += std::string(" ") + table.inlineScripts;
  return "default-src 'self'; " + scripts +
         "; "
         "style-src 'self' 'unsafe-inline'; "
         "img-src 'self' blob: data:; "
         "font-src 'self' data:; "
         "connect-src 'self' blob: data:; "
         "worker-src 'self' blob:; "
         "media-src 'self' blob: data:; "
         "frame-src 'self' blob: data:; "
         "object-src 'none'; base-uri 'self'; form-action 'none'";
}

std::optional<api::Asset> findAsset(const AssetTable& table, std::string_view path) {
  path = trimPath(path);
  if (const EmbeddedFile* f = findFile(table, path)) return api::Asset{f->contentType, decompress(*f)};
  if (path == "index.html") return api::Asset{contentTypeFor(path), NOT_BUILT_PAGE};
  return std::nullopt;
}

api::Asset assetOrIndex(const AssetTable& table, std::string_view path) {
  if (std::optional<api::Asset> a = findAsset(table, path)) return std::move(*a);
  return *findAsset(table, "index.html");
}

}  // namespace shell
