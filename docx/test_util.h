// Test helpers: small ZIP archives and Word packages built from XML strings.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "docx/docx.h"

namespace docx::testing {

// Appends the low 16 bits of `v`, low byte first, as ZIP records require: 0x1234 goes out as 0x34,
// 0x12. Higher bits are dropped, so a length of 65537 would be recorded as 1.
inline void put16(std::string& s, unsigned v) {
  s += char(v & 0xff);
  s += char((v >> 8) & 0xff);
}
inline void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xff);
}

// The window bits of -15 ask zlib for a bare deflate stream without its header and checksum, which
// is the form a ZIP entry of method 8 holds.
inline std::string rawDeflate(const std::string& in) {
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  // deflateBound covers the worst case for this stream's settings, so it must follow deflateInit2,
  // and one deflate call with Z_FINISH can then take the whole input. The spare room is cut off
  // below by total_out.
  std::string out(deflateBound(&zs, uLong(in.size())) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = uInt(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = uInt(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// The constructor takes just the name, content and storage choice; the remaining fields are set on
// the finished object when a test needs an unusual header.
struct ZEntry {
  ZEntry(std::string n, std::string d, bool st = false) : name(std::move(n)), data(std::move(d)), stored(st) {}
  std::string name;
  std::string data;  // content (compressed here unless stored)
  bool stored = false;
  std::string localExtra;         // extra field of the local header
  std::string centralExtra;       // extra field of the central record
  // 0xffff means no override: makeZip then records 0 for a stored entry and 8 for a deflated one.
  // An override changes the number in both headers but not how the body is encoded.
  std::uint16_t method = 0xffff;  // override the recorded method
  bool wrongCrc = false;          // record a CRC-32 that does not match the content
};

// An archive of `entries` in order, with an end-record comment.
inline std::string makeZip(const std::vector<ZEntry>& entries, const std::string& comment = "") {
  // `out` takes each local header and body while `cdir` collects the matching central records,
  // which can follow only after the last entry.
  std::string out, cdir;
  for (const ZEntry& e : entries) {
    std::string body = e.stored ? e.data : rawDeflate(e.data);
    std::uint16_t method = e.method != 0xffff ? e.method : (e.stored ? 0 : 8);
    // The checksum covers the uncompressed content, even when the body is deflated. The XOR below
    // with a nonzero constant is certain to change it, and both headers carry the same altered
    // value.
    std::uint32_t crc = std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), uInt(e.data.size())));
    if (e.wrongCrc) crc ^= 0x5a5a5a5a;
    // Taken before the local header is written, so the central record points at that header's
    // signature.
    std::uint32_t off = std::uint32_t(out.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0);
    put16(out, method);
    put16(out, 0);
    put16(out, 0);
    put32(out, crc);
    put32(out, std::uint32_t(body.size()));
    put32(out, std::uint32_t(e.data.size()));
    put16(out, unsigned(e.name.size()));
    put16(out, unsigned(e.localExtra.size()));
    out += e.name + e.localExtra + body;

    put32(cdir, 0x02014b50);
    put16(cdir, 20);
    put16(cdir, 20);
    put16(cdir, 0);
    put16(cdir, method);
    put16(cdir, 0);
    put16(cdir, 0);
    put32(cdir, crc);
    put32(cdir, std::uint32_t(body.size()));
    put32(cdir, std::uint32_t(e.data.size()));
    put16(cdir, unsigned(e.name.size()));
    put16(cdir, unsigned(e.centralExtra.size()));
    put16(cdir, 0);
    put16(cdir, 0);
    put16(cdir, 0);
    put32(cdir, 0);
    put32(cdir, off);
    cdir += e.name + e.centralExtra;
  }
  // Must be read before `cdir` is appended, since the end record stores where the directory
  // starts.
  std::uint32_t cdOff = std::uint32_t(out.size());
  out += cdir;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // The entry count is written twice, for this disk and for the whole archive, which are equal in
  // a single-disk file.
  put16(out, unsigned(entries.size()));
  put16(out, unsigned(entries.size()));
  put32(out, std::uint32_t(cdir.size()));
  put32(out, cdOff);
  put16(out, unsigned(comment.size()));
  out += comment;
  return out;
}

// Declared on the root elements built below, so test fragments can use these prefixes without
// declaring them.
inline const char* NS_DECL =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\" "
    "xmlns:v=\"urn:schemas-microsoft-com:vml\" "
    "xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\" "
    "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
    "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\"";

// A main document whose body holds `body`.
inline std::string documentXml(const std::string& body) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:document ") + NS_DECL +
         "><w:body>" + body + "</w:body></w:document>";
}

inline std::string stylesXml(const std::string& inner) {
  return std::string("<w:styles ") + NS_DECL + ">" + inner + "</w:styles>";
}

inline std::string numberingXml(const std::string& inner) {
  return std::string("<w:numbering ") + NS_DECL + ">" + inner + "</w:numbering>";
}

// Ids and targets are pasted in unescaped, so they must already be valid inside a quoted
// attribute. Each relationship gets the same type.
inline std::string relsXml(const std::vector<std::pair<std::string, std::string>>& idTarget) {
  std::string s =
      "<?xml version=\"1.0\"?><Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (auto& [id, t] : idTarget) s += "<Relationship Id=\"" + id + "\" Type=\"x\" Target=\"" + t + "\"/>";
  return s + "</Relationships>";
}

// A .docx of the given parts (path, content), deflated.
inline std::string makeDocx(const std::vector<std::pair<std::string, std::string>>& parts) {
  // Nothing is added to the given parts: a test that needs relationships or styles has to pass
  // them.
  std::vector<ZEntry> es;
  for (auto& [p, c] : parts) es.push_back(ZEntry{p, c});
  return makeZip(es);
}

// A paragraph whose run carries `levels` recorded property changes nested in
// one another (w:rPr/w:rPrChange/w:rPr/...), the innermost holding w:b: in a
// main document its deepest element stands at 6 + 2 * levels.
inline std::string nestedPropertyChanges(std::size_t levels, const std::string& text = "deep") {
  // Both strings grow by appending because each level closes with the same pair of tags. With 2
  // levels, w:b stands at 10: five ancestors down to the outer w:rPr, four elements for the
  // levels, then itself.
  std::string open, close;
  open.reserve(levels * 48);
  close.reserve(levels * 24);
  for (std::size_t i = 0; i < levels; ++i) {
    open += "<w:rPrChange w:id=\"1\" w:author=\"x\"><w:rPr>";
    close += "</w:rPr></w:rPrChange>";
  }
  return "<w:p><w:r><w:rPr>" + open + "<w:b/>" + close + "</w:rPr><w:t>" + text + "</w:t></w:r></w:p>";
}

// Puts the main document first in the archive and loads it from the zipped bytes. `more` is a
// copy, so the insertion does not reach the caller's list.
inline Src srcOf(const std::string& body, std::vector<std::pair<std::string, std::string>> more = {}) {
  more.insert(more.begin(), {"word/document.xml", documentXml(body)});
  return loadDocx(makeDocx(more));
}

}  // namespace docx::testing
