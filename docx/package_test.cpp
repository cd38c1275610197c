/*
 * Builds Word packages in memory from short XML strings and checks what loading and reading make
 * of them. A package test packs its parts with makeDocx, makeZip or srcOf, gets a Src, and may go
 * on to buildDocxModel, which takes that Src and a Mode and yields the text to compare. The
 * property, style and number tests skip the archive: they hand a parsed Xml or plain values
 * straight to the readers. Refusals are checked through userMessage, which turns the exception
 * into text. Tests share constants and small builders but no changing state, so they can run in
 * any order.
 */
#include <gtest/gtest.h>

#include "docx/docx.h"
#include "docx/docx_internal.h"
#include "docx/test_util.h"
#include "texts/texts.h"
#include "texts/utf8.h"

using namespace docx;
using namespace docx::testing;

namespace {

// Turns the outcome of a load into a string, so that success and refusal can be compared the same
// way. Only texts::UserError is caught; another exception type leaves the function and fails the
// test that called it.
std::string userMessage(const std::string& bytes) {
  try {
    loadDocx(bytes);
  } catch (const texts::UserError& e) {
    return e.what();
  }
  return "(loaded)";
}

TEST(Package, UserErrors) {
  EXPECT_EQ(userMessage("not a zip at all"), "Il file non è un documento Word valido (.docx).");
  // The main document elsewhere, even when the relationships point to it.
  std::string misplaced =
      makeDocx({{"_rels/.rels", relsXml({{"rId1", "word/main.xml"}})}, {"word/main.xml", documentXml("<w:p/>")}});
  EXPECT_EQ(userMessage(misplaced), "Il file non sembra un documento Word: manca il contenuto principale.");
}

// The whole length is reserved first, because callers ask for bodies of hundreds of thousands of
// units and growing the string step by step would copy it many times.
std::string repeat(const std::string& unit, std::size_t n) {
  std::string s;
  s.reserve(unit.size() * n);
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// The same message is expected for tag, attribute, size and depth limits alike, so a match shows
// that a limit was hit but not which one. The case name printed on failure tells them apart.
const char* const TOO_LARGE = "Il file è troppo grande: Bivera confronta documenti fino a qualche migliaio di pagine.";

// Bytes are not what a package costs: six of them make a node of 64. The
// limits count tags and attributes over every part, before anything is
// parsed, and a part's size as the archive records it.
TEST(Package, PackagesPastTheLimitsAreRefusedAsTooLarge) {
  // Two parts with about half the tags each stay under the limit on their own, and their sum is
  // past it. That case fails if the count starts again for each part.
  const std::size_t half = MAX_XML_TAGS / 2;
  // The accepted case holds MAX_XML_TAGS - 10 paragraphs, which leaves ten tags for the elements
  // around them, such as the document and its body. With MAX_XML_TAGS paragraphs those surrounding
  // elements alone push the count over.
  struct Case {
    const char* what;
    std::string file;
    bool refused;
  } cases[] = {
      {"tags at the limit", makeDocx({{"word/document.xml", documentXml(repeat("<w:p/>", MAX_XML_TAGS - 10))}}), false},
      {"one tag too many", makeDocx({{"word/document.xml", documentXml(repeat("<w:p/>", MAX_XML_TAGS))}}), true},
      {"tags over two parts",
       makeDocx({{"word/document.xml", documentXml(repeat("<w:p/>", half))},
                 {"word/styles.xml", stylesXml(repeat("<w:style/>", half + 10))}}),
       true},
      {"attributes", makeDocx({{"word/document.xml", documentXml("<w:p" + repeat(" a=\"\"", MAX_XML_ATTRS) + "/>")}}),
       true},
      {"a part past its size",
       makeDocx({{"word/document.xml", documentXml("<w:p/>" + std::string(MAX_XML_PART_BYTES, ' '))}}), true},
  };
  // The comparison is checked in both directions: a case marked refused must give this message,
  // and one marked false must give something other than it.
  for (const Case& c : cases) EXPECT_EQ(userMessage(c.file) == TOO_LARGE, c.refused) << c.what;
}

// Nesting is bounded in every part, so that no walk over a tree (pugixml's
// own recursive ones among them) can run off the stack: a part one level past
// the bound is refused like any other file too large, one at the bound reads.
TEST(Package, PartsNestedPastTheBoundAreRefusedAsTooLarge) {
  // Each step of nestedPropertyChanges adds two levels on top of six fixed ones, hence the
  // subtraction and the division by two.
  const std::size_t atBound = (MAX_XML_DEPTH - 6) / 2;  // deepest element at MAX_XML_DEPTH
  // The division drops a remainder, so an odd limit could not be met exactly: 1001 would give 497
  // steps and a depth of 1000. The test stops here rather than run cases that are one level off.
  ASSERT_EQ(6 + 2 * atBound, MAX_XML_DEPTH);
  // Repeats the opening text n times, then the inner text, then the closing text n times. The
  // depth gained is n times the elements in one opening: 499 steps of the sdt pair make 998
  // levels, document and body bring that to 1000, and the paragraph inside lies at 1001.
  auto nested = [](const std::string& open, const std::string& close, std::size_t n, const std::string& inner = "") {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += open;
    s += inner;
    for (std::size_t i = 0; i < n; ++i) s += close;
    return s;
  };
  // The entry at the bound must stay first, since cases[0] is loaded again after the loop to build
  // its model.
  struct Case {
    const char* what;
    std::string file;
    bool refused;
  } cases[] = {
      {"property changes at the bound", makeDocx({{"word/document.xml", documentXml(nestedPropertyChanges(atBound))}}),
       false},
      {"one level past it", makeDocx({{"word/document.xml", documentXml(nestedPropertyChanges(atBound + 1))}}), true},
      {"100,000 levels", makeDocx({{"word/document.xml", documentXml(nestedPropertyChanges(100'000))}}), true},
      {"a paragraph one level past it",
       makeDocx({{"word/document.xml",
                  documentXml(nested("<w:sdt><w:sdtContent>", "</w:sdtContent></w:sdt>", 499, "<w:p/>"))}}),
       true},
      {"deep styles",
       makeDocx({{"word/document.xml", documentXml("<w:p/>")},
                 {"word/styles.xml", stylesXml(nested("<w:style>", "</w:style>", MAX_XML_DEPTH))}}),
       true},
      {"deep relationships",
       makeDocx({{"word/document.xml", documentXml("<w:p/>")},
                 {"word/_rels/document.xml.rels", nested("<Relationships>", "</Relationships>", 5000)}}),
       true},
  };
  for (const Case& c : cases) EXPECT_EQ(userMessage(c.file) == TOO_LARGE, c.refused) << c.what;
  // The one at the bound builds its model in both views.
  Src src = loadDocx(cases[0].file);
  for (Mode m : {Mode::accept, Mode::reject}) EXPECT_EQ(texts::toUtf8(buildDocxModel(src, m).text), "deep\n");
}

// The store weighs a document by this: the trees count, not only the text.
TEST(Package, WeightCountsTheTrees) {
  const std::size_t n = 200000;
  Src src = loadDocx(makeDocx({{"word/document.xml", documentXml(repeat("<w:p/>", n))}}));
  // Each paragraph is six bytes of text and a node of 64, so 200,000 of them weigh at least
  // 14,000,000. The upper bound of twice that leaves room for the rest of the package and still
  // catches a weight far out of proportion.
  EXPECT_GE(srcWeight(src), n * (6 + 64));
  EXPECT_LE(srcWeight(src), n * (6 + 64) * 2);
}

// A part that fails its CRC-32 check is read all the same, and the package
// says it is damaged; pictures are not read here, so theirs does not count.
TEST(Package, APartFailingItsCrcIsReadAndTheFileSaidDamaged) {
  const std::string body = "<w:p><w:r><w:t>kept</w:t></w:r></w:p>";
  for (const char* part : {"", "word/document.xml", "word/styles.xml", "word/media/image1.png"}) {
    std::vector<ZEntry> es = {{"word/document.xml", documentXml(body)},
                              {"word/styles.xml", stylesXml("")},
                              {"word/media/image1.png", "not a picture", true}};
    // The flag is assigned on every entry by comparing names, so at most one entry per pass has a
    // wrong checksum and the result can be pinned on that part.
    for (ZEntry& e : es) e.wrongCrc = e.name == part;
    Src src = loadDocx(makeZip(es));
    EXPECT_EQ(src.damaged, std::string(part) == "word/document.xml" || std::string(part) == "word/styles.xml") << part;
    EXPECT_EQ(texts::toUtf8(buildDocxModel(src, Mode::accept).text), "kept\n") << part;
  }
}

TEST(Package, MalformedXmlIsUsedAsFarAsItReads) {
  std::string doc = documentXml("<w:p><w:r><w:t>kept</w:t></w:r></w:p><w:p><w:r><w:t>cut");
  // Cuts off exactly the closing tags that documentXml puts at the end, so the part stops right
  // after "cut" with its text, run, paragraph, body and document all still open. If documentXml
  // ended differently, this length would have to change with it.
  doc.resize(doc.size() - std::string("</w:body></w:document>").size());
  Src src = loadDocx(makeDocx({{"word/document.xml", doc}, {"word/styles.xml", "<<<garbage"}}));
  Model m = buildDocxModel(src, Mode::accept);
  // Five bytes are "kept" and its line end, the paragraph that was complete. What becomes of the
  // unfinished one after it is left open on purpose by comparing no further.
  EXPECT_EQ(texts::toUtf8(m.text).substr(0, 5), "kept\n");
}

TEST(Package, NoEntityExpansion) {
  std::string doc = "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY x \"EXPANDED\">]><w:document " +
                    std::string(NS_DECL) +
                    "><w:body><w:p><w:r><w:t>a&x;b &amp; &#233;</w:t></w:r></w:p></w:body></w:document>";
  Model m = buildDocxModel(loadDocx(makeDocx({{"word/document.xml", doc}})), Mode::accept);
  // The entity declared in the DOCTYPE must not be replaced by its text, or a small part could
  // grow without bound through nested declarations.
  EXPECT_EQ(m.text.find(u"EXPANDED"), std::u16string::npos);
  // Predefined entities and character references are still decoded: &amp; gives an ampersand and
  // &#233; gives U+00E9, since 233 is 0xE9.
  EXPECT_NE(m.text.find(u"& \u00e9"), std::u16string::npos);
}

TEST(Package, RelationshipTargets) {
  // A target is resolved against the folder of the part that refers to it: from word/document.xml,
  // "../media/image1.png" leaves word and gives media/image1.png. A leading slash starts at the
  // package root, "." and empty segments vanish, and ".." steps beyond the root are absorbed, so
  // "../../../x.png" gives x.png.
  struct Case {
    const char* part;
    const char* target;
    const char* path;
  } cases[] = {
      {"word/document.xml", "../media/image1.png", "media/image1.png"},
      {"word/document.xml", "/word/media/a.png", "word/media/a.png"},
      {"word/document.xml", "./media/b.png", "word/media/b.png"},
      {"word/document.xml", "media//c.png", "word/media/c.png"},
      {"word/document.xml", "../../../x.png", "x.png"},
      {"root.xml", "a/b.png", "a/b.png"},
  };
  for (const Case& c : cases) EXPECT_EQ(resolveTarget(c.part, c.target), c.path) << c.target;

  std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"r1\" Target=\"media/i.png\"/>"
      "<Relationship Id=\"r2\" TargetMode=\"External\" Target=\"http://example.com/\"/></Relationships>";
  auto zip =
      openZip(makeDocx({{"word/_rels/document.xml.rels", rels}, {"_rels/root.xml.rels", relsXml({{"q", "z"}})}}));
  Rels r = readRels(*zip, "word/document.xml");
  // The external relationship is left out because its target is an address and not a part of the
  // package, which leaves r1 alone.
  EXPECT_EQ(r.size(), 1u);
  EXPECT_EQ(r["r1"], "word/media/i.png");
  // A part in the package root has its relationships in _rels at the root, and its targets get no
  // folder in front.
  EXPECT_EQ(readRels(*zip, "root.xml")["q"], "z");
  // A part without a relationships file is normal and gives an empty result.
  EXPECT_TRUE(readRels(*zip, "word/none.xml").empty());

  auto noTarget =
      openZip(makeDocx({{"word/_rels/document.xml.rels", "<Relationships><Relationship Id=\"a\"/></Relationships>"}}));
  // A relationships file that is there but has an entry without a Target is an error instead,
  // unlike a file that is absent.
  EXPECT_THROW(readRels(*noTarget, "word/document.xml"), texts::Error);
}

// The text goes into the XML unescaped, so callers must pass plain words without markup
// characters. The same root element is used for the footer part in the picture test.
std::string hdr(const std::string& text) {
  return std::string("<w:hdr ") + NS_DECL + "><w:p><w:r><w:t>" + text + "</w:t></w:r></w:p></w:hdr>";
}

// A section can name several headers but the model shows one. The default header is preferred,
// then the first-page one, then the even-page one; each case takes away the type that won the case
// before.
TEST(Package, HeaderChoice) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> refs;  // type, rel id
    std::string want;
  } cases[] = {
      {{{"even", "h1"}, {"first", "h2"}, {"default", "h3"}}, "default"},
      {{{"even", "h1"}, {"first", "h2"}}, "first"},
      {{{"even", "h1"}}, "even"},
  };
  for (const Case& c : cases) {
    std::string sect = "<w:sectPr>";
    for (auto& [type, id] : c.refs) sect += "<w:headerReference w:type=\"" + type + "\" r:id=\"" + id + "\"/>";
    sect += "</w:sectPr>";
    // All three header parts exist in every case, so the choice can depend only on which ones the
    // section refers to.
    Src src = srcOf("<w:p/>" + sect, {{"word/_rels/document.xml.rels",
                                       relsXml({{"h1", "even.xml"}, {"h2", "first.xml"}, {"h3", "default.xml"}})},
                                      {"word/even.xml", hdr("even")},
                                      {"word/first.xml", hdr("first")},
                                      {"word/default.xml", hdr("default")}});
    ASSERT_TRUE(src.header);
    EXPECT_EQ(src.header->path, "word/" + c.want + ".xml");
    EXPECT_FALSE(src.footer);
    Model m = buildDocxModel(src, Mode::accept);
    // The header's paragraph comes before the body: its text and line end are followed by the line
    // end of the empty body paragraph.
    EXPECT_EQ(texts::toUtf8(m.text), c.want + "\n\n");
  }
  // A reference to a part that does not exist: no header.
  Src missing = srcOf("<w:sectPr><w:headerReference w:type=\"default\" r:id=\"h1\"/></w:sectPr>",
                      {{"word/_rels/document.xml.rels", relsXml({{"h1", "gone.xml"}})}});
  EXPECT_FALSE(missing.header);
}

TEST(Package, PicturesListedOncePerPath) {
  std::string sect =
      "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"h\"/>"
      "<w:footerReference w:type=\"default\" r:id=\"f\"/></w:sectPr>";
  Src src = srcOf("<w:p/>" + sect, {{"word/_rels/document.xml.rels", relsXml({{"h", "header1.xml"},
                                                                              {"f", "footer1.xml"},
                                                                              {"i1", "media/logo.PNG"},
                                                                              {"i2", "media/chart.emf"},
                                                                              {"i3", "media/missing.jpg"},
                                                                              {"i4", "media/v.svg"}})},
                                    {"word/header1.xml", hdr("h")},
                                    {"word/_rels/header1.xml.rels", relsXml({{"x", "media/logo.PNG"}})},
                                    {"word/footer1.xml", hdr("f")},
                                    {"word/media/logo.PNG", "png bytes"},
                                    {"word/media/chart.emf", "emf"},
                                    {"word/media/v.svg", "<svg/>"}});
  // Two of the document's four pictures remain. The emf is in the package but is not a listed
  // type, and missing.jpg has no entry behind it. The logo is reached from both the document and
  // the header, and both targets resolve to the same path, so it counts once.
  ASSERT_EQ(src.media.size(), 2u);
  // The type comes from the file extension whatever its case, not from the content: these bytes
  // are no real PNG.
  EXPECT_EQ(src.media.at("word/media/logo.PNG"), "image/png");
  EXPECT_EQ(src.media.at("word/media/v.svg"), "image/svg+xml");
  auto md = media(src, "word/media/logo.PNG");
  ASSERT_TRUE(md);
  EXPECT_EQ(md->bytes, "png bytes");
  EXPECT_EQ(md->contentType, "image/png");
  // Both this path and the next are real entries of the package, but neither is in src.media.
  // Being in the archive is not enough for media to hand out a part.
  EXPECT_FALSE(media(src, "word/media/chart.emf"));
  EXPECT_FALSE(media(src, "word/document.xml"));
}

TEST(Package, PicturesUnderOverlongPathsAreNotListed) {
  // Every picture piece copies its path: a crafted one is drawn as missing.
  std::string longName = "media/" + std::string(MAX_MEDIA_PATH_BYTES, 'p') + ".png";
  // The overlong entry is really in the archive, so its absence from the list can come only from
  // its length and not from a missing file.
  Src src = srcOf("<w:p/>", {{"word/_rels/document.xml.rels", relsXml({{"a", longName}, {"b", "media/ok.png"}})},
                             {"word/" + longName, "png"},
                             {"word/media/ok.png", "png"}});
  EXPECT_EQ(src.media.size(), 1u);
  EXPECT_EQ(src.media.count("word/media/ok.png"), 1u);
}

TEST(Package, RevisionCount) {
  Src src = srcOf(
      "<w:p><w:ins w:id=\"1\" w:author=\"Anna\"><w:r><w:t>a</w:t></w:r></w:ins>"
      "<w:ins w:id=\"2\" w:author=\"Bruno\"><w:r><w:t>b</w:t></w:r></w:ins>"
      "<w:del w:id=\"3\" w:author=\"Carla\"><w:r><w:delText>c</w:delText></w:r></w:del>"
      "<w:ins w:id=\"3\" w:author=\"Anna\"><w:r><w:t>d</w:t></w:r></w:ins>"
      "<w:del w:id=\"4\" w:author=\"\"><w:r><w:delText>e</w:delText></w:r></w:del></w:p>");
  // The count is of distinct ids: 1, 2, 3, 3 and 4 make four. The totals per author go by mark
  // instead, so Anna gets 2 even though her second mark reuses id 3. The mark with id 4 adds to
  // the count but to no author.
  EXPECT_EQ(src.revs.count, 4);
  EXPECT_EQ(src.revs.authors, (std::vector<std::string>{"Anna", "Bruno", "Carla"}));
  EXPECT_EQ(src.revs.perAuthor, (std::vector<int>{2, 1, 1}));

  Src noIds = srcOf("<w:p><w:pPr><w:rPr><w:ins w:author=\"X\"/></w:rPr></w:pPr><w:ins><w:r/></w:ins></w:p>");
  // Marks without an id are taken together as one, so the two here count once.
  EXPECT_EQ(noIds.revs.count, 1);
  // Elements named ins outside namespace W are not revisions.
  Src other = srcOf("<w:p><x:ins xmlns:x=\"urn:other\" w:id=\"9\"/></w:p>");
  EXPECT_EQ(other.revs.count, 0);
}

TEST(Package, ManyDistinctAuthorsAreListedInOrder) {
  // A crafted document may give every mark its own author: the list is built
  // without searching the authors seen so far for each mark.
  const int n = 40000;
  std::string body = "<w:p>";
  for (int i = 0; i < n; ++i)
    body += "<w:ins w:id=\"" + std::to_string(i) + "\" w:author=\"a" + std::to_string(i) + "\"/>";
  // The last mark has an id not seen before, which need not be a number, and an author already
  // listed. It raises the count to n + 1 and a7's total to 2 while the list of authors stays at n.
  body += "<w:del w:id=\"x\" w:author=\"a7\"/></w:p>";
  Src src = srcOf(body);
  EXPECT_EQ(src.revs.count, n + 1);
  // Asserted rather than expected, because the checks that follow index up to n - 1.
  ASSERT_EQ(src.revs.authors.size(), std::size_t(n));
  EXPECT_EQ(src.revs.authors[0], "a0");
  EXPECT_EQ(src.revs.authors[n - 1], "a" + std::to_string(n - 1));
  ASSERT_EQ(src.revs.perAuthor.size(), std::size_t(n));
  EXPECT_EQ(src.revs.perAuthor[7], 2);
  EXPECT_EQ(src.revs.perAuthor[8], 1);
}
TEST(Package, SavedDate) {
  auto core = [](const std::string& when) {
    return "<cp:coreProperties xmlns:cp=\"urn:cp\" xmlns:dcterms=\"http://purl.org/dc/terms/\">"
           "<dcterms:modified>" +
           when + "</dcterms:modified></cp:coreProperties>";
  };
  Src a = srcOf("<w:p/>", {{"docProps/core.xml", core("  2024-03-05T09:07:00Z\n")}});
  ASSERT_TRUE(a.modified);
  // Milliseconds since 1970 in UTC: the day starts at 1709596800000, and 9 hours 7 minutes add
  // 32,820,000. The spaces and the line end around the value are ignored.
  EXPECT_EQ(*a.modified, 1709629620000.0);
  Src b = srcOf("<w:p/>", {{"docProps/core.xml", core("not a date")}});
  // A date that cannot be read leaves the field unset, as a missing core part does, and the load
  // still succeeds.
  EXPECT_FALSE(b.modified);
  Src c = srcOf("<w:p/>");
  EXPECT_FALSE(c.modified);

  // 10:07 at an offset of one hour is 09:07 UTC, so this is the value above plus the 250
  // milliseconds.
  EXPECT_EQ(parseIsoDate("2024-03-05T10:07:00.250+01:00"), 1709629620250.0);
  // A date without a time means midnight UTC.
  EXPECT_EQ(parseIsoDate("2024-03-05"), 1709596800000.0);
  // A month out of range is refused, not carried over into the next year.
  EXPECT_FALSE(parseIsoDate("2024-13-05T00:00:00Z"));
  EXPECT_FALSE(parseIsoDate("2024-03-05T09:07:00Zjunk"));
}

TEST(Package, ThemeFonts) {
  std::string theme =
      "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:themeElements><a:fontScheme>"
      "<a:majorFont><a:latin typeface=\"Cambria\"/></a:majorFont>"
      "<a:minorFont><a:latin typeface=\"Georgia\"/></a:minorFont></a:fontScheme></a:themeElements></a:theme>";
  Src src = srcOf("<w:p/>", {{"word/theme/theme1.xml", theme}});
  // Both fonts hold a child with the same name, latin, so each must be looked up under its own
  // parent. Two different typefaces make a swap visible.
  EXPECT_EQ(src.theme.major, "Cambria");
  EXPECT_EQ(src.theme.minor, "Georgia");
}

TEST(Props, OnOffAndRunProperties) {
  // An empty optional means the property was not mentioned and false means it was switched off;
  // overlay needs the difference, since it copies only what is set. An element without a value
  // turns bold on, but an underline without one reads as false because readRPr wants a value
  // there. A highlight of "none" leaves hl unset.
  struct Case {
    const char* xml;
    std::optional<bool> b;
    std::optional<bool> u;
    std::optional<std::string> color, hl;
  } cases[] = {
      {"<w:b/>", true, {}, {}, {}},
      {"<w:b w:val=\"off\"/>", false, {}, {}, {}},
      {"<w:b w:val=\"0\"/>", false, {}, {}, {}},
      {"<w:b w:val=\"false\"/>", false, {}, {}, {}},
      {"<w:b w:val=\"none\"/>", false, {}, {}, {}},
      {"<w:b w:val=\"1\"/><w:b w:val=\"0\"/>", false, {}, {}, {}},
      {"<w:u/>", {}, false, {}, {}},
      {"<w:u w:val=\"single\"/>", {}, true, {}, {}},
      {"<w:u w:val=\"none\"/>", {}, false, {}, {}},
      {"<w:color w:val=\"auto\"/><w:highlight w:val=\"none\"/>", {}, {}, "auto", {}},
      // Automatic colour over a colour read before it (a style's) is automatic again.
      {"<w:color w:val=\"7030A0\"/><w:color w:val=\"auto\"/>", {}, {}, "auto", {}},
      {"<w:color w:val=\"FF0000\"/><w:highlight w:val=\"yellow\"/>", {}, {}, "#FF0000", "yellow"},
  };
  for (const Case& c : cases) {
    Xml x = parseXml(std::string("<w:rPr ") + NS_DECL + ">" + c.xml + "</w:rPr>");
    // readRPr writes only the properties it meets, so each case needs a fresh RPr or values would
    // carry over from the one before.
    RPr r;
    readRPr(x.ns, x.doc->document_element(), r);
    EXPECT_EQ(r.b, c.b) << c.xml;
    EXPECT_EQ(r.u, c.u) << c.xml;
    EXPECT_EQ(r.color, c.color) << c.xml;
    EXPECT_EQ(r.hl, c.hl) << c.xml;
  }
}

TEST(Props, OtherPrefixBoundToW) {
  // The namespace decides, not the prefix; the literal w: name is the fallback.
  Xml x = parseXml(
      "<q:rPr xmlns:q=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
      "<q:sz q:val=\"28\"/><q:rFonts q:ascii=\"Arial\"/><q:b w:val=\"0\"/></q:rPr>");
  RPr r;
  readRPr(x.ns, x.doc->document_element(), r);
  EXPECT_EQ(r.sz, 28);
  EXPECT_EQ(r.font, "Arial");
  // The prefix w is not declared in this document, so the value is found only through the literal
  // name.
  EXPECT_EQ(r.b, false);
  // A prefix redeclared below the root resolves where it stands.
  Xml y = parseXml(
      "<w:x xmlns:w=\"urn:not-word\"><w:y xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
      "w:val=\"in\"/><w:z w:val=\"lit\"/></w:x>");
  pugi::xml_node root = y.doc->document_element();
  // w:y declares the prefix again on itself and so belongs to the Word namespace. Its sibling w:z
  // still sees the root's binding to another one.
  EXPECT_TRUE(y.ns.isW(root.child("w:y"), "y"));
  EXPECT_FALSE(y.ns.isW(root.child("w:z"), "z"));
  EXPECT_EQ(*wa(y.ns, root.child("w:y"), "val"), "in");
  EXPECT_EQ(*wa(y.ns, root.child("w:z"), "val"), "lit");  // literal fallback
}

TEST(Props, ParagraphIndentation) {
  Xml x = parseXml(std::string("<w:pPr ") + NS_DECL +
                   "><w:ind w:start=\"720\" w:end=\"10\" w:firstLine=\"360\"/><w:jc w:val=\"both\"/>"
                   "<w:spacing w:before=\"120\" w:line=\"276\" w:lineRule=\"auto\"/>"
                   "<w:numPr><w:ilvl w:val=\"1\"/><w:numId w:val=\"7\"/></w:numPr><w:pageBreakBefore/></w:pPr>");
  PPr p;
  readPPr(x.ns, x.doc->document_element(), p);
  // The document writes start and end, which readPPr tries when left and right are absent.
  EXPECT_EQ(p.indL, 720);
  EXPECT_EQ(p.indR, 10);
  EXPECT_EQ(p.first, 360);
  // A first-line indent sets the hanging one to an explicit 0. Left unset, it would let a hanging
  // indent inherited from a style survive the overlay.
  EXPECT_EQ(p.hang, 0);
  EXPECT_EQ(p.jc, "both");
  EXPECT_EQ(p.before, 120);
  EXPECT_EQ(p.line, 276);
  // Kept as text, since it is the key under which parseNumbering stores the list.
  EXPECT_EQ(p.numId, "7");
  EXPECT_EQ(p.ilvl, 1);
  EXPECT_EQ(p.pbb, true);
  Xml h =
      parseXml(std::string("<w:pPr ") + NS_DECL + "><w:ind w:left=\"1\" w:hanging=\"5\" w:firstLine=\"9\"/></w:pPr>");
  PPr q;
  // Stands for an inherited value, to show that it is overwritten.
  q.first = 100;
  readPPr(h.ns, h.doc->document_element(), q);
  EXPECT_EQ(q.hang, 5);
  // When hanging is present, firstLine is not looked at: the 9 is ignored and the 100 set before
  // becomes 0.
  EXPECT_EQ(q.first, 0);
}

std::string chain(int n, bool cycle) {
  std::string s;
  // s0 based on s1 ... ; each sets its own size, s(n-1) sets bold.
  for (int i = 0; i < n; ++i) {
    s += "<w:style w:type=\"paragraph\" w:styleId=\"s" + std::to_string(i) + "\">";
    // The remainder matters only for the last style of a cycle: with n = 2, s1 is based on s0
    // again. Without a cycle the last style has no base.
    if (i + 1 < n || cycle) s += "<w:basedOn w:val=\"s" + std::to_string((i + 1) % n) + "\"/>";
    s += "<w:rPr>";
    if (i == n - 1) s += "<w:b/>";
    // s0 gets no size, so whatever size it resolves to must have come from an ancestor.
    if (i >= 1) s += "<w:sz w:val=\"" + std::to_string(i * 2) + "\"/>";
    s += "</w:rPr></w:style>";
  }
  return s;
}

TEST(Styles, ChainDepthAndCycles) {
  // Styles keeps handles to nodes of this document and reads them when a style is first resolved,
  // so x must outlive st.
  Xml x = parseXml(stylesXml(chain(25, false)));
  Styles st = parseStyles(&x);
  const Resolved& r = resolveStyle(st, "s0");
  // s0 with 20 ancestors: s1..s20; s21..s24 (bold at s24) do not count.
  EXPECT_FALSE(r.r.b);
  // Properties are read from the farthest ancestor inwards, so the nearest size wins: s1 has 1 * 2
  // = 2, which replaces the 40 of s20 and those between.
  EXPECT_EQ(r.r.sz, 2);
  EXPECT_EQ(&resolveStyle(st, "s0"), &r);  // cached

  Xml c = parseXml(stylesXml(chain(2, true)));
  Styles cs = parseStyles(&c);
  // s0 and s1 alternate until the depth limit ends the chain. On the way back s1 sets size 2 and
  // s0 sets nothing over it, so the result is the same as without a cycle.
  EXPECT_EQ(resolveStyle(cs, "s0").r.sz, 2);
  EXPECT_EQ(resolveStyle(cs, "s1").r.b, true);
  // An unknown id resolves to empty properties instead of failing.
  EXPECT_FALSE(resolveStyle(cs, "nope").r.b);
  EXPECT_FALSE(resolveStyle(cs, "").r.sz);
}

TEST(Styles, DefaultsAndDefaultParagraphStyle) {
  Xml x =
      parseXml(stylesXml("<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"22\"/></w:rPr></w:rPrDefault>"
                         "<w:pPrDefault><w:pPr><w:spacing w:after=\"160\"/></w:pPr></w:pPrDefault></w:docDefaults>"
                         "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"/>"
                         "<w:style w:type=\"character\" w:default=\"1\" w:styleId=\"DefFont\"/>"));
  Styles st = parseStyles(&x);
  EXPECT_EQ(st.dr.sz, 22);
  EXPECT_EQ(st.dp.after, 160);
  // The character style is also marked as default and comes later. Without the check on the type
  // it would replace Normal here.
  EXPECT_EQ(st.defP, "Normal");
  // A null part stands for a document without styles and gives empty tables.
  Styles none = parseStyles(nullptr);
  EXPECT_TRUE(none.raw.empty());
  EXPECT_FALSE(none.defP);
}

TEST(Numbers, Formats) {
  // Letters count in base 26 without a zero: 28 becomes 27, which leaves B with 1 to carry, and
  // that gives A, so AB. 1994 is taken apart from the largest value down as M, CM, XC, IV. Letters
  // and Roman numerals have no form for zero or below and give empty text, and a format that is
  // not known falls back to plain decimal.
  struct Case {
    long long n;
    const char* fmt;
    std::u16string want;
  } cases[] = {
      {4, "lowerLetter", u"d"},  {27, "lowerLetter", u"aa"},    {28, "upperLetter", u"AB"},
      {4, "lowerRoman", u"iv"},  {28, "lowerRoman", u"xxviii"}, {1994, "upperRoman", u"MCMXCIV"},
      {7, "decimalZero", u"07"}, {123, "decimalZero", u"123"},  {3, "ordinal", u"3\u00b0"},
      {3, "none", u""},          {3, "chineseCounting", u"3"},  {3, "decimal", u"3"},
      {0, "lowerLetter", u""},   {-2, "upperRoman", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(fmtNum(c.n, c.fmt), c.want) << c.n << " " << c.fmt;
}

TEST(Numbers, BulletChar) {
  EXPECT_EQ(bulletChar(u"\uF0B7"), u"\u2022");
  EXPECT_EQ(bulletChar(u"\uF0E8"), u"\u2794");
  EXPECT_EQ(bulletChar(u"\uF0A7"), u"\u25AA");
  // A private-use character without an entry of its own becomes the ordinary bullet, since text
  // fonts have no shape for it.
  EXPECT_EQ(bulletChar(u"\uF020"), u"\u2022");
  EXPECT_EQ(bulletChar(u"o"), u"o");
  // Only the first character is examined, and when it is not a private-use one the whole text
  // comes back unchanged.
  EXPECT_EQ(bulletChar(u"-x"), u"-x");
  EXPECT_EQ(bulletChar(u""), u"\u2022");
}

}  // namespace

namespace {

TEST(Props, ScopedPrefixesResolveWithoutWalkingUp) {
  // 'w' rebound below the root, then 50,000 revision marks nested as deep as
  // a part may go, chain after chain: the count must come out right, and in
  // linear time.
  const int chainDepth = int(MAX_XML_DEPTH) - 10, chains = 50000 / chainDepth + 1;
  std::string open, close;
  for (int i = 0; i < chainDepth; ++i) {
    open += "<w:ins w:id=\"" + std::to_string(i % 7) + "\">";
    close += "</w:ins>";
  }
  std::string nestedMarks;
  for (int c = 0; c < chains; ++c) nestedMarks += open + close;
  // The prefix changes meaning three times: another namespace on the root, Word's on the body, and
  // the other one again on x. The mark with id 99 is therefore not a revision.
  std::string doc = std::string("<w:document xmlns:w=\"urn:other\"><w:body xmlns:w=\"") + W + "\"><w:p>" + nestedMarks +
                    "</w:p><x xmlns:w=\"urn:other\"><w:ins w:id=\"99\"/></x></w:body></w:document>";
  Src src = loadDocx(makeDocx({{"word/document.xml", doc}}));
  // The ids repeat from 0 to 6 along every chain, so thousands of marks make seven revisions.
  EXPECT_EQ(src.revs.count, 7);
  EXPECT_EQ(buildDocxModel(src, Mode::accept).text, u"\n");
}

}  // namespace

TEST(Props, TabStopsShadingAndContextualSpacing) {
  // The readers copy values out of the XML, so the returned properties stay valid after x is gone.
  auto read = [](const std::string& xml, PPr into = {}) {
    Xml x = parseXml(std::string("<w:pPr ") + NS_DECL + ">" + xml + "</w:pPr>");
    readPPr(x.ns, x.doc->document_element(), into);
    return into;
  };
  PPr style = read(
      "<w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/><w:tab w:val=\"right\" w:leader=\"dot\" w:pos=\"9350\"/></w:tabs>"
      "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"EEEEEE\"/><w:contextualSpacing/>");
  ASSERT_EQ(style.tabs.size(), 2u);
  EXPECT_EQ(style.tabs[1], (TabStop{9350, "right", "dot"}));
  EXPECT_EQ(style.shd, "#EEEEEE");
  EXPECT_EQ(style.ctx, true);
  // The paragraph clears the style's stop at 720 and adds one; "end" is a right stop.
  PPr direct = read(
      "<w:tabs><w:tab w:val=\"clear\" w:pos=\"720\"/><w:tab w:val=\"end\" w:pos=\"4000\"/></w:tabs>"
      "<w:shd w:fill=\"auto\"/><w:contextualSpacing w:val=\"0\"/>");
  PPr fin = style;
  overlay(fin, direct);
  // The clear stop removes the one at 720 and is then dropped itself. The new stop at 4000 joins
  // the one at 9350, and the merge sorts them by position.
  ASSERT_EQ(fin.tabs.size(), 2u);
  EXPECT_EQ(fin.tabs[0], (TabStop{4000, "right", "none"}));
  EXPECT_EQ(fin.tabs[1].pos, 9350);
  EXPECT_EQ(fin.shd, "#EEEEEE");  // an automatic fill is no fill
  // A value of 0 is stored as false, which counts as set and so overrides the style, whereas the
  // automatic fill was left unset.
  EXPECT_EQ(fin.ctx, false);
}

TEST(Props, ParagraphBordersSideBySideOverTheStyle) {
  auto read = [](const std::string& xml) {
    PPr into;
    Xml x = parseXml(std::string("<w:pPr ") + NS_DECL + ">" + xml + "</w:pPr>");
    readPPr(x.ns, x.doc->document_element(), into);
    return into;
  };
  PPr style = read(
      "<w:pBdr><w:top w:val=\"single\" w:sz=\"12\" w:space=\"4\" w:color=\"1F4E79\"/>"
      "<w:left w:val=\"double\" w:sz=\"4\" w:space=\"2\" w:color=\"auto\"/>"
      "<w:bottom w:val=\"dotted\" w:sz=\"500\" w:color=\"zz\"/>"
      "<w:between w:val=\"single\" w:sz=\"4\" w:space=\"1\"/></w:pBdr>");
  // The sides are stored in the order top, left, bottom, right, between.
  ASSERT_TRUE(style.bdr[0] && style.bdr[1] && style.bdr[2] && style.bdr[4]);
  // Widths are given in eighths of a point: 12 makes 1.5, 4 makes 0.5, and 500 would make 62.5 but
  // is held at 12.
  EXPECT_EQ(*style.bdr[0], (ParaBorder{"single", 1.5, 4, "#1F4E79"}));
  EXPECT_EQ(*style.bdr[1], (ParaBorder{"double", 0.5, 2, "auto"}));
  EXPECT_EQ(*style.bdr[2], (ParaBorder{"dotted", 12, 0, "auto"}));  // past Word's widest, a bad colour
  EXPECT_FALSE(style.bdr[3]);
  // The paragraph takes the style's top away and adds a right side; the rest stay.
  PPr direct = read("<w:pBdr><w:top w:val=\"nil\"/><w:end w:val=\"single\" w:sz=\"8\"/></w:pBdr>");
  PPr fin = style;
  overlay(fin, direct);
  // "nil" is stored as a border of kind "none" and not left unset, because an unset side would let
  // the style's border through.
  EXPECT_EQ(fin.bdr[0]->val, "none");
  EXPECT_EQ(*fin.bdr[3], (ParaBorder{"single", 1, 0, "auto"}));
  EXPECT_EQ(fin.bdr[1], style.bdr[1]);
  EXPECT_FALSE(fin == style);
}

TEST(Props, SymbolFontsDrawAsTheirCharacters) {
  // With a symbol font, a character from U+F020 to U+F0FF first loses its 0xF000, so U+F0B7 and
  // U+00B7 find the same entry. With other fonts only the private-use characters change, so the
  // middle dot in Arial stays as it is. Font names are matched by their beginning for the
  // Wingdings family.
  struct Case {
    std::u16string text;
    const char* font;
    std::u16string want;
  } cases[] = {
      {u"\uF0B7", "Symbol", u"\u2022"},          {u"\u00B7", "Symbol", u"\u2022"},
      {u"abg", "Symbol", u"\u03B1\u03B2\u03B3"}, {u"\u00A7", "Wingdings", u"\u25AA"},
      {u"\uF0FC", "Wingdings", u"\u2713"},       {u"\u00D8", "Wingdings 2", u"\u27A2"},
      {u"\uF0B7 x", "Calibri", u"\u2022 x"},     {u"a\u00B7b", "Arial", u"a\u00B7b"},
  };
  for (const Case& c : cases) EXPECT_EQ(symbolText(c.text, c.font), c.want) << c.font;
}

// A font embedded as Word writes it: its first 32 bytes XORed with the key of
// its GUID (the GUID's bytes from the last to the first); served undone.
TEST(Package, EmbeddedObfuscatedFontsAreServedAsTheFont) {
  const std::string guid = "{00112233-4455-6677-8899-AABBCCDDEEFF}";
  const std::string key = fontKey(guid);
  // The length is asserted before the bytes are indexed, because a string that is no GUID gives an
  // empty key.
  ASSERT_EQ(key.size(), 16u);
  EXPECT_EQ(static_cast<unsigned char>(key[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(key[15]), 0x00);
  EXPECT_TRUE(fontKey("not a guid").empty());

  std::string font = "\x00\x01\x00\x00" + std::string(60, 'F') + "tail of the font";
  std::string stored = font;
  // The 16-byte key is used twice over the 32 bytes. XOR undoes itself, so the same step applied
  // on reading gives the font back, and the bytes after the first 32 are stored as they are.
  for (std::size_t k = 0; k < 32; ++k) stored[k] = char(stored[k] ^ key[k % 16]);
  std::string table = std::string("<w:fonts ") + NS_DECL +
                      "><w:font w:name=\"House Sans\"><w:embedRegular r:id=\"f1\" w:fontKey=\"" + guid +
                      "\"/><w:embedBold r:id=\"gone\" w:fontKey=\"" + guid +
                      "\"/></w:font><w:font w:name=\"Calibri\"/></w:fonts>";
  Src src = srcOf("<w:p/>", {{"word/fontTable.xml", table},
                             {"word/_rels/fontTable.xml.rels", relsXml({{"f1", "fonts/font1.odttf"}})},
                             {"word/fonts/font1.odttf", stored}});
  // One font remains: the bold face points to a relationship that does not exist, and Calibri
  // embeds nothing.
  ASSERT_EQ(src.fonts.size(), 1u);
  EXPECT_EQ(src.fonts[0].family, "House Sans");
  EXPECT_FALSE(src.fonts[0].b);
  auto m = media(src, "word/fonts/font1.odttf");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->contentType, "font/ttf");
  EXPECT_EQ(m->bytes, font);
  Model model = buildDocxModel(src, Mode::accept);
  // The JSON gives the part's path as src, the same path that media was asked for above.
  EXPECT_NE(modelJson(model).find("\"fonts\":[{\"family\":\"House Sans\",\"src\":\"word/fonts/font1.odttf\""),
            std::string::npos);
}
