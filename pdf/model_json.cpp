// The PDF model as JSON for the page, which draws the pages from it and maps
// every change back onto the characters. Character edges are 32-bit floats
// and are written in their shortest form that reads back to the same float,
// which keeps a long document's model a few megabytes smaller than writing
// them as doubles.
#include <algorithm>
#include <charconv>
#include <string>

#include "pdf/pdf.h"
#include "texts/utf8.h"

namespace pdf {
namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

void key(Writer& w, const char* k) { w.Key(k); }

void str(Writer& w, const std::string& s) { w.String(s.data(), static_cast<rapidjson::SizeType>(s.size())); }

void shortFloat(Writer& w, float f) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, f);
  w.RawValue(buf, static_cast<std::size_t>(res.ptr - buf), rapidjson::kNumberType);
}

void ints(Writer& w, const std::vector<std::int32_t>& v) {
  w.StartArray();
  for (std::int32_t i : v) w.Int(i);
  w.EndArray(static_cast<rapidjson::SizeType>(v.size()));
}

void box(Writer& w, const engine::Box& r) {
  w.StartObject();
  key(w, "x0");
  w.Double(r.x0);
  key(w, "y0");
  w.Double(r.y0);
  key(w, "x1");
  w.Double(r.x1);
  key(w, "y1");
  w.Double(r.y1);
  w.EndObject();
}

void item(Writer& w, const Item& it) {
  w.StartObject();
  key(w, "page");
  w.Int(it.page);
  key(w, "x");
  w.Double(it.x);
  key(w, "base");
  w.Double(it.base);
  key(w, "top");
  w.Double(it.top);
  key(w, "h");
  w.Double(it.h);
  key(w, "fh");
  w.Double(it.fh);
  key(w, "w");
  w.Double(it.w);
  key(w, "xs");
  w.StartArray();
  for (float f : it.xs) shortFloat(w, f);
  w.EndArray();
  w.EndObject();
}

void visual(Writer& w, const Vis& v, const Model& m) {
  w.StartObject();
  key(w, "page");
  w.Int(v.page);
  key(w, "r");
  box(w, v.r);
  key(w, "kind");
  str(w, v.kind);
  if (v.field) {
    key(w, "field");
    str(w, *v.field);
  }
  key(w, "text");
  str(w, v.text);
  key(w, "visible");
  w.Bool(v.visible);
  if (v.kind == "sig") {
    key(w, "sig");
    if (v.sig >= 0 && static_cast<std::size_t>(v.sig) < m.sigs.size())
      writeSigJson(w, m.sigs[v.sig]);
    else
      w.Null();
  }
  w.EndObject();
}

// The map from code units to items as [item, index, length] triples.
void mapRuns(Writer& w, const Model& m) {
  w.StartArray();
  std::size_t n = std::min(m.cItem.size(), m.cIdx.size());
  std::size_t c = 0;
  while (c < n) {
    std::size_t e = c + 1;
    while (e < n && m.cItem[e] == m.cItem[c] && m.cIdx[e] == m.cIdx[e - 1] + 1) ++e;
    w.Int(m.cItem[c]);
    w.Int(m.cIdx[c]);
    w.Int(static_cast<int>(e - c));
    c = e;
  }
  w.EndArray();
}

}  // namespace

void writeModelJson(Writer& w, const Model& m, bool runs) {
  w.StartObject();
  key(w, "kind");
  w.String("pdf");
  key(w, "text");
  str(w, texts::toUtf8(m.text));
  key(w, "items");
  w.StartArray();
  for (const Item& it : m.items) item(w, it);
  w.EndArray();
  if (runs) {
    key(w, "cRuns");
    mapRuns(w, m);
  } else {
    key(w, "cItem");
    ints(w, m.cItem);
    key(w, "cIdx");
    ints(w, m.cIdx);
  }
  key(w, "pages");
  w.StartArray();
  for (const PageSize& p : m.pages) {
    w.StartObject();
    key(w, "w");
    w.Double(p.w);
    key(w, "h");
    w.Double(p.h);
    w.EndObject();
  }
  w.EndArray();
  key(w, "vis");
  w.StartArray();
  for (const Vis& v : m.vis) visual(w, v, m);
  w.EndArray();
  key(w, "modified");
  if (m.modified)
    w.Int64(*m.modified);
  else
    w.Null();
  key(w, "hints");
  w.Int(m.hints);
  if (!m.unreadable.empty()) {
    key(w, "unreadable");
    w.StartArray();
    for (const engine::Span& s : m.unreadable) {
      w.Int(s.s);
      w.Int(s.e);
    }
    w.EndArray();
  }
  w.EndObject();
}

}  // namespace pdf
