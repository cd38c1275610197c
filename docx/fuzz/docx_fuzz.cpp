// libFuzzer target: any bytes through openZip, loadDocx, both revision views,
// the JSON form and the pictures. Refusals and reading errors are expected
// outcomes; anything else (a crash, a sanitizer report, a hang) is a fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "docx/docx.h"
#include "texts/texts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    docx::Src src = docx::loadDocx(bytes);
    for (docx::Mode mode : {docx::Mode::accept, docx::Mode::reject}) {
      docx::Model m = docx::buildDocxModel(src, mode);
      std::string json = docx::modelJson(m);
      if (json.empty()) __builtin_trap();
    }
    for (const auto& [path, type] : src.media) docx::media(src, path);
  } catch (const texts::UserError&) {
  } catch (const texts::Error&) {
  }
  return 0;
}
