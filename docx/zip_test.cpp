#include <gtest/gtest.h>

#include "docx/docx.h"
#include "docx/test_util.h"
#include "texts/texts.h"

using namespace docx;
using namespace docx::testing;

namespace {

const std::string NOT_DOCX = "Il file non è un documento Word valido (.docx).";

std::string userMessage(const std::string& bytes) {
  try {
    openZip(bytes);
  } catch (const texts::UserError& e) {
    return e.what();
  }
  return "(opened)";
}

TEST(Zip, RefusesFilesWithoutEndRecord) {
  EXPECT_EQ(userMessage(""), NOT_DOCX);
  EXPECT_EQ(userMessage(std::string(21, '\0')), NOT_DOCX);
  EXPECT_EQ(userMessage(std::string(100000, 'x')), NOT_DOCX);
  // The signature exists but lies more than 65557 bytes before the end.
  std::string z = makeZip({{"a", "x"}});
  EXPECT_EQ(userMessage(z + std::string(65536, ' ')), NOT_DOCX);
  EXPECT_EQ(userMessage(z + std::string(65535 - 1, ' ')), "(opened)");
}

TEST(Zip, OpensArchiveWithLongestComment) {
  auto z = openZip(makeZip({{"a.txt", "hello"}}, std::string(65535, 'c')));
  ASSERT_EQ(z->names().size(), 1u);
  EXPECT_EQ(*z->text("a.txt"), "hello");
}

TEST(Zip, SignatureInsideCommentIsTakenAsEndRecord) {
  // A fake end record inside the comment, 22+ bytes before the end, pointing
  // at an empty directory: being nearer the end, it wins.
  std::string fake;
  put32(fake, 0x06054b50);
  put16(fake, 0);
  put16(fake, 0);
  put16(fake, 0);
  put16(fake, 0);
  put32(fake, 0);
  put32(fake, 0);
  put16(fake, 0);
  auto z = openZip(makeZip({{"a.txt", "hello"}}, fake + std::string(10, 'x')));
  EXPECT_TRUE(z->names().empty());
}

TEST(Zip, CountBeyondDirectoryStopsQuietly) {
  std::string z = makeZip({{"a", "1"}, {"b", "2"}});
  // Raise the record count of the end record (offset 10 of the last 22 bytes).
  std::size_t eocd = z.size() - 22;
  z[eocd + 10] = 9;
  auto zip = openZip(z);
  EXPECT_EQ(zip->names(), (std::vector<std::string>{"a", "b"}));
}

TEST(Zip, DuplicateNamesKeepFirstPlaceWithLastData) {
  auto z = openZip(makeZip({{"x", "first"}, {"y", "why"}, {"x", "second"}}));
  EXPECT_EQ(z->names(), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(*z->text("x"), "second");
}

TEST(Zip, MissingNamesGiveNoResult) {
  auto z = openZip(makeZip({{"a", "1"}}));
  EXPECT_FALSE(z->bytes("b"));
  EXPECT_FALSE(z->text("A"));
  EXPECT_EQ(z->entry("b"), nullptr);
  EXPECT_THROW(z->raw("b"), texts::Error);
}

// A CRC-32 that does not match the content marks the archive damaged; the
// content is handed out all the same, stored or inflated. Only entries read
// count: a damaged picture nobody asked for does not.
TEST(Zip, CrcMismatchMarksTheArchiveDamaged) {
  const std::string text = "some content that fills an entry";
  struct Case {
    const char* what;
    bool stored, wrong;
  } cases[] = {
      {"stored, matching", true, false},
      {"stored, mismatched", true, true},
      {"deflated, matching", false, false},
      {"deflated, mismatched", false, true},
  };
  for (const Case& c : cases) {
    ZEntry good{"good.xml", "<ok/>"}, checked{"checked.xml", text, c.stored}, unread{"unread.png", "png", true};
    checked.wrongCrc = c.wrong;
    unread.wrongCrc = true;
    auto z = openZip(makeZip({good, checked, unread}));
    EXPECT_EQ(*z->bytes("good.xml"), "<ok/>") << c.what;
    EXPECT_FALSE(z->damaged()) << c.what;
    EXPECT_EQ(*z->text("checked.xml"), text) << c.what;
    EXPECT_EQ(z->damaged(), c.wrong) << c.what;
  }
}

TEST(Zip, StoredEntryIsNotInflated) {
  // Stored bytes that are not a valid DEFLATE stream come back unchanged.
  ZEntry e{"s.bin", std::string("\xff\xfe\x00\x01", 4), true};
  auto z = openZip(makeZip({e}));
  EXPECT_EQ(*z->bytes("s.bin"), std::string("\xff\xfe\x00\x01", 4));
  EXPECT_EQ(z->entry("s.bin")->method, 0);
}

TEST(Zip, LocalExtraFieldLongerThanCentral) {
  ZEntry e{"a.xml", "<a/>"};
  e.localExtra = std::string(40, 'E');
  auto z = openZip(makeZip({e}));
  EXPECT_EQ(*z->text("a.xml"), "<a/>");
}

TEST(Zip, RawIsAViewIntoTheBuffer) {
  auto z = openZip(makeZip({{"a.xml", std::string(5000, 'a')}}));
  ZipRaw r = z->raw("a.xml");
  const std::string& buf = *z->buffer();
  EXPECT_GE(r.data.data(), buf.data());
  EXPECT_LE(r.data.data() + r.data.size(), buf.data() + buf.size());
  EXPECT_EQ(r.data.size(), r.entry.csize);
  EXPECT_EQ(r.entry.method, 8);
  EXPECT_EQ(r.entry.usize, 5000u);
  EXPECT_EQ(r.entry.crc, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(std::string(5000, 'a').data()), 5000)));
}

TEST(Zip, LegacyCodePageNameDecodedAsUtf8) {
  // "café" in Latin-1: the lone 0xE9 becomes U+FFFD.
  auto z = openZip(makeZip({{std::string("caf\xe9"), "x"}}));
  ASSERT_EQ(z->names().size(), 1u);
  EXPECT_EQ(z->names()[0], "caf\xEF\xBF\xBD");
  EXPECT_EQ(*z->text("caf\xEF\xBF\xBD"), "x");
}

TEST(Zip, TextDropsBomAndReplacesIllFormed) {
  auto z = openZip(makeZip({{"t", "\xEF\xBB\xBFok\xC3"}}));
  EXPECT_EQ(*z->text("t"), "ok\xEF\xBF\xBD");
  EXPECT_EQ(*z->bytes("t"), "\xEF\xBB\xBFok\xC3");
}

TEST(Zip, UnknownMethodGoesThroughInflate) {
  ZEntry e{"m", "plain text, not deflate", true};
  e.method = 12;  // bzip2
  auto z = openZip(makeZip({e}));
  EXPECT_THROW(z->bytes("m"), texts::Error);
}

TEST(Zip, OutOfBoundsReadsAreOrdinaryErrors) {
  std::string good = makeZip({{"a", std::string(300, 'q')}});
  std::size_t eocd = good.size() - 22;
  // Directory offset beyond the file.
  std::string badDir = good;
  badDir[eocd + 16] = char(0xff);
  badDir[eocd + 17] = char(0xff);
  badDir[eocd + 18] = char(0xff);
  // A directory outside the file: the archive is broken, as the user is told.
  EXPECT_EQ(userMessage(badDir), NOT_DOCX);
  // Compressed size beyond the file: opening works, reading fails.
  std::string badSize = good;
  std::size_t cd = good.size() - 22 - (46 + 1);
  badSize[cd + 20] = char(0xff);
  badSize[cd + 21] = char(0xff);
  badSize[cd + 22] = char(0x0f);
  auto z = openZip(badSize);
  EXPECT_THROW(z->bytes("a"), texts::Error);
  EXPECT_THROW(z->raw("a"), texts::Error);
  // Local header offset beyond the file.
  std::string badOff = good;
  badOff[cd + 42] = char(0xff);
  badOff[cd + 45] = char(0x7f);
  EXPECT_THROW(openZip(badOff)->bytes("a"), texts::Error);
}

TEST(Zip, TruncatedDeflateIsAnError) {
  std::string data(20000, 'z');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = char('a' + (i * 7919) % 26);
  ZEntry e{"d", rawDeflate(data), true};
  e.data.resize(e.data.size() / 2);
  e.method = 8;
  auto z = openZip(makeZip({e}));
  EXPECT_THROW(z->bytes("d"), texts::Error);
}

TEST(Zip, PerEntryLimit) {
  auto z = openZip(makeZip({{"d", std::string(1000, 'd')}, ZEntry{"s", std::string(1000, 's'), true}}));
  EXPECT_THROW(z->bytes("d", 999), texts::Error);
  EXPECT_THROW(z->text("s", 999), texts::Error);
  EXPECT_EQ(z->bytes("d", 1000)->size(), 1000u);
}

TEST(Zip, BombStopsAtTheCap) {
  // One deflated block of 8 MiB of zeros (about 8 KB) listed by 140 central
  // records: a small file that would inflate past MAX_INFLATED_BYTES.
  std::string zeros(std::size_t(8) << 20, '\0');
  std::string z = makeZip({{"bomb0", zeros}});
  std::string body = z.substr(0, z.size() - 22);
  std::size_t cdStart = body.size() - (46 + 5);
  std::string local = body.substr(0, cdStart), rec = body.substr(cdStart);
  std::string cdir;
  const int N = 140;
  for (int i = 0; i < N; ++i) {
    std::string r = rec;
    std::string name = "bomb" + std::string(1, char('A' + i % 26)) + std::string(1, char('a' + i / 26));
    r.resize(46);
    r[28] = char(name.size());
    r[29] = 0;
    r += name;
    cdir += r;
  }
  std::string file = local + cdir;
  put32(file, 0x06054b50);
  put16(file, 0);
  put16(file, 0);
  put16(file, N);
  put16(file, N);
  put32(file, std::uint32_t(cdir.size()));
  put32(file, std::uint32_t(local.size()));
  put16(file, 0);
  EXPECT_LT(file.size(), 40000u);
  auto zip = openZip(file);
  ASSERT_EQ(zip->names().size(), std::size_t(N));
  bool stopped = false;
  std::uint64_t total = 0;
  try {
    for (auto& n : zip->names()) total += zip->bytes(n)->size();
  } catch (const texts::Error&) {
    stopped = true;
  }
  EXPECT_TRUE(stopped);
  EXPECT_LE(total, MAX_INFLATED_BYTES);
}

}  // namespace
