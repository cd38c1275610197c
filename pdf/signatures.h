// The digital signatures a PDF file states, read straight from its bytes.
//
// Nothing here verifies anything: neither the digest over the signed ranges,
// nor the signature value, nor the certificate chain. A record reports what
// the file says. Every function is pure and thread-safe, never throws on file
// content and never reads outside the data it is given.
#pragma once

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pdf {

// One signature. Texts are UTF-8; an empty text means "not stated".
struct Sig {
  std::string name;                  // the signer: common name of the signer certificate's subject, else /Name
  std::string ca;                    // common name of the signer certificate's issuer
  std::optional<std::int64_t> date;  // /M, ms since 1970 UTC
  std::int64_t end = 0;              // offset + length of the second /ByteRange range; the list is sorted on it
  std::string key;    // SHA-256 (hex) of /Contents' digits without white space in lower case, ":", its raw length; ":0"
                      // without contents
  std::string field;  // /T of the signature field whose /V refers to this signature's object
};

// The signatures of a PDF file, given its whole bytes (read as ISO 8859-1, one
// character per byte, so offsets are byte offsets), in signing order: `end`
// ascending, equal ends in the order found. A file without "/ByteRange" costs
// one scan and gives an empty list. Never throws on content; a signature whose
// contents cannot be read keeps its record without certificate names.
// The result owns its data.
std::vector<Sig> readSignatures(std::string_view bytes);

// The one-line description of a signature: the signer's name or the
// translation of "Signer not stated", then ", " and the date (texts::fmtDate)
// when there is one.
std::string sigLine(const Sig& s);

// The names read out of hex-encoded CMS SignedData (DER or BER): `name` is the
// common name of the signer certificate's subject, `ca` that of its issuer;
// the signer certificate is the first of the set that issued no other one.
// White space in `hex` is ignored. Malformed or non-CMS data gives no names.
struct CertNames {
  std::optional<std::string> name, ca;  // UTF-8
};
CertNames certInfo(std::string_view hex);

// The bytes of the PDF string object (literal "(...)" or hex "<...>") that
// starts at offset `at` of `d`, with every escape applied; reading stops at the
// end of `d`. Empty when `at` is not inside `d` or holds neither delimiter.
std::string readPdfStr(std::string_view d, std::size_t at);

// A PDF text string's bytes decoded: UTF-16BE after FE FF (an odd last byte is
// dropped), UTF-8 after EF BB BF (ill-formed sequences become U+FFFD), else
// ISO 8859-1. UTF-16, as the page's strings are.
std::u16string pdfText(std::string_view bin);

// The string value of `/key` in a piece of file text: the first "/key" that is
// followed, after optional white space, by "(" or by a single "<", read and
// decoded, with NULs removed and white space trimmed. Nothing when the key is
// absent or the value empty. UTF-8.
std::optional<std::string> dictStr(std::string_view dict, std::string_view key);

// Writes one record as the JSON object the page reads: name, ca (null when not
// stated), date (ms or null), end, key, field (only when set) and line (sigLine).
void writeSigJson(rapidjson::Writer<rapidjson::StringBuffer>& w, const Sig& s);

}  // namespace pdf
