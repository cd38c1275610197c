// The signature list of a PDF file, found by its text rather than its object
// structure, so that a damaged or incrementally updated file is read as far
// as its signature dictionaries can be found.
//
// Every "/ByteRange [a b c d]" is a signature. The text of its enclosing
// object (from the last "obj" before it to the first "endobj" after it) gives
// the /Contents hex, /Name and /M; a later signature in the same object
// replaces the earlier one in its place. Signature fields (/FT /Sig) then lend
// their /T to the signature their /V refers to. Nothing is verified.
//
// Cost: an unsigned file costs one search for "/ByteRange". Otherwise each
// pass finds the enclosing objects of its matches without searching any part
// of the file twice, and what an object's text gives is worked out once per
// object. Crafted files with many overlapping objects are held to a fixed
// budget of scanned characters (MAX_SCAN_*), as the record count is to
// MAX_SIGS.
#include <algorithm>
#include <map>
#include <unordered_map>

#include <openssl/evp.h>

#include "pdf/pdfdate.h"
#include "pdf/sig_internal.h"
#include "pdf/signatures.h"
#include "texts/texts.h"

namespace pdf {

using sig::findIn;
using sig::isDigit;
using sig::isWs;

namespace {

constexpr std::size_t NPOS = std::string_view::npos;

// Object text read in all, in characters: MAX_SCAN_BASE plus
// MAX_SCAN_PER_BYTE per byte of the file. Real files use a small fraction; a
// crafted file of nested objects cannot make the reading quadratic. Past it,
// later matches are left out.
constexpr std::size_t MAX_SCAN_BASE = std::size_t{1} << 28;  // characters
constexpr std::size_t MAX_SCAN_PER_BYTE = 8;
// Distinct signatures kept; a real file has a few dozen. Later ones are left out.
constexpr std::size_t MAX_SIGS = 10000;
// How far an object's text reaches past the match when no "endobj" follows.
constexpr std::size_t OBJECT_TAIL = 4000;  // characters
// The object header "N G obj" is looked for in this many characters before "obj".
constexpr std::size_t HEADER_WINDOW = 24;
// Numbers are capped so that sums cannot overflow; no file is this large.
constexpr std::int64_t NUM_CAP = std::int64_t{1} << 53;

bool isWordChar(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

std::size_t skipWs(std::string_view d, std::size_t p) {
  while (p < d.size() && isWs(d[p])) ++p;
  return p;
}

std::size_t skipDigits(std::string_view d, std::size_t p) {
  while (p < d.size() && isDigit(d[p])) ++p;
  return p;
}

std::int64_t number(std::string_view digits) {
  std::int64_t v = 0;
  for (char c : digits) v = std::min(NUM_CAP, v * 10 + (c - '0'));
  return v;
}

// An object number as a table key: the same number however many leading zeros.
std::string numKey(std::string_view digits) {
  const std::size_t nz = digits.find_first_not_of('0');
  return nz == NPOS ? std::string("0") : std::string(digits.substr(nz));
}

// "/ByteRange\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s*\]" at `p`: the sum of
// the third and fourth numbers, or nothing.
std::optional<std::int64_t> byteRangeEnd(std::string_view d, std::size_t p) {
  p = skipWs(d, p + std::string_view("/ByteRange").size());
  if (p >= d.size() || d[p] != '[') return std::nullopt;
  p = skipWs(d, p + 1);
  std::int64_t n[4] = {};
  for (int i = 0; i < 4; ++i) {
    const std::size_t e = skipDigits(d, p);
    if (e == p) return std::nullopt;
    n[i] = number(d.substr(p, e - p));
    const std::size_t w = skipWs(d, e);
    if (i < 3 && w == e) return std::nullopt;
    p = w;
  }
  if (p >= d.size() || d[p] != ']') return std::nullopt;
  return std::min(NUM_CAP, n[2] + n[3]);
}

// The digits of "(\d+)\s+\d+\s+$" in `w`, or empty.
std::string_view headerNumber(std::string_view w) {
  std::size_t e = w.size();
  const auto back = [&](bool (*cls)(char)) {
    const std::size_t from = e;
    while (e > 0 && cls(w[e - 1])) --e;
    return e < from;
  };
  const auto ws = [](char c) { return isWs(c); };
  const auto dg = [](char c) { return isDigit(c); };
  if (!back(ws) || !back(dg) || !back(ws)) return {};
  const std::size_t end = e;
  if (!back(dg)) return {};
  return w.substr(e, end - e);
}

struct Obj {
  std::size_t start, end;
  std::string_view number;  // digits, or empty
};

// What a signature takes from its object's text.
struct SigText {
  std::string_view contents;  // between the angle brackets, white space included
  CertNames names;
  std::optional<std::string> name;
  std::optional<std::int64_t> date;
};

// What a signature field takes from its object's text.
struct FieldText {
  std::string_view ref;  // digits of the /V reference's object number, or empty
  std::optional<std::string> t;
};

// The first "/Contents\s*<([0-9A-Fa-f\s]+)>" of `o`.
std::string_view findContents(std::string_view o) {
  constexpr std::string_view pat = "/Contents";
  for (std::size_t q = findIn(o, pat); q != NPOS; q = findIn(o, pat, q + 1)) {
    std::size_t p = skipWs(o, q + pat.size());
    if (p >= o.size() || o[p] != '<') continue;
    const std::size_t s = ++p;
    while (p < o.size() && (sig::hexVal(o[p]) >= 0 || isWs(o[p]))) ++p;
    if (p > s && p < o.size() && o[p] == '>') return o.substr(s, p - s);
  }
  return {};
}

// The digits of the first "/V\s+(\d+)\s+\d+\s+R" of `o`.
std::string_view findValueRef(std::string_view o) {
  for (std::size_t q = findIn(o, "/V"); q != NPOS; q = findIn(o, "/V", q + 1)) {
    std::size_t p = q + 2;
    std::size_t e = skipWs(o, p);
    if (e == p) continue;
    const std::size_t ns = e;
    p = skipDigits(o, ns);
    if (p == ns) continue;
    const std::size_t ne = p;
    e = skipWs(o, p);
    if (e == p) continue;
    p = skipDigits(o, e);
    if (p == e) continue;
    e = skipWs(o, p);
    if (e == p || e >= o.size() || o[e] != 'R') continue;
    return o.substr(ns, ne - ns);
  }
  return {};
}

// A digest of the whole value, so that two signatures by one signer (the
// same certificates up front, the same reserved length) still differ; the
// hex digits are read without white space and in one case, so the same bytes
// give the same key however the file wrote them.
std::string makeKey(std::string_view contents) {
  std::string digits;
  digits.reserve(contents.size());
  for (char c : contents)
    if (!isWs(c)) digits += c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
  std::string key;
  if (!digits.empty()) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(digits.data(), digits.size(), md, &n, EVP_sha256(), nullptr) == 1) {
      static const char* const kHex = "0123456789abcdef";
      for (unsigned int i = 0; i < n; ++i) {
        key += kHex[md[i] >> 4];
        key += kHex[md[i] & 15];
      }
    } else {
      key = digits;  // no digest to be had: the value itself still tells signatures apart
    }
  }
  key += ':';
  key += std::to_string(contents.size());
  return key;
}

// Finds enclosing objects for positions given in ascending order. Each part of
// the file is searched at most once per pass: backwards for "obj" down to the
// previous position only, forwards for "endobj" only past the last one found.
class ObjFinder {
 public:
  explicit ObjFinder(std::string_view d) : d_(d) {}

  Obj enclosing(std::size_t p) {
    const std::size_t lo = searched_ ? last_ + 1 : 0;
    if (p >= lo) {
      const std::size_t hi = std::min(d_.size(), p + 3);
      const std::size_t r = d_.substr(lo, hi - lo).rfind("obj");
      if (r != NPOS) start_ = lo + r;
      last_ = p;
      searched_ = true;
    }
    Obj o{0, 0, {}};
    if (start_ != NPOS) {
      // Without an "obj" before it the object is taken to begin with the file.
      o.start = start_;
      const std::size_t w = o.start >= HEADER_WINDOW ? o.start - HEADER_WINDOW : 0;
      o.number = headerNumber(d_.substr(w, o.start - w));
    }
    if (!noEnd_ && (end_ == NPOS || end_ < p)) {
      end_ = findIn(d_, "endobj", p);
      noEnd_ = end_ == NPOS;
    }
    o.end = noEnd_ ? std::min(d_.size(), p + OBJECT_TAIL) : end_;
    return o;
  }

 private:
  std::string_view d_;
  bool searched_ = false;
  std::size_t last_ = 0;      // the last position asked for
  std::size_t start_ = NPOS;  // the last "obj" at or before it
  std::size_t end_ = NPOS;    // the first "endobj" at or after it
  bool noEnd_ = false;        // no "endobj" follows
};

class Reader {
 public:
  explicit Reader(std::string_view d) : d_(d), budget_(MAX_SCAN_BASE + MAX_SCAN_PER_BYTE * d.size()) {}

  // `first` is the offset of the first "/ByteRange".
  std::vector<Sig> read(std::size_t first) {
    ObjFinder sigObjs(d_);
    for (std::size_t q = first; q != NPOS; q = findIn(d_, "/ByteRange", q + 1)) {
      const auto end = byteRangeEnd(d_, q);
      if (!end) continue;
      if (!addSig(sigObjs.enclosing(q), q, *end)) break;
    }
    ObjFinder fieldObjs(d_);
    for (std::size_t q = findIn(d_, "/FT"); q != NPOS; q = findIn(d_, "/FT", q + 1)) {
      if (!isSigField(q)) continue;
      if (!nameField(fieldObjs.enclosing(q))) break;
    }
    std::vector<Sig> out;
    out.reserve(table_.size());
    for (auto& e : table_) out.push_back(std::move(e.second));
    std::stable_sort(out.begin(), out.end(), [](const Sig& a, const Sig& b) { return a.end < b.end; });
    return out;
  }

 private:
  // Charges the scanning of `n` characters; false once the budget is spent.
  bool charge(std::size_t n) {
    if (n > budget_) return false;
    budget_ -= n;
    return true;
  }

  bool addSig(const Obj& o, std::size_t q, std::int64_t end) {
    auto it = sigTexts_.find({o.start, o.end});
    if (it == sigTexts_.end()) {
      const std::string_view text = d_.substr(o.start, o.end - o.start);
      if (!charge(4 * text.size())) return false;  // contents, certificates, /Name, /M
      SigText st;
      st.contents = findContents(text);
      st.names = certInfo(st.contents);
      st.name = dictStr(text, "Name");
      if (auto m = dictStr(text, "M")) st.date = parsePdfDate(*m);
      it = sigTexts_.emplace(std::make_pair(o.start, o.end), std::move(st)).first;
    }
    const SigText& st = it->second;
    Sig s;
    s.name = st.names.name.value_or("");
    if (s.name.empty()) s.name = st.name.value_or("");
    s.ca = st.names.ca.value_or("");
    s.date = st.date;
    s.end = end;
    s.key = makeKey(st.contents);

    const std::string key = o.number.empty() ? "at" + std::to_string(q) : numKey(o.number);
    const auto found = index_.find(key);
    if (found != index_.end()) {
      table_[found->second].second = std::move(s);
    } else if (table_.size() < MAX_SIGS) {
      index_.emplace(key, table_.size());
      table_.emplace_back(key, std::move(s));
    }
    return true;
  }

  // "/FT\s*/Sig\b" at `q`.
  bool isSigField(std::size_t q) const {
    const std::size_t p = skipWs(d_, q + 3);
    if (d_.substr(p, 4) != "/Sig") return false;
    return p + 4 >= d_.size() || !isWordChar(d_[p + 4]);
  }

  bool nameField(const Obj& o) {
    auto it = fieldTexts_.find({o.start, o.end});
    if (it == fieldTexts_.end()) {
      const std::string_view text = d_.substr(o.start, o.end - o.start);
      if (!charge(2 * text.size())) return false;  // /V and /T
      it = fieldTexts_.emplace(std::make_pair(o.start, o.end), FieldText{findValueRef(text), dictStr(text, "T")}).first;
    }
    const FieldText& f = it->second;
    if (f.ref.empty() || !f.t) return true;
    const auto found = index_.find(numKey(f.ref));
    if (found != index_.end()) table_[found->second].second.field = *f.t;
    return true;
  }

  std::string_view d_;
  std::size_t budget_;
  std::vector<std::pair<std::string, Sig>> table_;  // in first-found order
  std::unordered_map<std::string, std::size_t> index_;
  std::map<std::pair<std::size_t, std::size_t>, SigText> sigTexts_;
  std::map<std::pair<std::size_t, std::size_t>, FieldText> fieldTexts_;
};

}  // namespace

std::vector<Sig> readSignatures(std::string_view bytes) {
  // The bytes are the file text already: one character per byte, ISO 8859-1.
  const std::size_t first = findIn(bytes, "/ByteRange");
  if (first == NPOS) return {};
  return Reader(bytes).read(first);
}

std::string sigLine(const Sig& s) {
  std::string line = s.name.empty() ? texts::tx("Signer not stated") : s.name;
  if (s.date) line += ", " + texts::fmtDate(static_cast<double>(*s.date));
  return line;
}

void writeSigJson(rapidjson::Writer<rapidjson::StringBuffer>& w, const Sig& s) {
  const auto text = [&](const char* k, const std::string& v) {
    w.Key(k);
    if (v.empty()) {
      w.Null();
    } else {
      w.String(v.data(), static_cast<rapidjson::SizeType>(v.size()));
    }
  };
  w.StartObject();
  text("name", s.name);
  text("ca", s.ca);
  w.Key("date");
  if (s.date) {
    w.Int64(*s.date);
  } else {
    w.Null();
  }
  w.Key("end");
  w.Int64(s.end);
  w.Key("key");
  w.String(s.key.data(), static_cast<rapidjson::SizeType>(s.key.size()));
  if (!s.field.empty()) text("field", s.field);
  const std::string line = sigLine(s);
  w.Key("line");
  w.String(line.data(), static_cast<rapidjson::SizeType>(line.size()));
  w.EndObject();
}

}  // namespace pdf
