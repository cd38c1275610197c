// libFuzzer target: any bytes as a sequence of requests to a router that holds
// a Word document (d1) and a PDF with its model (d2). Requests are separated
// by a line holding only "--"; each is "METHOD PATH" on its first line and
// the body after it. No answer may be a 500 (an unexpected failure): every
// refusal of bad input must be one of the router's own, and nothing may
// crash, hang or trip a sanitizer.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "api/api.h"

namespace {

std::string wordFile() {
  // A stored ZIP of one main document, written byte for byte.
  const std::string doc =
      "<?xml version=\"1.0\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
      "<w:body><w:p><w:r><w:t>Hello brave world</w:t></w:r></w:p></w:body></w:document>";
  const std::string name = "word/document.xml";
  std::string z;
  auto p16 = [&](unsigned v) {
    z += char(v & 0xff);
    z += char((v >> 8) & 0xff);
  };
  auto p32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) z += char((v >> (8 * i)) & 0xff);
  };
  p32(0x04034b50);
  p16(20), p16(0), p16(0), p16(0), p16(0), p32(0), p32(std::uint32_t(doc.size())), p32(std::uint32_t(doc.size()));
  p16(unsigned(name.size())), p16(0);
  z += name + doc;
  const auto dir = std::uint32_t(z.size());
  p32(0x02014b50);
  p16(20), p16(20), p16(0), p16(0), p16(0), p16(0), p32(0), p32(std::uint32_t(doc.size())),
      p32(std::uint32_t(doc.size()));
  p16(unsigned(name.size())), p16(0), p16(0), p16(0), p16(0), p32(0), p32(0);
  z += name;
  const auto dirSize = std::uint32_t(z.size()) - dir;
  p32(0x06054b50);
  p16(0), p16(0), p16(1), p16(1), p32(dirSize), p32(dir), p16(0);
  return z;
}

// A record the page's extraction made, from the tests' data.
std::string record() {
  std::ifstream in(BIVERA_SOURCE_DIR "/pdf/testdata/single.json", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string word = wordFile();
  api::Router router;
  router.handle({"POST", "/api/docs", {{"name", "a.docx"}}, {}, word});
  router.handle({"POST", "/api/docs", {{"name", "b.pdf"}}, {}, "%PDF-1.4\n%%EOF\n"});
  static const std::string rec = record();
  if (router.handle({"PUT", "/api/docs/d2/pdf", {}, {}, rec}).status != 200) __builtin_trap();

  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (int n = 0; n < 16 && !rest.empty(); ++n) {
    const std::size_t sep = rest.find("\n--\n");
    std::string_view one = rest.substr(0, sep);
    rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 4);
    const std::size_t eol = one.find('\n');
    std::string_view line = one.substr(0, eol);
    api::Request req;
    req.body = std::string(eol == std::string_view::npos ? std::string_view() : one.substr(eol + 1));
    const std::size_t sp = line.find(' ');
    req.method = std::string(line.substr(0, sp));
    std::string target(sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1));
    const std::size_t q = target.find('?');
    if (q != std::string::npos) {
      std::string_view qs = std::string_view(target).substr(q + 1);
      while (!qs.empty()) {
        const std::size_t amp = qs.find('&');
        const std::string_view pair = qs.substr(0, amp);
        qs = amp == std::string_view::npos ? std::string_view() : qs.substr(amp + 1);
        const std::size_t eq = pair.find('=');
        req.query[std::string(pair.substr(0, eq))] =
            eq == std::string_view::npos ? std::string() : std::string(pair.substr(eq + 1));
      }
      target.resize(q);
    }
    req.path = target;
    if (router.handle(req).status == 500) __builtin_trap();
  }
  return 0;
}
