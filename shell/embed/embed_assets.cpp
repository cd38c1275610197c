// Build-time tool: packs every file under the built page's folder into one C++
// source, each file compressed with Brotli, plus a table of paths sorted
// bytewise (the order findAsset searches in) with their content types.
//
//   embed_assets DIST_DIR OUT.cpp
//
// The inline scripts of index.html are hashed (SHA-256, as a content-security
// policy names them) so the page may run exactly those and no other.
//
// A missing DIST_DIR gives an empty table, so the executable still builds
// before the page does and says so at run time. The bytes are written as
// string literals (octal escapes for anything but plain printable ASCII):
// compilers digest a long literal far faster than a list of integers.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace fs = std::filesystem;

namespace {

// Characters of one source line of a literal; keeps the generated file
// readable by editors and diff tools.
constexpr std::size_t LITERAL_LINE_CHARS = 160;

struct Packed {
  std::string path;
  std::string type;
  std::string data;
  std::size_t rawSize;
};

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string compress(const std::string& raw, bool text) {
  std::size_t outSize = BrotliEncoderMaxCompressedSize(raw.size());
  if (outSize == 0) outSize = raw.size() + 1024;  // the bound is 0 only for absurd sizes
  std::string out(outSize, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC,
                             raw.size(), reinterpret_cast<const uint8_t*>(raw.data()), &outSize,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("Brotli could not compress a file");
  out.resize(outSize);
  return out;
}

void writeLiteral(std::ostream& os, const std::string& bytes) {
  std::string line;
  auto flush = [&] {
    os << "    \"" << line << "\"\n";
    line.clear();
  };
  for (unsigned char c : bytes) {
    // '?' is escaped so no trigraph can form; an octal escape is always three
    // digits, so a digit after it is never taken into it.
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"' && c != '?') {
      line += static_cast<char>(c);
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      line += buf;
    }
    if (line.size() >= LITERAL_LINE_CHARS) flush();
  }
  if (!line.empty() || bytes.empty()) flush();
}

std::string lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string sha256Source(const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLen = 0;
  if (!EVP_Digest(text.data(), text.size(), md, &mdLen, EVP_sha256(), nullptr))
    throw std::runtime_error("SHA-256 failed");
  std::string b64(4 * ((mdLen + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), md, static_cast<int>(mdLen));
  b64.resize(static_cast<std::size_t>(n));
  return "'sha256-" + b64 + "'";
}

// The hash sources of every <script> without a src attribute, in order.
std::string inlineScriptSources(const std::string& html) {
  const std::string low = lowered(html);
  std::string out;
  std::size_t at = 0;
  while ((at = low.find("<script", at)) != std::string::npos) {
    const std::size_t tagEnd = low.find('>', at);
    if (tagEnd == std::string::npos) break;
    const std::string tag = low.substr(at, tagEnd - at);
    const std::size_t close = low.find("</script", tagEnd + 1);
    if (close == std::string::npos) break;
    bool hasSrc = false;
    for (std::size_t p = tag.find("src"); p != std::string::npos; p = tag.find("src", p + 1)) {
      std::size_t q = p + 3;
      while (q < tag.size() && std::isspace(static_cast<unsigned char>(tag[q]))) ++q;
      if (std::isspace(static_cast<unsigned char>(tag[p - 1])) && q < tag.size() && tag[q] == '=') hasSrc = true;
    }
    if (!hasSrc) {
      if (!out.empty()) out += ' ';
      out += sha256Source(html.substr(tagEnd + 1, close - tagEnd - 1));
    }
    at = close + 1;
  }
  return out;
}

std::string cString(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::vector<Packed> packAll(const fs::path& dist) {
  std::vector<Packed> files;
  if (!fs::is_directory(dist)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    const std::string rel = fs::relative(entry.path(), dist).generic_string();
    const std::string raw = readFile(entry.path());
    const std::string type = shell::contentTypeFor(rel);
    const bool text = type.find("charset") != std::string::npos || type == "image/svg+xml";
    files.push_back({rel, type, compress(raw, text), raw.size()});
  }
  std::sort(files.begin(), files.end(), [](const Packed& a, const Packed& b) { return a.path < b.path; });
  return files;
}

std::string generate(const std::vector<Packed>& files, const fs::path& dist, const std::string& scripts) {
  std::ostringstream os;
  os << "// Generated by shell/embed/embed_assets from " << dist.generic_string() << "; do not edit.\n"
     << "#include \"shell/shell.h\"\n\nnamespace shell {\n";
  if (files.empty()) {
    os << "\nAssetTable embeddedAssets() { return {}; }\n";
  } else {
    os << "namespace {\n\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
      os << "// " << files[i].path << "\nconst char F" << i << "[] =\n";
      writeLiteral(os, files[i].data);
      os << "    ;\n\n";
    }
    os << "const EmbeddedFile FILES[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i)
      os << "    {\"" << cString(files[i].path) << "\", \"" << files[i].type
         << "\", reinterpret_cast<const unsigned char*>(F" << i << "), " << files[i].data.size() << ", "
         << files[i].rawSize << "},\n";
    os << "};\n\n}  // namespace\n\nAssetTable embeddedAssets() { return {FILES, " << files.size() << ", \"" << scripts
       << "\"}; }\n";
  }
  os << "\n}  // namespace shell\n";
  return os.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: embed_assets DIST_DIR OUT.cpp\n";
    return 2;
  }
  try {
    const fs::path dist = argv[1];
    const std::vector<Packed> files = packAll(dist);
    if (files.empty()) std::cerr << "embed_assets: no page files in " << dist.string() << " (run make build)\n";
    std::string scripts;
    if (fs::is_regular_file(dist / "index.html")) scripts = inlineScriptSources(readFile(dist / "index.html"));
    const std::string text = generate(files, dist, scripts);
    const fs::path out = argv[2];
    const fs::path tmp = out.string() + ".tmp";
    {
      std::ofstream os(tmp, std::ios::binary | std::ios::trunc);
      os << text;
      if (!os) throw std::runtime_error("cannot write " + tmp.string());
    }
    fs::rename(tmp, out);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "embed_assets: " << e.what() << "\n";
    return 1;
  }
}
