// Word reader benchmarks on a generated 500-page document (about 250,000
// words): styles, numbered and bulleted lists, a table every two pages, a
// header with a PAGE field and a footer with PAGE and NUMPAGES, saved page
// breaks, and runs written with the attributes and properties Word writes.
// Peak memory is the most heap (operator new and pugixml's allocator) held at
// once while reading, compared with the inflated size of the package's XML.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <sstream>

#include "bench/heap_count.h"
#include "bench/prose.h"
#include "docx/docx.h"
#include "docx/test_util.h"
#include "engine/engine.h"

namespace {

using heap::heapNow;
using heap::heapPeak;
using heap::resetPeak;

// ------------------------------------------------------- document generator

constexpr std::int64_t WORDS = 250000;
// Step by which makeDocx moves the word count at which the next saved page break is due.
constexpr int WORDS_PER_PAGE = 500;

// Covers the three characters that matter in element text. Quotes pass through unchanged, so the
// result belongs between tags and not inside an attribute value.
std::string esc(const std::string& s) {
  std::string o;
  o.reserve(s.size());
  for (char c : s) {
    if (c == '&')
      o += "&amp;";
    else if (c == '<')
      o += "&lt;";
    else if (c == '>')
      o += "&gt;";
    else
      o += c;
  }
  return o;
}

// Pieces between separators are kept even when empty, but an empty piece at the end is dropped:
// "a. b. " split on ". " gives "a" and "b", and an empty text gives no pieces. The separator must
// not be empty, or the search would find the same place forever.
std::vector<std::string> split(const std::string& s, const std::string& sep) {
  std::vector<std::string> out;
  std::size_t i = 0;
  for (std::size_t k = s.find(sep); k != std::string::npos; k = s.find(sep, i)) {
    out.push_back(s.substr(i, k - i));
    i = k + sep.size();
  }
  if (i < s.size()) out.push_back(s.substr(i));
  return out;
}

const char* RPR = "<w:rFonts w:ascii=\"Times New Roman\" w:hAnsi=\"Times New Roman\" w:cs=\"Times New Roman\"/>";

// The running number k stands in for chance, so the same text always gives the same XML. Every 7th
// run is bold and every 11th italic, at different offsets; k = 38 is the first to be both (38 % 7
// = 3, 38 % 11 = 5).
std::string run(const std::string& text, int k) {
  std::string props = RPR;
  if (k % 7 == 3) props += "<w:b/><w:bCs/>";
  if (k % 11 == 5) props += "<w:i/><w:iCs/>";
  props += "<w:lang w:val=\"it-IT\"/>";
  // The remainder plus 1000 stays between 1000 and 9999, so the attribute has eight digits however
  // large k grows.
  return "<w:r w:rsidRPr=\"00A1" + std::to_string(1000 + k % 9000) + "\"><w:rPr>" + props +
         "</w:rPr><w:t xml:space=\"preserve\">" + esc(text) + "</w:t></w:r>";
}

// Writes one run per sentence and advances the caller's k by one for each, so that formatting and
// revision ids go on varying from paragraph to paragraph. An empty pPr leaves the properties
// element out.
std::string para(const std::string& text, const std::string& pPr, int& k, bool pageMark) {
  std::string s = "<w:p w:rsidR=\"00B2" + std::to_string(1000 + k % 9000) + "\" w:rsidRDefault=\"00C34D12\">";
  if (!pPr.empty()) s += "<w:pPr>" + pPr + "</w:pPr>";
  std::vector<std::string> sentences = split(text, ". ");
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    // split removed the ". " between sentences, so it is put back on each but the last: "A. B."
    // becomes the runs "A. " and "B.", and the joined runs give the original text.
    std::string t = sentences[i] + (i + 1 < sentences.size() ? ". " : "");
    // The saved page break gets a run of its own ahead of the first sentence and doesn't use up a
    // value of k.
    if (pageMark && i == 0) s += "<w:r><w:lastRenderedPageBreak/></w:r>";
    s += run(t, k++);
  }
  return s + "</w:p>";
}

// Fills five rows of three columns with one word per cell, starting again from the first word when
// there are fewer words than cells. The list must not be empty, because its size is the divisor.
std::string table(const std::vector<std::string>& words, int& k) {
  std::string s =
      "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr><w:tblGrid>"
      "<w:gridCol w:w=\"3000\"/><w:gridCol w:w=\"3000\"/><w:gridCol w:w=\"3000\"/></w:tblGrid>";
  for (int r = 0; r < 5; ++r) {
    s += "<w:tr>";
    for (int c = 0; c < 3; ++c) {
      std::string tcPr = "<w:tcW w:w=\"3000\" w:type=\"dxa\"/>";
      // The last row has two cells, the second spanning two grid columns, so its widths still add
      // up to the three columns of the grid. The third cell is skipped for that reason.
      if (r == 4 && c == 1) tcPr += "<w:gridSpan w:val=\"2\"/>";
      if (r == 4 && c == 2) continue;
      s += "<w:tc><w:tcPr>" + tcPr + "</w:tcPr>" + para(words[std::size_t(r * 3 + c) % words.size()], "", k, false) +
           "</w:tc>";
    }
    s += "</w:tr>";
  }
  return s + "</w:tbl>";
}

// A package of the given paragraphs (texts separated by blank lines).
std::string makeDocx(const std::string& prose) {
  std::vector<std::string> paras = split(prose, "\n\n");
  std::string body;
  body.reserve(prose.size() * 4);
  // k runs through the whole body, headings and table cells included. The first break is due only
  // after a full page of words, so the opening paragraph never carries one.
  int k = 0, words = 0, nextPage = WORDS_PER_PAGE, pages = 1;
  for (std::size_t i = 0; i < paras.size(); ++i) {
    const std::string& t = paras[i];
    if (t.empty()) continue;
    // Words are counted as spaces plus one, which holds for text with single spaces between words.
    int n = 1 + int(std::count(t.begin(), t.end(), ' '));
    // Tested before this paragraph's words are added, so the break lands on the first paragraph
    // that starts at or past the limit. With paragraphs of 300 words the starts are 0, 300, 600,
    // 900 and 1200: the third is marked, the limit moves to 1000, and the fifth is marked next.
    bool mark = words >= nextPage;
    if (mark) {
      nextPage += WORDS_PER_PAGE;
      ++pages;
    }
    words += n;
    // The index also counts skipped empty texts. Paragraph 120 is preceded by "Capitolo 3".
    // Heading words are not added to the count that places page breaks.
    if (i % 60 == 0) {
      // A chapter: heading on a new page.
      body += para("Capitolo " + std::to_string(i / 60 + 1), "<w:pStyle w:val=\"Heading1\"/><w:pageBreakBefore/>", k,
                   false);
    }
    std::string pPr;
    // Paragraphs 6, 7 and 8 of every ten form a numbered list, the first two at level 0 and the
    // third at level 1, since the comparison turns into "0" or "1". This test comes before the
    // bullet one, so paragraph 37, which meets both (37 % 17 = 3), is numbered.
    if (i % 10 >= 6 && i % 10 <= 8)
      pPr = "<w:pStyle w:val=\"ListParagraph\"/><w:numPr><w:ilvl w:val=\"" + std::to_string(i % 10 == 8) +
            "\"/><w:numId w:val=\"1\"/></w:numPr>";
    else if (i % 17 == 3)
      pPr = "<w:pStyle w:val=\"ListParagraph\"/><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"2\"/></w:numPr>";
    else
      pPr = "<w:spacing w:after=\"120\"/><w:jc w:val=\"both\"/>";
    body += para(t, pPr, k, mark);
    // The table repeats words of the paragraph just written. That text is not empty here, so split
    // returns at least one piece, as table requires.
    if (i % 12 == 11) body += table(split(t, " "), k);
  }
  // The section properties close the body. Their two relationship ids must match those given to
  // relsXml below, or the header and footer would not be found.
  body +=
      "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rIdH\"/><w:footerReference w:type=\"default\" "
      "r:id=\"rIdF\"/><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1417\" w:right=\"1134\" "
      "w:bottom=\"1134\" w:left=\"1134\" w:header=\"708\" w:footer=\"708\" w:gutter=\"0\"/></w:sectPr>";
  using docx::testing::NS_DECL;
  std::string doc = docx::testing::documentXml(body);
  // A complex field is a sequence of runs: begin mark, instruction, separator, the stored result
  // "1", end mark. The lambda is called on the spot, so field holds the finished XML and not a
  // function.
  std::string field = [](const char* code) {
    return std::string("<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\"> ") +
           code +
           " </w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>1</w:t></w:r>"
           "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
  }("PAGE");
  std::string header = std::string("<w:hdr ") + NS_DECL + "><w:p><w:r><w:t>Relazione tecnica — pagina </w:t></w:r>" +
                       field + "</w:p></w:hdr>";
  std::string footer = std::string("<w:ftr ") + NS_DECL + "><w:p><w:r><w:t xml:space=\"preserve\">Pagina </w:t></w:r>" +
                       field + "<w:r><w:t xml:space=\"preserve\"> di </w:t></w:r>" + field + "</w:p></w:ftr>";
  // The style ids defined here are the ones the paragraphs and tables above refer to, so a renamed
  // id has to change in both places.
  std::string styles = docx::testing::stylesXml(
      "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:asciiTheme=\"minorHAnsi\"/><w:sz w:val=\"22\"/></w:rPr>"
      "</w:rPrDefault><w:pPrDefault><w:pPr><w:spacing w:after=\"160\" w:line=\"259\" w:lineRule=\"auto\"/></w:pPr>"
      "</w:pPrDefault></w:docDefaults>"
      "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:basedOn w:val=\"Normal\"/><w:pPr><w:keepNext/>"
      "<w:spacing w:before=\"240\"/></w:pPr><w:rPr><w:b/><w:sz w:val=\"32\"/></w:rPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"ListParagraph\"><w:basedOn w:val=\"Normal\"/><w:pPr>"
      "<w:ind w:left=\"720\"/></w:pPr></w:style>"
      "<w:style w:type=\"table\" w:styleId=\"TableGrid\"><w:tblPr><w:tblBorders/></w:tblPr></w:style>");
  // Paragraphs name a w:num, which points to an abstract definition: numId 1 leads to definition 0
  // (decimal, then letters at level 1) and numId 2 to definition 1 (bullets).
  std::string numbering = docx::testing::numberingXml(
      "<w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/>"
      "<w:lvlText w:val=\"%1.\"/><w:pPr><w:ind w:left=\"720\" w:hanging=\"360\"/></w:pPr></w:lvl>"
      "<w:lvl w:ilvl=\"1\"><w:start w:val=\"1\"/><w:numFmt w:val=\"lowerLetter\"/><w:lvlText w:val=\"%2)\"/></w:lvl>"
      "</w:abstractNum><w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"bullet\"/>"
      "<w:lvlText w:val=\"\xEF\x82\xB7\"/></w:lvl></w:abstractNum>"
      "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num><w:num w:numId=\"2\"><w:abstractNumId "
      "w:val=\"1\"/></w:num>");
  std::string rels = docx::testing::relsXml({{"rIdH", "header1.xml"}, {"rIdF", "footer1.xml"}});
  (void)pages;
  return docx::testing::makeDocx({{"word/document.xml", doc},
                                  {"word/_rels/document.xml.rels", rels},
                                  {"word/styles.xml", styles},
                                  {"word/numbering.xml", numbering},
                                  {"word/header1.xml", header},
                                  {"word/footer1.xml", footer}});
}

// Both packages are held through shared pointers to constant bytes, so they can be handed to the
// reader again and again without the fixture changing.
struct Fixture {
  std::shared_ptr<const std::string> a, b;
  double xmlBytes = 0;  // inflated size of the XML parts of a
};

// Built on the first call and kept for the whole process. Each benchmark calls it before its loop,
// which keeps generation out of the timings, and the fixed seed gives every run the same pair.
const Fixture& fixture() {
  static Fixture f = [] {
    bench::Prose prose(20261218);
    bench::Pair pair = prose.pair(WORDS);
    Fixture x;
    x.a = std::make_shared<const std::string>(makeDocx(pair.a));
    x.b = std::make_shared<const std::string>(makeDocx(pair.b));
    auto zip = docx::openZip(x.a);
    // Sums the uncompressed size of every entry in the archive. The names come from the same
    // archive, so each lookup has an entry to find.
    for (const auto& n : zip->names()) x.xmlBytes += zip->entry(n)->usize;
    return x;
  }();
  return f;
}

void describe(benchmark::State& state, const Fixture& f) {
  state.counters["file_MB"] = double(f.a->size()) / 1e6;
  state.counters["xml_MB"] = f.xmlBytes / 1e6;
}

void BM_LoadBuildTokenize(benchmark::State& state) {
  const Fixture& f = fixture();
  double peak = 0;
  std::int32_t n = 0;
  std::size_t units = 0;
  for (auto _ : state) {
    // What is already on the heap, the fixture included, is taken as the baseline, so the peak
    // counts only what this iteration adds.
    std::int64_t before = heapNow.load();
    resetPeak();
    docx::Src src = docx::loadDocx(f.a);
    docx::Model m = docx::buildDocxModel(src, docx::Mode::accept);
    engine::Tk tk = engine::tokenize(m.text);
    // The source, the model and the tokens are all still alive here, so the peak covers them
    // together. The largest value over the iterations is reported.
    peak = std::max(peak, double(heapPeak.load() - before));
    n = tk.n;
    units = m.text.size();
    benchmark::DoNotOptimize(tk.n);
  }
  describe(state, f);
  state.counters["tokens"] = n;
  state.counters["text_units"] = double(units);
  state.counters["peak_MB"] = peak / 1e6;
  // Bytes over bytes: a value of 3 would mean that reading held three times the inflated package
  // at its worst moment.
  state.counters["peak_over_xml"] = peak / f.xmlBytes;
}
BENCHMARK(BM_LoadBuildTokenize)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The source is destroyed at the end of each pass, so the time includes freeing it as well as
// reading it.
void BM_LoadDocx(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    docx::Src src = docx::loadDocx(f.a);
    benchmark::DoNotOptimize(src.revs.count);
  }
  describe(state, f);
}
BENCHMARK(BM_LoadDocx)->Unit(benchmark::kMillisecond);

// The package is read once outside the loop and the same source serves every pass, leaving only
// the model building in the timing.
void BM_BuildDocxModel(benchmark::State& state) {
  const Fixture& f = fixture();
  docx::Src src = docx::loadDocx(f.a);
  std::size_t blocks = 0;
  for (auto _ : state) {
    docx::Model m = docx::buildDocxModel(src, docx::Mode::accept);
    blocks = m.blocks.size();
    benchmark::DoNotOptimize(m.text.size());
  }
  state.counters["blocks"] = double(blocks);
}
BENCHMARK(BM_BuildDocxModel)->Unit(benchmark::kMillisecond);

void BM_TokenizeModelText(benchmark::State& state) {
  const Fixture& f = fixture();
  docx::Src src = docx::loadDocx(f.a);
  docx::Model m = docx::buildDocxModel(src, docx::Mode::accept);
  // Only tokenizing and freeing the tokens is timed; the model owns the text and outlives the
  // loop.
  for (auto _ : state) benchmark::DoNotOptimize(engine::tokenize(m.text).n);
}
BENCHMARK(BM_TokenizeModelText)->Unit(benchmark::kMillisecond);

void BM_WriteModelJson(benchmark::State& state) {
  const Fixture& f = fixture();
  docx::Src src = docx::loadDocx(f.a);
  docx::Model m = docx::buildDocxModel(src, docx::Mode::accept);
  std::size_t size = 0;
  for (auto _ : state) {
    std::string j = docx::modelJson(m);
    size = j.size();
    benchmark::DoNotOptimize(j.data());
  }
  state.counters["json_MB"] = double(size) / 1e6;
}
BENCHMARK(BM_WriteModelJson)->Unit(benchmark::kMillisecond);

// Two versions end to end: both read, both modelled, tokenised and compared.
void BM_CompareTwoVersions(benchmark::State& state) {
  const Fixture& f = fixture();
  std::size_t hunks = 0;
  double sim = 0;
  for (auto _ : state) {
    // Both sides are read, modelled and tokenized one after the other from this thread, so the
    // time is the sum of the two and not that of the slower one.
    docx::Src sa = docx::loadDocx(f.a), sb = docx::loadDocx(f.b);
    docx::Model ma = docx::buildDocxModel(sa, docx::Mode::accept), mb = docx::buildDocxModel(sb, docx::Mode::accept);
    engine::Tk ta = engine::tokenize(ma.text), tb = engine::tokenize(mb.text);
    engine::Result r = engine::compare(ta, tb);
    hunks = r.hunks.size();
    sim = r.sim;
  }
  // These come from the last pass. If they differ between two builds, the comparison's outcome has
  // changed and the timings no longer describe the same result.
  state.counters["hunks"] = double(hunks);
  state.counters["sim"] = sim;
}
BENCHMARK(BM_CompareTwoVersions)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

// Expands to main, so it has to stand outside the unnamed namespace for the linker to see it.
BENCHMARK_MAIN();
