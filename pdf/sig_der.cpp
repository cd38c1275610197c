// Names out of a CMS SignedData structure (PKCS#7, CAdES), DER or BER.
//
// The walk goes only where the names are: ContentInfo, its explicit content,
// SignedData, the certificate set [0], and in each certificate the issuer and
// subject Names of its TBSCertificate. Elements are read through one
// bounds-checked reader; an element's children are read once, when first
// asked for, and kept. Any read past the data, any missing element, fails the
// whole reading, which then gives no names: the caller never sees an error.
//
// The signer certificate is the one that issued no other certificate of the
// set, so a chain listed in any order names its leaf; the signer information's
// own reference to its certificate is not consulted.
#include <string>
#include <unordered_set>
#include <vector>

#include "pdf/sig_internal.h"
#include "pdf/signatures.h"
#include "texts/utf8.h"

namespace pdf {
namespace {

// Nesting of indefinite-length elements that are read eagerly, to find where
// each ends. Real signatures nest a handful; the bound keeps crafted data from
// exhausting the stack.
constexpr int MAX_DER_DEPTH = 64;
// Elements read in one structure. A signature with a long chain and timestamp
// stays in the low thousands; the bound caps memory on crafted data.
constexpr std::size_t MAX_DER_ELEMENTS = 200000;

// The DER form of the common-name attribute type, 2.5.4.3.
constexpr unsigned char OID_CN[] = {0x06, 0x03, 0x55, 0x04, 0x03};

struct Malformed {};

struct El {
  unsigned char tag = 0;
  std::size_t at = 0;    // the tag's offset
  std::size_t cs = 0;    // content start
  std::size_t ce = 0;    // content end (the end-of-contents marker of an indefinite element)
  std::size_t next = 0;  // where the following element begins
  bool kidsRead = false;
  std::vector<std::size_t> kids;  // indexes into Der::els
};

class Der {
 public:
  explicit Der(std::string_view b) : b_(b) {}

  // Reads the element at `p`; returns its index.
  std::size_t read(std::size_t p, int depth = 0) {
    if (els_.size() >= MAX_DER_ELEMENTS || depth > MAX_DER_DEPTH) throw Malformed{};
    El e;
    e.at = p;
    e.tag = at(p);
    const unsigned char len = at(p + 1);
    e.cs = p + 2;
    if (len == 0x80) {
      std::vector<std::size_t> kids;
      std::size_t q = e.cs;
      while (q < b_.size() && !isEoc(q)) {
        const std::size_t k = read(q, depth + 1);
        kids.push_back(k);
        q = els_[k].next;
      }
      e.ce = q < b_.size() ? q : b_.size();
      e.next = q < b_.size() ? q + 2 : b_.size();
      e.kids = std::move(kids);
      e.kidsRead = true;
    } else {
      std::size_t n = len;
      if (len & 0x80) {
        n = 0;
        for (unsigned k = len & 0x7F; k > 0; --k, ++e.cs) {
          n = n * 256 + at(e.cs);
          if (n > b_.size()) throw Malformed{};
        }
      }
      if (n > b_.size() - e.cs) throw Malformed{};
      e.ce = e.cs + n;
      e.next = e.ce;
    }
    els_.push_back(std::move(e));
    return els_.size() - 1;
  }

  const El& el(std::size_t i) const { return els_[i]; }

  // The children of element `i`, read on first use. A copy: reading more
  // elements may move the stored lists.
  std::vector<std::size_t> kids(std::size_t i) {
    readKids(i);
    return els_[i].kids;
  }

  std::size_t kid(std::size_t i, std::size_t n) {
    readKids(i);
    if (n >= els_[i].kids.size()) throw Malformed{};
    return els_[i].kids[n];
  }

  // The element's bytes from tag to end of content: what its hex form shows.
  std::string_view whole(std::size_t i) const { return b_.substr(els_[i].at, els_[i].ce - els_[i].at); }
  std::string_view content(std::size_t i) const { return b_.substr(els_[i].cs, els_[i].ce - els_[i].cs); }

 private:
  void readKids(std::size_t i) {
    if (!els_[i].kidsRead) {
      std::vector<std::size_t> kids;
      const std::size_t end = els_[i].ce;
      for (std::size_t q = els_[i].cs; q < end;) {
        const std::size_t k = read(q);
        if (els_[k].next > end) throw Malformed{};  // a child may not run past its parent
        kids.push_back(k);
        q = els_[k].next;
      }
      els_[i].kids = std::move(kids);
      els_[i].kidsRead = true;
    }
  }

  unsigned char at(std::size_t p) const {
    if (p >= b_.size()) throw Malformed{};
    return static_cast<unsigned char>(b_[p]);
  }
  bool isEoc(std::size_t q) const { return q + 1 < b_.size() && b_[q] == 0 && b_[q + 1] == 0; }

  std::string_view b_;
  std::vector<El> els_;
};

// The text of a string element: BMPString as UTF-16BE, any other as UTF-8.
std::string strValue(Der& der, std::size_t i) {
  const std::string_view c = der.content(i);
  if (der.el(i).tag == 0x1E) {
    std::u16string u;
    for (std::size_t k = 0; k + 1 < c.size(); k += 2)
      u += static_cast<char16_t>(static_cast<unsigned char>(c[k]) << 8 | static_cast<unsigned char>(c[k + 1]));
    return texts::toUtf8(u);
  }
  return texts::validUtf8(c) ? std::string(c) : texts::toUtf8(texts::fromUtf8(c));
}

bool isCnType(std::string_view type) {
  const std::string_view oid(reinterpret_cast<const char*>(OID_CN), sizeof OID_CN);
  return type.size() >= oid.size() && type.substr(type.size() - oid.size()) == oid;
}

// The common name of a Name: the first attribute, over its relative
// distinguished names in order, whose type is the common-name identifier.
std::optional<std::string> commonName(Der& der, std::size_t name) {
  for (std::size_t rdn : der.kids(name)) {
    for (std::size_t attr : der.kids(rdn)) {
      const std::size_t type = der.kid(attr, 0);
      if (isCnType(der.whole(type))) return strValue(der, der.kid(attr, 1));
    }
  }
  return std::nullopt;
}

struct Cert {
  std::size_t issuer, subject;
};

CertNames readNames(std::string_view bytes) {
  Der der(bytes);
  const std::size_t root = der.read(0);
  const std::size_t signedData = der.kid(der.kid(root, 1), 0);
  std::size_t set = 0;
  bool found = false;
  for (std::size_t k : der.kids(signedData)) {
    if (der.el(k).tag == 0xA0) {
      set = k;
      found = true;
      break;
    }
  }
  if (!found) return {};

  std::vector<Cert> certs;
  for (std::size_t c : der.kids(set)) {
    const std::size_t tbs = der.kid(c, 0);
    const std::size_t off = der.el(der.kid(tbs, 0)).tag == 0xA0 ? 1 : 0;
    certs.push_back({der.kid(tbs, off + 2), der.kid(tbs, off + 4)});
  }
  if (certs.empty()) throw Malformed{};

  // Self-signed certificates issue nothing here, or a lone root would never
  // be the signer.
  std::unordered_set<std::string_view> issuers;
  for (const Cert& c : certs)
    if (der.whole(c.issuer) != der.whole(c.subject)) issuers.insert(der.whole(c.issuer));
  const Cert* signer = &certs.front();
  for (const Cert& c : certs) {
    if (!issuers.count(der.whole(c.subject))) {
      signer = &c;
      break;
    }
  }
  return {commonName(der, signer->subject), commonName(der, signer->issuer)};
}

}  // namespace

CertNames certInfo(std::string_view hex) {
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  int hi = -1;
  for (char ch : hex) {
    if (sig::isWs(ch)) continue;
    const int v = sig::hexVal(ch);
    if (v < 0) return {};
    if (hi < 0) {
      hi = v;
    } else {
      bytes += static_cast<char>(hi * 16 + v);
      hi = -1;
    }
  }
  try {
    return readNames(bytes);
  } catch (const Malformed&) {
    return {};
  }
}

}  // namespace pdf
