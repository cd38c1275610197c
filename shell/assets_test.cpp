// The embedding tool and the lookup together: this test links a table made by
// shell/embed from the small page in shell/tests/page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/shell.h"
#include "texts/texts.h"

namespace shell {
namespace {

// Tests read the original files from the source tree and compare them with what the linked table
// returns.
const std::filesystem::path PAGE = std::filesystem::path(BIVERA_SOURCE_DIR) / "shell/tests/page";

// Binary mode keeps line endings as they are on disk, which the byte comparison needs. A file that
// cannot be opened yields an empty string rather than an error.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Assets, EveryFileComesBackByteForByte) {
  const AssetTable t = embeddedAssets();
  std::size_t files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(PAGE)) {
    if (!e.is_regular_file()) continue;
    ++files;
    // Table paths are relative to the page folder and use forward slashes, so the disk path is
    // brought to the same form before the lookup.
    const std::string rel = std::filesystem::relative(e.path(), PAGE).generic_string();
    const std::optional<api::Asset> a = findAsset(t, rel);
    // This has to stop the test on a miss, because the next lines dereference the result.
    ASSERT_TRUE(a) << rel;
    EXPECT_EQ(a->body, readFile(e.path())) << rel;
    EXPECT_EQ(a->contentType, contentTypeFor(rel)) << rel;
  }
  // The loop proves that each file on disk is in the table; the equal count rules out extra
  // entries.
  EXPECT_EQ(t.count, files);
  // findFile bisects, so an entry out of order could become unreachable. Strict order also
  // excludes duplicates. The left side is made a std::string so that the text is compared, not two
  // pointers.
  for (std::size_t i = 1; i < t.count; ++i) EXPECT_LT(std::string(t.files[i - 1].path), t.files[i].path);
}

TEST(Assets, RootAndLeadingSlashesMeanTheSameFile) {
  const AssetTable t = embeddedAssets();
  const std::string index = readFile(PAGE / "index.html");
  EXPECT_EQ(findAsset(t, "")->body, index);
  EXPECT_EQ(findAsset(t, "/")->body, index);
  EXPECT_EQ(findAsset(t, "//vendor/pdfjs/LICENSE")->body, readFile(PAGE / "vendor/pdfjs/LICENSE"));
}

TEST(Assets, UnknownPathsGetIndex) {
  const AssetTable t = embeddedAssets();
  const std::string index = readFile(PAGE / "index.html");
  // Folders have no entry of their own, ".." is not resolved, and the comparison is
  // case-sensitive, so none of these match a table path.
  for (const char* p : {"no/such/file.js", "vendor", "vendor/pdfjs/", "../index.html", "INDEX.HTML"}) {
    EXPECT_FALSE(findAsset(t, p)) << p;
    const api::Asset a = assetOrIndex(t, p);
    EXPECT_EQ(a.body, index) << p;
    EXPECT_EQ(a.contentType, "text/html; charset=utf-8");
  }
}

TEST(Assets, WithoutThePageEveryPathSaysSo) {
  const AssetTable empty;
  // The first two paths get the built-in page from findAsset directly; "main.js" gets it through
  // the second lookup in assetOrIndex.
  for (const char* p : {"", "index.html", "main.js"}) {
    const api::Asset a = assetOrIndex(empty, p);
    EXPECT_NE(a.body.find("page not built: run make build"), std::string::npos) << p;
    EXPECT_EQ(a.contentType, "text/html; charset=utf-8");
  }
  // The built-in page stands in for index.html alone; other paths still report a miss.
  EXPECT_FALSE(findAsset(empty, "main.js"));
}

TEST(Assets, BrokenStreamIsAnErrorNotGarbage) {
  static const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x13};
  // The last number is the claimed decompressed size: decompress() allocates 100 bytes and accepts
  // the stream only if it decodes to exactly that many.
  const EmbeddedFile files[] = {{"index.html", "text/html; charset=utf-8", junk, sizeof junk, 100}};
  const AssetTable t{files, 1};
  EXPECT_THROW(findAsset(t, "index.html"), texts::Error);
}

TEST(Assets, PolicyAllowsExactlyThePageInlineScripts) {
  const std::string csp = contentSecurityPolicy(embeddedAssets());
  // The match runs up to the closing semicolon, so an additional script source fails it too. A
  // hash covers a script's exact text: editing an inline script of the test page means new values
  // here.
  EXPECT_NE(csp.find("script-src 'self' 'wasm-unsafe-eval' 'sha256-mVwqtogNm16kAloIDApfVx/OKNmFFf4tExXvnBANix8=' "
                     "'sha256-L7Nv058n4CqAL3lgV4RPSUUZ+jHiMCRk/HBsJE3/6TI=';"),
            std::string::npos)
      << csp;
  const std::size_t scripts = csp.find("script-src");
  // Only this directive is cut out, because style-src legitimately contains 'unsafe-inline' and a
  // search of the whole policy would find it.
  const std::string scriptSrc = csp.substr(scripts, csp.find(';', scripts) - scripts);
  EXPECT_EQ(scriptSrc.find("unsafe-inline"), std::string::npos);  // only styles may be inline
  EXPECT_EQ(csp.find(" 'unsafe-eval'"), std::string::npos);       // no eval of strings
  const std::string plain = contentSecurityPolicy(AssetTable{});
  EXPECT_NE(plain.find("script-src 'self' 'wasm-unsafe-eval';"), std::string::npos) << plain;
  EXPECT_NE(plain.find("style-src 'self' 'unsafe-inline';"), std::string::npos) << plain;
  EXPECT_NE(plain.find("default-src 'self';"), std::string::npos) << plain;
}

TEST(ContentType, ByExtension) {
  // The less obvious cases: the extension's case is ignored (.PNG), a dot in a folder name is not
  // an extension, a name without one is plain text, and an unknown one is a byte stream.
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"main.js", "text/javascript; charset=utf-8"},
      {"vendor/pdfjs/pdf.worker.min.mjs", "text/javascript; charset=utf-8"},
      {"styles.css", "text/css; charset=utf-8"},
      {"fonts/instrument-sans-latin-400-normal.woff2", "font/woff2"},
      {"fonts/instrument-serif-latin-400-italic.woff", "font/woff"},
      {"icons/icon.svg", "image/svg+xml"},
      {"icons/apple-touch-icon.PNG", "image/png"},
      {"manifest.webmanifest", "application/manifest+json; charset=utf-8"},
      {"vendor/pdfjs/LICENSE", "text/plain; charset=utf-8"},
      {"data.bin", "application/octet-stream"},
      {"dir.v2/noext", "text/plain; charset=utf-8"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(contentTypeFor(path), type) << path;
}

}  // namespace
}  // namespace shell
