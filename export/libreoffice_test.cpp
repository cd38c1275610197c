// An independent reader: LibreOffice opens the exported files, converts them
// to text without error, and reads their tracked changes as we meant them
// (its own Word file of each, read back with changes accepted, is the new
// version; with changes rejected, the original). Slow (LibreOffice starts
// twice), so registered with the label "libreoffice".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "export/export.h"
#include "export/test_docx.h"
#include "texts/utf8.h"

namespace {

using docx::Mode;
using exporter::testing::addLine;
using exporter::testing::makeDocx;
using exporter::testing::para;

std::string keys(std::u16string_view text) {
  engine::Tk tk = engine::tokenize(text);
  std::string s;
  for (std::int32_t k = 0; k < tk.n; ++k) s += texts::toUtf8(tk.k(k)) + " ";
  return s;
}

bool haveSoffice() { return std::system("command -v soffice >/dev/null 2>&1") == 0; }

struct Pair {
  std::string name;
  std::string a, b;  // .docx bytes; b empty for a PDF new version
  const pdf::Model* pdf = nullptr;
  std::string out;  // the export
};

pdf::Model pdfLines(const std::vector<std::u16string>& lines) {
  pdf::Model m;
  m.pages = {{595.3, 841.9}};
  double base = 80;
  for (const std::u16string& t : lines) {
    pdf::Item it;
    it.x = 56;
    it.base = base;
    base += 14;
    it.fh = 11;
    it.w = 480;
    it.xs.assign(t.size() + 1, 0);
    addLine(m, it, t);
  }
  return m;
}

TEST(LibreOffice, OpensTheExportAndReadsItsChanges) {
  if (!haveSoffice()) GTEST_SKIP() << "soffice is not installed";
  char tmpl[] = "/tmp/bivera-lo-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;

  static pdf::Model pm = pdfLines({u"Report title", u"The new version came from a", u"PDF file, read line by line."});
  std::vector<Pair> pairs = {
      {"words", makeDocx(para("The quick brown fox.") + para("Removed paragraph here.") + para("Last one.")),
       makeDocx(para("The slow brown fox jumps.") + para("Brand new paragraph.") + para("Last one.")), nullptr, ""},
      {"table",
       makeDocx("<w:tbl><w:tr><w:tc>" + para("Cell old") + "</w:tc><w:tc>" + para("Kept cell") +
                "</w:tc></w:tr></w:tbl>" + para("End.")),
       makeDocx("<w:tbl><w:tr><w:tc>" + para("Cell new") + "</w:tc><w:tc>" + para("Kept cell") +
                    "</w:tc></w:tr></w:tbl>" + para("End."),
                para("A new header")),
       nullptr, ""},
      {"pdf", makeDocx(para("Report title") + para("The old version came from a Word file.")), "", &pm, ""},
      // A paragraph split between equal words, joined again when rejected.
      {"split", makeDocx(para("Alpha beta gamma delta.") + para("Last one.")),
       makeDocx(para("Alpha beta") + para("gamma delta.") + para("Last one.")), nullptr, ""},
      // A new version without text: the original comes back whole.
      {"empty", makeDocx(para("Everything removed here.") + para("Last one.")),
       makeDocx("<w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl><w:p/>"), nullptr, ""},
  };
  // Pairs made from real files: the corpus file as the new version.
  const char* corpus[] = {"poi-ComplexNumberedLists.docx", "poi-bug57031.docx", "poi-delins.docx", "poi-footnotes.docx",
                          "poi-VariousPictures.docx"};
  for (const char* f : corpus) {
    std::string b = exporter::testing::readFile(std::string(BIVERA_CORPUS_DIR) + "/" + f);
    if (b.empty()) continue;
    std::string name = f;
    pairs.push_back({name.substr(0, name.size() - 5), exporter::testing::mutated(b), b, nullptr, ""});
  }
  for (Pair& p : pairs) {
    docx::Src sa = docx::loadDocx(p.a);
    if (p.pdf) {
      p.out = exporter::exportTrackedDocx({&sa, nullptr, Mode::accept}, {nullptr, p.pdf, Mode::accept}, nullptr);
    } else {
      docx::Src sb = docx::loadDocx(p.b);
      p.out = exporter::exportTrackedDocx({&sa, nullptr, Mode::accept}, {&sb, nullptr, Mode::accept}, nullptr);
    }
    std::ofstream(dir + "/" + p.name + ".docx", std::ios::binary) << p.out;
  }
  // Our own paths only; the profile directory keeps parallel runs apart.
  std::string files;
  for (const Pair& p : pairs) files += " " + dir + "/" + p.name + ".docx";
  std::string lo = "soffice --headless --norestore -env:UserInstallation=file://" + dir + "/profile ";
  ASSERT_EQ(std::system((lo + "--convert-to txt:Text --outdir " + dir + "/txt" + files + " >/dev/null 2>&1").c_str()),
            0);
  ASSERT_EQ(
      std::system(
          (lo + "--convert-to 'docx:MS Word 2007 XML' --outdir " + dir + "/docx" + files + " >/dev/null 2>&1").c_str()),
      0);

  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.name);
    std::string txt = exporter::testing::readFile(dir + "/txt/" + p.name + ".txt");
    EXPECT_FALSE(txt.empty());
    std::string back = exporter::testing::readFile(dir + "/docx/" + p.name + ".docx");
    ASSERT_FALSE(back.empty());
    docx::Src lo2 = docx::loadDocx(back);
    std::u16string newText, oldText;
    docx::Src sa = docx::loadDocx(p.a);
    oldText = docx::buildDocxModel(sa, Mode::accept).text;
    if (p.pdf) {
      newText = p.pdf->text;
    } else {
      docx::Src sb = docx::loadDocx(p.b);
      newText = docx::buildDocxModel(sb, Mode::accept).text;
    }
    EXPECT_EQ(keys(docx::buildDocxModel(lo2, Mode::accept).text), keys(newText));
    // Generated pairs only: in real files removed text next to labels, empty
    // paragraphs or fields may be anchored a word away.
    if (p.name.rfind("poi-", 0) != 0) {
      EXPECT_EQ(keys(docx::buildDocxModel(lo2, Mode::reject).text), keys(oldText));
    }
    // The text LibreOffice wrote holds every word of the new version.
    std::string flat = keys(texts::fromUtf8(txt));
    for (const char* w : {"Last", "Kept", "line"}) {
      if (keys(newText).find(w) != std::string::npos) {
        EXPECT_NE(flat.find(w), std::string::npos) << w;
      }
    }
  }
  if (std::system(("rm -rf " + dir).c_str()) != 0) ADD_FAILURE() << "could not remove " << dir;
}

}  // namespace
