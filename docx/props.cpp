// Paragraph and run property readers, styles with their basedOn chains,
// numbering definitions, number formats and bullet characters.
//
// Properties are read in document order, so a later duplicate overrides an
// earlier one; a resolved style is its base's properties with its own read
// over them, cached per id. A chain stops after MAX_STYLE_DEPTH ancestors,
// which also ends a basedOn cycle without an error.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

#include "docx/docx.h"
#include "docx/docx_internal.h"

namespace docx {

namespace {

// The style and at most this many ancestors contribute to a resolved style.
constexpr int MAX_STYLE_DEPTH = 20;

// List levels above this index are ignored: Word uses 0-8, and a hostile
// w:ilvl must not make a huge level table.
constexpr int MAX_LEVEL_INDEX = 63;

// Level texts are read up to this many bytes: the text is gone through again
// for every item of its list, and a label is cut at MAX_LABEL_CHARS anyway.
constexpr std::size_t MAX_LEVEL_TEXT_BYTES = 4 * MAX_LABEL_CHARS;

}  // namespace

std::string cutUtf8(std::string_view s, std::size_t n) {
  if (s.size() <= n) return std::string(s);
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return std::string(s.substr(0, n));
}

std::optional<double> parseNumber(std::optional<std::string_view> v) {
  if (!v) return std::nullopt;
  std::string_view s = *v;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double d = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), d);
  if (r.ec != std::errc() || !std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<long long> parseInteger(std::optional<std::string_view> v) {
  auto d = parseNumber(v);
  if (!d || *d > 1e15 || *d < -1e15) return std::nullopt;
  return static_cast<long long>(*d);
}

bool operator==(const ParaBorder& a, const ParaBorder& b) {
  return a.val == b.val && a.sz == b.sz && a.space == b.space && a.color == b.color;
}

bool operator==(const PPr& a, const PPr& b) {
  for (int k = 0; k < 5; ++k)
    if (!(a.bdr[k] == b.bdr[k])) return false;
  return a.jc == b.jc && a.indL == b.indL && a.indR == b.indR && a.hang == b.hang && a.first == b.first &&
         a.before == b.before && a.after == b.after && a.line == b.line && a.lineRule == b.lineRule &&
         a.numId == b.numId && a.ilvl == b.ilvl && a.pbb == b.pbb && a.tabs == b.tabs && a.shd == b.shd &&
         a.ctx == b.ctx && a.style == b.style;
}

bool operator==(const RPr& a, const RPr& b) {
  return a.b == b.b && a.i == b.i && a.strike == b.strike && a.dstrike == b.dstrike && a.caps == b.caps &&
         a.smallCaps == b.smallCaps && a.vanish == b.vanish && a.u == b.u && a.sz == b.sz && a.color == b.color &&
         a.va == b.va && a.hl == b.hl && a.font == b.font && a.fontTheme == b.fontTheme;
}

// Stops of `over` replace those of `base` at the same place, and a "clear"
// stop takes the one there away. Read properties (`keepClears`) keep a clear
// stop that found nothing, so that it still clears an inherited stop when
// they are laid over what the paragraph inherits; an overlay drops it.
void mergeTabs(std::vector<TabStop>& base, const std::vector<TabStop>& over, bool keepClears) {
  for (const TabStop& t : over) {
    auto at = std::find_if(base.begin(), base.end(), [&](const TabStop& x) { return x.pos == t.pos; });
    bool found = at != base.end();
    if (found) base.erase(at);
    if ((t.val != "clear" || (keepClears && !found)) && base.size() < MAX_TAB_STOPS) base.push_back(t);
  }
  std::sort(base.begin(), base.end(), [](const TabStop& x, const TabStop& y) { return x.pos < y.pos; });
}

void overlay(PPr& b, const PPr& o) {
  if (o.jc) b.jc = o.jc;
  if (o.indL) b.indL = o.indL;
  if (o.indR) b.indR = o.indR;
  if (o.hang) b.hang = o.hang;
  if (o.first) b.first = o.first;
  if (o.before) b.before = o.before;
  if (o.after) b.after = o.after;
  if (o.line) b.line = o.line;
  if (o.lineRule) b.lineRule = o.lineRule;
  if (o.numId) b.numId = o.numId;
  if (o.ilvl) b.ilvl = o.ilvl;
  if (o.pbb) b.pbb = o.pbb;
  mergeTabs(b.tabs, o.tabs, false);
  if (o.shd) b.shd = o.shd;
  if (o.ctx) b.ctx = o.ctx;
  for (int k = 0; k < 5; ++k)
    if (o.bdr[k]) b.bdr[k] = o.bdr[k];
  if (o.style) b.style = o.style;
}

void overlay(RPr& b, const RPr& o) {
  if (o.b) b.b = o.b;
  if (o.i) b.i = o.i;
  if (o.strike) b.strike = o.strike;
  if (o.dstrike) b.dstrike = o.dstrike;
  if (o.caps) b.caps = o.caps;
  if (o.smallCaps) b.smallCaps = o.smallCaps;
  if (o.vanish) b.vanish = o.vanish;
  if (o.u) b.u = o.u;
  if (o.sz) b.sz = o.sz;
  if (o.color) b.color = o.color;
  if (o.va) b.va = o.va;
  if (o.hl) b.hl = o.hl;
  // A theme reference comes with the font it was resolved to, if any; a
  // plain font name drops the reference it replaces.
  if (o.fontTheme) {
    b.fontTheme = o.fontTheme;
    b.font = o.font;
  } else if (o.font) {
    b.font = o.font;
    b.fontTheme.reset();
  }
}

PPr& readPPr(const Ns& ns, pugi::xml_node pPr, PPr& p) {
  for (pugi::xml_node c = pPr.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    std::string_view n = localName(c);
    if (n == "jc") {
      if (auto v = wa(ns, c, "val")) p.jc = cutUtf8(*v, MAX_PROP_BYTES);
    } else if (n == "ind") {
      auto l = wa(ns, c, "left");
      if (!l) l = wa(ns, c, "start");
      if (auto d = parseNumber(l)) p.indL = d;
      auto r = wa(ns, c, "right");
      if (!r) r = wa(ns, c, "end");
      if (auto d = parseNumber(r)) p.indR = d;
      auto hang = wa(ns, c, "hanging");
      if (hang) {
        if (auto d = parseNumber(hang)) {
          p.hang = d;
          p.first = 0;
        }
      } else if (auto d = parseNumber(wa(ns, c, "firstLine"))) {
        p.first = d;
        p.hang = 0;
      }
    } else if (n == "spacing") {
      if (auto d = parseNumber(wa(ns, c, "before"))) p.before = d;
      if (auto d = parseNumber(wa(ns, c, "after"))) p.after = d;
      if (auto d = parseNumber(wa(ns, c, "line"))) p.line = d;
      if (auto v = wa(ns, c, "lineRule")) p.lineRule = cutUtf8(*v, MAX_PROP_BYTES);
    } else if (n == "tabs") {
      std::vector<TabStop> read;
      for (pugi::xml_node t = c.first_child(); t && read.size() < MAX_TAB_STOPS; t = t.next_sibling()) {
        if (t.type() != pugi::node_element || localName(t) != "tab") continue;
        auto pos = parseNumber(wa(ns, t, "pos"));
        if (!pos) continue;
        TabStop ts;
        ts.pos = *pos;
        if (auto v = wa(ns, t, "val")) ts.val = cutUtf8(*v, MAX_PROP_BYTES);
        if (ts.val == "start") ts.val = "left";
        if (ts.val == "end") ts.val = "right";
        if (auto l = wa(ns, t, "leader")) ts.leader = cutUtf8(*l, MAX_PROP_BYTES);
        read.push_back(std::move(ts));
      }
      mergeTabs(p.tabs, read, true);
    } else if (n == "shd") {
      auto fill = wa(ns, c, "fill");
      if (fill && fill->size() == 6 && *fill != "auto") p.shd = "#" + std::string(*fill);
    } else if (n == "pBdr") {
      static const char* SIDES[5][2] = {
          {"top", "top"}, {"left", "start"}, {"bottom", "bottom"}, {"right", "end"}, {"between", "between"}};
      for (int k = 0; k < 5; ++k) {
        pugi::xml_node e = kid(c, SIDES[k][0]);
        if (!e) e = kid(c, SIDES[k][1]);
        if (!e) continue;
        ParaBorder pb;
        auto v = wa(ns, e, "val");
        pb.val = v && *v != "nil" ? cutUtf8(*v, MAX_PROP_BYTES) : std::string("none");
        if (pb.val != "none") {
          // Eighths of a point, at most 12 points as Word allows; Word draws even the thinnest.
          pb.sz = std::clamp(parseNumber(wa(ns, e, "sz")).value_or(2) / 8, 0.25, 12.0);
          pb.space = std::clamp(parseNumber(wa(ns, e, "space")).value_or(0), 0.0, 31.0);
          auto col = wa(ns, e, "color");
          if (col && col->size() == 6 &&
              std::all_of(col->begin(), col->end(), [](char ch) { return std::isxdigit((unsigned char)ch); }))
            pb.color = "#" + std::string(*col);
        }
        p.bdr[k] = std::move(pb);
      }
    } else if (n == "contextualSpacing") {
      p.ctx = on(ns, c);
    } else if (n == "numPr") {
      if (pugi::xml_node id = kid(c, "numId"))
        if (auto v = wa(ns, id, "val")) p.numId = cutUtf8(*v, MAX_PROP_BYTES);
      if (pugi::xml_node lv = kid(c, "ilvl"))
        if (auto d = parseInteger(wa(ns, lv, "val")); d && *d >= -1000000 && *d <= 1000000) p.ilvl = int(*d);
    } else if (n == "pageBreakBefore") {
      p.pbb = on(ns, c);
    }
  }
  return p;
}

RPr& readRPr(const Ns& ns, pugi::xml_node rPr, RPr& r) {
  for (pugi::xml_node c = rPr.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    std::string_view n = localName(c);
    if (n == "b")
      r.b = on(ns, c);
    else if (n == "i")
      r.i = on(ns, c);
    else if (n == "strike")
      r.strike = on(ns, c);
    else if (n == "dstrike")
      r.dstrike = on(ns, c);
    else if (n == "caps")
      r.caps = on(ns, c);
    else if (n == "smallCaps")
      r.smallCaps = on(ns, c);
    else if (n == "vanish")
      r.vanish = on(ns, c);
    else if (n == "u") {
      auto v = wa(ns, c, "val");
      r.u = v && *v != "none";
    } else if (n == "sz") {
      if (auto d = parseNumber(wa(ns, c, "val"))) r.sz = d;
    } else if (n == "color") {
      auto v = wa(ns, c, "val");
      // "auto" is Word's automatic colour: it replaces a colour the style gave, as a colour does.
      if (v) r.color = *v == "auto" ? std::string("auto") : "#" + cutUtf8(*v, MAX_PROP_BYTES);
    } else if (n == "vertAlign") {
      if (auto v = wa(ns, c, "val")) r.va = cutUtf8(*v, MAX_PROP_BYTES);
    } else if (n == "highlight") {
      auto v = wa(ns, c, "val");
      if (v && *v != "none") r.hl = cutUtf8(*v, MAX_PROP_BYTES);
    } else if (n == "rFonts") {
      // As in Word, a theme reference beats a font name beside it, and
      // either one replaces whichever of the two came from the styles.
      auto t = wa(ns, c, "asciiTheme");
      if (!t) t = wa(ns, c, "hAnsiTheme");
      auto f = wa(ns, c, "ascii");
      if (!f) f = wa(ns, c, "hAnsi");
      if (t) {
        r.fontTheme = cutUtf8(*t, MAX_PROP_BYTES);
        r.font.reset();
      } else if (f) {
        r.font = cutUtf8(*f, MAX_PROP_BYTES);
        r.fontTheme.reset();
      }
    }
  }
  return r;
}

Styles parseStyles(const Xml* part) {
  Styles st;
  if (!part || !part->doc) return st;
  st.ns = part->ns;
  const Ns& ns = part->ns;
  bool haveDefaults = false;
  forEachElement(part->doc->root(), [&](pugi::xml_node el) {
    std::string_view n = localName(el);
    if (n == "docDefaults" && !haveDefaults && ns.isW(el, "docDefaults")) {
      haveDefaults = true;
      readRPr(ns, kid(kid(el, "rPrDefault"), "rPr"), st.dr);
      readPPr(ns, kid(kid(el, "pPrDefault"), "pPr"), st.dp);
    } else if (n == "style" && ns.isW(el, "style")) {
      auto id = wa(ns, el, "styleId");
      if (!id) return;
      StyleRaw s;
      if (auto t = wa(ns, el, "type")) s.type = std::string(*t);
      if (pugi::xml_node b = kid(el, "basedOn"))
        if (auto v = wa(ns, b, "val")) s.based = std::string(*v);
      s.pPr = kid(el, "pPr");
      s.rPr = kid(el, "rPr");
      s.tblPr = kid(el, "tblPr");
      auto d = wa(ns, el, "default");
      if (d && *d == "1" && s.type == "paragraph") st.defP = std::string(*id);
      st.raw[std::string(*id)] = s;
    }
  });
  return st;
}

namespace {

const Resolved& resolveAt(const Styles& st, std::string_view id, int depth) {
  static const Resolved EMPTY;
  if (id.empty() || depth > MAX_STYLE_DEPTH) return EMPTY;
  std::string key(id);
  auto raw = st.raw.find(key);
  if (raw == st.raw.end()) return EMPTY;
  {
    std::lock_guard<std::mutex> g(*st.lock);
    auto it = st.cache.find(key);
    if (it != st.cache.end()) return *it->second;
  }
  Resolved res;
  if (raw->second.based) res = resolveAt(st, *raw->second.based, depth + 1);
  readPPr(st.ns, raw->second.pPr, res.p);
  readRPr(st.ns, raw->second.rPr, res.r);
  auto made = std::make_shared<const Resolved>(std::move(res));
  std::lock_guard<std::mutex> g(*st.lock);
  auto& slot = st.cache[key];
  if (slot) st.replaced.push_back(slot);  // the nearest resolution wins, as it would if written last
  slot = made;
  return *made;
}

}  // namespace

const Resolved& resolveStyle(const Styles& st, std::string_view id) { return resolveAt(st, id, 0); }

Numbering parseNumbering(const Xml* part) {
  Numbering nb;
  if (!part || !part->doc) return nb;
  const Ns& ns = part->ns;
  forEachElement(part->doc->root(), [&](pugi::xml_node el) {
    std::string_view n = localName(el);
    if (n == "abstractNum" && ns.isW(el, "abstractNum")) {
      std::vector<std::optional<Level>> levels;
      for (pugi::xml_node lv : kids(el, "lvl")) {
        long long ix = 0;
        if (auto v = wa(ns, lv, "ilvl")) {
          auto d = parseInteger(v);
          if (!d || *d < 0 || *d > MAX_LEVEL_INDEX) continue;
          ix = *d;
        }
        Level L;
        if (auto d = parseInteger(wa(ns, kid(lv, "start"), "val"))) L.start = *d;
        if (auto v = wa(ns, kid(lv, "numFmt"), "val")) L.fmt = std::string(*v);
        if (auto v = wa(ns, kid(lv, "lvlText"), "val")) L.text = cutUtf8(*v, MAX_LEVEL_TEXT_BYTES);
        if (auto v = wa(ns, kid(lv, "suff"), "val")) L.suff = cutUtf8(*v, MAX_PROP_BYTES);
        readPPr(ns, kid(lv, "pPr"), L.p);
        readRPr(ns, kid(lv, "rPr"), L.r);
        if (levels.size() <= std::size_t(ix)) levels.resize(std::size_t(ix) + 1);
        levels[std::size_t(ix)] = std::move(L);
      }
      auto id = wa(ns, el, "abstractNumId");
      nb.abs[id ? std::string(*id) : std::string()] = std::move(levels);
    } else if (n == "num" && ns.isW(el, "num")) {
      NumInst inst;
      if (auto v = wa(ns, kid(el, "abstractNumId"), "val")) inst.abs = std::string(*v);
      for (pugi::xml_node o : kids(el, "lvlOverride")) {
        pugi::xml_node so = kid(o, "startOverride");
        if (!so) continue;
        auto lv = parseInteger(wa(ns, o, "ilvl"));
        auto sv = parseInteger(wa(ns, so, "val"));
        if (lv && sv && *lv >= 0 && *lv <= MAX_LEVEL_INDEX) inst.ov[int(*lv)] = *sv;
      }
      auto id = wa(ns, el, "numId");
      // Cut as the paragraphs' numId is, so that the two still meet.
      nb.nums[id ? cutUtf8(*id, MAX_PROP_BYTES) : std::string()] = std::move(inst);
    }
  });
  return nb;
}

namespace {

std::u16string ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string letters(long long n, char a) {
  std::string s;
  while (n > 0) {
    --n;
    s.insert(s.begin(), char(a + n % 26));
    n /= 26;
  }
  return s;
}

std::string roman(long long n) {
  static const std::pair<int, const char*> T[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"},
                                                  {90, "xc"},  {50, "l"},   {40, "xl"}, {10, "x"},   {9, "ix"},
                                                  {5, "v"},    {4, "iv"},   {1, "i"}};
  std::string s;
  // Thousands repeat "m"; a hostile start value must not build a huge text.
  if (n > 100000) n = 100000;
  for (auto& [v, r] : T)
    while (n >= v) {
      s += r;
      n -= v;
    }
  return s;
}

}  // namespace

std::u16string fmtNum(long long n, std::string_view fmt) {
  if (fmt == "lowerLetter" || fmt == "upperLetter") return ascii(letters(n, fmt[0] == 'l' ? 'a' : 'A'));
  if (fmt == "lowerRoman" || fmt == "upperRoman") {
    std::string r = n > 0 ? roman(n) : std::string();
    if (fmt[0] == 'u')
      for (char& c : r) c = char(c - 'a' + 'A');
    return ascii(r);
  }
  if (fmt == "decimalZero") {
    std::string d = std::to_string(n);
    if (d.size() < 2) d.insert(d.begin(), 2 - d.size(), '0');
    return ascii(d);
  }
  if (fmt == "ordinal") return ascii(std::to_string(n)) + u"\u00B0";
  if (fmt == "none") return {};
  return ascii(std::to_string(n));
}

std::u16string symbolText(std::u16string s, std::string_view font) {
  // Characters as the symbol fonts draw them: Symbol's bullet, minus and some Greek, Wingdings' bullets.
  static const std::pair<char16_t, char16_t> SYMBOL[] = {{0xB7, 0x2022}, {0x2D, 0x2212}, {'a', 0x3B1}, {'b', 0x3B2},
                                                         {'g', 0x3B3},   {'d', 0x3B4},   {'e', 0x3B5}, {'l', 0x3BB},
                                                         {'m', 0x3BC},   {'p', 0x3C0},   {'s', 0x3C3}, {'W', 0x3A9}};
  static const std::pair<char16_t, char16_t> DINGS[] = {{0x6C, 0x25CF}, {0x6E, 0x25A0}, {0x71, 0x2751}, {0x75, 0x25C6},
                                                        {0x76, 0x2756}, {0xA7, 0x25AA}, {0xD8, 0x27A2}, {0xE8, 0x2794},
                                                        {0xFC, 0x2713}, {0xFB, 0x2717}, {0x9F, 0x2022}, {0xA8, 0x25FB}};
  std::string f;
  for (char c : font) f += char(c >= 'A' && c <= 'Z' ? c + 32 : c);
  const bool symbol = f == "symbol";
  const bool dings = f.rfind("wingdings", 0) == 0 || f == "zapfdingbats" || f == "zapf dingbats";
  for (char16_t& c : s) {
    if (c >= 0xF020 && c <= 0xF0FF) {
      if (!symbol && !dings) {
        c = bulletChar(std::u16string_view(&c, 1))[0];
        continue;
      }
      c = char16_t(c - 0xF000);
    }
    if (!symbol && !dings) continue;
    const auto* table = symbol ? SYMBOL : DINGS;
    const std::size_t n = symbol ? std::size(SYMBOL) : std::size(DINGS);
    bool done = false;
    for (std::size_t k = 0; k < n && !done; ++k)
      if (table[k].first == c) {
        c = table[k].second;
        done = true;
      }
    // A dingbat without a look-alike is still a bullet, never a letter.
    if (!done && dings && c >= 0x20 && c < 0x100) c = 0x2022;
  }
  return s;
}

std::u16string bulletChar(std::u16string_view s) {
  if (s.empty()) return u"\u2022";
  char16_t c = s[0];
  if (c >= 0xF000) {  // a lone code unit: surrogate pairs start below U+F000
    switch (c) {
      case 0xF0B7:
        return u"\u2022";
      case 0xF0A7:
        return u"\u25AA";
      case 0xF0D8:
        return u"\u27A2";
      case 0xF0FC:
        return u"\u2713";
      case 0xF076:
        return u"\u2756";
      case 0xF0E8:
        return u"\u2794";
      default:
        return u"\u2022";
    }
  }
  return std::u16string(s);
}

}  // namespace docx
