// The ZIP writer: exact fields, copied entries byte for byte, and archives
// that other readers open.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "export/export.h"

namespace {

using exporter::RawEntry;
using exporter::ZipEntry;

// Reads four bytes as a little-endian number: 50 4b 05 06 gives 0x06054b50. Each byte goes through
// unsigned char first, because plain char may be signed and a byte such as 0x89 would then fill
// the higher bits with ones. The top byte is widened to 32 unsigned bits before its shift, since
// shifting it as an int could reach the sign bit.
std::uint32_t rd32(const std::string& b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8 |
         static_cast<unsigned char>(b[at + 2]) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint16_t rd16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

// Unpacks a deflate stream into exactly `usize` bytes. Z_FINISH asks for everything in one call,
// so Z_STREAM_END comes back only if the whole stream fits the buffer. A stream that gives fewer
// bytes leaves NULs at the end, which the caller's comparison then shows.
std::string inflateRaw(std::string_view in, std::size_t usize) {
  std::string out(usize, '\0');
  z_stream z{};
  // Negative window bits mean raw deflate, without zlib's own header and checksum, which is how a
  // ZIP entry holds its data.
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  inflateEnd(&z);
  return out;
}

// Takes the year and month as people write them; std::tm counts years from 1900 and months from 0,
// so 2026 and 3 become 126 and 2.
std::tm at(int y, int mo, int d, int h, int mi, int s) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return t;
}

// One entry as walked from the central directory, its local header checked.
struct Walked {
  std::string name;
  std::uint16_t method, flags, time, date;
  std::uint32_t crc, csize, usize, off;
  std::string data;
};

// Reads an archive from its back: the end record gives the central directory, and each directory
// record gives a local header and its data. The checks are EXPECT because ASSERT cannot be used in
// a function that returns a value.
std::vector<Walked> walk(const std::string& z) {
  std::vector<Walked> out;
  // The end record takes 22 bytes when no archive comment follows it, so it is found without a
  // search.
  std::size_t end = z.size() - 22;
  EXPECT_EQ(rd32(z, end), 0x06054b50u);
  std::uint16_t n = rd16(z, end + 10);
  EXPECT_EQ(rd16(z, end + 8), n);
  std::uint32_t cdSize = rd32(z, end + 12), cdOff = rd32(z, end + 16);
  // The directory must stop exactly where the end record begins, with no gap between them.
  EXPECT_EQ(cdOff + cdSize, end);
  std::size_t p = cdOff;
  for (int k = 0; k < n; ++k) {
    EXPECT_EQ(rd32(z, p), 0x02014b50u);
    EXPECT_EQ(rd16(z, p + 4), 20);
    EXPECT_EQ(rd16(z, p + 6), 20);
    Walked w;
    w.flags = rd16(z, p + 8);
    w.method = rd16(z, p + 10);
    w.time = rd16(z, p + 12);
    w.date = rd16(z, p + 14);
    w.crc = rd32(z, p + 16);
    w.csize = rd32(z, p + 20);
    w.usize = rd32(z, p + 24);
    std::uint16_t nl = rd16(z, p + 28);
    // Extra field and comment must both be empty. The step to the next record relies on this, as
    // it adds only the fixed 46 bytes and the name.
    EXPECT_EQ(rd16(z, p + 30), 0);
    EXPECT_EQ(rd16(z, p + 32), 0);
    EXPECT_EQ(rd32(z, p + 38), 0u);
    w.off = rd32(z, p + 42);
    w.name = z.substr(p + 46, nl);
    // The local header repeats every field.
    std::size_t l = w.off;
    EXPECT_EQ(rd32(z, l), 0x04034b50u);
    EXPECT_EQ(rd16(z, l + 4), 20);
    EXPECT_EQ(rd16(z, l + 6), w.flags);
    EXPECT_EQ(rd16(z, l + 8), w.method);
    EXPECT_EQ(rd16(z, l + 10), w.time);
    EXPECT_EQ(rd16(z, l + 12), w.date);
    EXPECT_EQ(rd32(z, l + 14), w.crc);
    EXPECT_EQ(rd32(z, l + 18), w.csize);
    EXPECT_EQ(rd32(z, l + 22), w.usize);
    EXPECT_EQ(rd16(z, l + 26), nl);
    EXPECT_EQ(rd16(z, l + 28), 0);
    EXPECT_EQ(z.substr(l + 30, nl), w.name);
    // These are the bytes as stored, still compressed for a deflated entry; inflateRaw turns them
    // back into content.
    w.data = z.substr(l + 30 + nl, w.csize);
    out.push_back(w);
    p += 46 + nl;
  }
  // The records, stepped over one by one, must fill the directory completely.
  EXPECT_EQ(p, end);
  return out;
}

TEST(Crc32, CheckValueAndEmpty) {
  // This is the published check value of CRC-32, so a wrong polynomial, bit order or final
  // inversion shows here.
  EXPECT_EQ(exporter::crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(exporter::crc32(""), 0u);
  std::string big(100000, 'x');
  EXPECT_EQ(exporter::crc32(big),
            ::crc32(0, reinterpret_cast<const Bytef*>(big.data()), static_cast<uInt>(big.size())));
}

// The time packs as 14·2048 + 37·32 + 29 = 29885; seconds are kept in steps of two, so 59 is
// stored as 29. The date packs as (2026 − 1980)·512 + 3·32 + 5 = 23653.
TEST(DosTime, FieldsOfOneMoment) {
  std::tm t = at(2026, 3, 5, 14, 37, 59);
  EXPECT_EQ(exporter::dosTime(t), 29885);
  EXPECT_EQ(exporter::dosDate(t), 23653);
}

TEST(WriteZip, EmptyListIsTheEndRecordAlone) {
  std::string z = exporter::writeZip({}, at(2026, 3, 5, 14, 37, 59));
  ASSERT_EQ(z.size(), 22u);
  EXPECT_EQ(rd32(z, 0), 0x06054b50u);
  // With no entries, the counts, the directory's size and offset and the comment length are all
  // zero, whatever time was passed.
  for (std::size_t k = 4; k < 22; ++k) EXPECT_EQ(z[k], 0) << k;
}

TEST(WriteZip, NewCopiedAndNonAsciiEntries) {
  // A stored and a deflated entry as a source archive holds them.
  std::string png = "\x89PNG\r\n\x1a\n binary \0\xff bytes";
  png.push_back('\0');
  std::string source = "<w:document>deflated before</w:document>";
  // Builds the source archive with another date, 2020, so the checks below can tell that entries
  // copied from it carry the new archive's time.
  std::string z0 = exporter::writeZip({{"a.xml", source, std::nullopt}}, at(2020, 1, 1, 0, 0, 0));
  Walked src = walk(z0)[0];
  RawEntry storedRaw{0, exporter::crc32(png), static_cast<std::uint32_t>(png.size()),
                     static_cast<std::uint32_t>(png.size()), png};
  // The data starts after the 30-byte local header and the 5 bytes of "a.xml". It is a view into
  // `z0`, which must stay alive and unchanged until writeZip and the last comparison are done.
  RawEntry deflRaw{8, src.crc, src.csize, src.usize, std::string_view(z0).substr(src.off + 30 + 5, src.csize)};

  std::tm t = at(2026, 3, 5, 14, 37, 59);
  // The literal is split because a hex escape takes in every hex digit that follows: unsplit, the
  // "d" of "dia" would become part of \xA9.
  std::string utfName =
      "word/m\xC3\xA9"
      "dia/\xE2\x82\xAC.xml";  // "word/média/€.xml"
  std::vector<ZipEntry> in = {{"word/document.xml", "<doc>é €</doc>", std::nullopt},
                              {"word/media/image1.png", "", storedRaw},
                              {"word/styles.xml", "", deflRaw},
                              {utfName, "", std::nullopt}};
  std::string z = exporter::writeZip(in, t);
  std::vector<Walked> w = walk(z);
  ASSERT_EQ(w.size(), 4u);
  for (const Walked& e : w) {
    // Bit 11 marks the name as UTF-8; it is expected on plain ASCII names too.
    EXPECT_EQ(e.flags, 0x0800);
    EXPECT_EQ(e.time, 29885);
    EXPECT_EQ(e.date, 23653);
  }
  EXPECT_EQ(w[0].name, "word/document.xml");
  EXPECT_EQ(w[0].method, 8);
  EXPECT_EQ(w[0].off, 0u);
  EXPECT_EQ(inflateRaw(w[0].data, w[0].usize), "<doc>é €</doc>");
  EXPECT_EQ(w[0].crc, exporter::crc32("<doc>é €</doc>"));
  // Copied entries keep method, CRC, sizes and bytes.
  EXPECT_EQ(w[1].method, 0);
  EXPECT_EQ(w[1].data, png);
  EXPECT_EQ(w[1].crc, storedRaw.crc);
  EXPECT_EQ(w[2].method, 8);
  EXPECT_EQ(w[2].data, std::string(deflRaw.data));
  EXPECT_EQ(w[2].crc, src.crc);
  EXPECT_EQ(w[2].usize, src.usize);
  EXPECT_EQ(inflateRaw(w[2].data, w[2].usize), source);
  // The name is written in UTF-8 bytes, its length in bytes.
  EXPECT_EQ(w[3].name, utfName);
  EXPECT_EQ(w[3].usize, 0u);
  // Empty content must still be a complete deflate stream, as inflateRaw expects to reach its end.
  EXPECT_EQ(inflateRaw(w[3].data, 0), "");
}

TEST(WriteZip, OurReaderGetsTheSameNamesOrderAndContents) {
  std::string png(300, '\x01');
  // The names are not in alphabetical order, so a writer or reader that sorted them would fail.
  // The last content, 70000 bytes, is longer than a 16-bit size could express (65535).
  std::vector<ZipEntry> in = {{"b.xml", "<b>second name first</b>", std::nullopt},
                              {"media/p.png", "", RawEntry{0, exporter::crc32(png), 300, 300, png}},
                              {"a/\xC3\xA0.xml", std::string(70000, 'z'), std::nullopt}};
  auto z = docx::openZip(exporter::writeZip(in));
  EXPECT_EQ(z->names(), (std::vector<std::string>{"b.xml", "media/p.png", "a/\xC3\xA0.xml"}));
  EXPECT_EQ(*z->bytes("b.xml"), "<b>second name first</b>");
  EXPECT_EQ(*z->bytes("media/p.png"), png);
  EXPECT_EQ(z->raw("media/p.png").entry.method, 0);
  EXPECT_EQ(*z->bytes("a/\xC3\xA0.xml"), std::string(70000, 'z'));
}

TEST(WriteZip, DebianUnzipTestsTheArchive) {
  std::string big;
  for (int k = 0; k < 5000; ++k) big += "<w:p><w:r><w:t>riga " + std::to_string(k) + "</w:t></w:r></w:p>";
  std::vector<ZipEntry> in = {{"[Content_Types].xml", "<Types/>", std::nullopt},
                              {"word/document.xml", big, std::nullopt},
                              {"word/\xC3\xA8.xml", "x", std::nullopt}};
  std::string z = exporter::writeZip(in);
  // A writable array, because mkdtemp puts the real name over the X's in place.
  char dir[] = "/tmp/bivera-zipXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/t.zip";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // unzip opens it.
  std::ofstream(path, std::ios::binary) << z;
  // The -t option unpacks each entry in memory and compares its CRC. Only the exit status counts,
  // and it is also nonzero when the machine has no unzip.
  int rc = std::system(("unzip -tqq " + path + " >/dev/null 2>&1").c_str());
  EXPECT_EQ(rc, 0);
  // The file goes first, since rmdir removes only an empty directory.
  std::remove(path.c_str());
  rmdir(dir);
}

}  // namespace
