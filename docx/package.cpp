// The Word package reader: from the bytes of a .docx file to the Src record.
//
// Everything that does not depend on the revision view is done here once per
// file: the main document, styles, numbering, theme and core properties are
// read from their fixed paths (the package's own relationships are not
// consulted for them), the headers and footers of every section are chosen (a section
// without its own takes the previous section's), the notes parts are read,
// the pictures the parts refer to are listed, and tracked revisions are
// counted on the raw document. Pictures are listed, not inflated: the store
// reads their bytes when the page asks for them.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>
#include <set>
#include <unordered_map>

#include "docx/docx.h"
#include "docx/docx_internal.h"
#include "texts/texts.h"

namespace docx {

std::string textOf(pugi::xml_node el) {
  std::string s;
  for (pugi::xml_node c = el.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) s += c.value();
  return s;
}

namespace {

std::string_view dirOf(std::string_view path) {
  auto k = path.rfind('/');
  return k == std::string_view::npos ? std::string_view() : path.substr(0, k);
}

std::string_view fileOf(std::string_view path) {
  auto k = path.rfind('/');
  return k == std::string_view::npos ? path : path.substr(k + 1);
}

// All text below an element, in document order (textContent).
std::string deepText(pugi::xml_node el) {
  std::string s;
  forEachNode(el, [&](pugi::xml_node n) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) s += n.value();
  });
  return s;
}

pugi::xml_node firstW(const Xml& x, std::string_view local) {
  pugi::xml_node found;
  pugi::xml_node root = x.doc->root();
  for (pugi::xml_node n = root.first_child(); n;) {
    if (n.type() == pugi::node_element && localName(n) == local && x.ns.nsOf(n) == W) return n;
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n != root && !n.next_sibling()) n = n.parent();
    if (n == root) break;
    n = n.next_sibling();
  }
  return found;
}

const char* pictureType(std::string_view path) {
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return nullptr;
  std::string ext(path.substr(dot + 1));
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "bmp") return "image/bmp";
  if (ext == "webp") return "image/webp";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "tif" || ext == "tiff") return "image/tiff";
  return nullptr;
}

// The text of an XML part the package parses, counted into `budget`; nullopt
// when the archive has no such entry. A part that says it inflates past
// MAX_XML_PART_BYTES is refused as too large (one that only says less and
// then inflates past it is damaged: an ordinary error).
std::optional<std::string> partText(const Zip& zip, std::string_view name, XmlBudget& budget) {
  const ZipEntry* e = zip.entry(name);
  if (!e) return std::nullopt;
  if (e->usize > MAX_XML_PART_BYTES) tooLarge();
  std::optional<std::string> t = zip.text(name, MAX_XML_PART_BYTES);
  if (t) chargeXml(*t, budget);
  return t;
}

// A header, footer or notes part at `path`, parsed with its relationships;
// nullopt when the archive has no such entry.
std::optional<HeadFoot> readPart(const Zip& zip, const std::string& path, XmlBudget& budget) {
  auto text = partText(zip, path, budget);
  if (!text) return std::nullopt;
  HeadFoot hf;
  hf.xml = parseXml(std::move(*text));
  hf.path = path;
  hf.rels = readRels(zip, hf.path, &budget);
  return hf;
}

// The section properties of the body in order: those that end a paragraph
// (at the top level or in a content control there), then the body's own.
std::vector<pugi::xml_node> sectionProps(pugi::xml_node body) {
  std::vector<pugi::xml_node> out;
  auto inPara = [&](pugi::xml_node p) {
    if (pugi::xml_node s = kid(kid(p, "pPr"), "sectPr")) out.push_back(s);
  };
  for (pugi::xml_node c = body.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    std::string_view n = localName(c);
    if (n == "p") {
      inPara(c);
    } else if (n == "sdt") {
      for (pugi::xml_node q = kid(c, "sdtContent").first_child(); q; q = q.next_sibling())
        if (q.type() == pugi::node_element && localName(q) == "p") inPara(q);
    }
  }
  pugi::xml_node last = kid(body, "sectPr");
  if (last) out.push_back(last);
  return out;
}

// The headers and footers of every section. Each type of reference
// ("default", "first", "even") carries over from the previous section until
// a section names its own; of a section's references, the "default" one is
// shown, else the "first", else the first listed.
void readSections(const Zip& zip, Src& src, pugi::xml_node body, XmlBudget& budget) {
  struct Ref {
    std::string type, path;
  };
  std::vector<Ref> inherited[2];
  std::vector<HeadFoot>* parts[2] = {&src.heads, &src.foots};
  const char* names[2] = {"headerReference", "footerReference"};
  std::vector<pugi::xml_node> props = sectionProps(body);
  for (pugi::xml_node sp : props) {
    SectRefs sec;
    sec.sectPr = sp;
    for (int k = 0; k < 2; ++k) {
      std::vector<Ref>& refs = inherited[k];
      for (pugi::xml_node r : kids(sp, names[k])) {
        auto t = wa(src.doc.ns, r, "type");
        std::string type = t ? std::string(*t) : std::string("default");
        auto id = rid(src.doc.ns, r);
        if (!id) continue;
        auto it = src.rels.find(std::string(*id));
        if (it == src.rels.end()) continue;
        auto same = std::find_if(refs.begin(), refs.end(), [&](const Ref& x) { return x.type == type; });
        if (same != refs.end())
          same->path = it->second;
        else
          refs.push_back({type, it->second});
      }
      const Ref* pick = nullptr;
      for (const char* want : {"default", "first"}) {
        for (const Ref& r : refs)
          if (r.type == want) {
            pick = &r;
            break;
          }
        if (pick) break;
      }
      if (!pick && !refs.empty()) pick = &refs.front();
      if (!pick) continue;
      std::vector<HeadFoot>& list = *parts[k];
      auto have = std::find_if(list.begin(), list.end(), [&](const HeadFoot& h) { return h.path == pick->path; });
      if (have != list.end()) {
        (k ? sec.foot : sec.head) = int(have - list.begin());
        continue;
      }
      std::optional<HeadFoot> hf = readPart(zip, pick->path, budget);
      if (!hf) continue;
      list.push_back(std::move(*hf));
      (k ? sec.foot : sec.head) = int(list.size()) - 1;
    }
    src.sections.push_back(sec);
  }
  if (!src.sections.empty()) {
    const SectRefs& last = src.sections.back();
    if (last.head >= 0) src.header = &src.heads[std::size_t(last.head)];
    if (last.foot >= 0) src.footer = &src.foots[std::size_t(last.foot)];
  }
}

// Fonts the font table embeds, each face with its part and key; a face whose
// part is missing or whose key is no GUID is left out.
void readFonts(const Zip& zip, Src& src, XmlBudget& budget) {
  std::optional<HeadFoot> table = readPart(zip, "word/fontTable.xml", budget);
  if (!table || !table->xml.doc) return;
  static const std::pair<const char*, std::pair<bool, bool>> FACES[] = {{"embedRegular", {false, false}},
                                                                        {"embedBold", {true, false}},
                                                                        {"embedItalic", {false, true}},
                                                                        {"embedBoldItalic", {true, true}}};
  for (pugi::xml_node f : kids(table->xml.doc->document_element(), "font")) {
    auto name = wa(table->xml.ns, f, "name");
    if (!name || src.fonts.size() >= 64) continue;
    for (auto& [el, face] : FACES) {
      pugi::xml_node e = kid(f, el);
      if (!e) continue;
      auto id = rid(table->xml.ns, e);
      auto key = wa(table->xml.ns, e, "fontKey");
      if (!id || !key) continue;
      auto it = table->rels.find(std::string(*id));
      std::string k = fontKey(*key);
      if (it == table->rels.end() || k.empty() || !zip.entry(it->second) || it->second.size() > MAX_MEDIA_PATH_BYTES)
        continue;
      src.fonts.push_back({cutUtf8(*name, MAX_PROP_BYTES), it->second, face.first, face.second, k});
      src.media.emplace(it->second, "font/ttf");
    }
  }
}

Revs countRevisions(const Xml& doc) {
  static const char* KINDS[] = {"ins", "del", "moveFrom", "moveTo"};
  std::vector<pugi::xml_node> found[4];
  forEachElement(doc.doc->root(), [&](pugi::xml_node el) {
    std::string_view n = localName(el);
    for (int k = 0; k < 4; ++k)
      if (n == KINDS[k] && doc.ns.nsOf(el) == W) found[k].push_back(el);
  });
  Revs rv;
  std::set<std::string> ids;
  std::vector<std::set<std::string>> byAuthor;
  // Author -> place in the list: a crafted file may give every mark its own author.
  std::unordered_map<std::string_view, std::size_t> place;
  for (auto& list : found) {
    for (pugi::xml_node el : list) {
      auto id = wa(doc.ns, el, "id");
      // Marks without an id count together as one: "\x01" cannot be an attribute value.
      std::string key = id ? std::string(*id) : std::string("\x01");
      ids.insert(key);
      auto a = wa(doc.ns, el, "author");
      if (!a || a->empty()) continue;
      auto at = place.emplace(*a, rv.authors.size());  // the view points into the parsed part
      if (at.second) {
        rv.authors.emplace_back(*a);
        byAuthor.emplace_back();
      }
      byAuthor[at.first->second].insert(key);
    }
  }
  rv.count = int(ids.size());
  for (auto& s : byAuthor) rv.perAuthor.push_back(int(s.size()));
  return rv;
}

int digits(std::string_view s, std::size_t& i, int n) {
  if (i + std::size_t(n) > s.size()) return -1;
  int v = 0;
  for (int k = 0; k < n; ++k) {
    char c = s[i + std::size_t(k)];
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  i += std::size_t(n);
  return v;
}

// Days from 1970-01-01 of a proleptic Gregorian date.
long long daysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

}  // namespace

std::optional<double> parseIsoDate(std::string_view s) {
  std::size_t i = 0;
  int y = digits(s, i, 4);
  if (y < 0) return std::nullopt;
  int mo = 1, d = 1, h = 0, mi = 0, sec = 0;
  double frac = 0;
  bool hasTime = false, hasZone = false;
  int zoneMin = 0;
  if (i < s.size() && s[i] == '-') {
    ++i;
    if ((mo = digits(s, i, 2)) < 1 || mo > 12) return std::nullopt;
    if (i < s.size() && s[i] == '-') {
      ++i;
      if ((d = digits(s, i, 2)) < 1 || d > 31) return std::nullopt;
    }
  }
  if (i < s.size() && (s[i] == 'T' || s[i] == 't' || s[i] == ' ')) {
    ++i;
    hasTime = true;
    if ((h = digits(s, i, 2)) < 0 || h > 24) return std::nullopt;
    if (i >= s.size() || s[i] != ':') return std::nullopt;
    ++i;
    if ((mi = digits(s, i, 2)) < 0 || mi > 59) return std::nullopt;
    if (i < s.size() && s[i] == ':') {
      ++i;
      if ((sec = digits(s, i, 2)) < 0 || sec > 59) return std::nullopt;
      if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
        ++i;
        double scale = 0.1;
        std::size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
          frac += (s[i] - '0') * scale;
          scale /= 10;
          ++i;
        }
        if (i == start) return std::nullopt;
      }
    }
    if (h == 24 && (mi || sec || frac > 0)) return std::nullopt;
    if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
      ++i;
      hasZone = true;
    } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      int sign = s[i] == '-' ? -1 : 1;
      ++i;
      int zh = digits(s, i, 2);
      if (zh < 0 || zh > 23) return std::nullopt;
      if (i < s.size() && s[i] == ':') ++i;
      int zm = digits(s, i, 2);
      if (zm < 0 || zm > 59) return std::nullopt;
      hasZone = true;
      zoneMin = sign * (zh * 60 + zm);
    }
  }
  if (i != s.size()) return std::nullopt;
  double ms;
  if (hasTime && !hasZone) {
    // As a browser reads it: a date and time without an offset is local time.
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = sec;
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    if (t == std::time_t(-1) && !(y == 1969 && mo == 12 && d == 31)) return std::nullopt;
    ms = double(t) * 1000.0;
  } else {
    long long days = daysFromCivil(y, unsigned(mo), unsigned(d));
    ms = (double(days) * 86400.0 + h * 3600.0 + mi * 60.0 + sec - zoneMin * 60.0) * 1000.0;
  }
  return ms + std::floor(frac * 1000.0 + 1e-9);
}

std::string resolveTarget(std::string_view partPath, std::string_view target) {
  std::vector<std::string_view> segs;
  auto push = [&](std::string_view path) {
    std::size_t i = 0;
    while (i <= path.size()) {
      std::size_t j = path.find('/', i);
      if (j == std::string_view::npos) j = path.size();
      std::string_view seg = path.substr(i, j - i);
      if (seg == "..") {
        if (!segs.empty()) segs.pop_back();
      } else if (!seg.empty() && seg != ".") {
        segs.push_back(seg);
      }
      i = j + 1;
    }
  };
  if (!target.empty() && target[0] == '/') {
    push(target.substr(1));
  } else {
    push(dirOf(partPath));
    push(target);
  }
  std::string out;
  for (std::size_t k = 0; k < segs.size(); ++k) {
    if (k) out += '/';
    out += segs[k];
  }
  return out;
}

Rels readRels(const Zip& zip, std::string_view partPath, XmlBudget* budget) {
  Rels rels;
  std::string_view dir = dirOf(partPath);
  std::string relsPath =
      (dir.empty() ? std::string() : std::string(dir) + "/") + "_rels/" + std::string(fileOf(partPath)) + ".rels";
  XmlBudget own;
  auto text = partText(zip, relsPath, budget ? *budget : own);
  if (!text) return rels;
  Xml x = parseXml(std::move(*text));
  forEachElement(x.doc->root(), [&](pugi::xml_node el) {
    if (localName(el) != "Relationship") return;
    if (std::string_view(el.attribute("TargetMode").value()) == "External") return;
    pugi::xml_attribute target = el.attribute("Target");
    if (!target) throw texts::Error("Word package: a relationship of " + std::string(partPath) + " has no Target");
    pugi::xml_attribute id = el.attribute("Id");
    if (!id) return;
    rels[id.value()] = resolveTarget(partPath, target.value());
  });
  return rels;
}

Src loadDocx(std::string bytes) { return loadDocx(std::make_shared<const std::string>(std::move(bytes))); }

Src loadDocx(std::shared_ptr<const std::string> bytes) {
  Src src;
  src.zip = openZip(std::move(bytes));
  const Zip& zip = *src.zip;
  if (!zip.entry("word/document.xml"))
    throw texts::UserError(texts::tx("The file doesn’t look like a Word document: its main content is missing."));

  // Every part is counted before it is parsed, so that a crafted package is
  // refused before its trees exist.
  XmlBudget budget;
  auto stylesText = partText(zip, "word/styles.xml", budget);
  auto numberingText = partText(zip, "word/numbering.xml", budget);
  auto themeText = partText(zip, "word/theme/theme1.xml", budget);
  auto coreText = partText(zip, "docProps/core.xml", budget);

  if (coreText) {
    Xml core = parseXml(std::move(*coreText));
    if (pugi::xml_node m = firstNamed(core.doc->root(), "modified")) {
      std::string t = deepText(m);
      const char* ws = " \t\n\r\f\v";
      auto b = t.find_first_not_of(ws);
      auto e = t.find_last_not_of(ws);
      if (b != std::string::npos) src.modified = parseIsoDate(std::string_view(t).substr(b, e - b + 1));
    }
  }

  src.doc = parseXml(std::move(*partText(zip, "word/document.xml", budget)));

  if (themeText) {
    Xml theme = parseXml(std::move(*themeText));
    auto face = [&](std::string_view name) -> std::optional<std::string> {
      pugi::xml_node f = firstNamed(theme.doc->root(), name);
      pugi::xml_node latin = kid(f, "latin");
      pugi::xml_attribute tf = latin.attribute("typeface");
      if (!tf) return std::nullopt;
      return cutUtf8(tf.value(), MAX_PROP_BYTES);  // copied into every run that names the theme
    };
    src.theme.minor = face("minorFont");
    src.theme.major = face("majorFont");
  }

  src.rels = readRels(zip, "word/document.xml", &budget);

  pugi::xml_node body = firstW(src.doc, "body");
  readSections(zip, src, body, budget);
  src.footnotes = readPart(zip, "word/footnotes.xml", budget);
  src.endnotes = readPart(zip, "word/endnotes.xml", budget);

  auto listPictures = [&](const Rels& rels) {
    // Sorted so that the listing does not depend on hash order.
    std::vector<std::string> paths;
    for (auto& [id, path] : rels) paths.push_back(path);
    std::sort(paths.begin(), paths.end());
    for (auto& path : paths) {
      const char* type = pictureType(path);
      if (!type || path.size() > MAX_MEDIA_PATH_BYTES || src.media.count(path) || !zip.entry(path)) continue;
      src.media.emplace(path, type);
    }
  };
  listPictures(src.rels);
  for (const auto* list : {&src.heads, &src.foots})
    for (const HeadFoot& hf : *list) listPictures(hf.rels);
  for (const auto* notes : {&src.footnotes, &src.endnotes})
    if (*notes) listPictures((*notes)->rels);

  readFonts(zip, src, budget);

  src.revs = countRevisions(src.doc);

  if (stylesText) src.stylesXml = parseXml(std::move(*stylesText));
  if (numberingText) src.numberingXml = parseXml(std::move(*numberingText));
  src.styles = parseStyles(src.stylesXml.doc ? &src.stylesXml : nullptr);
  src.numbering = parseNumbering(src.numberingXml.doc ? &src.numberingXml : nullptr);
  src.damaged = zip.damaged();
  return src;
}

std::size_t srcWeight(const Src& src) {
  // Map entries cost their texts and a node of some 64 bytes each.
  constexpr std::size_t ENTRY_BYTES = 64;
  auto relsWeight = [](const Rels& r) {
    std::size_t w = 0;
    for (const auto& [id, path] : r) w += ENTRY_BYTES + id.size() + path.size();
    return w;
  };
  std::size_t w = src.doc.weight + src.stylesXml.weight + src.numberingXml.weight + relsWeight(src.rels);
  for (const auto* list : {&src.heads, &src.foots})
    for (const HeadFoot& hf : *list) w += hf.xml.weight + relsWeight(hf.rels) + hf.path.size();
  for (const auto* notes : {&src.footnotes, &src.endnotes})
    if (*notes) w += (*notes)->xml.weight + relsWeight((*notes)->rels) + (*notes)->path.size();
  for (const auto& [path, type] : src.media) w += ENTRY_BYTES + path.size();
  w += (sizeof(StyleRaw) + ENTRY_BYTES) * src.styles.raw.size();
  for (const auto& [id, levels] : src.numbering.abs)
    w += ENTRY_BYTES + id.size() + sizeof(std::optional<Level>) * levels.size();
  w += (sizeof(NumInst) + ENTRY_BYTES) * src.numbering.nums.size();
  return w;
}

std::string fontKey(std::string_view guid) {
  std::string hex;
  for (char c : guid)
    if (std::isxdigit(static_cast<unsigned char>(c)))
      hex += c;
    else if (c != '{' && c != '}' && c != '-')
      return {};
  if (hex.size() != 32) return {};
  std::string key;
  for (int k = 30; k >= 0; k -= 2) key += char(std::stoi(hex.substr(std::size_t(k), 2), nullptr, 16));
  return key;
}

std::optional<Media> media(const Src& src, std::string_view path) {
  auto it = src.media.find(std::string(path));
  if (it == src.media.end()) return std::nullopt;
  auto b = src.zip->bytes(path);
  if (!b) return std::nullopt;
  // An embedded font: its first 32 bytes XORed with its key, as Word obfuscates it.
  for (const Src::Font& f : src.fonts)
    if (f.path == path) {
      for (std::size_t k = 0; k < 32 && k < b->size(); ++k) (*b)[k] = char((*b)[k] ^ f.key[k % 16]);
      break;
    }
  return Media{std::move(*b), it->second};
}

pugi::xml_node firstNamed(pugi::xml_node root, std::string_view local) {
  for (pugi::xml_node n = root.first_child(); n;) {
    if (n.type() == pugi::node_element && localName(n) == local) return n;
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n != root && !n.next_sibling()) n = n.parent();
    if (n == root) break;
    n = n.next_sibling();
  }
  return {};
}

}  // namespace docx
