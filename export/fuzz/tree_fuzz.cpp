// libFuzzer target: the bytes are a program that builds one Word tree of any
// shape, most of all deep ones (elements that nest in real files, and runs of
// thousands of the same element inside each other), put into the main
// document and optionally the styles. The package then goes through the
// reader, both revision views, the JSON form and the export against a small
// original. A tree past the reader's depth bound must be refused as too
// large; any other tree must read, and its export must read back. A crash, a
// sanitizer report (a stack overflow among them) or a hang is a fault.
//
// Program: each byte is one step. Below 0xC0 it opens ELEMENTS[b % size];
// 0xC0-0xDF closes the innermost element; 0xE0-0xEF adds a word of text;
// 0xF0-0xFF opens the element named by the next byte (next >> 2) + 1 times 16
// times over, in one another.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "docx/docx.h"
#include "export/export.h"
#include "texts/texts.h"

namespace {

const char* const ELEMENTS[] = {
    "w:p",           "w:r",         "w:rPr",        "w:rPrChange", "w:ins",   "w:del",     "w:moveFrom",
    "w:moveTo",      "w:sdt",       "w:sdtContent", "w:hyperlink", "w:tbl",   "w:tr",      "w:tc",
    "w:smartTag",    "w:fldSimple", "w:pPr",        "w:pPrChange", "w:t",     "w:delText", "w:customXml",
    "w:txbxContent", "w:footnote",  "w:body",       "w:b",         "w:numPr", "w:drawing", "mc:AlternateContent",
    "mc:Choice",     "mc:Fallback", "w:object",     "w:pict",
};
constexpr std::size_t N_ELEMENTS = sizeof ELEMENTS / sizeof *ELEMENTS;

constexpr const char* DECL =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"";

// Enough for ten times the reader's depth bound; keeps each run short.
constexpr std::size_t MAX_ELEMENTS = 20'000;

struct Tree {
  std::string xml;
  std::size_t depth = 0;  // deepest element below the wrapper
};

Tree build(const std::uint8_t* data, std::size_t size) {
  Tree t;
  std::vector<const char*> open;
  std::size_t made = 0;
  auto push = [&](const char* name) {
    if (++made > MAX_ELEMENTS) return;
    t.xml += '<';
    t.xml += name;
    if (name[2] == 'i' || name[2] == 'd' || name[2] == 'm' || name[2] == 'r')  // ins, del, move*, rPrChange
      t.xml += " w:id=\"1\" w:author=\"a\"";
    t.xml += '>';
    open.push_back(name);
    if (open.size() > t.depth) t.depth = open.size();
  };
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t b = data[i];
    if (b < 0xC0) {
      push(ELEMENTS[b % N_ELEMENTS]);
    } else if (b < 0xE0) {
      if (open.empty()) continue;
      t.xml += "</";
      t.xml += open.back();
      t.xml += '>';
      open.pop_back();
    } else if (b < 0xF0) {
      t.xml += "word" + std::to_string(b & 15) + " ";
      if (open.size() + 1 > t.depth) t.depth = open.size() + 1;
    } else if (i + 1 < size) {
      const std::uint8_t next = data[++i];
      const std::size_t times = (std::size_t(next >> 2) + 1) * 16;
      for (std::size_t k = 0; k < times; ++k) push(ELEMENTS[next % N_ELEMENTS]);
    }
  }
  for (auto it = open.rbegin(); it != open.rend(); ++it) {
    t.xml += "</";
    t.xml += *it;
    t.xml += '>';
  }
  return t;
}

std::string package(const std::string& document, const std::string* styles) {
  std::vector<exporter::ZipEntry> e = {{"word/document.xml", document, std::nullopt}};
  if (styles) e.push_back({"word/styles.xml", *styles, std::nullopt});
  return exporter::writeZip(e);
}

const docx::Src& original() {
  static const docx::Src a =
      docx::loadDocx(package(std::string("<w:document ") + DECL +
                                 "><w:body><w:p><w:r><w:t>word1 word2 other</w:t></w:r></w:p></w:body></w:document>",
                             nullptr));
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool inStyles = data[0] & 1;
  const Tree tree = build(data + 1, size - 1);
  // Elements of the tree stand below w:document/w:body (or w:styles/w:style).
  const std::size_t depth = tree.depth + 2;
  const std::string document = std::string("<w:document ") + DECL + "><w:body>" + tree.xml + "</w:body></w:document>";
  const std::string styles =
      std::string("<w:styles ") + DECL + "><w:style w:styleId=\"s\">" + tree.xml + "</w:style></w:styles>";
  const std::string file =
      package(inStyles ? std::string("<w:document ") + DECL + "><w:body><w:p/></w:body></w:document>" : document,
              inStyles ? &styles : nullptr);

  docx::Src b;
  try {
    b = docx::loadDocx(file);
  } catch (const texts::UserError&) {
    if (depth <= docx::MAX_XML_DEPTH) __builtin_trap();  // only a tree past the bound is refused
    return 0;
  } catch (const texts::Error&) {
    __builtin_trap();  // a well-formed package is never damaged
  }
  if (depth > docx::MAX_XML_DEPTH) __builtin_trap();  // a tree past the bound was read
  try {
    for (docx::Mode mode : {docx::Mode::accept, docx::Mode::reject}) {
      docx::Model m = docx::buildDocxModel(b, mode);
      if (docx::modelJson(m).empty()) __builtin_trap();
      const std::string out = exporter::exportTrackedDocx({&original(), nullptr, docx::Mode::accept},
                                                          {&b, nullptr, mode}, nullptr, std::time_t(0));
      try {
        docx::buildDocxModel(docx::loadDocx(out), docx::Mode::accept);
      } catch (const texts::UserError&) {
        // The export wraps changes in a few levels of its own: a tree at the
        // bound may come back one past it, which the reader refuses.
        if (depth + 4 < docx::MAX_XML_DEPTH) __builtin_trap();
      }
    }
  } catch (const texts::UserError&) {
    // A model past its own limits is refused as too large.
  } catch (const texts::Error&) {
    // The export refuses what it cannot write; never a crash.
  }
  return 0;
}
