// The Word model as JSON for the page: every field the renderer reads, in the
// model's own short names. Absent optional fields are left out; element
// handles (`el`) never leave the core. Texts are UTF-8; offsets stay UTF-16
// code units, which is what the page's strings count.
#include <cmath>

#include "docx/docx.h"
#include "texts/utf8.h"

namespace docx {

namespace {

using JW = rapidjson::Writer<rapidjson::StringBuffer>;

// RapidJSON's Writer does not check encoding by default, so ill-formed bytes would go straight
// into the output. Valid text is written without a copy; anything else goes through UTF-16 and
// back, which puts replacement characters where the bad sequences were.
void str(JW& w, std::string_view s) {
  if (texts::validUtf8(s)) {
    w.String(s.data(), rapidjson::SizeType(s.size()));
  } else {
    // Character references to surrogates come out of the parser as ill-formed UTF-8.
    std::string fixed = texts::toUtf8(texts::fromUtf8(s));
    w.String(fixed.data(), rapidjson::SizeType(fixed.size()));
  }
}
// The temporary string lives until the end of the full expression, so the view into it stays valid
// for the whole inner call.
void str(JW& w, std::u16string_view s) { str(w, std::string_view(texts::toUtf8(s))); }

// Whole values are written without a fraction, so 20.0 comes out as 20 and a reader can take it as
// an integer. The bound 9e15 lies just under 2^53, where a double still holds each integer exactly
// and the cast to int64 cannot overflow. JSON has no NaN or infinity; the Writer would refuse them
// and leave a key without its value, so they become 0.
void num(JW& w, double v) {
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9e15)
    w.Int64(static_cast<std::int64_t>(v));
  else if (std::isfinite(v))
    w.Double(v);
  else
    w.Int(0);
}

void key(JW& w, const char* k) { w.Key(k); }

// Declared without a body on purpose of dispatch: only the specialisations below can be used, and
// an optional of another type fails to build until it gets its own.
template <class T>
void opt(JW& w, const char* k, const std::optional<T>& v);

template <>
void opt(JW& w, const char* k, const std::optional<std::string>& v) {
  if (!v) return;
  key(w, k);
  str(w, *v);
}
template <>
void opt(JW& w, const char* k, const std::optional<double>& v) {
  if (!v) return;
  key(w, k);
  num(w, *v);
}
template <>
void opt(JW& w, const char* k, const std::optional<int>& v) {
  if (!v) return;
  key(w, k);
  w.Int(*v);
}
template <>
void opt(JW& w, const char* k, const std::optional<bool>& v) {
  // The test is for presence, not truth: an optional that holds false is still written, so an
  // explicit "off" stays distinct from "not stated".
  if (!v) return;
  key(w, k);
  w.Bool(*v);
}

void writePPr(JW& w, const PPr& p) {
  w.StartObject();
  opt(w, "jc", p.jc);
  opt(w, "indL", p.indL);
  opt(w, "indR", p.indR);
  opt(w, "hang", p.hang);
  opt(w, "first", p.first);
  opt(w, "before", p.before);
  opt(w, "after", p.after);
  opt(w, "line", p.line);
  opt(w, "lineRule", p.lineRule);
  opt(w, "numId", p.numId);
  opt(w, "ilvl", p.ilvl);
  opt(w, "pbb", p.pbb);
  if (!p.tabs.empty()) {
    key(w, "tabs");
    w.StartArray();
    for (const TabStop& t : p.tabs) {
      // Entries marked "clear" set no stop and are dropped. The array is already open by then, so
      // a paragraph with nothing but cleared tabs gives an empty "tabs" rather than no key.
      if (t.val == "clear") continue;
      w.StartObject();
      key(w, "pos");
      num(w, t.pos);
      key(w, "val");
      str(w, t.val);
      key(w, "leader");
      str(w, t.leader);
      w.EndObject();
    }
    w.EndArray();
  }
  opt(w, "shd", p.shd);
  opt(w, "ctx", p.ctx);
  // Looks for a drawable side first, so that the "bdr" key is left out entirely when each side is
  // absent or "none", instead of holding an empty object.
  bool anyBdr = false;
  for (const auto& e : p.bdr) anyBdr |= e && e->val != "none";
  if (anyBdr) {
    // The order has to match the index order of p.bdr, since k picks both the name and the border.
    static const char* SIDES[5] = {"top", "left", "bottom", "right", "between"};
    key(w, "bdr");
    w.StartObject();
    for (int k = 0; k < 5; ++k) {
      if (!p.bdr[k] || p.bdr[k]->val == "none") continue;
      key(w, SIDES[k]);
      w.StartObject();
      key(w, "val");
      str(w, p.bdr[k]->val);
      key(w, "sz");
      num(w, p.bdr[k]->sz);
      key(w, "space");
      num(w, p.bdr[k]->space);
      key(w, "color");
      str(w, p.bdr[k]->color);
      w.EndObject();
    }
    w.EndObject();
  }
  opt(w, "style", p.style);
  w.EndObject();
}

void writeRPr(JW& w, const RPr& r) {
  w.StartObject();
  opt(w, "b", r.b);
  opt(w, "i", r.i);
  opt(w, "u", r.u);
  opt(w, "strike", r.strike);
  opt(w, "dstrike", r.dstrike);
  opt(w, "caps", r.caps);
  opt(w, "smallCaps", r.smallCaps);
  opt(w, "vanish", r.vanish);
  opt(w, "sz", r.sz);
  opt(w, "color", r.color);
  opt(w, "va", r.va);
  opt(w, "hl", r.hl);
  opt(w, "font", r.font);
  opt(w, "fontTheme", r.fontTheme);
  w.EndObject();
}

// Writes key and value together or nothing at all, so a caller inside an open object needs no
// check of its own.
void writePos(JW& w, const char* k, const std::optional<AnchorPos>& p) {
  if (!p) return;
  key(w, k);
  w.StartObject();
  key(w, "rel");
  str(w, p->rel);
  key(w, "off");
  num(w, p->off);
  opt(w, "align", p->align);
  opt(w, "pct", p->pct);
  w.EndObject();
}

// Declared early because the writers are mutually recursive: a box piece or a table cell holds
// blocks, which hold pieces and cells again. The recursion goes as deep as the document nests.
void writeBlocks(JW& w, const std::vector<Block>& bs);

// A null pointer writes no "anchor" key; its absence is how the reader tells that a picture or box
// has no anchor.
void writeAnchor(JW& w, const std::shared_ptr<const Anchor>& a) {
  if (!a) return;
  key(w, "anchor");
  w.StartObject();
  writePos(w, "h", a->h);
  writePos(w, "v", a->v);
  key(w, "behind");
  w.Bool(a->behind);
  w.EndObject();
}

void writePiece(JW& w, const Piece& p) {
  w.StartObject();
  key(w, "t");
  w.String(pieceName(p.t));
  key(w, "s");
  w.Int(p.s);
  key(w, "e");
  w.Int(p.e);
  // The common part above gives kind and text range; only these kinds add more. A tab, for one,
  // falls to the default and carries just t, s and e.
  switch (p.t) {
    case PieceT::text:
      key(w, "text");
      str(w, std::u16string_view(p.text));
      if (p.r) {
        key(w, "r");
        writeRPr(w, *p.r);
      }
      // A negative number means the piece has no note. Zero is a real value and must be written.
      if (p.note >= 0) {
        key(w, "note");
        w.Int(p.note);
      }
      break;
    case PieceT::field:
      key(w, "field");
      str(w, p.field);
      if (p.r) {
        key(w, "r");
        writeRPr(w, *p.r);
      }
      break;
    case PieceT::img:
      opt(w, "src", p.src);
      key(w, "w");
      num(w, p.w);
      key(w, "h");
      num(w, p.h);
      writeAnchor(w, p.anchor);
      key(w, "alt");
      str(w, p.alt);
      key(w, "vi");
      w.Int(p.vi);
      break;
    case PieceT::box:
      key(w, "w");
      num(w, p.w);
      key(w, "h");
      num(w, p.h);
      writeAnchor(w, p.anchor);
      key(w, "blocks");
      writeBlocks(w, p.blocks);
      break;
    default:
      break;
  }
  w.EndObject();
}

// Borders as {top, left, bottom, right, insideH, insideV} in points, only the sides given.
void writeBorders(JW& w, const Borders& b) {
  if (!b.any()) return;
  // Same order as b.side, because k indexes both. The numbers are written bare, without the style
  // and colour that paragraph borders carry.
  static const char* NAMES[6] = {"top", "left", "bottom", "right", "insideH", "insideV"};
  key(w, "borders");
  w.StartObject();
  for (int k = 0; k < 6; ++k)
    if (b.side[k]) {
      key(w, NAMES[k]);
      num(w, *b.side[k]);
    }
  w.EndObject();
}

void writeBlock(JW& w, const Block& b) {
  w.StartObject();
  key(w, "kind");
  // Two shapes share the "kind" key: a table gets grid, borders and rows, and any other kind is
  // written as a paragraph.
  if (b.kind == Block::table) {
    w.String("table");
    if (!b.grid.empty()) {
      key(w, "grid");
      w.StartArray();
      for (double g : b.grid) num(w, g);
      w.EndArray();
    }
    writeBorders(w, b.borders);
    key(w, "rows");
    w.StartArray();
    // Rows are plain arrays of cell objects with no wrapper per row, so a cell is reached as
    // rows[0][0].
    for (const auto& row : b.rows) {
      w.StartArray();
      for (const Cell& c : row) {
        w.StartObject();
        key(w, "blocks");
        writeBlocks(w, c.blocks);
        key(w, "span");
        w.Int(c.span);
        key(w, "cont");
        w.Bool(c.cont);
        opt(w, "w", c.w);
        opt(w, "shd", c.shd);
        writeBorders(w, c.borders);
        w.EndObject();
      }
      w.EndArray();
    }
    w.EndArray();
  } else {
    w.String("p");
    key(w, "p");
    writePPr(w, b.pp);
    key(w, "base");
    writeRPr(w, b.base);
    key(w, "pieces");
    w.StartArray();
    for (const Piece& p : b.pieces) writePiece(w, p);
    w.EndArray();
    // The label's range is written only along with the label. For the label "1)" at the start of
    // the text, ls is 0 and le is 2.
    if (b.label) {
      key(w, "label");
      str(w, std::u16string_view(*b.label));
      key(w, "ls");
      w.Int(b.ls);
      key(w, "le");
      w.Int(b.le);
    }
    // Independent of the label itself: either can be present without the other.
    if (b.labelR) {
      key(w, "labelR");
      writeRPr(w, *b.labelR);
    }
    opt(w, "suff", b.suff);
  }
  w.EndObject();
}

void writeBlocks(JW& w, const std::vector<Block>& bs) {
  w.StartArray();
  for (const Block& b : bs) writeBlock(w, b);
  w.EndArray();
}

// Values pass through unscaled: a page width of 12240 in the source stays 12240, in twentieths of
// a point, while picture sizes in the same model are in points.
void writePage(JW& w, const PageGeom& g) {
  w.StartObject();
  const std::pair<const char*, double> F[] = {{"w", g.w},           {"h", g.h},          {"top", g.top},
                                              {"bottom", g.bottom}, {"left", g.left},    {"right", g.right},
                                              {"header", g.header}, {"footer", g.footer}};
  for (auto& [k, v] : F) {
    key(w, k);
    num(w, v);
  }
  w.EndObject();
}

}  // namespace

// Writes exactly one complete object into the caller's Writer, so it can also serve as a value
// inside a larger JSON document. Lists are written even when empty, so the page can read them
// without checking for the key.
void writeModelJson(JW& w, const Model& m) {
  w.StartObject();
  key(w, "kind");
  str(w, m.kind);
  key(w, "text");
  str(w, std::u16string_view(m.text));
  key(w, "blocks");
  writeBlocks(w, m.blocks);
  key(w, "head");
  writeBlocks(w, m.head);
  key(w, "foot");
  writeBlocks(w, m.foot);
  key(w, "fonts");
  w.StartArray();
  for (const EmbeddedFont& f : m.fonts) {
    w.StartObject();
    key(w, "family");
    str(w, f.family);
    key(w, "src");
    str(w, f.src);
    key(w, "b");
    w.Bool(f.b);
    key(w, "i");
    w.Bool(f.i);
    w.EndObject();
  }
  w.EndArray();
  // Each pair becomes a two-element array: {3, 7} is written as [3,7].
  auto ranges = [&](const char* k, const std::vector<std::pair<int, int>>& rs) {
    key(w, k);
    w.StartArray();
    for (auto& [a, b] : rs) {
      w.StartArray();
      w.Int(a);
      w.Int(b);
      w.EndArray();
    }
    w.EndArray();
  };
  ranges("heads", m.heads);
  ranges("foots", m.foots);
  key(w, "page");
  writePage(w, m.page);
  key(w, "sections");
  w.StartArray();
  // Here "head" and "foot" are integers, unlike the top-level keys of the same names, which hold
  // arrays of blocks.
  for (const Section& sec : m.sections) {
    w.StartObject();
    key(w, "page");
    writePage(w, sec.page);
    key(w, "start");
    w.Int(sec.start);
    key(w, "head");
    w.Int(sec.head);
    key(w, "foot");
    w.Int(sec.foot);
    key(w, "type");
    str(w, sec.type);
    w.EndObject();
  }
  w.EndArray();
  key(w, "notes");
  w.StartArray();
  for (const Note& n : m.notes) {
    w.StartObject();
    key(w, "end");
    w.Bool(n.end);
    key(w, "no");
    w.Int(n.no);
    key(w, "blocks");
    writeBlocks(w, n.blocks);
    w.EndObject();
  }
  w.EndArray();
  key(w, "defR");
  writeRPr(w, m.defR);
  key(w, "hints");
  w.Int(m.hints);
  key(w, "vis");
  w.StartArray();
  for (const Vis& v : m.vis) {
    w.StartObject();
    key(w, "kind");
    str(w, v.kind);
    key(w, "w");
    num(w, v.w);
    key(w, "h");
    num(w, v.h);
    key(w, "pos");
    w.Int(v.pos);
    key(w, "vi");
    w.Int(v.vi);
    key(w, "alt");
    str(w, v.alt);
    key(w, "visible");
    w.Bool(v.visible);
    opt(w, "src", v.src);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
}

// The result is copied out because the buffer dies with this function.
std::string modelJson(const Model& m) {
  rapidjson::StringBuffer sb;
  JW w(sb);
  writeModelJson(w, m);
  return std::string(sb.GetString(), sb.GetSize());
}

void writeRevsJson(JW& w, const Revs& revs) {
  w.StartObject();
  key(w, "count");
  w.Int(revs.count);
  key(w, "authors");
  w.StartArray();
  // Authors and counts are parallel lists matched by index. Should perAuthor be shorter, the
  // remaining authors get 0: two names with counts {1} give 1 and 0.
  for (std::size_t i = 0; i < revs.authors.size(); ++i) {
    w.StartObject();
    key(w, "name");
    str(w, std::string_view(revs.authors[i]));
    key(w, "count");
    w.Int(i < revs.perAuthor.size() ? revs.perAuthor[i] : 0);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
}

}  // namespace docx
