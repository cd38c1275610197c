// The ZIP writer: a classic PKWARE archive in one pass over the entries.
//
// Entries the export wrote are deflated here (raw streams, zlib's default
// level); entries copied from the source package keep their stored bytes,
// method, CRC and sizes, so pictures and untouched parts are never inflated.
// Layout: every local header with its name and data in input order, then the
// central directory in the same order, then the end record. No extra fields,
// comments, data descriptors or ZIP64: callers stay within the classic limits,
// which are checked here rather than written wrong.
#include <zlib.h>

#include <array>

#include "export/export.h"
#include "texts/texts.h"

namespace exporter {

namespace {

constexpr std::uint32_t LOCAL_SIG = 0x04034b50;
constexpr std::uint32_t CENTRAL_SIG = 0x02014b50;
constexpr std::uint32_t END_SIG = 0x06054b50;
constexpr std::uint16_t VERSION = 20;        // specification 2.0, host 0
constexpr std::uint16_t FLAG_UTF8 = 0x0800;  // bit 11: the name is UTF-8
constexpr std::uint16_t METHOD_DEFLATE = 8;
constexpr std::size_t LOCAL_LEN = 30, CENTRAL_LEN = 46, END_LEN = 22;
constexpr std::size_t MAX_ENTRIES = 0xFFFF;          // 16-bit counts in the end record
constexpr std::uint64_t MAX_OFFSET = 0xFFFFFFFFull;  // 32-bit sizes and offsets
constexpr std::size_t MAX_NAME = 0xFFFF;             // 16-bit name length

std::array<std::uint32_t, 256> makeCrcTable() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[n] = c;
  }
  return t;
}

void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

// Raw DEFLATE (no zlib or gzip framing) at the default level.
std::string deflateRaw(std::string_view in) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw texts::Error("zip: deflateInit2 failed");
  std::string out;
  out.resize(deflateBound(&z, static_cast<uLong>(in.size())));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  std::size_t n = z.total_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw texts::Error("zip: deflate failed (" + std::to_string(rc) + ")");
  out.resize(n);
  return out;
}

struct Written {
  std::uint16_t method;
  std::uint32_t crc, csize, usize;
};

}  // namespace

std::uint32_t crc32(std::string_view bytes) {
  static const std::array<std::uint32_t, 256> table = makeCrcTable();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::uint16_t dosTime(const std::tm& t) {
  return static_cast<std::uint16_t>(t.tm_hour * 2048 + t.tm_min * 32 + t.tm_sec / 2);
}

std::uint16_t dosDate(const std::tm& t) {
  // DOS dates start in 1980; a clock before that is written as 1980.
  int years = t.tm_year + 1900 - 1980;
  if (years < 0) years = 0;
  if (years > 127) years = 127;
  return static_cast<std::uint16_t>(years * 512 + (t.tm_mon + 1) * 32 + t.tm_mday);
}

std::string writeZip(const std::vector<ZipEntry>& entries) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return writeZip(entries, local);
}

std::string writeZip(const std::vector<ZipEntry>& entries, const std::tm& local) {
  if (entries.size() > MAX_ENTRIES) throw texts::Error("zip: more than 65535 entries");
  const std::uint16_t time = dosTime(local), date = dosDate(local);
  std::string out, central;
  std::uint64_t offset = 0;
  for (const ZipEntry& en : entries) {
    if (en.name.size() > MAX_NAME) throw texts::Error("zip: entry name too long");
    Written w{};
    std::string deflated;
    std::string_view data;
    if (en.raw) {
      w = {en.raw->method, en.raw->crc, static_cast<std::uint32_t>(en.raw->data.size()), en.raw->usize};
      if (en.raw->data.size() > MAX_OFFSET) throw texts::Error("zip: entry of 4 GiB or more");
      data = en.raw->data;
    } else {
      if (en.text.size() >= MAX_OFFSET) throw texts::Error("zip: entry of 4 GiB or more");
      deflated = deflateRaw(en.text);
      data = deflated;
      w = {METHOD_DEFLATE, crc32(en.text), static_cast<std::uint32_t>(deflated.size()),
           static_cast<std::uint32_t>(en.text.size())};
    }
    if (offset + LOCAL_LEN + en.name.size() + data.size() > MAX_OFFSET)
      throw texts::Error("zip: archive of 4 GiB or more");
    const auto nameLen = static_cast<std::uint16_t>(en.name.size());

    put32(out, LOCAL_SIG);
    put16(out, VERSION);
    put16(out, FLAG_UTF8);
    put16(out, w.method);
    put16(out, time);
    put16(out, date);
    put32(out, w.crc);
    put32(out, w.csize);
    put32(out, w.usize);
    put16(out, nameLen);
    put16(out, 0);
    out += en.name;
    out.append(data.data(), data.size());

    put32(central, CENTRAL_SIG);
    put16(central, VERSION);
    put16(central, VERSION);
    put16(central, FLAG_UTF8);
    put16(central, w.method);
    put16(central, time);
    put16(central, date);
    put32(central, w.crc);
    put32(central, w.csize);
    put32(central, w.usize);
    put16(central, nameLen);
    put16(central, 0);  // extra field length
    put16(central, 0);  // comment length
    put16(central, 0);  // disk number start
    put16(central, 0);  // internal attributes
    put32(central, 0);  // external attributes
    put32(central, static_cast<std::uint32_t>(offset));
    central += en.name;

    offset += LOCAL_LEN + en.name.size() + data.size();
  }
  if (offset + central.size() + END_LEN > MAX_OFFSET) throw texts::Error("zip: archive of 4 GiB or more");
  const auto count = static_cast<std::uint16_t>(entries.size());
  out += central;
  put32(out, END_SIG);
  put16(out, 0);
  put16(out, 0);
  put16(out, count);
  put16(out, count);
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, static_cast<std::uint32_t>(offset));
  put16(out, 0);
  return out;
}

}  // namespace exporter
