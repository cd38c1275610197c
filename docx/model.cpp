// The Word document model: blocks, pieces and the linear text of one revision
// view of a parsed package.
//
// Header, body and footer are read in that order with one building state
// (numbering counters, used start overrides, the note counter, the field being
// read, the carried pieces of a paragraph whose mark is taken away). Tracked
// revisions are kept or dropped by the rule of keptIn. Then one text walk, in the
// same order, gives every label and piece its offsets in `text` and lists the
// pictures in `vis`, so that offsets, the renderer's order and the export's
// order all agree. The XML is only read: pieces keep handles to their elements.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "docx/docx.h"
#include "docx/docx_internal.h"
#include "texts/utf8.h"

namespace docx {

namespace {

// Containers (hyperlinks, content controls, tables in cells...) nested deeper
// than this are not read: real documents nest a few levels, and a crafted one
// must not exhaust the stack.
constexpr int MAX_NESTING = 200;

// Counter slots per abstract numbering; levels past this have no label.
constexpr int MAX_LEVELS = 64;
// Starting a level clears the counters of the deeper levels up to this one.
constexpr int CLEAR_UP_TO = 9;

constexpr double EMU_PER_PT = 12700;

// Text boxes inside text boxes read this deep; Word lets none be nested.
constexpr int MAX_BOX_DEPTH = 8;

// Run formats remembered for sharing between pieces.
constexpr std::size_t RECENT_FORMATS = 8;

// A theme font the package's theme does not name: the body font of Word's
// default theme since 2007, the likeliest font of such a document.
constexpr const char* THEME_FONT_FALLBACK = "Calibri";

// Bytes of the white space (texts::isWhiteSpace, spelled in UTF-8) that
// starts at s[i]; 0 when none. Read on the UTF-8 bytes, so that deciding a field looks
// only at the start of its code however long the code grows.
std::size_t spaceAt(std::string_view s, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == 9 || c == 10 || c == 11 || c == 12 || c == 13 || c == 32) return 1;
  if (c < 0xC2) return 0;
  static const std::string_view WIDE[] = {"\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9",
                                          "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80", "\xEF\xBB\xBF"};
  std::string_view rest = s.substr(i);
  for (std::string_view w : WIDE)
    if (rest.substr(0, w.size()) == w) return w.size();
  if (rest.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(rest[1]) == 0x80 &&
      static_cast<unsigned char>(rest[2]) >= 0x80 && static_cast<unsigned char>(rest[2]) <= 0x8A)
    return 3;  // U+2000 to U+200A
  return 0;
}

std::size_t skipSpace(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    std::size_t n = spaceAt(s, i);
    if (!n) break;
    i += n;
  }
  return i;
}

bool wordChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// The page-number field named by the code from `at` on, where its white space
// has already been skipped; empty when none.
std::string pageFieldAt(std::string_view code, std::size_t at) {
  static const std::pair<const char*, const char*> WORDS[] = {
      {"PAGE", "PAGE"}, {"NUMPAGES", "NUMPAGES"}, {"SECTIONPAGES", "NUMPAGES"}};
  std::string_view rest = code.substr(std::min(at, code.size()));
  for (auto& [word, result] : WORDS) {
    std::size_t n = std::strlen(word);
    if (rest.size() < n) continue;
    bool same = true;
    for (std::size_t k = 0; k < n && same; ++k) same = (rest[k] & ~0x20) == word[k];
    if (!same) continue;
    if (rest.size() > n && wordChar(rest[n])) continue;  // bytes outside ASCII are no word characters
    return result;
  }
  return {};
}

// The field code at `at` opens with `word` (ASCII letters, any case) as a word of its own.
bool codeIs(std::string_view code, std::size_t at, std::string_view word) {
  std::string_view rest = code.substr(std::min(at, code.size()));
  if (rest.size() < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k)
    if ((rest[k] & ~0x20) != word[k]) return false;
  return rest.size() == word.size() || !wordChar(rest[word.size()]);
}

// A page reference to a table of contents' bookmark: Word names them _Toc…,
// LibreOffice __RefHeading___Toc….
bool tocPageRef(std::string_view code, std::size_t at) {
  return codeIs(code, at, "PAGEREF") && code.find("_Toc", at) != std::string_view::npos;
}

}  // namespace

// "PAGE" or "NUMPAGES" when the field code is a page-number field
// (SECTIONPAGES counts as NUMPAGES); empty otherwise.
std::string pageField(std::string_view code) { return pageFieldAt(code, skipSpace(code, 0)); }

namespace {

// The number and unit after "<prop>:" in a VML style, in points; 0 when absent.
double cssLength(std::string_view style, std::string_view prop) {
  std::string key = std::string(prop) + ":";
  for (std::size_t at = style.find(key); at != std::string_view::npos; at = style.find(key, at + 1)) {
    std::size_t i = at + key.size();
    while (i < style.size() && (style[i] == ' ' || style[i] == '\t' || style[i] == '\n' || style[i] == '\r' ||
                                style[i] == '\f' || style[i] == '\v'))
      ++i;
    std::size_t j = i;
    while (j < style.size() && ((style[j] >= '0' && style[j] <= '9') || style[j] == '.')) ++j;
    if (j == i) continue;
    double v = parseNumber(style.substr(i, j - i)).value_or(0);
    std::string_view unit = style.substr(j, 2);
    if (unit == "in") return v * 72;
    if (unit == "px") return v * 0.75;
    return v;
  }
  return 0;
}

// The word after "<prop>:" in a VML style, up to the next ";" (spaces
// trimmed); empty when absent. The property must start the style or follow
// a ";", so that "left" never reads "margin-left".
std::string cssWord(std::string_view style, std::string_view prop) {
  for (std::size_t at = style.find(prop); at != std::string_view::npos; at = style.find(prop, at + 1)) {
    std::size_t b = at;
    while (b > 0 && style[b - 1] == ' ') --b;
    if (b > 0 && style[b - 1] != ';') continue;
    std::size_t i = at + prop.size();
    while (i < style.size() && style[i] == ' ') ++i;
    if (i >= style.size() || style[i] != ':') continue;
    ++i;
    std::size_t e = style.find(';', i);
    std::string_view v = style.substr(i, e == std::string_view::npos ? std::string_view::npos : e - i);
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    return std::string(v.substr(0, MAX_PROP_BYTES));
  }
  return {};
}

// The texts of all descendants named "t", joined (equations).
std::string mathText(pugi::xml_node root) {
  std::string s;
  forEachElement(root, [&](pugi::xml_node el) {
    if (localName(el) == "t") s += textOf(el);
  });
  return s;
}

std::optional<std::string_view> attrIn(const Ns& ns, pugi::xml_node el, std::string_view name, const char* uri) {
  for (pugi::xml_attribute a : el.attributes()) {
    const char* an = a.name();
    const char* c = std::strchr(an, ':');
    if (!c || std::string_view(c + 1) != name) continue;
    std::string_view p(an, std::size_t(c - an));
    if (p != "xmlns" && ns.uri(el, p) == uri) return std::string_view(a.value());
  }
  return std::nullopt;
}

struct Builder {
  const Src& src;
  Mode mode;
  Model m;

  // Building state shared by header, body and footer.
  std::unordered_map<std::string, std::vector<std::optional<long long>>> counters;
  std::set<std::pair<std::string, int>> usedOv;
  std::vector<Piece> carry;
  int noteNo = 0;
  struct {
    bool active = false, result = false;
    std::string code, page;
    std::size_t lead = 0;  // the code's leading white space ends here (as far as the code goes)
  } fld;
  // How deep fields nest, for one question only: is a page reference's result
  // inside a table of contents (or one to a table's bookmark)? Its text (the
  // entry's page number) is drawn but not compared, so a regenerated table
  // reads as unchanged.
  struct {
    int depth = 0;    // fields open
    int toc = 0;      // depth of the open TOC field; 0 when none
    int pageref = 0;  // depth of a PAGEREF open inside it; 0 when none
  } nest;
  const Rels* rels = nullptr;
  const Ns* ns = nullptr;

  // Inside a text box: the revision state of the run that holds it, and how
  // many boxes hold each other here.
  Rev outer = Rev::none;
  int boxDepth = 0;
  // Note references in reading order (each one's note is read after the
  // footer); while a note is read, its number, and no reference inside it
  // starts another note.
  struct NoteRef {
    bool end = false;
    std::string id;
    int no = 0;
  };
  std::vector<NoteRef> refs;
  int noteNow = -1;
  // Body paragraphs that end a section, with the number of body blocks read
  // by then.
  std::vector<std::pair<pugi::xml_node, int>> sectEnds;

  Builder(const Src& s, Mode md) : src(s), mode(md) {}

  // What the model holds so far, against the limits; the pieces and text of
  // the paragraph being read count as soon as they are made.
  std::size_t blocksMade = 0, piecesMade = 0, textMade = 0;
  void grow(std::size_t blocks, std::size_t pieces, std::size_t text) {
    blocksMade += blocks;
    piecesMade += pieces;
    textMade += text;
    if (blocksMade > MAX_MODEL_BLOCKS || piecesMade > MAX_MODEL_PIECES || textMade > MAX_MODEL_TEXT) tooLarge();
  }
  void add(std::vector<Piece>& out, Piece p) {
    grow(0, 1, p.text.size() + 1);
    out.push_back(std::move(p));
  }

  bool keep(Rev r) const { return keptIn(r, mode); }

  // A run's theme font reference becomes the font the theme names, over any
  // font name it inherited.
  void resolveThemeFont(RPr& r) const {
    if (!r.fontTheme) return;
    const auto& f = r.fontTheme->rfind("major", 0) == 0 ? src.theme.major : src.theme.minor;
    r.font = f ? *f : std::string(THEME_FONT_FALLBACK);
  }

  Rev revOf(pugi::xml_node el) const {
    Rev k = markKind(localName(el));
    return k != Rev::none && ns->nsOf(el) == W ? k : Rev::none;
  }

  // ------------------------------------------------------------ numbering

  struct Label {
    const Level* lv = nullptr;
    std::u16string text;
  };

  Label numLabel(const PPr& p) {
    Label L;
    if (!p.numId || *p.numId == "0") return L;
    auto inst = src.numbering.nums.find(*p.numId);
    if (inst == src.numbering.nums.end() || !inst->second.abs) return L;
    auto abs = src.numbering.abs.find(*inst->second.abs);
    if (abs == src.numbering.abs.end()) return L;
    const auto& levels = abs->second;
    int ilvl = p.ilvl.value_or(0);
    if (ilvl < 0 || ilvl >= int(levels.size()) || ilvl >= MAX_LEVELS || !levels[std::size_t(ilvl)]) return L;
    const Level& lv = *levels[std::size_t(ilvl)];
    L.lv = &lv;

    auto& cnt = counters[*inst->second.abs];
    if (cnt.empty()) cnt.resize(MAX_LEVELS);
    auto ov = inst->second.ov.find(ilvl);
    if (ov != inst->second.ov.end() && usedOv.insert({*p.numId, ilvl}).second) cnt[std::size_t(ilvl)] = ov->second - 1;
    auto& c = cnt[std::size_t(ilvl)];
    c = c ? *c + 1 : lv.start;
    for (int k = ilvl + 1; k <= CLEAR_UP_TO && k < MAX_LEVELS; ++k) cnt[std::size_t(k)].reset();

    std::u16string text = texts::fromUtf8(lv.text);
    if (lv.fmt == "bullet") {
      L.text = bulletChar(symbolText(text, lv.r.font.value_or("")));
      cutLabel(L.text);
      return L;
    }
    for (std::size_t i = 0; i < text.size() && L.text.size() < MAX_LABEL_CHARS; ++i) {
      if (text[i] == u'%' && i + 1 < text.size() && text[i + 1] >= u'0' && text[i + 1] <= u'9') {
        int n = text[i + 1] - u'0' - 1;
        ++i;
        if (n < 0 || n >= int(levels.size()) || !levels[std::size_t(n)]) continue;
        const Level& ref = *levels[std::size_t(n)];
        long long v = cnt[std::size_t(n)] ? *cnt[std::size_t(n)] : ref.start;
        L.text += fmtNum(v, ref.fmt);
      } else {
        L.text += text[i];
      }
    }
    cutLabel(L.text);
    return L;
  }

  static void cutLabel(std::u16string& t) {
    if (t.size() <= MAX_LABEL_CHARS) return;
    std::size_t n = MAX_LABEL_CHARS;
    if (t[n - 1] >= 0xD800 && t[n - 1] <= 0xDBFF) --n;  // never half a surrogate pair
    t.resize(n);
  }

  // ------------------------------------------------------------- pictures

  // Where a floating drawing stands (wp:anchor, or a VML shape positioned
  // absolutely); none when it is inline.
  static std::shared_ptr<const Anchor> anchorOf(pugi::xml_node el) {
    pugi::xml_node an = firstNamed(el, "anchor");
    if (!an) {
      pugi::xml_node shape = firstNamed(el, "shape");
      if (!shape) shape = firstNamed(el, "rect");
      std::string_view style = shape.attribute("style").value();
      if (cssWord(style, "position") != "absolute") return nullptr;
      Anchor a;
      auto rel = [&](const char* prop, const char* text) {
        std::string r = cssWord(style, prop);
        return r.empty() || r == "text" ? std::string(text) : r;
      };
      a.h = AnchorPos{rel("mso-position-horizontal-relative", "column"), cssLength(style, "margin-left"), {}};
      a.v = AnchorPos{rel("mso-position-vertical-relative", "paragraph"), cssLength(style, "margin-top"), {}};
      if (std::string h = cssWord(style, "mso-position-horizontal"); !h.empty() && h != "absolute") a.h->align = h;
      if (std::string v = cssWord(style, "mso-position-vertical"); !v.empty() && v != "absolute") a.v->align = v;
      a.behind = cssWord(style, "z-index").rfind('-', 0) == 0;
      return std::make_shared<const Anchor>(std::move(a));
    }
    Anchor a;
    // Word 2010 and later write a position given as a share of the page in a
    // choice, with an offset in length for older readers as its fallback.
    auto posNode = [&](const char* name) {
      if (pugi::xml_node p = kid(an, name)) return p;
      for (pugi::xml_node c = an.first_child(); c; c = c.next_sibling()) {
        if (localName(c) != "AlternateContent") continue;
        for (pugi::xml_node alt = c.first_child(); alt; alt = alt.next_sibling())
          if (pugi::xml_node p = kid(alt, name)) return p;
      }
      return pugi::xml_node();
    };
    auto pos = [&](pugi::xml_node p, const char* pctName) -> std::optional<AnchorPos> {
      if (!p) return std::nullopt;
      AnchorPos ap;
      ap.rel = p.attribute("relativeFrom").value();
      if (pugi::xml_node off = kid(p, "posOffset")) ap.off = parseNumber(textOf(off)).value_or(0) / EMU_PER_PT;
      if (pugi::xml_node al = kid(p, "align")) ap.align = textOf(al);
      // Thousandths of a percent.
      if (auto pc = parseNumber(textOf(kid(p, pctName)))) ap.pct = std::clamp(*pc / 100000, -10.0, 10.0);
      return ap;
    };
    a.h = pos(posNode("positionH"), "pctPosHOffset");
    a.v = pos(posNode("positionV"), "pctPosVOffset");
    a.behind = std::string_view(an.attribute("behindDoc").value()) == "1";
    return std::make_shared<const Anchor>(std::move(a));
  }

  void picture(pugi::xml_node el, std::vector<Piece>& out) {
    pugi::xml_node ref = firstNamed(el, "blip");
    if (!ref) ref = firstNamed(el, "imagedata");
    if (!ref) return;
    auto id = attrIn(*ns, ref, "embed", RNS);
    if (!id) id = attrIn(*ns, ref, "id", RNS);
    if (!id && ref.attribute("r:embed")) id = ref.attribute("r:embed").value();
    if (!id && ref.attribute("r:id")) id = ref.attribute("r:id").value();
    if (!id) return;

    Piece pc;
    pc.t = PieceT::img;
    if (pugi::xml_node ext = firstNamed(el, "extent")) {
      pc.w = parseNumber(std::string_view(ext.attribute("cx").value())).value_or(0) / EMU_PER_PT;
      pc.h = parseNumber(std::string_view(ext.attribute("cy").value())).value_or(0) / EMU_PER_PT;
    } else {
      std::string_view style = firstNamed(el, "shape").attribute("style").value();
      pc.w = cssLength(style, "width");
      pc.h = cssLength(style, "height");
    }
    if (!(pc.w > 1) || !(pc.h > 1)) return;

    pc.anchor = anchorOf(el);
    if (rels) {
      auto it = rels->find(std::string(*id));
      if (it != rels->end() && src.media.count(it->second)) pc.src = it->second;
    }
    pc.alt = firstNamed(el, "docPr").attribute("descr").value();
    add(out, std::move(pc));
  }

  // ------------------------------------------------------------ text boxes

  // The text boxes of a drawing or shape (w:txbxContent, not those inside
  // another box, which are read with that box's content), each one piece at
  // the anchor, its content read as blocks. False when it holds none.
  bool textBoxes(pugi::xml_node el, Rev rev, std::vector<Piece>& out) {
    std::vector<pugi::xml_node> found;
    for (pugi::xml_node n = el.first_child(); n;) {
      bool enter = true;
      if (n.type() == pugi::node_element && localName(n) == "txbxContent") {
        found.push_back(n);
        enter = false;
      }
      if (enter && n.first_child()) {
        n = n.first_child();
        continue;
      }
      while (n != el && !n.next_sibling()) n = n.parent();
      if (n == el) break;
      n = n.next_sibling();
    }
    if (found.empty()) return false;
    if (boxDepth >= MAX_BOX_DEPTH) return true;
    double w = 0, h = 0;
    if (pugi::xml_node ext = firstNamed(el, "extent")) {
      w = parseNumber(std::string_view(ext.attribute("cx").value())).value_or(0) / EMU_PER_PT;
      h = parseNumber(std::string_view(ext.attribute("cy").value())).value_or(0) / EMU_PER_PT;
    } else if (pugi::xml_node shape = firstNamed(el, "shape")) {
      std::string_view style = shape.attribute("style").value();
      w = cssLength(style, "width");
      h = cssLength(style, "height");
    }
    std::shared_ptr<const Anchor> anchor = anchorOf(el);
    for (pugi::xml_node content : found) {
      Piece pc;
      pc.t = PieceT::box;
      pc.w = w;
      pc.h = h;
      pc.anchor = anchor;
      std::vector<Piece> saved = std::move(carry);
      carry.clear();
      Rev savedOuter = outer;
      outer = rev;
      ++boxDepth;
      blocks(content, pc.blocks, 0);
      if (!carry.empty()) trailingCarry(pc.blocks);
      --boxDepth;
      outer = savedOuter;
      carry = std::move(saved);
      add(out, std::move(pc));
    }
    return true;
  }

  void drawing(pugi::xml_node el, Rev rev, std::vector<Piece>& out) {
    if (!textBoxes(el, rev, out)) picture(el, out);
  }

  // ----------------------------------------------------------------- runs

  static Piece textPiece(std::u16string text, const std::shared_ptr<const RPr>& r, pugi::xml_node el) {
    Piece p;
    p.t = PieceT::text;
    p.text = std::move(text);
    p.r = r;
    p.el = el;
    return p;
  }

  static Piece simple(PieceT t, pugi::xml_node el = {}) {
    Piece p;
    p.t = t;
    p.el = el;
    return p;
  }

  void run(pugi::xml_node el, Rev rev, const RPr& base, std::vector<Piece>& out) {
    if (!keep(rev)) return;
    RPr r = base;
    pugi::xml_node rPr = kid(el, "rPr");
    if (auto sid = wa(*ns, kid(rPr, "rStyle"), "val")) overlay(r, resolveStyle(src.styles, *sid).r);
    readRPr(*ns, rPr, r);
    resolveThemeFont(r);
    if (r.vanish.value_or(false)) return;
    std::shared_ptr<const RPr> rp = shared(std::move(r));

    for (pugi::xml_node c = el.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      std::string_view n = localName(c);
      if (n == "fldChar") {
        auto type = wa(*ns, c, "fldCharType");
        std::string_view t = type ? *type : std::string_view();
        if (t == "begin") {
          ++nest.depth;
          fld.active = true;
          fld.result = false;
          fld.code.clear();
          fld.page.clear();
          fld.lead = 0;
        } else if (t == "separate" && fld.active) {
          fld.result = true;
          // The code only grows, so its white space is skipped once.
          fld.lead = skipSpace(fld.code, fld.lead);
          fld.page = pageFieldAt(fld.code, fld.lead);
          if (!nest.toc && codeIs(fld.code, fld.lead, "TOC")) nest.toc = nest.depth;
          if (!nest.pageref && ((nest.toc && nest.depth > nest.toc && codeIs(fld.code, fld.lead, "PAGEREF")) ||
                                tocPageRef(fld.code, fld.lead)))
            nest.pageref = nest.depth;
          if (!fld.page.empty()) {
            Piece p = simple(PieceT::field);
            p.field = fld.page;
            p.r = rp;
            add(out, std::move(p));
          }
        } else if (t == "end") {
          if (nest.pageref == nest.depth) nest.pageref = 0;
          if (nest.toc == nest.depth) nest.toc = 0;
          if (nest.depth > 0) --nest.depth;
          // Fields do not nest here: the first end closes everything.
          fld.active = fld.result = false;
          fld.code.clear();
          fld.page.clear();
          fld.lead = 0;
        }
        continue;
      }
      if (n == "instrText" && fld.active) {
        fld.code += textOf(c);
        continue;
      }
      if (fld.active && (!fld.result || !fld.page.empty())) continue;
      if (n == "t" || n == "delText") {
        std::string s = textOf(c);
        if (s.empty()) continue;
        Piece p = textPiece(symbolText(texts::fromUtf8(s), rp->font ? std::string_view(*rp->font) : ""), rp, c);
        p.quiet = nest.pageref > 0;
        add(out, std::move(p));
      } else if (n == "tab" || n == "ptab") {
        add(out, simple(PieceT::tab, c));
      } else if (n == "br" || n == "cr") {
        auto type = wa(*ns, c, "type");
        if (type && *type == "page") {
          add(out, simple(PieceT::page));
          ++m.hints;
        } else {
          add(out, simple(PieceT::br, c));
        }
      } else if (n == "lastRenderedPageBreak") {
        add(out, simple(PieceT::lrpb));
        ++m.hints;
      } else if (n == "noBreakHyphen") {
        add(out, textPiece(u"-", rp, c));
      } else if (n == "sym") {
        auto ch = wa(*ns, c, "char");
        if (!ch) continue;
        std::uint32_t code = 0;
        std::size_t k = 0;
        for (; k < ch->size() && k < 8; ++k) {
          char d = (*ch)[k];
          int v = d >= '0' && d <= '9'   ? d - '0'
                  : d >= 'a' && d <= 'f' ? d - 'a' + 10
                  : d >= 'A' && d <= 'F' ? d - 'A' + 10
                                         : -1;
          if (v < 0) break;
          code = code * 16 + std::uint32_t(v);
        }
        if (k == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) continue;
        std::u16string s;
        if (code >= 0x10000) {
          s += char16_t(0xD800 + ((code - 0x10000) >> 10));
          s += char16_t(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
          s += char16_t(code);
        }
        add(out, textPiece(bulletChar(s), rp, c));
      } else if (n == "footnoteReference" || n == "endnoteReference") {
        RPr sup = *rp;
        sup.va = "superscript";
        std::string num = std::to_string(++noteNo);
        Piece p = textPiece(std::u16string(num.begin(), num.end()), std::make_shared<const RPr>(std::move(sup)), {});
        auto id = wa(*ns, c, "id");
        if (id && noteNow < 0) {
          p.note = int(refs.size());
          refs.push_back({n == "endnoteReference", std::string(*id), noteNo});
        }
        add(out, std::move(p));
      } else if ((n == "footnoteRef" || n == "endnoteRef") && noteNow >= 0) {
        RPr sup = *rp;
        sup.va = "superscript";
        std::string num = std::to_string(refs[std::size_t(noteNow)].no);
        add(out, textPiece(std::u16string(num.begin(), num.end()), std::make_shared<const RPr>(std::move(sup)), {}));
      } else if (n == "drawing" || n == "pict" || n == "object") {
        drawing(c, rev, out);
      } else if (n == "AlternateContent") {
        pugi::xml_node alt = kid(c, "Choice");
        if (!alt) alt = kid(c, "Fallback");
        for (pugi::xml_node g = alt.first_child(); g; g = g.next_sibling()) {
          std::string_view gn = localName(g);
          if (g.type() == pugi::node_element && (gn == "drawing" || gn == "pict")) drawing(g, rev, out);
        }
      }
    }
  }

  void inlineContent(pugi::xml_node parent, Rev rev, const RPr& base, std::vector<Piece>& out, int depth) {
    if (depth > MAX_NESTING) return;
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      std::string_view n = localName(c);
      if (n == "r") {
        run(c, rev, base, out);
      } else if (Rev r = revOf(c); r != Rev::none) {
        inlineContent(c, nestRev(rev, r), base, out, depth + 1);
      } else if (n == "fldSimple") {
        auto instr = wa(*ns, c, "instr");
        std::string page = instr ? pageField(*instr) : std::string();
        if (page.empty()) {
          const std::size_t at = instr ? skipSpace(*instr, 0) : 0;
          const bool ref = instr && ((nest.toc && codeIs(*instr, at, "PAGEREF")) || tocPageRef(*instr, at));
          const int outer = nest.pageref;
          if (ref) nest.pageref = nest.depth + 1;
          inlineContent(c, rev, base, out, depth + 1);
          nest.pageref = outer;
        } else if (keep(rev)) {
          Piece p = simple(PieceT::field);
          p.field = page;
          p.r = std::make_shared<const RPr>(base);
          add(out, std::move(p));
        }
      } else if (n == "hyperlink" || n == "smartTag" || n == "customXml" || n == "bdo" || n == "dir") {
        inlineContent(c, rev, base, out, depth + 1);
      } else if (n == "sdt") {
        inlineContent(kid(c, "sdtContent"), rev, base, out, depth + 1);
      } else if (n == "oMath" || n == "oMathPara") {
        std::string s = mathText(c);
        if (!s.empty() && keep(rev)) add(out, textPiece(texts::fromUtf8(s), std::make_shared<const RPr>(base), {}));
      }
    }
  }

  // Runs mostly repeat a few formats: pieces share one record per format
  // among the last few seen, which keeps the model small.
  std::vector<std::shared_ptr<const RPr>> recent;
  std::size_t recentNext = 0;

  std::shared_ptr<const RPr> shared(RPr r) {
    for (const auto& q : recent)
      if (*q == r) return q;
    auto made = std::make_shared<const RPr>(std::move(r));
    if (recent.size() < RECENT_FORMATS)
      recent.push_back(made);
    else
      recent[recentNext++ % RECENT_FORMATS] = made;
    return made;
  }

  // ------------------------------------------------------------ paragraphs

  void para(pugi::xml_node el, std::vector<Block>& out, int depth) {
    pugi::xml_node pPr = kid(el, "pPr");
    std::optional<std::string_view> sid = wa(*ns, kid(pPr, "pStyle"), "val");
    std::optional<std::string> styleId;
    if (sid)
      styleId = std::string(*sid);
    else
      styleId = src.styles.defP;
    const Resolved& st = styleId ? resolveStyle(src.styles, *styleId) : resolveStyle(src.styles, "");

    PPr props = src.styles.dp;
    overlay(props, st.p);
    PPr direct;
    readPPr(*ns, pPr, direct);
    std::optional<std::string> numId = props.numId;
    std::optional<int> ilvl = props.ilvl;
    if (direct.numId) {
      numId = direct.numId;
      ilvl = direct.ilvl.value_or(0);
    } else if (direct.ilvl) {
      ilvl = direct.ilvl;
    }

    bool markIns = false, markDel = false;
    pugi::xml_node mrPr = kid(pPr, "rPr");
    for (pugi::xml_node c = mrPr.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      Rev r = revOf(c);
      markIns |= r == Rev::ins;
      markDel |= r == Rev::del;
    }
    Rev mark = propsRev(markIns, markDel);

    RPr base = m.defR;
    overlay(base, st.r);
    resolveThemeFont(base);

    std::vector<Piece> pieces = std::move(carry);
    carry.clear();
    inlineContent(el, outer, base, pieces, depth + 1);
    if (!keep(nestRev(outer, mark))) {
      carry = std::move(pieces);
      return;
    }

    PPr resolved = props;
    resolved.numId = numId;
    resolved.ilvl = ilvl;
    Label L = numLabel(resolved);
    PPr fin = props;
    if (L.lv) overlay(fin, L.lv->p);
    overlay(fin, direct);
    fin.numId = numId;
    fin.ilvl = ilvl;
    if (styleId) fin.style = cutUtf8(*styleId, MAX_PROP_BYTES);

    Block b;
    b.kind = Block::p;
    b.pp = std::move(fin);
    b.base = base;
    b.pieces = std::move(pieces);
    b.el = el;
    if (L.lv) {
      RPr lr = base;
      overlay(lr, L.lv->r);
      resolveThemeFont(lr);
      b.labelR = std::move(lr);
      b.suff = L.lv->suff;
      if (!L.text.empty()) b.label = std::move(L.text);
    }
    grow(1, 0, (b.label ? b.label->size() + 1 : 0) + 1);
    out.push_back(std::move(b));
    if (&out == &m.blocks && kid(pPr, "sectPr")) sectEnds.emplace_back(kid(pPr, "sectPr"), int(out.size()));
  }

  // ---------------------------------------------------------------- blocks

  // Border widths of a w:tblBorders or w:tcBorders element, over `into`.
  void readBorders(pugi::xml_node el, Borders& into) const {
    static const char* SIDES[6][2] = {{"top", "top"},   {"left", "start"},      {"bottom", "bottom"},
                                      {"right", "end"}, {"insideH", "insideH"}, {"insideV", "insideV"}};
    for (int k = 0; k < 6; ++k) {
      pugi::xml_node b = kid(el, SIDES[k][0]);
      if (!b) b = kid(el, SIDES[k][1]);
      if (!b) continue;
      auto val = wa(*ns, b, "val");
      if (val && (*val == "nil" || *val == "none")) {
        into.side[k] = 0;
        continue;
      }
      // Eighths of a point; Word draws even the thinnest as a hairline.
      double sz = parseNumber(wa(*ns, b, "sz")).value_or(4) / 8;
      into.side[k] = std::clamp(sz, 0.25, 6.0);
    }
  }

  // The table borders its style gives, through the style's basedOn chain.
  void styleBorders(std::string_view id, Borders& into, int depth = 0) {
    auto it = src.styles.raw.find(std::string(id));
    if (it == src.styles.raw.end() || depth > 20) return;
    if (it->second.based) styleBorders(*it->second.based, into, depth + 1);
    if (pugi::xml_node tb = kid(it->second.tblPr, "tblBorders")) {
      const Ns* saved = ns;
      ns = &src.styles.ns;
      readBorders(tb, into);
      ns = saved;
    }
  }

  void table(pugi::xml_node el, std::vector<Block>& out, int depth) {
    Block t;
    t.kind = Block::table;
    pugi::xml_node tblPr = kid(el, "tblPr");
    if (auto sid = wa(*ns, kid(tblPr, "tblStyle"), "val")) styleBorders(*sid, t.borders);
    readBorders(kid(tblPr, "tblBorders"), t.borders);
    for (pugi::xml_node gc : kids(kid(el, "tblGrid"), "gridCol"))
      if (t.grid.size() < 1000) t.grid.push_back(std::max(0.0, parseNumber(wa(*ns, gc, "w")).value_or(0)));
    for (pugi::xml_node tr = el.first_child(); tr; tr = tr.next_sibling()) {
      if (tr.type() != pugi::node_element || localName(tr) != "tr") continue;
      std::vector<Cell> row;
      for (pugi::xml_node tc = tr.first_child(); tc; tc = tc.next_sibling()) {
        if (tc.type() != pugi::node_element || localName(tc) != "tc") continue;
        Cell cell;
        pugi::xml_node tcPr = kid(tc, "tcPr");
        if (pugi::xml_node gs = kid(tcPr, "gridSpan"))
          if (auto v = parseInteger(wa(*ns, gs, "val")); v && *v >= 1 && *v <= 1000) cell.span = int(*v);
        if (pugi::xml_node vm = kid(tcPr, "vMerge")) {
          auto v = wa(*ns, vm, "val");
          cell.cont = !(v && *v == "restart");
        }
        if (pugi::xml_node w = kid(tcPr, "tcW")) {
          auto type = wa(*ns, w, "type");
          if (!type || *type == "dxa")
            if (auto v = parseNumber(wa(*ns, w, "w")); v && *v > 0) cell.w = *v;
        }
        if (auto fill = wa(*ns, kid(tcPr, "shd"), "fill"); fill && fill->size() == 6 && *fill != "auto")
          cell.shd = "#" + std::string(*fill);
        readBorders(kid(tcPr, "tcBorders"), cell.borders);
        grow(1, 0, 0);
        blocks(tc, cell.blocks, depth + 1);
        row.push_back(std::move(cell));
      }
      t.rows.push_back(std::move(row));
    }
    grow(1, 0, 0);
    out.push_back(std::move(t));
  }

  void blocks(pugi::xml_node parent, std::vector<Block>& out, int depth) {
    if (depth > MAX_NESTING) return;
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      std::string_view n = localName(c);
      if (n == "p")
        para(c, out, depth);
      else if (n == "tbl")
        table(c, out, depth);
      else if (n == "sdt")
        blocks(kid(c, "sdtContent"), out, depth + 1);
      else if (n == "customXml" || (n == "ins" && ns->nsOf(c) == W))
        blocks(c, out, depth + 1);
    }
  }

  // Pieces still carried at the end of a part or box (its last paragraph
  // mark was taken away) make one more paragraph.
  void trailingCarry(std::vector<Block>& out) {
    Block b;
    b.kind = Block::p;
    b.base = m.defR;
    b.pieces = std::move(carry);
    carry.clear();
    grow(1, 0, 1);
    out.push_back(std::move(b));
  }

  void part(pugi::xml_node root, const Rels* partRels, const Ns& partNs, std::vector<Block>& out) {
    rels = partRels;
    ns = &partNs;
    carry.clear();
    if (root) blocks(root, out, 0);
    if (!carry.empty()) trailingCarry(out);
  }

  // The notes that the references read so far name, in reference order
  // (the list grows no further while they are read). A note that is a
  // separator, or that the part lacks, is read as empty.
  void readNotes() {
    std::unordered_map<std::string, pugi::xml_node> byId[2];
    const std::optional<HeadFoot>* parts[2] = {&src.footnotes, &src.endnotes};
    for (int k = 0; k < 2; ++k) {
      const std::optional<HeadFoot>& hf = *parts[k];
      if (!hf || !hf->xml.doc) continue;
      pugi::xml_node root = hf->xml.doc->document_element();
      for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
        if (n.type() != pugi::node_element) continue;
        std::string_view ln = localName(n);
        if (ln != "footnote" && ln != "endnote") continue;
        auto type = wa(hf->xml.ns, n, "type");
        if (type && *type != "normal") continue;
        auto id = wa(hf->xml.ns, n, "id");
        if (id) byId[k].emplace(std::string(*id), n);
      }
    }
    for (std::size_t i = 0; i < refs.size(); ++i) {
      const NoteRef& r = refs[i];
      Note note;
      note.end = r.end;
      note.no = r.no;
      const std::optional<HeadFoot>& hf = *parts[r.end ? 1 : 0];
      auto it = byId[r.end ? 1 : 0].find(r.id);
      if (hf && it != byId[r.end ? 1 : 0].end()) {
        noteNow = int(i);
        part(it->second, &hf->rels, hf->xml.ns, note.blocks);
        noteNow = -1;
      }
      m.notes.push_back(std::move(note));
    }
  }

  // ------------------------------------------------------------- text walk

  // Length of the text the walk will build, so that it is allocated once.
  static std::size_t textLength(const std::vector<Block>& bs) {
    std::size_t n = 0;
    for (const Block& b : bs) {
      if (b.kind == Block::table) {
        for (const auto& row : b.rows)
          for (const auto& cell : row) n += textLength(cell.blocks);
        continue;
      }
      if (b.label) n += b.label->size() + 1;
      for (const Piece& p : b.pieces)
        n += p.t == PieceT::text                         ? p.text.size()
             : (p.t == PieceT::tab || p.t == PieceT::br) ? 1
             : p.t == PieceT::box                        ? textLength(p.blocks)
                                                         : 0;
      ++n;
    }
    return n;
  }

  void walk(std::vector<Block>& bs) {
    for (Block& b : bs) {
      if (b.kind == Block::table) {
        for (auto& row : b.rows)
          for (auto& cell : row) walk(cell.blocks);
        continue;
      }
      std::u16string& T = m.text;
      if (b.label) {
        b.ls = std::int32_t(T.size());
        T += *b.label;
        b.le = std::int32_t(T.size());
        T += u' ';
      }
      for (Piece& p : b.pieces) {
        p.s = std::int32_t(T.size());
        if (p.t == PieceT::text)
          T += p.text;
        else if (p.t == PieceT::tab || p.t == PieceT::br)
          T += u' ';
        else if (p.t == PieceT::img) {
          p.vi = int(m.vis.size());
          Vis v;
          v.w = p.w;
          v.h = p.h;
          v.pos = std::int32_t(T.size());
          v.vi = p.vi;
          v.alt = p.alt;
          v.src = p.src;
          m.vis.push_back(std::move(v));
        } else if (p.t == PieceT::box) {
          walk(p.blocks);
        }
        p.e = std::int32_t(T.size());
        if (p.quiet && p.e > p.s) m.quiet.push_back({p.s, p.e});
      }
      T += u'\n';
    }
  }

  // The section of `sectPr`, from the first body block `start` on.
  Section section(pugi::xml_node sectPr, int start) const {
    Section sec;
    sec.start = start;
    sec.page = pageGeometry(sectPr);
    if (auto t = wa(src.doc.ns, kid(sectPr, "type"), "val")) sec.type = cutUtf8(std::string(*t), MAX_PROP_BYTES);
    return sec;
  }

  PageGeom pageGeometry(pugi::xml_node sectPr) const {
    const Ns& dn = src.doc.ns;
    PageGeom g;
    auto num = [&](pugi::xml_node el, const char* a) { return parseNumber(wa(dn, el, a)); };
    if (pugi::xml_node sz = kid(sectPr, "pgSz")) {
      g.w = num(sz, "w").value_or(0);
      g.h = num(sz, "h").value_or(0);
    }
    if (pugi::xml_node mar = kid(sectPr, "pgMar")) {
      g.top = std::abs(num(mar, "top").value_or(0));
      g.bottom = std::abs(num(mar, "bottom").value_or(0));
      auto l = num(mar, "left");
      if (!l) l = num(mar, "start");
      auto r = num(mar, "right");
      if (!r) r = num(mar, "end");
      g.left = l.value_or(0);
      g.right = r.value_or(0);
      g.header = num(mar, "header").value_or(720);
      g.footer = num(mar, "footer").value_or(720);
    }
    return g;
  }
};

pugi::xml_node bodyOf(const Xml& x) {
  if (!x.doc) return {};
  pugi::xml_node root = x.doc->root();
  for (pugi::xml_node n = root.first_child(); n;) {
    if (n.type() == pugi::node_element && localName(n) == "body" && x.ns.nsOf(n) == W) return n;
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

}  // namespace

Mode parseMode(std::string_view s) { return s == "reject" ? Mode::reject : Mode::accept; }

Rev markKind(std::string_view n) {
  if (n == "ins" || n == "moveTo") return Rev::ins;
  if (n == "del" || n == "moveFrom") return Rev::del;
  return Rev::none;
}

Rev nestRev(Rev outer, Rev mark) {
  if (mark == Rev::del && (outer == Rev::ins || outer == Rev::insDel)) return Rev::insDel;
  return mark == Rev::none ? outer : mark;
}

Rev propsRev(bool inserted, bool deleted) {
  if (inserted && deleted) return Rev::insDel;
  return inserted ? Rev::ins : deleted ? Rev::del : Rev::none;
}

bool keptIn(Rev r, Mode mode) {
  switch (r) {
    case Rev::none:
      return true;
    case Rev::ins:
      return mode != Mode::reject;
    case Rev::del:
      return mode == Mode::reject;
    case Rev::insDel:
      return false;
  }
  return true;
}

const char* pieceName(PieceT t) {
  switch (t) {
    case PieceT::text:
      return "text";
    case PieceT::tab:
      return "tab";
    case PieceT::br:
      return "br";
    case PieceT::page:
      return "page";
    case PieceT::lrpb:
      return "lrpb";
    case PieceT::field:
      return "field";
    case PieceT::img:
      return "img";
    case PieceT::box:
      return "box";
  }
  return "text";
}

Model buildDocxModel(const Src& src, Mode mode) {
  Builder b(src, mode);
  for (const Src::Font& f : src.fonts) b.m.fonts.push_back({f.family, f.path, f.b, f.i});
  RPr d;
  d.sz = 20;
  overlay(d, src.styles.dr);
  b.resolveThemeFont(d);
  b.m.defR = d;

  // Every header part one after the other, then the body, then the footers.
  auto parts = [&](const std::vector<HeadFoot>& list, std::vector<Block>& out,
                   std::vector<std::pair<int, int>>& ranges) {
    for (const HeadFoot& hf : list) {
      int start = int(out.size());
      if (hf.xml.doc) b.part(hf.xml.doc->document_element(), &hf.rels, hf.xml.ns, out);
      ranges.emplace_back(start, int(out.size()));
    }
  };
  parts(src.heads, b.m.head, b.m.heads);
  pugi::xml_node body = bodyOf(src.doc);
  b.part(body, &src.rels, src.doc.ns, b.m.blocks);
  parts(src.foots, b.m.foot, b.m.foots);
  b.readNotes();

  // Sections: each paragraph that ends one, and the body's own properties.
  std::unordered_map<const void*, const SectRefs*> refsOf;
  for (const SectRefs& r : src.sections) refsOf.emplace(r.sectPr.internal_object(), &r);
  int start = 0;
  auto addSection = [&](pugi::xml_node sp, int end) {
    Section sec = b.section(sp, start);
    if (auto it = refsOf.find(sp.internal_object()); sp && it != refsOf.end()) {
      sec.head = it->second->head;
      sec.foot = it->second->foot;
    }
    b.m.sections.push_back(std::move(sec));
    start = end;
  };
  for (auto& [sp, end] : b.sectEnds) addSection(sp, end);
  addSection(kid(body, "sectPr"), int(b.m.blocks.size()));
  b.m.page = b.m.sections.back().page;

  std::size_t len = Builder::textLength(b.m.head) + Builder::textLength(b.m.blocks) + Builder::textLength(b.m.foot);
  for (const Note& n : b.m.notes) len += Builder::textLength(n.blocks);
  b.m.text.reserve(len);
  b.walk(b.m.head);
  b.walk(b.m.blocks);
  b.walk(b.m.foot);
  for (Note& n : b.m.notes) b.walk(n.blocks);
  return std::move(b.m);
}

}  // namespace docx
