// Signatures on real CMS structures: certificates and SignedData are made at
// test time with openssl in a temporary folder, then spliced into small
// hand-written PDFs. Keys and serials differ from run to run; the names the
// tests assert do not.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <rapidjson/document.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pdf/signatures.h"

namespace fs = std::filesystem;
using pdf::certInfo;
using pdf::readSignatures;
using pdf::Sig;

namespace {

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary);
  out << s;
}

std::string toHex(std::string_view b) {
  static const char* d = "0123456789abcdef";
  std::string h;
  for (unsigned char c : b) {
    h += d[c >> 4];
    h += d[c & 15];
  }
  return h;
}

// What the openssl script below makes, by file name in the temporary folder.
const char* const SCRIPT = R"(set -e
K="-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
C="-config plain.cnf"
printf 'basicConstraints=critical,CA:true\n' > ca.ext
openssl req -x509 -new $K $C -keyout root.key -out root.pem -days 3650 -subj "/O=Prova/CN=Radice Prova"
openssl req -new $K $C -keyout inter.key -out inter.csr -subj "/O=Prova/CN=Intermedia Prova"
openssl x509 -req -in inter.csr -CA root.pem -CAkey root.key -set_serial 2 -days 3650 -extfile ca.ext -out inter.pem
openssl req -new $K $C -keyout signer.key -out signer.csr -subj "/C=IT/O=Studio/CN=Mario Rossi"
openssl x509 -req -in signer.csr -CA inter.pem -CAkey inter.key -set_serial 3 -days 3650 -out signer.pem
openssl req -x509 -new $K $C -keyout lone.key -out lone.pem -days 3650 -subj "/CN=Anna Bianchi"
openssl req -x509 -new $K -config bmp.cnf -keyout bmp.key -out bmp.pem -days 3650 -subj "/CN=Łukasz Żółć"
openssl req -x509 -new $K $C -keyout nocn.key -out nocn.pem -days 3650 -subj "/O=Solo Org"
for c in root inter signer; do openssl x509 -in $c.pem -outform DER -out $c.crt; done
cat root.pem inter.pem > chain.pem
printf 'signed bytes' > data.bin
S="openssl cms -sign -binary -nosmimecap -md sha256 -in data.bin -outform DER"
$S -signer signer.pem -inkey signer.key -certfile chain.pem -out chain.der
$S -stream -signer signer.pem -inkey signer.key -certfile chain.pem -out chain-ber.der
$S -signer lone.pem -inkey lone.key -out lone.der
$S -signer bmp.pem -inkey bmp.key -out bmp.der
$S -signer nocn.pem -inkey nocn.key -out nocn.der
)";

class Cms : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/bivera-sig-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = new fs::path(tmpl);
    writeFile(*dir_ / "plain.cnf", "[req]\ndistinguished_name = dn\n[dn]\n");
    // "default" lets openssl store a name beyond ISO 8859-1 as BMPString.
    writeFile(*dir_ / "bmp.cnf", "[req]\ndistinguished_name = dn\nstring_mask = default\nutf8 = yes\n[dn]\n");
    writeFile(*dir_ / "make.sh", SCRIPT);
    const std::string cmd = "cd '" + dir_->string() + "' && sh make.sh > make.log 2>&1";
    ok_ = std::system(cmd.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    if (dir_) fs::remove_all(*dir_);
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(ok_) << "openssl could not make the fixtures; see make.log in " << (dir_ ? dir_->string() : "?");
  }

  static std::string der(const char* name) { return readFile(*dir_ / name); }
  static std::string hex(const char* name) { return toHex(der(name)); }

  static fs::path* dir_;
  static bool ok_;
};
fs::path* Cms::dir_ = nullptr;
bool Cms::ok_ = false;

// A small one-page PDF without signatures.
std::string basePdf() {
  return "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n"
         "1 0 obj\n<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /SigFlags 3 >> >>\nendobj\n"
         "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
         "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>\nendobj\n"
         "trailer\n<< /Root 1 0 R /Size 4 >>\n%%EOF\n";
}

struct SigSpec {
  int obj = 5;           // the signature dictionary's object number
  std::string contents;  // what goes between the angle brackets
  std::string extra;     // more entries of the dictionary
  std::string field;     // the field's /T, as written (a string object); none when empty
};

// Appends an incremental update with a signature dictionary and its field,
// with a /ByteRange that covers the file around /Contents as a signer does.
std::string signPdf(std::string pdf, const SigSpec& s) {
  const std::string placeholder = "[0 0000000000 0000000000 0000000000]";
  const std::size_t objAt = pdf.size();
  pdf += std::to_string(s.obj) + " 0 obj\n<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached ";
  pdf += "/ByteRange " + placeholder + " /Contents <";
  const std::size_t a = pdf.size() - 1;
  pdf += s.contents + ">";
  const std::size_t b = pdf.size();
  pdf += " " + s.extra + " >>\nendobj\n";
  if (!s.field.empty())
    pdf += std::to_string(s.obj + 1) + " 0 obj\n<< /FT /Sig /Type /Annot /Subtype /Widget /T " + s.field + " /V " +
           std::to_string(s.obj) + " 0 R /Rect [0 0 0 0] /P 3 0 R >>\nendobj\n";
  pdf += "trailer\n<< /Root 1 0 R /Size " + std::to_string(s.obj + 2) + " >>\n%%EOF\n";
  char range[64];
  std::snprintf(range, sizeof range, "[0 %010zu %010zu %010zu]", a, b, pdf.size() - b);
  pdf.replace(pdf.find(placeholder, objAt), placeholder.size(), range);
  return pdf;
}

// A reserved /Contents as signers write it: the DER, then zeros.
std::string padded(const std::string& hex) { return hex + std::string(1024, '0'); }

// SHA-256 of the hex digits without white space, in lower case, as hex.
std::string digestOf(const std::string& contents) {
  std::string d;
  for (char c : contents)
    if (!std::isspace(static_cast<unsigned char>(c)))
      d += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(d.data(), d.size(), md, &n, EVP_sha256(), nullptr);
  std::string out;
  char buf[3];
  for (unsigned int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", md[i]);
    out += buf;
  }
  return out;
}

std::string keyOf(const std::string& contents) { return digestOf(contents) + ":" + std::to_string(contents.size()); }

TEST_F(Cms, LoneSelfSignedCertificateIsItsOwnAuthority) {
  const pdf::CertNames n = certInfo(hex("lone.der"));
  EXPECT_EQ(n.name, "Anna Bianchi");
  EXPECT_EQ(n.ca, "Anna Bianchi");
}

TEST_F(Cms, ChainInEveryOrderNamesTheSigner) {
  // The certificate set is rewritten in each of the six orders; the set keeps
  // its length, so the enclosing lengths stay right.
  std::string cms = der("chain.der");
  const std::vector<std::string> certs = {der("root.crt"), der("inter.crt"), der("signer.crt")};
  std::size_t from = cms.size(), to = 0;
  for (const auto& c : certs) {
    const std::size_t at = cms.find(c);
    ASSERT_NE(at, std::string::npos);
    from = std::min(from, at);
    to = std::max(to, at + c.size());
  }
  ASSERT_EQ(to - from, certs[0].size() + certs[1].size() + certs[2].size());
  std::vector<int> order = {0, 1, 2};
  int seen = 0;
  do {
    std::string set;
    for (int i : order) set += certs[i];
    cms.replace(from, set.size(), set);
    const pdf::CertNames n = certInfo(toHex(cms));
    EXPECT_EQ(n.name, "Mario Rossi") << order[0] << order[1] << order[2];
    EXPECT_EQ(n.ca, "Intermedia Prova") << order[0] << order[1] << order[2];
    ++seen;
  } while (std::next_permutation(order.begin(), order.end()));
  EXPECT_EQ(seen, 6);
}

TEST_F(Cms, IndefiniteLengthsAreWalked) {
  const std::string ber = der("chain-ber.der");
  ASSERT_EQ(static_cast<unsigned char>(ber[1]), 0x80) << "openssl -stream should write indefinite lengths";
  const pdf::CertNames n = certInfo(toHex(ber));
  EXPECT_EQ(n.name, "Mario Rossi");
  EXPECT_EQ(n.ca, "Intermedia Prova");
}

TEST_F(Cms, BmpStringCommonName) {
  const pdf::CertNames n = certInfo(hex("bmp.der"));
  EXPECT_EQ(n.name, "\u0141ukasz \u017B\u00F3\u0142\u0107");
  EXPECT_EQ(n.ca, n.name);
}

TEST_F(Cms, HexWithWhiteSpaceAndCapitals) {
  std::string h = hex("lone.der");
  std::string spaced;
  for (std::size_t i = 0; i < h.size(); ++i) {
    spaced += static_cast<char>(std::toupper(static_cast<unsigned char>(h[i])));
    if (i % 64 == 63) spaced += "\r\n ";
  }
  EXPECT_EQ(certInfo(spaced).name, "Anna Bianchi");
}

TEST_F(Cms, DamagedStructuresGiveNoNames) {
  const std::string h = hex("chain.der");
  EXPECT_FALSE(certInfo("").name);
  EXPECT_FALSE(certInfo("zz").name);              // not hex
  EXPECT_FALSE(certInfo("48656c6c6f").name);      // not CMS
  EXPECT_FALSE(certInfo(h.substr(0, 200)).name);  // cut inside the certificates
  EXPECT_FALSE(certInfo("3080" + std::string(40000, '0')).name);
  // Nested indefinite lengths deeper than any signature: refused, no crash.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "3080";
  EXPECT_FALSE(certInfo(deep).name);
  // SignedData without certificates.
  EXPECT_FALSE(certInfo("3010"
                        "0609"
                        "2a864886f70d010702"
                        "a003"
                        "3001"
                        "00")
                   .name);
}

TEST_F(Cms, EveryTruncationAndByteFlipIsSafe) {
  // Nothing to assert but that each reading returns; the sanitizer build
  // checks that no byte outside the data is touched.
  const std::string cms = der("chain-ber.der");
  for (std::size_t n = 0; n <= cms.size(); n += 7) certInfo(toHex(cms.substr(0, n)));
  unsigned seed = 12345;
  for (int round = 0; round < 400; ++round) {
    std::string m = cms;
    for (int k = 0; k < 3; ++k) {
      seed = seed * 1103515245u + 12345u;
      m[(seed >> 8) % m.size()] = static_cast<char>(seed >> 24);
    }
    certInfo(toHex(m));
  }
}

TEST_F(Cms, SignedPdfGivesItsRecord) {
  const std::string contents = padded(hex("lone.der"));
  const std::string file =
      signPdf(basePdf(), {5, contents, "/Name (Ignored) /M (D:20240105103000+01'00')", "(Firma1)"});
  const std::vector<Sig> sigs = readSignatures(file);
  ASSERT_EQ(sigs.size(), 1u);
  EXPECT_EQ(sigs[0].name, "Anna Bianchi");  // the certificate wins over /Name
  EXPECT_EQ(sigs[0].ca, "Anna Bianchi");
  EXPECT_EQ(sigs[0].date, 1704447000000LL);  // 09:30 UTC
  EXPECT_EQ(sigs[0].end, static_cast<std::int64_t>(file.size()));
  EXPECT_EQ(sigs[0].key, keyOf(contents));
  EXPECT_EQ(sigs[0].field, "Firma1");
}

TEST_F(Cms, TwoIncrementalUpdatesInSigningOrder) {
  const std::string once = signPdf(basePdf(), {5, padded(hex("lone.der")), "/M (D:20240105103000Z)", "(Prima)"});
  const std::string twice = signPdf(once, {7, padded(hex("chain.der")), "/M (D:20240106103000Z)", "(Seconda)"});
  const std::vector<Sig> sigs = readSignatures(twice);
  ASSERT_EQ(sigs.size(), 2u);
  EXPECT_EQ(sigs[0].name, "Anna Bianchi");
  EXPECT_EQ(sigs[0].field, "Prima");
  EXPECT_EQ(sigs[0].end, static_cast<std::int64_t>(once.size()));
  EXPECT_EQ(sigs[1].name, "Mario Rossi");
  EXPECT_EQ(sigs[1].ca, "Intermedia Prova");
  EXPECT_EQ(sigs[1].field, "Seconda");
  EXPECT_EQ(sigs[1].end, static_cast<std::int64_t>(twice.size()));
  // The first signature reads the same from the file that holds only it.
  EXPECT_EQ(readSignatures(once).at(0).key, sigs[0].key);
}

TEST_F(Cms, NameFromTheDictionaryWhenTheCertificateHasNone) {
  struct Case {
    std::string contents, extra, want;
  };
  const Case cases[] = {
      {padded(hex("nocn.der")), "/Name (Solo)", "Solo"},
      // UTF-16BE hex string with NULs.
      {"00", "/Name <FEFF004D00E000720069006F00000000>", "M\u00E0rio"},
      {"00", "/Name (a\\(b\\)c \\101)", "a(b)c A"},
      {"00", "/Name (Rossi\\\n Mario)", "Rossi Mario"},
      {"00", "", ""},
  };
  for (const auto& c : cases) {
    const std::vector<Sig> sigs = readSignatures(signPdf(basePdf(), {5, c.contents, c.extra, ""}));
    ASSERT_EQ(sigs.size(), 1u) << c.extra;
    EXPECT_EQ(sigs[0].name, c.want) << c.extra;
    EXPECT_EQ(sigs[0].ca, "") << c.extra;
    EXPECT_EQ(sigs[0].field, "") << c.extra;
  }
}

TEST_F(Cms, ContentsBrokenOverLines) {
  const std::string h = padded(hex("chain.der"));
  std::string broken;
  for (std::size_t i = 0; i < h.size(); i += 64) broken += h.substr(i, 64) + "\r\n";
  const std::vector<Sig> sigs = readSignatures(signPdf(basePdf(), {5, broken, "", "(F)"}));
  ASSERT_EQ(sigs.size(), 1u);
  EXPECT_EQ(sigs[0].name, "Mario Rossi");
  // The digest is that of the unbroken value; the length counts the breaks.
  EXPECT_EQ(sigs[0].key, digestOf(h) + ":" + std::to_string(broken.size()));
}

}  // namespace

// Readings that need no certificates: the file text, objects, fields, order.
namespace {

std::vector<Sig> read(const std::string& s) { return readSignatures(s); }

TEST(ReadSignatures, UnsignedFilesGiveNothing) {
  EXPECT_TRUE(read("").empty());
  EXPECT_TRUE(read(basePdf()).empty());
  // A signature field without a value.
  EXPECT_TRUE(read(basePdf() + "4 0 obj\n<< /FT /Sig /T (Vuota) >>\nendobj\n").empty());
  // "/ByteRange" that is not a byte range.
  EXPECT_TRUE(read("1 0 obj << /ByteRange [0 1 2] /ByteRange [a b c d] /ByteRange >> endobj").empty());
}

TEST(ReadSignatures, ContentsThatAreNotCmsKeepTheRecord) {
  struct Case {
    std::string contents;  // as written after /Contents
    std::string key;
  };
  const Case cases[] = {
      // SHA-256 of "48656c6c6f": the digits in lower case.
      {"<48656C6C6F>", "d8e0f838163c5b6502fce328f30d8e27d4142c495a94450388cd45ad7b4533ba:10"},
      {"<zz>", ":0"},  // not hex: no contents at all
      {"(literal)", ":0"},
      {"< 0 1 >", "938db8c9f82c8cb58d3f3ef4fd250036a48d26a712753d2fde5abd03a85cabf4:5"},
  };
  for (const auto& c : cases) {
    const auto sigs = read("5 0 obj << /ByteRange [0 10 20 30] /Contents " + c.contents + " /Name (N) >> endobj");
    ASSERT_EQ(sigs.size(), 1u) << c.contents;
    EXPECT_EQ(sigs[0].name, "N");
    EXPECT_EQ(sigs[0].ca, "");
    EXPECT_EQ(sigs[0].end, 50);
    EXPECT_EQ(sigs[0].key, c.key) << c.contents;
  }
}

TEST(ReadSignatures, TwoSignaturesByOneSignerHaveTheirOwnKeys) {
  // One signer signs twice: the same certificates up front and the same
  // reserved length; only the signed attributes and the value further on
  // differ.
  const std::string head(400, 'A');
  const std::string first = head + "0123" + std::string(600, '0');
  const std::string second = head + "4567" + std::string(600, '0');
  const std::string f = "5 0 obj << /ByteRange [0 1 2 3] /Contents <" + first + "> >> endobj\n" +
                        "6 0 obj << /ByteRange [0 1 2 9] /Contents <" + second + "> >> endobj\n";
  const auto sigs = read(f);
  ASSERT_EQ(sigs.size(), 2u);
  EXPECT_NE(sigs[0].key, sigs[1].key);
  EXPECT_EQ(sigs[0].key, keyOf(first));
  // The same signature in another file (a later version) keeps its key.
  EXPECT_EQ(read("12 0 obj << /ByteRange [0 5 6 7] /Contents <" + second + "> >> endobj").at(0).key, sigs[1].key);
}

TEST(ReadSignatures, StableSortOnEnd) {
  const std::string f =
      "1 0 obj << /ByteRange [0 1 400 100] /Name (C) >> endobj\n"
      "2 0 obj << /ByteRange [0 1 2 98] /Name (A) >> endobj\n"
      "3 0 obj << /ByteRange[0 1 50 50]/Name(B) >> endobj\n"
      "4 0 obj << /ByteRange\n[\n0\n1\n2\n998\n] /Name (D) >> endobj\n";
  const auto sigs = read(f);
  ASSERT_EQ(sigs.size(), 4u);
  EXPECT_EQ(sigs[0].name + sigs[1].name + sigs[2].name + sigs[3].name, "ABCD");
  EXPECT_EQ(sigs[0].end, 100);
  EXPECT_EQ(sigs[3].end, 1000);
}

TEST(ReadSignatures, SameObjectNumberReplacesInPlace) {
  // Object 5 rewritten by a later update: one record, the later one's.
  const std::string f =
      "5 0 obj << /ByteRange [0 1 2 3] /Name (Old) /Contents <aa> >> endobj\n"
      "6 0 obj << /ByteRange [0 1 2 4] /Name (Other) >> endobj\n"
      "5 0 obj << /ByteRange [0 1 2 5] /Name (New) /Contents <bb> >> endobj\n"
      "9 0 obj << /FT /Sig /T (F5) /V 5 0 R >> endobj\n";
  const auto sigs = read(f);
  ASSERT_EQ(sigs.size(), 2u);
  EXPECT_EQ(sigs[0].name, "Other");
  EXPECT_EQ(sigs[1].name, "New");
  EXPECT_EQ(sigs[1].key, "3b64db95cb55c763391c707108489ae18b4112d783300de38e033b4c98c3deaf:2");
  EXPECT_EQ(sigs[1].field, "F5");
}

TEST(ReadSignatures, ObjectsAndFields) {
  // Without an object header each match is its own record, keyed by offset.
  // With no "obj" at all the object text starts at the file's start.
  const auto loose = read("<< /ByteRange [0 1 2 3] /Name (A) >>\n<< /ByteRange [0 1 2 4] /Name (B) >>\n");
  ASSERT_EQ(loose.size(), 2u);
  EXPECT_EQ(loose[0].name, "A");
  EXPECT_EQ(loose[1].name, "A");
  EXPECT_EQ(loose[1].end, 6);
  // Without "endobj" the object text ends 4000 characters past the match.
  const auto tail = read("1 0 obj << /ByteRange [0 1 2 3] " + std::string(4100, ' ') + "/Name (Far) >>");
  ASSERT_EQ(tail.size(), 1u);
  EXPECT_EQ(tail[0].name, "");

  const std::string f =
      "12 0 obj << /ByteRange [0 1 2 3] /Name (S12) >> endobj\n"
      "13 0 obj << /FT/Sig /T <FEFF00460031> /V 12 0 R >> endobj\n"  // hex name, no space after /FT
      "14 0 obj << /FT /Signature /T (Not) /V 12 0 R >> endobj\n"    // not /Sig as a word
      "15 0 obj << /FT /Sig /T (Dangling) /V 99 0 R >> endobj\n";
  const auto sigs = read(f);
  ASSERT_EQ(sigs.size(), 1u);
  EXPECT_EQ(sigs[0].field, "F1");

  // Leading zeros name the same object.
  const auto z = read("7 0 obj << /ByteRange [0 1 2 3] >> endobj 8 0 obj << /FT /Sig /T (Z) /V 007 0 R >> endobj");
  ASSERT_EQ(z.size(), 1u);
  EXPECT_EQ(z[0].field, "Z");
}

TEST(ReadSignatures, DateFromM) {
  const auto sigs = read("5 0 obj << /ByteRange [0 1 2 3] /M (D:20240105103000+01'00') >> endobj");
  ASSERT_EQ(sigs.size(), 1u);
  EXPECT_EQ(sigs[0].date, 1704447000000LL);
  EXPECT_FALSE(read("5 0 obj << /ByteRange [0 1 2 3] /M (yesterday) >> endobj").at(0).date);
  EXPECT_FALSE(read("5 0 obj << /ByteRange [0 1 2 3] >> endobj").at(0).date);
}

TEST(ReadSignatures, HugeNumbersDoNotOverflow) {
  const auto sigs = read("5 0 obj << /ByteRange [0 1 99999999999999999999999 99999999999999999999999] >> endobj");
  ASSERT_EQ(sigs.size(), 1u);
  EXPECT_GT(sigs[0].end, 0);
}

TEST(ReadSignatures, CraftedFilesStayBounded) {
  // Many matches sharing one huge object, and many small overlapping ones: both
  // read in reasonable time and keep at most the record limit.
  std::string big = "1 0 obj <<";
  for (int i = 0; i < 20000; ++i) big += " /ByteRange [0 1 2 3] /Name (x)";
  big += " >> endobj";
  EXPECT_EQ(read(big).size(), 1u);
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "obj /ByteRange [0 1 2 3] /Contents <00";
  EXPECT_LE(read(many).size(), 10000u);
}

TEST(SigLine, NameAndDate) {
  setenv("TZ", "UTC", 1);
  Sig s;
  EXPECT_EQ(pdf::sigLine(s), "Firmatario non indicato");
  s.date = 1709629620000LL;  // 2024-03-05 09:07 UTC
  EXPECT_EQ(pdf::sigLine(s), "Firmatario non indicato, 5 mar 2024, 09:07");
  s.name = "Mario Rossi";
  EXPECT_EQ(pdf::sigLine(s), "Mario Rossi, 5 mar 2024, 09:07");
  s.date.reset();
  EXPECT_EQ(pdf::sigLine(s), "Mario Rossi");
}

TEST(WriteSigJson, Fields) {
  setenv("TZ", "UTC", 1);
  const auto json = [](const Sig& s) {
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    pdf::writeSigJson(w, s);
    return std::string(sb.GetString());
  };
  Sig s;
  s.name = "Jos\u00E9";
  s.ca = "CA";
  s.date = 1709629620000LL;
  s.end = 42;
  s.key = "ab:2";
  s.field = "F";
  EXPECT_EQ(json(s),
            "{\"name\":\"Jos\u00E9\",\"ca\":\"CA\",\"date\":1709629620000,\"end\":42,\"key\":\"ab:2\",\"field\":\"F\","
            "\"line\":\"Jos\u00E9, 5 mar 2024, 09:07\"}");
  EXPECT_EQ(json(Sig{}),
            "{\"name\":null,\"ca\":null,\"date\":null,\"end\":0,\"key\":\"\",\"line\":\"Firmatario non indicato\"}");
}

// Every PDF of the corpus reads without failing; the signed ones name their
// signers in signing order.
TEST(ReadSignatures, Corpus) {
  const std::map<std::string, std::vector<std::string>> signers = {
      {"pdfjs-signed_verified.pdf", {"test-pdf-signer"}},
      {"signpdf-signed-once.pdf", {"signpdf"}},
      {"signpdf-signed-twice.pdf", {"signpdf", "SignPdf"}},
  };
  int pdfs = 0;
  for (const auto& e : fs::directory_iterator(BIVERA_CORPUS_DIR)) {
    if (e.path().extension() != ".pdf") continue;
    ++pdfs;
    const std::string bytes = readFile(e.path());
    const std::vector<Sig> sigs = readSignatures(bytes);
    const auto it = signers.find(e.path().filename().string());
    std::vector<std::string> names;
    for (const Sig& s : sigs) names.push_back(s.name);
    EXPECT_EQ(names, it == signers.end() ? std::vector<std::string>{} : it->second) << e.path();
    // Every prefix of the file reads too, as a download cut short would.
    for (std::size_t n = 0; n < bytes.size(); n += std::max<std::size_t>(1, bytes.size() / 16))
      readSignatures(std::string_view(bytes).substr(0, n));
  }
  EXPECT_GT(pdfs, 0);
}

TEST(ReadSignatures, CorpusDetails) {
  const std::string f = readFile(fs::path(BIVERA_CORPUS_DIR) / "pdfjs-signed_verified.pdf");
  const auto sigs = readSignatures(f);
  ASSERT_EQ(sigs.size(), 1u);
  EXPECT_EQ(sigs[0].ca, "pdf-sign-ca");
  EXPECT_EQ(sigs[0].end, 8836 + 1416);
  EXPECT_EQ(sigs[0].date, 1778284800000LL);  // D:20260509000000Z
  const std::string twice = readFile(fs::path(BIVERA_CORPUS_DIR) / "signpdf-signed-twice.pdf");
  const std::string once = readFile(fs::path(BIVERA_CORPUS_DIR) / "signpdf-signed-once.pdf");
  const auto t = readSignatures(twice);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_LT(t[0].end, t[1].end);
  EXPECT_NE(t[0].key, t[1].key);
  EXPECT_EQ(readSignatures(once).at(0).name, "signpdf");
}

}  // namespace
