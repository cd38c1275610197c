// The router without sockets: every endpoint's main path and its refusals,
// the limits, the store's cap and concurrent requests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/api.h"
#include "docx/docx.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// ------------------------------------------------------------- fixtures

void put16(std::string& s, unsigned v) {
  // Little-endian, as ZIP wants its numbers: the low byte goes first, so 20 comes out as 14 00 in
  // hex. Bits above the sixteenth are dropped, so a length past 65535 would be written wrong
  // without a sign.
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>((v >> 8) & 0xff);
}
// The same byte order over four bytes: i runs from 0 to 3 and shifts by 0, 8, 16 and 24 bits.
// 0x04034b50 therefore comes out as 50 4b 03 04, the "PK\x03\x04" that the export test looks for
// at the start of a package.
void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}

// A ZIP archive with every entry stored (no compression): enough for a .docx.
// With `claimDeflate`, every entry claims DEFLATE while holding its bytes as
// they are: damage that only shows when the entry is read.
std::string storedZip(const std::vector<std::pair<std::string, std::string>>& entries, bool claimDeflate = false) {
  // Two buffers grow side by side: `out` takes each local header with its data, `dir` the matching
  // central directory record. The directory has to follow the last entry, so it is held back and
  // appended after the loop.
  std::string out, dir;
  for (const auto& entry : entries) {
    // Named references, not a structured binding: the lambda below captures them.
    const std::string& name = entry.first;
    const std::string& data = entry.second;
    // The checksum is taken over the bytes as given, also with `claimDeflate`. A test that wants a
    // checksum mismatch changes a byte of the finished archive instead.
    const auto crc = static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    // This must be read before the local header is appended: it is where this entry starts, and
    // the directory record below repeats it so that a reader can find the entry.
    const auto off = static_cast<std::uint32_t>(out.size());
    // The fields from "version needed" to the extra length stand in the same order in a local
    // header and in a directory record, so one lambda writes both. It captures by reference and is
    // called only within this turn of the loop.
    auto common = [&](std::string& s) {
      put16(s, 20);  // version needed
      put16(s, 0);   // flags
      put16(s, claimDeflate ? 8 : 0);
      put16(s, 0);  // time
      put16(s, 0);  // date
      put32(s, crc);
      // The size is written twice, as the compressed and then the uncompressed length. The two are
      // equal because nothing is compressed, even when the method field says DEFLATE.
      put32(s, static_cast<std::uint32_t>(data.size()));
      put32(s, static_cast<std::uint32_t>(data.size()));
      put16(s, static_cast<unsigned>(name.size()));
      put16(s, 0);  // extra
    };
    put32(out, 0x04034b50);
    common(out);
    out += name + data;
    // A directory record differs from the local header by the "made by" field before the common
    // part and by the fields after it. Comment length, disk, attributes and offset must come in
    // this order, with the name last.
    put32(dir, 0x02014b50);
    put16(dir, 20);  // made by
    common(dir);
    put16(dir, 0);  // comment
    put16(dir, 0);  // disk
    put16(dir, 0);  // internal attributes
    put32(dir, 0);  // external attributes
    put32(dir, off);
    dir += name;
  }
  // Taken before `dir` is appended, for the same reason as the entry offsets: it is the length of
  // everything before the directory, and the closing record points a reader there.
  const auto dirOff = static_cast<std::uint32_t>(out.size());
  out += dir;
  // The end record: two disk numbers, the entry count for this disk and in total, the directory's
  // size and offset, and an empty comment. The count has 16 bits, which is plenty for the handful
  // of parts used here.
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<unsigned>(entries.size()));
  put16(out, static_cast<unsigned>(entries.size()));
  put32(out, static_cast<std::uint32_t>(dir.size()));
  put32(out, dirOff);
  put16(out, 0);
  return out;
}

const char* W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const char* R_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// The eight signature bytes of a PNG, then plain text. Nothing here decodes the picture: the media
// test compares the served bytes with these, and the type is expected from the package's content
// types.
const std::string PNG = std::string("\x89PNG\r\n\x1a\n", 8) + "not really a picture";

// A .docx whose body is `body` (WordprocessingML paragraphs), with a picture
// relationship to word/media/image1.png and, when given, a saved date.
std::string docx(const std::string& body, const std::string& modified = "") {
  // `body` is pasted in as it is, so callers must pass well-formed WordprocessingML and use only
  // the prefixes w and r, the two declared here.
  const std::string doc = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"") + W_NS +
                          "\" xmlns:r=\"" + R_NS + "\"><w:body>" + body + "</w:body></w:document>";
  // No body built in these tests refers to rId9. The picture is asked for by its path in the
  // package, through the media endpoint.
  const std::string rels =
      "<?xml version=\"1.0\"?><Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId9\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
      "Target=\"media/image1.png\"/></Relationships>";
  std::vector<std::pair<std::string, std::string>> e = {
      {"[Content_Types].xml",
       "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"png\" ContentType=\"image/png\"/></Types>"},
      {"word/document.xml", doc},
      {"word/_rels/document.xml.rels", rels},
      {"word/media/image1.png", PNG},
  };
  // The properties part is added only with a date. Leaving it out is how a test gets a document
  // whose upload answers null for "modified".
  if (!modified.empty())
    e.push_back({"docProps/core.xml",
                 "<?xml version=\"1.0\"?><cp:coreProperties "
                 "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
                 "xmlns:dcterms=\"http://purl.org/dc/terms/\"><dcterms:modified>" +
                     modified + "</dcterms:modified></cp:coreProperties>"});
  return storedZip(e);
}

// The text is not escaped, so it must hold no & or <. The xml:space attribute keeps blanks at the
// ends, without which "Hello " followed by an inserted "big " would lose its word breaks.
std::string para(const std::string& text) {
  return "<w:p><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}

// A paragraph with one tracked insertion by `author`.
std::string insPara(const std::string& kept, const std::string& inserted, const std::string& author, int id) {
  // The kept text sits in an ordinary run and the inserted text in a w:ins. Accepting revisions
  // gives both and rejecting gives the first alone: "The dog sat on the mat." with or without "
  // Then it slept."
  return "<w:p><w:r><w:t xml:space=\"preserve\">" + kept + "</w:t></w:r><w:ins w:id=\"" + std::to_string(id) +
         "\" w:author=\"" + author + "\"><w:r><w:t xml:space=\"preserve\">" + inserted + "</w:t></w:r></w:ins></w:p>";
}

// A file that can't be opened gives an empty string and no failure here. A missing corpus file
// therefore shows up later, as an upload that answers something other than the test expects.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// BIVERA_CORPUS_DIR is a macro that must be defined when this is compiled, with a value a
// std::string can be built from. `name` is a path below that folder.
std::string corpus(const std::string& name) { return readFile(std::string(BIVERA_CORPUS_DIR) + "/" + name); }

// An extraction record of one page whose runs are `lines`, one per line.
std::string record(const std::vector<std::string>& lines) {
  std::string runs;
  // The baseline of the first line. Each further line lies 14 lower on the page, and its top is
  // 9.6 above its own baseline.
  double base = 100;
  for (const std::string& s : lines) {
    if (!runs.empty()) runs += ",";
    std::string xs;
    // One number more than there are characters, hence the <=: the left edge of each and the right
    // edge of the last. "Hi" gives 72, 78, 84, which agrees with the width of 6 * 2 = 12 written
    // below. Lengths are counted in bytes, so lines should be ASCII.
    for (std::size_t i = 0; i <= s.size(); ++i) xs += (i ? "," : "") + std::to_string(72 + 6 * i);
    // The line goes into the JSON unescaped, so it must hold no quotes or backslashes. Every run
    // claims to end its line, which keeps each string of `lines` on a line of its own.
    runs += "{\"str\":\"" + s + "\",\"hasEOL\":true,\"font\":\"sans-serif\",\"x\":72,\"base\":" + std::to_string(base) +
            ",\"top\":" + std::to_string(base - 9.6) + ",\"h\":12,\"fh\":12,\"w\":" + std::to_string(6 * s.size()) +
            ",\"xs\":[" + xs + "]}";
    base += 14;
  }
  // The date is in PDF notation and stands for 2024-03-05 09:07:00 UTC. The model test expects it
  // back in milliseconds, so a change here has to be made there too.
  return "{\"pages\":[{\"w\":595,\"h\":842,\"runs\":[" + runs +
         "],\"vis\":[]}],\"info\":{\"ModDate\":\"D:20240305090700Z\",\"CreationDate\":null}}";
}

// ------------------------------------------------------------- requests

api::Request req(std::string method, std::string path, std::string body = "",
                 std::map<std::string, std::string> query = {}) {
  api::Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.body = std::move(body);
  r.query = std::move(query);
  return r;
}

// A body that isn't JSON is recorded as a failure but the document is still returned, since a
// function with a result can't use ASSERT. Callers that can't be sure of the shape check IsObject
// or HasMember before they index it.
rapidjson::Document json(const api::Response& r) {
  rapidjson::Document d;
  d.Parse(r.body.data(), r.body.size());
  EXPECT_FALSE(d.HasParseError()) << r.body.substr(0, 300);
  return d;
}

// Gives a marker text for a value of another type. The comparison in the test then fails with
// something readable, where GetString on a non-string would trip RapidJSON's own assertion.
std::string str(const rapidjson::Value& v) { return v.IsString() ? std::string(v.GetString()) : "<not a string>"; }

// GoogleTest builds a new fixture object for each test, so each one starts with a router of its
// own and an empty store. That is why the tests can count documents from zero.
class RouterTest : public ::testing::Test {
 protected:
  api::Response upload(const std::string& name, const std::string& bytes, const std::string& type = "") {
    // An empty type is sent along as an empty query value, which the router treats like a missing
    // one, so the name alone decides. The time is a valid number because the router refuses
    // anything that doesn't parse to its end.
    return router.handle(req("POST", "/api/docs", bytes, {{"name", name}, {"type", type}, {"mtime", "1700000000000"}}));
  }
  std::string uploadId(const std::string& name, const std::string& bytes) {
    api::Response r = upload(name, bytes);
    EXPECT_EQ(r.status, 200) << r.body;
    // The parsed document is a temporary that dies at the end of this statement, so the id has to
    // leave it as a copy; a pointer from GetString would dangle.
    return str(json(r)["id"]);
  }
  api::Response compare(const std::string& a, const std::string& b, const std::string& modes = "[null,null]") {
    // `modes` is pasted in as JSON text, not as a list of names. This lets a caller pass null for
    // a side, which the router reads as the default view "accept".
    return router.handle(
        req("POST", "/api/compare", "{\"a\":\"" + a + "\",\"b\":\"" + b + "\",\"modes\":" + modes + "}"));
  }
  // Expects a refusal with `status`, its "user" flag, and returns the message.
  std::string refusal(const api::Response& r, int status, bool user) {
    EXPECT_EQ(r.status, status) << r.body;
    EXPECT_EQ(r.contentType, "application/json; charset=utf-8");
    rapidjson::Document d = json(r);
    // Looking up a member that isn't there is an error in RapidJSON, so a body of another shape
    // returns an empty message. The checks of status and content type above have run by then.
    if (!d.IsObject() || !d.HasMember("user")) return "";
    EXPECT_EQ(d["user"].GetBool(), user) << r.body;
    return str(d["error"]);
  }

  // Built without launch files. The tests of the command line's files construct routers of their
  // own.
  api::Router router;
};

// --------------------------------------------------------------- uploads

TEST_F(RouterTest, WordUploadAnswersDateAndRevisions) {
  // Anna inserts twice and Bruno once, so the expected total of 3 is split 2 and 1. Anna's second
  // insertion comes after Bruno's, which shows that authors are grouped by name and not by
  // neighbouring revisions.
  const std::string file = docx(
      insPara("Hello ", "big ", "Anna", 1) + insPara("and ", "more", "Bruno", 2) + insPara("again ", "!", "Anna", 3),
      "2024-03-05T08:07:00Z");
  api::Response r = upload("Report.docx", file);
  ASSERT_EQ(r.status, 200) << r.body;
  rapidjson::Document d = json(r);
  EXPECT_EQ(str(d["kind"]), "docx");
  EXPECT_THAT(str(d["id"]), StartsWith("d"));
  // 2024-03-05 is day 19787 since 1970, which makes 1709596800 seconds; 08:07:00 adds 29220. The
  // sum, 1709626020, is given in milliseconds.
  EXPECT_EQ(d["modified"].GetInt64(), 1709626020000);
  EXPECT_EQ(d["revs"]["count"].GetInt(), 3);
  const auto& authors = d["revs"]["authors"];
  ASSERT_EQ(authors.Size(), 2u);
  EXPECT_EQ(str(authors[0]["name"]), "Anna");
  EXPECT_EQ(authors[0]["count"].GetInt(), 2);
  EXPECT_EQ(str(authors[1]["name"]), "Bruno");
  EXPECT_EQ(authors[1]["count"].GetInt(), 1);

  api::Response plain = upload("plain.docx", docx(para("x")));
  EXPECT_TRUE(json(plain)["modified"].IsNull());
  EXPECT_EQ(json(plain)["revs"]["count"].GetInt(), 0);
}

TEST_F(RouterTest, KindIsDecidedByNameAndType) {
  const std::string word = docx(para("x"));
  const std::string pdfBytes = corpus("pdfjs-helloworld-bad.pdf");
  // Each row sends a name, a type and bytes. Extensions match in either case, while the type must
  // be exactly "application/pdf": "application/PDF" on a name without extension is refused. In
  // "scan.pdf.bak" the bytes are a PDF's, yet name and type alone decide. The messages are
  // expected in Italian, as texts::tx renders its English keys in these tests.
  struct Case {
    std::string name, type, bytes, kind;  // kind "" = refused; then `message`
    std::string message;
  } cases[] = {
      {"REPORT.DOCX", "", word, "docx", ""},
      {"noname", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", word, "docx", ""},
      {"Report.PDF", "", pdfBytes, "pdf", ""},
      {"noextension", "application/pdf", pdfBytes, "pdf", ""},
      {"notes.doc", "application/msword", "whatever", "",
       "I file .doc non sono supportati: salvali come .docx da Word."},
      {"image.png", "image/png", PNG, "", "«image.png» non è un file .docx o .pdf."},
      {"scan.pdf.bak", "", pdfBytes, "", "«scan.pdf.bak» non è un file .docx o .pdf."},
      {"odd", "application/PDF", pdfBytes, "", "«odd» non è un file .docx o .pdf."},
  };
  for (const Case& c : cases) {
    api::Response r = upload(c.name, c.bytes, c.type);
    if (c.kind.empty()) {
      EXPECT_EQ(refusal(r, 422, true), c.message) << c.name;
    } else {
      ASSERT_EQ(r.status, 200) << c.name << " " << r.body;
      EXPECT_EQ(str(json(r)["kind"]), c.kind) << c.name;
    }
  }
  // Four of the eight rows are accepted. The refused ones leave nothing behind, because the router
  // throws before it reaches the store.
  EXPECT_EQ(router.docCount(), 4u);
}

TEST_F(RouterTest, DamagedWordFilesGetTheReadersMessagesNamingTheFile) {
  // Bytes that aren't a ZIP at all. The reader gets no file name, so the router puts the name into
  // the message; the next case is a sound archive that lacks word/document.xml.
  EXPECT_EQ(refusal(upload("Contratto v2.docx", "this is not a zip"), 422, true),
            "«Contratto v2.docx» non è un documento Word valido (.docx).");
  EXPECT_EQ(refusal(upload("a.docx", storedZip({{"other.xml", "<x/>"}})), 422, true),
            "«a.docx» non sembra un documento Word: manca il contenuto principale.");
  // Damage found while reading: the file and the reader's cause, as the
  // command line says them.
  const std::string doc = std::string("<w:document xmlns:w=\"") + W_NS + "\"><w:body/></w:document>";
  // The part's XML is stored as it is but declared as DEFLATE, so the archive opens and reading
  // the part fails. The pattern must match the whole message; the end of the cause is left open
  // with .+ because its wording isn't this test's concern.
  EXPECT_THAT(
      refusal(upload("a.docx", storedZip({{"word/document.xml", doc}}, true)), 422, true),
      ::testing::MatchesRegex("Non riesco a leggere «a\\.docx»\\.\n\\(ZIP: cannot inflate word/document\\.xml: .+\\)"));
  EXPECT_EQ(router.docCount(), 0u);
}

// A Word file whose parts fail their CRC-32 check is still read and
// compared; its answer says it is damaged, so that the page can say so.
TEST_F(RouterTest, DamagedWordFilesAreComparedAndSaidDamaged) {
  // `bad` differs from `good` by one letter of the same length, so sizes and offsets stay right
  // and only the checksum disagrees. The search finds the words because the parts are not
  // compressed.
  const std::string good = docx(para("the same words"));
  std::string bad = good;
  // The parts are stored: one letter changed, the recorded CRC-32 no longer matches.
  bad[bad.find("the same words")] = 'T';
  const api::Response ok = upload("good.docx", good), damaged = upload("bad.docx", bad);
  ASSERT_EQ(ok.status, 200) << ok.body;
  ASSERT_EQ(damaged.status, 200) << damaged.body;
  EXPECT_FALSE(json(ok)["damaged"].GetBool());
  EXPECT_TRUE(json(damaged)["damaged"].GetBool());
  const api::Response r = compare(json(ok)["id"].GetString(), json(damaged)["id"].GetString());
  EXPECT_EQ(r.status, 200);
}

TEST_F(RouterTest, CorpusWordFilesNeverCrashTheRouter) {
  for (const char* name : {"poi-clusterfuzz-4791943399604224-corrupt.docx", "poi-delins.docx", "poi-drawing.docx"}) {
    api::Response r = upload(name, corpus(name));
    // Whether these files can be read is left open. What the test rules out is a 500, meaning an
    // exception the router doesn't sort, and an answer that isn't JSON.
    EXPECT_TRUE(r.status == 200 || r.status == 422 || r.status == 400) << name << " " << r.status;
    EXPECT_EQ(r.contentType, "application/json; charset=utf-8");
  }
}

TEST_F(RouterTest, PdfUploadReadsSignatures) {
  api::Response s = upload("signed.pdf", corpus("pdfjs-signed_verified.pdf"));
  ASSERT_EQ(s.status, 200) << s.body;
  rapidjson::Document d = json(s);
  EXPECT_EQ(str(d["kind"]), "pdf");
  // ASSERT here and on the size below, because the lines after them index the array and its first
  // element.
  ASSERT_TRUE(d["sigs"].IsArray());
  ASSERT_GE(d["sigs"].Size(), 1u);
  EXPECT_TRUE(d["sigs"][0].HasMember("line"));
  EXPECT_TRUE(d["sigs"][0].HasMember("key"));

  api::Response u = upload("plain.pdf", corpus("pdfjs-tracemonkey.pdf"));
  ASSERT_EQ(u.status, 200);
  // A PDF without signatures still answers with the member, as an empty array, so the page can
  // read its length without a check.
  EXPECT_EQ(json(u)["sigs"].Size(), 0u);
}

TEST_F(RouterTest, MalformedMtimeIsRefused) {
  // std::stod throws on "soon"; the router catches that and sees that no characters were used,
  // against the four that were sent. The fault lies in the request and not in the file, so the
  // flag for the user is false.
  api::Response r = router.handle(req("POST", "/api/docs", docx(para("x")), {{"name", "a.docx"}, {"mtime", "soon"}}));
  EXPECT_EQ(refusal(r, 400, false), "mtime must be a number of milliseconds");
}

// -------------------------------------------------------------- PDF model

TEST_F(RouterTest, PdfModelFromTheRecord) {
  // The stored bytes matter only for the signatures. The model's text comes from the record, which
  // is why a corpus file can be given the words "Hello world" here and in later tests.
  const std::string id = uploadId("a.pdf", corpus("pdfjs-tracemonkey.pdf"));
  api::Response r = router.handle(req("PUT", "/api/docs/" + id + "/pdf", record({"Hello world", "Second line"})));
  ASSERT_EQ(r.status, 200) << r.body;
  rapidjson::Document m = json(r);
  EXPECT_EQ(str(m["kind"]), "pdf");
  EXPECT_THAT(str(m["text"]), HasSubstr("Hello world"));
  // The two arrays are parallel, so their lengths must agree. Without map=runs in the query, the
  // router asks for the map in its other form.
  EXPECT_EQ(m["cItem"].Size(), m["cIdx"].Size());
  EXPECT_EQ(m["pages"].Size(), 1u);
  EXPECT_EQ(m["hints"].GetInt(), 1);
  // One hour later than the date of the Word test: 09:07:00 on the same day, taken from the
  // record's ModDate.
  EXPECT_EQ(m["modified"].GetInt64(), 1709629620000);
  EXPECT_TRUE(m["items"].IsArray());
  EXPECT_TRUE(m["vis"].IsArray());
}

TEST_F(RouterTest, PdfRecordRefusals) {
  const std::string pdfId = uploadId("scan.pdf", corpus("pdfjs-scan-bad.pdf"));
  const std::string wordId = uploadId("a.docx", docx(para("x")));
  // The rows follow the order of the router's checks. An unknown id is a 404 and a Word document a
  // 409 before the record is looked at; then come unreadable records with 400. A record with blank
  // text and one without pages get the same 422, since an empty text counts as blank.
  struct Case {
    std::string path, body;
    int status;
    bool user;
    std::string message;  // "" = any
  } cases[] = {
      {"/api/docs/" + pdfId + "/pdf", "{\"pages\":[{\"w\":1}]}", 400, false, ""},  // no h, no runs
      {"/api/docs/" + pdfId + "/pdf", "not json", 400, false, ""},
      {"/api/docs/" + pdfId + "/pdf", record({"   "}), 422, true,
       "«scan.pdf» non contiene testo selezionabile: probabilmente è una scansione."},
      {"/api/docs/" + pdfId + "/pdf", "{\"pages\":[]}", 422, true,
       "«scan.pdf» non contiene testo selezionabile: probabilmente è una scansione."},
      {"/api/docs/" + wordId + "/pdf", record({"x"}), 409, false, ""},
      {"/api/docs/d999/pdf", record({"x"}), 404, false, "unknown document d999"},
  };
  for (const Case& c : cases) {
    const std::string msg = refusal(router.handle(req("PUT", c.path, c.body)), c.status, c.user);
    if (!c.message.empty()) {
      EXPECT_EQ(msg, c.message) << c.body;
    }
  }
  // A refused record leaves the document without a model.
  EXPECT_EQ(compare(pdfId, pdfId).status, 409);
}

// -------------------------------------------------------------- comparing

TEST_F(RouterTest, CompareTwoWordFilesInBothModes) {
  // Two differences are planted between the files: cat against dog, and a tracked insertion in B.
  // The second one comes and goes with the view chosen for B.
  const std::string a = uploadId("a.docx", docx(para("The cat sat on the mat.") + para("Nothing else.")));
  const std::string b = uploadId(
      "b.docx", docx(insPara("The dog sat on the mat.", " Then it slept.", "Anna", 1) + para("Nothing else.")));

  api::Response r = compare(a, b, "[\"accept\",\"accept\"]");
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
  rapidjson::Document d = json(r);
  const auto& res = d["result"];
  ASSERT_TRUE(res["hunks"].IsArray());
  EXPECT_GE(res["hunks"].Size(), 1u);
  for (const auto& h : res["hunks"].GetArray()) {
    for (const char* k : {"id", "a0", "a1", "b0", "b1"}) EXPECT_TRUE(h[k].IsInt()) << k;
    EXPECT_TRUE(h["type"].IsString());
  }
  EXPECT_TRUE(res["segs"].IsArray());
  // The bounds are loose on purpose of the subject: most words agree and some don't. An exact
  // figure would tie the test to the matcher's arithmetic.
  EXPECT_GT(res["sim"].GetDouble(), 0.4);
  EXPECT_LT(res["sim"].GetDouble(), 1.0);
  EXPECT_TRUE(res["notes"].IsArray());

  ASSERT_EQ(d["sides"].Size(), 2u);
  for (const auto& side : d["sides"].GetArray()) {
    EXPECT_EQ(str(side["model"]["kind"]), "docx");
    const auto& tk = side["tk"];
    EXPECT_EQ(tk["s"].Size(), tk["e"].Size());
    EXPECT_EQ(tk["s"].Size(), tk["w"].Size());
  }
  EXPECT_THAT(str(d["sides"][1]["model"]["text"]), HasSubstr("Then it slept."));

  // Rejected, the insertion is gone from B's model and from the comparison.
  rapidjson::Document rej = json(compare(a, b, "[\"accept\",\"reject\"]"));
  EXPECT_EQ(str(rej["sides"][1]["model"]["text"]).find("Then it slept."), std::string::npos);
  // Rejecting the insertion takes one of the two differences away, so the similarity must rise.
  // `res` still refers into the first answer, so `d` has to stay alive and unchanged up to here.
  EXPECT_GT(rej["result"]["sim"].GetDouble(), res["sim"].GetDouble());

  // The same file against itself: nothing changed.
  rapidjson::Document same = json(compare(a, a));
  EXPECT_EQ(same["result"]["hunks"].Size(), 0u);
  // An exact 1 is expected for a document against itself; the store hands out the same document
  // for both sides.
  EXPECT_DOUBLE_EQ(same["result"]["sim"].GetDouble(), 1.0);
}

TEST_F(RouterTest, ComparePdfWithWord) {
  const std::string p = uploadId("a.pdf", corpus("pdfjs-tracemonkey.pdf"));
  const std::string w = uploadId("b.docx", docx(para("Hello brave world")));
  // The PDF side needs its model first.
  EXPECT_THAT(refusal(compare(p, w), 409, false), HasSubstr("PUT api/docs/" + p + "/pdf"));
  // The same comparison is refused before this PUT and accepted after it. The 409 changes nothing
  // in the store, so the page can send the model and simply repeat its request.
  ASSERT_EQ(router.handle(req("PUT", "/api/docs/" + p + "/pdf", record({"Hello world"}))).status, 200);

  api::Response r = compare(p, w, "[null,\"accept\"]");
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
  rapidjson::Document d = json(r);
  // The page received this model as the answer to its PUT, so the comparison sends null in its
  // place. The Word model is built afresh for each comparison and is sent in full.
  EXPECT_TRUE(d["sides"][0]["model"].IsNull());
  EXPECT_EQ(str(d["sides"][1]["model"]["kind"]), "docx");
  EXPECT_EQ(d["sides"][0]["tk"]["s"].Size(), 2u);  // "Hello", "world"
  ASSERT_GE(d["result"]["hunks"].Size(), 1u);
  // Two tokens face three, "Hello", "brave", "world". The outer two match, which leaves "brave" as
  // an addition.
  EXPECT_EQ(str(d["result"]["hunks"][0]["type"]), "add");
}

// A table of contents' page numbers are left out of the comparison when both
// sides can tell them: a Word table against a PDF's with leaders. Against a PDF
// whose table has no leaders they are compared on both sides, so the numbers
// that agree make no change.
TEST_F(RouterTest, TableOfContentsPageNumbersOnBothSidesOrNeither) {
  // Builds one line of a Word table of contents: the words, a tab, and a PAGEREF field with `n` as
  // its stored result. The begin, separate and end marks must stay in this order, since the number
  // lies between the last two.
  auto entry = [](const std::string& words, const std::string& n) {
    return "<w:p><w:r><w:t>" + words +
           "</w:t></w:r><w:r><w:tab/></w:r><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> "
           "PAGEREF _Toc1 \\h </w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>" +
           n + "</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>";
  };
  const std::string w = uploadId("a.docx", docx(entry("Scopo", "5") + entry("Metodo", "9") + para("Testo")));
  // Uploads a new PDF for each call and compares the one Word file with it. The answer is a pair:
  // the number of hunks, and the number of tokens on the Word side. The second shows which rule
  // was applied: 3 when the page numbers are left out, 5 when they count.
  auto against = [&](const std::vector<std::string>& lines) {
    const std::string p = uploadId("b.pdf", corpus("pdfjs-tracemonkey.pdf"));
    EXPECT_EQ(router.handle(req("PUT", "/api/docs/" + p + "/pdf", record(lines))).status, 200);
    rapidjson::Document d = json(compare(w, p, "[\"accept\",null]"));
    return std::pair{d["result"]["hunks"].Size(), d["sides"][0]["tk"]["s"].Size()};
  };
  // Leaders on the PDF's side, other page numbers: both sides leave them out.
  EXPECT_EQ(against({"Scopo . . . . . 6", "Metodo ........ 11", "Testo"}), std::pair(0u, 3u));
  // No leaders: the numbers are compared on both sides, and they agree.
  EXPECT_EQ(against({"Scopo 5", "Metodo 9", "Testo"}), std::pair(0u, 5u));
}

TEST_F(RouterTest, CompareRefusesMalformedRequests) {
  const std::string a = uploadId("a.docx", docx(para("x")));
  // Each row breaks one thing: no body, cut-off JSON, a list for an object, a missing id, a number
  // for an id, and three wrong forms of "modes". The unknown id is in a well-formed request and
  // gets 404. Bytes that aren't UTF-8 are refused as malformed before an id is looked up.
  struct Case {
    std::string body;
    int status;
  } cases[] = {
      {"", 400},
      {"{", 400},
      {"[1,2]", 400},
      {"{\"a\":\"" + a + "\"}", 400},
      {"{\"a\":1,\"b\":\"" + a + "\"}", 400},
      {"{\"a\":\"" + a + "\",\"b\":\"" + a + "\",\"modes\":[\"accept\"]}", 400},
      {"{\"a\":\"" + a + "\",\"b\":\"" + a + "\",\"modes\":[\"maybe\",null]}", 400},
      {"{\"a\":\"" + a + "\",\"b\":\"" + a + "\",\"modes\":\"accept\"}", 400},
      {"{\"a\":\"" + a + "\",\"b\":\"nope\",\"modes\":[null,null]}", 404},
      {"{\"a\":\"" + a + "\",\"b\":\"\xff\xfe\",\"modes\":[null,null]}", 400},  // not UTF-8
  };
  for (const Case& c : cases) refusal(router.handle(req("POST", "/api/compare", c.body)), c.status, false);
  // No mode at all is the default view.
  EXPECT_EQ(router.handle(req("POST", "/api/compare", "{\"a\":\"" + a + "\",\"b\":\"" + a + "\"}")).status, 200);
}

TEST_F(RouterTest, DeepNestingIsRefusedNotACrash) {
  // Two million levels, once closed and once cut off. A parser that used the call stack for each
  // level would run out of it. The body must stay under MAX_BODY_BYTES, or the answer would be 413
  // and the nesting would go untested.
  const std::string deep = "{\"a\":" + std::string(2000000, '[') + std::string(2000000, ']') + "}";
  refusal(router.handle(req("POST", "/api/compare", deep)), 400, false);
  refusal(router.handle(req("POST", "/api/compare", "{\"a\":" + std::string(2000000, '['))), 400, false);
}

// --------------------------------------------------------------- pictures

TEST_F(RouterTest, PicturesOfAWordPackage) {
  const std::string id = uploadId("a.docx", docx(para("x")));
  // The path inside the package has slashes of its own; the router splits the address at each
  // slash and joins everything after "media" again, here to word/media/image1.png.
  api::Response r = router.handle(req("GET", "/api/docs/" + id + "/media/word/media/image1.png"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.contentType, "image/png");
  EXPECT_EQ(r.body, PNG);
  EXPECT_EQ(r.headers["X-Content-Type-Options"], "nosniff");

  refusal(router.handle(req("GET", "/api/docs/" + id + "/media/word/media/image2.png")), 404, false);
  // This part exists in the package but is not a picture, and gets the same 404 as a missing one.
  // The endpoint must not hand out the document's text.
  refusal(router.handle(req("GET", "/api/docs/" + id + "/media/word/document.xml")), 404, false);
  refusal(router.handle(req("GET", "/api/docs/d999/media/word/media/image1.png")), 404, false);
  const std::string pdfId = uploadId("a.pdf", corpus("pdfjs-tracemonkey.pdf"));
  refusal(router.handle(req("GET", "/api/docs/" + pdfId + "/media/word/media/image1.png")), 404, false);
}

// ----------------------------------------------------------------- export

TEST_F(RouterTest, ExportTheNewVersionWithTrackedChanges) {
  const std::string a = uploadId("a.docx", docx(para("The cat sat on the mat.")));
  const std::string b = uploadId("b.docx", docx(para("The dog sat on the mat.")));
  rapidjson::Document cmp = json(compare(a, b));
  rapidjson::StringBuffer hb;
  rapidjson::Writer<rapidjson::StringBuffer> hw(hb);
  // Writes the hunks back to JSON just as they were received, so the export is given what the page
  // would send after a comparison.
  cmp["result"]["hunks"].Accept(hw);
  const std::string body = "{\"a\":\"" + a + "\",\"b\":\"" + b +
                           "\",\"modes\":[null,null],\"hunks\":" + std::string(hb.GetString(), hb.GetSize()) + "}";
  api::Response r = router.handle(req("POST", "/api/export/docx", body));
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
  EXPECT_EQ(r.contentType, "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
  EXPECT_THAT(r.body, StartsWith("PK\x03\x04"));

  // The export reads back as B when its revisions are accepted and as A when
  // they are rejected.
  const std::string c = uploadId("c.docx", r.body);
  // Each side is checked against the export in one view: B with the revisions accepted, A with
  // them rejected. A similarity of 1 in both means that the tracked changes lead from one text to
  // the other without loss.
  EXPECT_DOUBLE_EQ(json(compare(b, c, "[null,\"accept\"]"))["result"]["sim"].GetDouble(), 1.0);
  EXPECT_DOUBLE_EQ(json(compare(a, c, "[null,\"reject\"]"))["result"]["sim"].GetDouble(), 1.0);
  // Replacing cat by dog takes two revisions, a deletion and an insertion.
  EXPECT_EQ(json(upload("c.docx", r.body))["revs"]["count"].GetInt(), 2);

  // Without hunks the export compares afresh.
  EXPECT_EQ(router.handle(req("POST", "/api/export/docx", "{\"a\":\"" + a + "\",\"b\":\"" + b + "\"}")).status, 200);
  // Malformed hunks are refused.
  for (const char* hunks : {"3", "[1]", "[{\"id\":0,\"a0\":0,\"a1\":1,\"b0\":0,\"b1\":1,\"type\":\"swap\"}]",
                            "[{\"id\":0,\"a0\":0.5,\"a1\":1,\"b0\":0,\"b1\":1,\"type\":\"mod\"}]"}) {
    refusal(router.handle(
                req("POST", "/api/export/docx", "{\"a\":\"" + a + "\",\"b\":\"" + b + "\",\"hunks\":" + hunks + "}")),
            400, false);
  }
  // Hunks outside the token lists do not break it: it compares afresh.
  EXPECT_EQ(router
                .handle(req("POST", "/api/export/docx",
                            "{\"a\":\"" + a + "\",\"b\":\"" + b +
                                "\",\"hunks\":[{\"id\":0,\"a0\":5,\"a1\":900,\"b0\":-3,\"b1\":7,\"type\":\"mod\"}]}"))
                .status,
            200);
}

TEST_F(RouterTest, ExportFromAPdfOriginal) {
  const std::string p = uploadId("a.pdf", corpus("pdfjs-tracemonkey.pdf"));
  const std::string w = uploadId("b.docx", docx(para("Hello brave world")));
  const std::string body = "{\"a\":\"" + p + "\",\"b\":\"" + w + "\",\"modes\":[null,null]}";
  // The export needs the PDF model for the same reason as the comparison and refuses with the same
  // 409 until the page has sent it.
  refusal(router.handle(req("POST", "/api/export/docx", body)), 409, false);
  ASSERT_EQ(router.handle(req("PUT", "/api/docs/" + p + "/pdf", record({"Hello world"}))).status, 200);
  api::Response r = router.handle(req("POST", "/api/export/docx", body));
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
  EXPECT_THAT(r.body, StartsWith("PK"));
}

// ------------------------------------------------------------ releasing

TEST_F(RouterTest, ReleaseForgetsTheDocument) {
  const std::string id = uploadId("a.docx", docx(para("x")));
  api::Response r = router.handle(req("DELETE", "/api/docs/" + id));
  EXPECT_EQ(r.status, 204);
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(router.docCount(), 0u);
  // A second release finds nothing and answers 404. Releasing is therefore not silent about an id
  // that is already gone.
  refusal(router.handle(req("DELETE", "/api/docs/" + id)), 404, false);
  refusal(compare(id, id), 404, false);
}

// Files past the readers' limits are refused with a message for the user that
// names the file and says it is too large: at the upload when the package
// itself is, at the comparison when its model or its tokens would be.
TEST_F(RouterTest, FilesTooLargeAreRefusedForTheUser) {
  std::string paras;
  // The <= makes one paragraph more than the limit allows; the words and the tags below are
  // counted the same way.
  for (std::size_t i = 0; i <= docx::MAX_MODEL_BLOCKS; ++i) paras += "<w:p/>";
  std::string words;
  for (std::size_t i = 0; i <= api::MAX_TOKENS_PER_SIDE; ++i) words += "a ";
  const std::string small = uploadId("small.docx", docx(para("x")));
  for (const auto& [name, body] : {std::pair{"paragraphs.docx", paras}, {"words.docx", para(words)}}) {
    // uploadId expects a 200, so both files must pass the upload and fail later. The paragraphs
    // have to stay under the limit on XML tags, or they would be refused here already. The small
    // file comes first in the comparison, so the message also shows that the right side is named.
    const std::string id = uploadId(name, docx(body));
    EXPECT_EQ(
        refusal(compare(small, id), 422, true),
        "«" + std::string(name) + "» è troppo grande: Bivera confronta documenti fino a qualche migliaio di pagine.");
  }
  std::string tags;
  for (std::size_t i = 0; i <= docx::MAX_XML_TAGS; ++i) tags += "<w:p/>";
  // Here the package itself is over the limit, so the refusal comes from the upload and there is
  // no id to compare.
  EXPECT_EQ(refusal(router.handle(req("POST", "/api/docs", docx(tags), {{"name", "tags.docx"}})), 422, true),
            "«tags.docx» è troppo grande: Bivera confronta documenti fino a qualche migliaio di pagine.");
}

// A file nested 100,000 deep (recorded property changes inside each other)
// is refused at the upload, naming the file; the router goes on serving.
TEST_F(RouterTest, DeeplyNestedFilesAreRefusedForTheUser) {
  std::string open, close;
  // Each turn adds two elements, so the innermost run properties lie 200,000 levels deep. All
  // closing tags are alike in their order, so appending them gives well-formed XML.
  for (int i = 0; i < 100000; ++i) {
    open += "<w:rPrChange w:id=\"1\" w:author=\"x\"><w:rPr>";
    close += "</w:rPr></w:rPrChange>";
  }
  const std::string deep = docx("<w:p><w:r><w:rPr>" + open + close + "</w:rPr><w:t>x</w:t></w:r></w:p>");
  EXPECT_EQ(refusal(router.handle(req("POST", "/api/docs", deep, {{"name", "deep.docx"}})), 422, true),
            "«deep.docx» è troppo grande: Bivera confronta documenti fino a qualche migliaio di pagine.");
  // An ordinary upload and comparison on the same router, to show that the refusal left it
  // working.
  const std::string a = uploadId("a.docx", docx(para("one"))), b = uploadId("b.docx", docx(para("two")));
  EXPECT_EQ(compare(a, b).status, 200);
}

// A document the store released (evicted by newer ones, or never stored) is
// answered with a 404 that names every such id of the request, so that the
// page can send those files again and repeat the request.
TEST_F(RouterTest, UnknownDocumentsAreNamedInTheAnswer) {
  const std::string file = docx(para("x"));
  const std::string kept = uploadId("a.docx", file);
  const std::string gone = uploadId("b.docx", file);
  ASSERT_EQ(router.handle(req("DELETE", "/api/docs/" + gone)).status, 204);
  // Ids are given out by the store and this test makes two, so this one can't exist.
  const std::string never = "d999";
  // The requests run while the table is filled, in the order of its rows. Expected ids come in the
  // order asked, "a" before "b", and an id given for both sides is named once. The PUT sends a
  // body that is no record and still gets 404, because the document is looked up before the body
  // is parsed.
  struct Case {
    api::Response r;
    std::vector<std::string> missing;
  } cases[] = {
      {compare(kept, gone), {gone}},
      {compare(gone, never), {gone, never}},
      {compare(gone, gone), {gone}},
      {router.handle(req("POST", "/api/export/docx", "{\"a\":\"" + never + "\",\"b\":\"" + kept + "\"}")), {never}},
      {router.handle(req("PUT", "/api/docs/" + gone + "/pdf", "{}")), {gone}},
      {router.handle(req("GET", "/api/docs/" + gone + "/media/word/media/image1.png")), {gone}},
      {router.handle(req("DELETE", "/api/docs/" + gone)), {gone}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(refusal(c.r, 404, false), StartsWith("unknown document d"));
    rapidjson::Document d = json(c.r);
    ASSERT_TRUE(d.IsObject() && d.HasMember("missing") && d["missing"].IsArray()) << c.r.body;
    std::vector<std::string> got;
    for (const auto& v : d["missing"].GetArray()) got.push_back(v.GetString());
    EXPECT_EQ(got, c.missing) << c.r.body;
  }
  // Other refusals carry no such list.
  api::Response other = router.handle(req("GET", "/api/nothing"));
  // An address that doesn't exist is a 404 too, and sending files again wouldn't help. The absence
  // of "missing" is what lets the page tell the two apart.
  EXPECT_EQ(other.status, 404);
  EXPECT_FALSE(json(other).HasMember("missing")) << other.body;
}

// ----------------------------------------------------------- launch files

class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/bivera-launch-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The stream is a temporary, closed at the end of the statement, so the bytes are on disk
    // before a router looks. The first file's length, 10, is checked below.
    std::ofstream(dir_ + "/Contratto v2.DOCX", std::ios::binary) << "docx bytes";
    std::ofstream(dir_ + "/b.pdf", std::ios::binary) << "%PDF-1.4 bytes";
  }
  void TearDown() override {
    // rmdir removes only an empty folder, so the files go first. A test that puts another file
    // there has to remove it itself.
    std::remove((dir_ + "/Contratto v2.DOCX").c_str());
    std::remove((dir_ + "/b.pdf").c_str());
    ::rmdir(dir_.c_str());
  }
  std::string dir_;
};

TEST_F(LaunchTest, ListsTheNamedFilesAndServesTheirBytes) {
  // Readable and unreadable paths alternate: slots 0 and 3 can be served, slot 1 is missing and
  // slot 2 is a folder. The gap is what tells a slot from an index further down.
  api::Router router({dir_ + "/Contratto v2.DOCX", dir_ + "/missing.pdf", dir_, dir_ + "/b.pdf"});
  api::Response r = router.handle(req("GET", "/api/launch"));
  ASSERT_EQ(r.status, 200);
  rapidjson::Document d = json(r);
  const auto& files = d["files"];
  ASSERT_EQ(files.Size(), 2u);  // the missing file and the folder are not served
  EXPECT_EQ(str(files[0]["name"]), "Contratto v2.DOCX");
  EXPECT_EQ(str(files[0]["type"]), "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
  EXPECT_EQ(files[0]["size"].GetInt(), 10);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/b.pdf").c_str(), &st), 0);
  // Worked out in whole numbers from the file's own time stamp. Fractions of a millisecond are cut
  // off and not rounded, as in the router.
  EXPECT_EQ(files[1]["mtime"].GetInt64(),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
  EXPECT_EQ(str(files[1]["type"]), "application/pdf");
  // Each keeps its place on the command line; those that can't be read are said, in place.
  EXPECT_EQ(files[0]["slot"].GetInt(), 0);
  EXPECT_EQ(files[1]["slot"].GetInt(), 3);
  const auto& errors = d["errors"];
  ASSERT_EQ(errors.Size(), 2u);
  EXPECT_EQ(errors[0]["slot"].GetInt(), 1);
  EXPECT_EQ(str(errors[0]["message"]), "Non riesco a leggere «" + dir_ + "/missing.pdf»: il file non esiste.");
  EXPECT_EQ(errors[1]["slot"].GetInt(), 2);
  EXPECT_EQ(str(errors[1]["message"]), "Non riesco a leggere «" + dir_ + "»: è una cartella, non un file.");

  // The number in the address counts the readable files alone and is not the slot: b.pdf has slot
  // 3 but is file 1.
  api::Response b = router.handle(req("GET", "/api/launch/1"));
  EXPECT_EQ(b.status, 200);
  EXPECT_EQ(b.body, "%PDF-1.4 bytes");
  EXPECT_EQ(b.contentType, "application/pdf");
  // The leading slash is optional, since the router strips it before it splits the path.
  EXPECT_EQ(router.handle(req("GET", "api/launch/0")).body, "docx bytes");

  // 2 is past the end although four paths were named. "-1" and "x" aren't digits, the next has an
  // empty number, and the last would mean 1 but is longer than the four characters allowed.
  for (const char* bad : {"/api/launch/2", "/api/launch/-1", "/api/launch/x", "/api/launch/", "/api/launch/00000001"})
    EXPECT_EQ(router.handle(req("GET", bad)).status, 404) << bad;
}

TEST(Launch, NoFilesGiveAnEmptyList) {
  api::Router router;
  // Compared as text, so this also fixes the order of the two members and the absence of white
  // space. Both lists are present even when empty.
  EXPECT_EQ(router.handle(req("GET", "/api/launch")).body, "{\"files\":[],\"errors\":[]}");
}

// -------------------------------------------------- routing and the limits

TEST_F(RouterTest, UnknownPathsAndWrongMethods) {
  // A path that matches no route gives 404, a known path with the wrong method 405 with the right
  // one in Allow. The method is checked before the document is looked up, so d1 needn't exist. An
  // empty id, as in /api/docs//pdf, matches no route.
  struct Case {
    std::string method, path;
    int status;
    std::string allow;
  } cases[] = {
      {"GET", "/api/nothing", 404, ""},
      {"GET", "/index.html", 404, ""},
      {"GET", "/api", 404, ""},
      {"GET", "/api/docs/d1/pdf/x", 404, ""},
      {"GET", "/api/docs//pdf", 404, ""},
      {"GET", "/api/docs", 405, "POST"},
      {"PUT", "/api/docs/d1", 405, "DELETE"},
      {"GET", "/api/docs/d1/pdf", 405, "PUT"},
      {"POST", "/api/launch", 405, "GET"},
      {"GET", "/api/compare", 405, "POST"},
      {"DELETE", "/api/export/docx", 405, "POST"},
      {"POST", "/api/docs/d1/media/a.png", 405, "GET"},
  };
  for (const Case& c : cases) {
    api::Response r = router.handle(req(c.method, c.path));
    refusal(r, c.status, false);
    if (!c.allow.empty()) {
      EXPECT_EQ(r.headers["Allow"], c.allow) << c.path;
    }
  }
}

TEST_F(RouterTest, BodiesOverTheLimitAreRefusedFirst) {
  // One byte over: a body of exactly the limit would pass. It is moved into the request below,
  // which avoids a second copy of a large string.
  std::string big(api::MAX_BODY_BYTES + 1, 'x');
  EXPECT_THAT(refusal(router.handle(req("POST", "/api/docs", std::move(big), {{"name", "a.docx"}})), 413, false),
              HasSubstr("over the limit"));
  EXPECT_EQ(router.docCount(), 0u);
}

TEST_F(RouterTest, TheStoreReleasesTheLeastRecentlyUsed) {
  const std::string file = docx(para("x"));
  std::vector<std::string> ids;
  // The files are tiny, so it is the cap on their number that takes effect and not the one on
  // bytes.
  for (std::size_t i = 0; i < api::MAX_DOCS; ++i) ids.push_back(uploadId("f.docx", file));
  EXPECT_EQ(router.docCount(), api::MAX_DOCS);
  // Using the oldest makes it the most recent: the second goes first.
  ASSERT_EQ(router.handle(req("GET", "/api/docs/" + ids[0] + "/media/word/media/image1.png")).status, 200);
  const std::string extra = uploadId("g.docx", file);
  EXPECT_EQ(router.docCount(), api::MAX_DOCS);
  // The answers to DELETE tell who was kept: 404 for the evicted document, 204 for the others.
  // These calls also remove what they find, and two succeed, which explains the MAX_DOCS - 2 at
  // the end.
  EXPECT_EQ(router.handle(req("DELETE", "/api/docs/" + ids[1])).status, 404);
  EXPECT_EQ(router.handle(req("DELETE", "/api/docs/" + ids[0])).status, 204);
  EXPECT_EQ(router.handle(req("DELETE", "/api/docs/" + extra)).status, 204);
  EXPECT_EQ(router.docCount(), api::MAX_DOCS - 2);
}

TEST_F(RouterTest, ConcurrentUploadsAndComparisons) {
  const std::string a = docx(para("The cat sat on the mat.") + para("Second paragraph here."));
  const std::string b = docx(para("The dog sat on the mat.") + para("Second paragraph there."));
  constexpr int THREADS = 8, ROUNDS = 6;
  // One list per thread, all created before the threads start. Each thread appends to its own
  // alone, so no lock is needed.
  std::vector<std::vector<std::string>> ids(THREADS);
  // Threads only count what went wrong. The main thread checks the sum once they have been joined.
  std::atomic<int> failures{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < THREADS; ++t) {
    pool.emplace_back([&, t] {
      for (int i = 0; i < ROUNDS; ++i) {
        api::Response ra = upload("a.docx", a), rb = upload("b.docx", b);
        if (ra.status != 200 || rb.status != 200) {
          ++failures;
          continue;
        }
        rapidjson::Document da, db;
        da.Parse(ra.body.c_str());
        db.Parse(rb.body.c_str());
        const std::string ia = da["id"].GetString(), ib = db["id"].GetString();
        ids[t].push_back(ia);
        ids[t].push_back(ib);
        api::Response c = compare(ia, ib);
        // Another thread's uploads may have released these already (the cap).
        if (c.status != 200 && c.status != 404) ++failures;
        // The answer is ignored because the document may have been evicted already. The second
        // document is left in place, so the store keeps filling and eviction runs alongside the
        // uploads.
        router.handle(req("DELETE", "/api/docs/" + ia));
      }
    });
  }
  for (std::thread& th : pool) th.join();
  EXPECT_EQ(failures.load(), 0);
  std::set<std::string> all;
  for (const auto& v : ids) all.insert(v.begin(), v.end());
  // 8 threads with 6 rounds of 2 uploads make 96 ids. The set drops duplicates, so it reaches 96
  // only if all differ and no round was skipped.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(THREADS * ROUNDS * 2));  // ids are never handed out twice
  EXPECT_LE(router.docCount(), api::MAX_DOCS);
}

}  // namespace
