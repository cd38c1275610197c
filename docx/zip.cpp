// ZIP archive reader over a file held whole in memory.
//
// Opening finds the end-of-central-directory record by a backward search over
// the last 65557 bytes (the 22-byte record plus the longest comment) and walks
// the central directory; nothing is inflated until an entry is asked for.
// Every offset and length read from the file goes through one bounds-checked
// reader, so a damaged or hostile file ends in texts::Error, never in a read
// outside the buffer. Inflated output is charged against MAX_INFLATED_BYTES
// once per entry, so reading the same picture again costs nothing. Every entry
// handed out is checked against the CRC-32 of its directory record; a
// mismatch marks the archive damaged but does not stop the reading.
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "docx/docx.h"
#include "texts/texts.h"
#include "texts/utf8.h"

namespace docx {

namespace {

constexpr std::uint32_t EOCD_SIG = 0x06054b50;
constexpr std::uint32_t CDIR_SIG = 0x02014b50;
constexpr std::size_t EOCD_LEN = 22;
constexpr std::size_t EOCD_SEARCH = 65557;  // record + longest comment
constexpr std::size_t CDIR_LEN = 46;
constexpr std::size_t LOCAL_LEN = 30;
constexpr std::size_t INFLATE_CHUNK = 1 << 16;
constexpr std::size_t MAX_RESERVE = std::size_t(64) << 20;  // the recorded size is a hint, not a promise

// Little-endian reads that check every access against the buffer.
class Reader {
 public:
  explicit Reader(std::string_view b) : b_(b) {}
  std::size_t size() const { return b_.size(); }

  void need(std::uint64_t off, std::uint64_t n) const {
    if (off > b_.size() || n > b_.size() - off)
      throw texts::Error("ZIP: cannot read " + std::to_string(n) + " bytes at offset " + std::to_string(off) +
                         " of a file of " + std::to_string(b_.size()) + " bytes");
  }
  std::uint16_t u16(std::uint64_t off) const {
    need(off, 2);
    const auto* p = reinterpret_cast<const unsigned char*>(b_.data() + off);
    return std::uint16_t(p[0] | (p[1] << 8));
  }
  std::uint32_t u32(std::uint64_t off) const {
    need(off, 4);
    const auto* p = reinterpret_cast<const unsigned char*>(b_.data() + off);
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
  }
  std::string_view bytes(std::uint64_t off, std::uint64_t n) const {
    need(off, n);
    return b_.substr(std::size_t(off), std::size_t(n));
  }

 private:
  std::string_view b_;
};

[[noreturn]] void notAZip() { throw texts::UserError(texts::tx("The file is not a valid Word document (.docx).")); }

// Position of the end record: the first match walking backwards from the last
// place a 22-byte record fits.
std::size_t findEndRecord(const Reader& r) {
  if (r.size() < EOCD_LEN) notAZip();
  std::size_t lo = r.size() > EOCD_SEARCH ? r.size() - EOCD_SEARCH : 0;
  for (std::size_t pos = r.size() - EOCD_LEN;; --pos) {
    if (r.u32(pos) == EOCD_SIG) return pos;
    if (pos == lo) break;
  }
  notAZip();
}

// zlib's CRC-32 over any length (its own takes at most 4 GiB at a time).
uLong crcOf(uLong crc, const char* p, std::size_t n) {
  while (n) {
    const uInt step = static_cast<uInt>(std::min<std::size_t>(n, 1u << 30));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(p), step);
    p += step;
    n -= step;
  }
  return crc;
}

std::string utf8Name(std::string_view raw) {
  if (texts::validUtf8(raw)) return std::string(raw);
  return texts::toUtf8(texts::fromUtf8(raw));
}

}  // namespace

Zip::~Zip() = default;

std::shared_ptr<const Zip> openZip(std::string bytes) {
  return openZip(std::make_shared<const std::string>(std::move(bytes)));
}

std::shared_ptr<const Zip> openZip(std::shared_ptr<const std::string> buf) {
  if (!buf) buf = std::make_shared<const std::string>();
  std::shared_ptr<Zip> z(new Zip());
  z->buf_ = std::move(buf);
  Reader r(*z->buf_);

  std::size_t eocd = findEndRecord(r);
  std::uint16_t count = r.u16(eocd + 10);
  std::uint64_t p = r.u32(eocd + 16);

  // The walk ends quietly at the first record without its signature: the
  // records read so far form the archive. A directory that runs outside the
  // file means the archive itself is broken, which the user is told as such
  // rather than with a generic reading failure.
  for (std::uint32_t k = 0; k < count; ++k) {
    if (p > r.size() || r.size() - p < CDIR_LEN) {
      if (p + 4 <= r.size() && r.u32(p) != CDIR_SIG) break;
      notAZip();
    }
    if (r.u32(p) != CDIR_SIG) break;
    if (r.size() - p < CDIR_LEN + r.u16(p + 28)) notAZip();
    ZipEntry e;
    e.method = r.u16(p + 10);
    e.crc = r.u32(p + 16);
    e.csize = r.u32(p + 20);
    e.usize = r.u32(p + 24);
    std::uint16_t n = r.u16(p + 28), x = r.u16(p + 30), c = r.u16(p + 32);
    e.off = r.u32(p + 42);
    e.name = utf8Name(r.bytes(p + CDIR_LEN, n));
    auto it = z->index_.find(e.name);
    if (it != z->index_.end()) {
      z->entries_[it->second] = std::move(e);  // the later record wins, the name keeps its place
    } else {
      z->index_.emplace(e.name, z->entries_.size());
      z->names_.push_back(e.name);
      z->entries_.push_back(std::move(e));
    }
    p += CDIR_LEN + n + x + c;
  }
  z->charged_.reset(new std::atomic<bool>[z->entries_.size()]);
  for (std::size_t i = 0; i < z->entries_.size(); ++i) z->charged_[i] = false;
  return z;
}

const ZipEntry* Zip::entry(std::string_view name) const {
  auto it = index_.find(std::string(name));
  return it == index_.end() ? nullptr : &entries_[it->second];
}

ZipRaw Zip::raw(std::string_view name) const {
  const ZipEntry* e = entry(name);
  if (!e) throw texts::Error("ZIP: no entry named " + std::string(name));
  Reader r(*buf_);
  // The local header's own lengths: its extra field may differ from the central one.
  std::uint64_t n = r.u16(std::uint64_t(e->off) + 26), x = r.u16(std::uint64_t(e->off) + 28);
  std::string_view data = r.bytes(std::uint64_t(e->off) + LOCAL_LEN + n + x, e->csize);
  return ZipRaw{*e, data};
}

std::string Zip::inflateEntry(std::size_t idx, std::uint64_t limit) const {
  const ZipEntry& e = entries_[idx];
  ZipRaw raw = this->raw(e.name);
  if (e.method == 0) {
    if (raw.data.size() > limit)
      throw texts::Error("ZIP: " + e.name + " is larger than " + std::to_string(limit) + " bytes");
    checkCrc(e, crcOf(0, raw.data.data(), raw.data.size()));
    return std::string(raw.data);
  }

  bool charge = !charged_[idx].load();
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (inflateInit2(&zs, -15) != Z_OK) throw texts::Error("ZIP: the decompressor could not start");
  struct Guard {
    z_stream* s;
    ~Guard() { inflateEnd(s); }
  } guard{&zs};

  // Inflate straight into the result, growing it a chunk at a time.
  std::string out;
  out.reserve(std::min<std::size_t>({e.usize, MAX_RESERVE, std::size_t(MAX_INFLATED_BYTES)}));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data.data()));
  zs.avail_in = static_cast<uInt>(raw.data.size());
  std::size_t len = 0;
  uLong crc = crc32(0, nullptr, 0);
  for (;;) {
    std::size_t room = std::max<std::size_t>(INFLATE_CHUNK, std::min<std::size_t>(len, std::size_t(16) << 20));
    out.resize(len + room);
    zs.next_out = reinterpret_cast<Bytef*>(&out[len]);
    zs.avail_out = static_cast<uInt>(room);
    int rc = inflate(&zs, Z_NO_FLUSH);
    std::size_t got = room - zs.avail_out;
    crc = crcOf(crc, &out[len], got);
    len += got;
    if (len > limit) throw texts::Error("ZIP: " + e.name + " inflates past " + std::to_string(limit) + " bytes");
    if (charge && got) {
      std::uint64_t total = inflated_.fetch_add(got) + got;
      if (total > MAX_INFLATED_BYTES)
        throw texts::Error("ZIP: the archive inflates past " + std::to_string(MAX_INFLATED_BYTES) + " bytes (at " +
                           e.name + ")");
    }
    if (rc == Z_STREAM_END) break;
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR && got) continue;
    const char* why = zs.msg ? zs.msg : (rc == Z_BUF_ERROR ? "unexpected end of data" : "invalid data");
    throw texts::Error("ZIP: cannot inflate " + e.name + ": " + why);
  }
  out.resize(len);
  checkCrc(e, crc);
  if (charge) charged_[idx] = true;
  return out;
}

void Zip::checkCrc(const ZipEntry& e, unsigned long crc) const {
  if (static_cast<std::uint32_t>(crc) != e.crc) damaged_ = true;
}

std::optional<std::string> Zip::bytes(std::string_view name, std::uint64_t limit) const {
  auto it = index_.find(std::string(name));
  if (it == index_.end()) return std::nullopt;
  return inflateEntry(it->second, limit);
}

std::optional<std::string> Zip::text(std::string_view name, std::uint64_t limit) const {
  auto b = bytes(name, limit);
  if (!b) return std::nullopt;
  std::string& s = *b;
  if (s.size() >= 3 && s.compare(0, 3, "\xEF\xBB\xBF") == 0) s.erase(0, 3);
  if (!texts::validUtf8(s)) s = texts::toUtf8(texts::fromUtf8(s));
  return b;
}

}  // namespace docx
