// The one place that spells the change list's JSON, so the page and the
// command line read the same field names.
#include <cmath>

#include "engine/engine.h"

namespace engine {

namespace {

using W = rapidjson::Writer<rapidjson::StringBuffer>;

// RapidJSON writes nothing for a NaN or an infinity, which would leave the
// answer unreadable; such a number (never made by a checked reader) is null.
void num(W& w, double x) {
  if (std::isfinite(x))
    w.Double(x);
  else
    w.Null();
}

void writeVis(W& w, const VisRef& v) {
  w.StartObject();
  w.Key("side");
  w.Int(v.side);
  w.Key("page");
  w.Int(v.page);
  w.Key("r");
  if (v.r) {
    w.StartObject();
    w.Key("x0");
    num(w, v.r->x0);
    w.Key("y0");
    num(w, v.r->y0);
    w.Key("x1");
    num(w, v.r->x1);
    w.Key("y1");
    num(w, v.r->y1);
    w.EndObject();
  } else {
    w.Null();
  }
  w.Key("vi");
  w.Int(v.vi);
  w.Key("label");
  w.String(v.label.c_str(), static_cast<rapidjson::SizeType>(v.label.size()));
  w.Key("detail");
  w.String(v.detail.c_str(), static_cast<rapidjson::SizeType>(v.detail.size()));
  w.EndObject();
}

void intArray(W& w, const std::vector<std::int32_t>& v) {
  w.StartArray();
  for (auto x : v) w.Int(x);
  w.EndArray();
}

}  // namespace

void writeResultJson(W& w, const Result& r) {
  w.StartObject();
  w.Key("hunks");
  w.StartArray();
  for (const Hunk& h : r.hunks) {
    w.StartObject();
    w.Key("id");
    w.Int(h.id);
    w.Key("a0");
    w.Int(h.a0);
    w.Key("a1");
    w.Int(h.a1);
    w.Key("b0");
    w.Int(h.b0);
    w.Key("b1");
    w.Int(h.b1);
    w.Key("type");
    w.String(typeName(h.type));
    if (h.partner >= 0) {
      w.Key("partner");
      w.Int(h.partner);
      w.Key("moveSide");
      w.Int(h.moveSide);
    }
    if (!h.edits.empty()) {
      w.Key("edits");
      w.StartArray();
      for (const Span& e : h.edits) {
        w.StartArray();
        w.Int(e.s);
        w.Int(e.e);
        w.EndArray();
      }
      w.EndArray();
    }
    if (h.vis) {
      w.Key("vis");
      writeVis(w, *h.vis);
    }
    w.EndObject();
  }
  w.EndArray();
  w.Key("segs");
  w.StartArray();
  for (const Seg& s : r.segs) {
    w.StartObject();
    w.Key("eq");
    w.Bool(s.eq);
    w.Key("a0");
    w.Int(s.a0);
    w.Key("a1");
    w.Int(s.a1);
    w.Key("b0");
    w.Int(s.b0);
    w.Key("b1");
    w.Int(s.b1);
    w.EndObject();
  }
  w.EndArray();
  w.Key("sim");
  num(w, r.sim);
  w.Key("notes");
  w.StartArray();
  for (const Note& n : r.notes) {
    w.StartObject();
    w.Key("cls");
    w.String(n.cls.c_str(), static_cast<rapidjson::SizeType>(n.cls.size()));
    w.Key("text");
    w.String(n.text.c_str(), static_cast<rapidjson::SizeType>(n.text.size()));
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
}

void writeTkJson(W& w, const Tk& tk) {
  w.StartObject();
  w.Key("s");
  intArray(w, tk.s);
  w.Key("e");
  intArray(w, tk.e);
  w.Key("w");
  w.StartArray();
  for (auto x : tk.w) w.Int(x);
  w.EndArray();
  w.EndObject();
}

}  // namespace engine
