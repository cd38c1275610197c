// libFuzzer target: any bytes as the new version of a Word export against a
// small fixed original, in both revision views. The export must either refuse
// (a user error or a reading error) or give a package that reads back as a
// Word document that holds words in its accepted view exactly when the new
// version does. Anything else (a crash, a sanitizer report, a hang, output
// that does not read back) is a fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "docx/docx.h"
#include "engine/engine.h"
#include "export/export.h"
#include "texts/texts.h"

namespace {

const std::string& original() {
  static const std::string file = [] {
    const std::string doc =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document "
        "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
        "<w:p><w:r><w:t>The first paragraph of the original.</w:t></w:r></w:p>"
        "<w:p><w:r><w:t xml:space=\"preserve\">A second one, </w:t></w:r><w:r><w:rPr><w:b/></w:rPr>"
        "<w:t>partly bold</w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc></w:tr>"
        "</w:tbl></w:body></w:document>";
    return exporter::writeZip({{"word/document.xml", doc, std::nullopt}});
  }();
  return file;
}

bool hasWords(const std::u16string& text) { return engine::tokenize(text).n > 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const docx::Src a = docx::loadDocx(original());
  try {
    const docx::Src b = docx::loadDocx(std::string(reinterpret_cast<const char*>(data), size));
    for (docx::Mode mode : {docx::Mode::accept, docx::Mode::reject}) {
      const std::string out =
          exporter::exportTrackedDocx({&a, nullptr, docx::Mode::accept}, {&b, nullptr, mode}, nullptr, std::time_t(0));
      docx::Src back;
      try {
        back = docx::loadDocx(out);
      } catch (const std::exception&) {
        __builtin_trap();  // the export wrote a package that does not read back
      }
      // Words, not characters: a new version without a paragraph comes back
      // with the one empty paragraph a body needs to open in a word processor.
      if (hasWords(docx::buildDocxModel(back, docx::Mode::accept).text) != hasWords(docx::buildDocxModel(b, mode).text))
        __builtin_trap();
    }
  } catch (const texts::UserError&) {
  } catch (const texts::Error&) {
  }
  return 0;
}
