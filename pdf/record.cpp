// Reading the extraction record from the page's JSON.
//
// The record comes from our own page, but through a local HTTP door, so it is
// checked like any outside input: every field is read with its type, every
// number must be finite, and the character edges must be exactly as many as
// the string needs, so that later code can index them without checks. The
// first fault ends the reading with an error that says where it is.
//
// JSON.stringify writes a lone surrogate of a JavaScript string as an escape
// ("\ud800"), which RapidJSON rejects or turns into ill-formed UTF-8. Such
// escapes are rewritten to "\ufffd" before parsing: same length in the JSON,
// one code unit in the string, so the edges still line up.
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <cfloat>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pdf/record.h"
#include "texts/escapes.h"
#include "texts/texts.h"
#include "texts/utf8.h"

namespace pdf {
namespace {

using rapidjson::Value;

[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw texts::Error("extraction record: " + where + ": " + what);
}

// The code unit of a "\uXXXX" escape starting at i, or -1.
long escapeAt(std::string_view s, std::size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  long v = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    int h = texts::hexVal(s[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// A copy of the JSON with lone surrogate escapes replaced, or nothing when
// there is none (the common case costs one scan and no copy).
std::optional<std::string> fixLoneSurrogates(std::string_view s) {
  std::optional<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '\\') {
      ++i;
      continue;
    }
    long u = escapeAt(s, i);
    if (u < 0) {  // some other escape (or a broken one, which the parser reports)
      i += 2;
      continue;
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      long low = escapeAt(s, i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 12;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) {
      if (!out) out.emplace(s);
      out->replace(i, 6, "\\ufffd");
    }
    i += 6;
  }
  return out;
}

const Value* member(const Value& obj, const char* name) {
  auto it = obj.FindMember(name);
  if (it == obj.MemberEnd() || it->value.IsNull()) return nullptr;
  return &it->value;
}

double number(const Value& obj, const char* name, const std::string& where) {
  const Value* v = member(obj, name);
  if (!v) fail(where, std::string("missing number `") + name + "`");
  if (!v->IsNumber()) fail(where, std::string("`") + name + "` is not a number");
  double d = v->GetDouble();
  if (!std::isfinite(d)) fail(where, std::string("`") + name + "` is not finite");
  return d;
}

double numberOr(const Value& obj, const char* name, double def, const std::string& where) {
  return member(obj, name) ? number(obj, name, where) : def;
}

std::string_view stringView(const Value& v) { return std::string_view(v.GetString(), v.GetStringLength()); }

bool boolOr(const Value& obj, const char* name, bool def, const std::string& where) {
  const Value* v = member(obj, name);
  if (!v) return def;
  if (!v->IsBool()) fail(where, std::string("`") + name + "` is not a boolean");
  return v->GetBool();
}

std::optional<std::string> stringOpt(const Value& obj, const char* name, const std::string& where) {
  const Value* v = member(obj, name);
  if (!v) return std::nullopt;
  if (!v->IsString()) fail(where, std::string("`") + name + "` is not a string");
  return std::string(stringView(*v));
}

const Value& array(const Value& obj, const char* name, const std::string& where) {
  const Value* v = member(obj, name);
  if (!v) fail(where, std::string("missing array `") + name + "`");
  if (!v->IsArray()) fail(where, std::string("`") + name + "` is not an array");
  return *v;
}

std::string runPath(std::size_t p, std::size_t r) {
  return "pages[" + std::to_string(p) + "].runs[" + std::to_string(r) + "]";
}
std::string visPath(std::size_t p, std::size_t v) {
  return "pages[" + std::to_string(p) + "].vis[" + std::to_string(v) + "]";
}

Run readRun(const Value& o, const std::string& where) {
  if (!o.IsObject()) fail(where, "not an object");
  Run run;
  const Value* str = member(o, "str");
  if (!str || !str->IsString()) fail(where, "`str` is missing or not a string");
  run.str = texts::fromUtf8(stringView(*str));
  run.hasEOL = boolOr(o, "hasEOL", false, where);
  run.unreadable = boolOr(o, "unreadable", false, where);
  if (auto f = stringOpt(o, "font", where)) run.font = std::move(*f);
  // A marker carries no geometry worth having; a run needs all of it.
  bool need = !run.str.empty();
  auto geo = [&](const char* name, double def) {
    return need ? number(o, name, where) : numberOr(o, name, def, where);
  };
  run.x = geo("x", 0);
  run.base = geo("base", 0);
  run.top = geo("top", 0);
  run.h = geo("h", 0);
  run.fh = geo("fh", 1);
  run.w = geo("w", 0);
  if (run.fh == 0) run.fh = 1;
  const Value* xs = member(o, "xs");
  if (xs) {
    if (!xs->IsArray()) fail(where, "`xs` is not an array");
    run.xs.reserve(xs->Size());
    for (const Value& e : xs->GetArray()) {
      if (!e.IsNumber()) fail(where, "`xs` holds something that is not a number");
      double d = e.GetDouble();
      if (!std::isfinite(d) || std::fabs(d) > FLT_MAX) fail(where, "`xs` holds a value out of range");
      run.xs.push_back(static_cast<float>(d));
    }
  } else if (need) {
    fail(where, "missing array `xs`");
  }
  return run;
}

Vis readVis(const Value& o, const std::string& where) {
  if (!o.IsObject()) fail(where, "not an object");
  Vis v;
  const Value* page = member(o, "page");
  if (!page || !page->IsInt()) fail(where, "`page` is missing or not an integer");
  v.page = page->GetInt();
  const Value* r = member(o, "r");
  if (!r || !r->IsObject()) fail(where, "`r` is missing or not an object");
  v.r.x0 = number(*r, "x0", where + ".r");
  v.r.y0 = number(*r, "y0", where + ".r");
  v.r.x1 = number(*r, "x1", where + ".r");
  v.r.y1 = number(*r, "y1", where + ".r");
  if (v.r.x0 > v.r.x1) std::swap(v.r.x0, v.r.x1);
  if (v.r.y0 > v.r.y1) std::swap(v.r.y0, v.r.y1);
  auto kind = stringOpt(o, "kind", where);
  if (!kind) fail(where, "missing string `kind`");
  v.kind = std::move(*kind);
  v.field = stringOpt(o, "field", where);
  if (auto t = stringOpt(o, "text", where)) v.text = std::move(*t);
  if (auto d = stringOpt(o, "digest", where)) v.digest = std::move(*d);
  const Value* vis = member(o, "visible");
  if (!vis || !vis->IsBool()) fail(where, "`visible` is missing or not a boolean");
  v.visible = vis->GetBool();
  return v;
}

// ------------------------------------------------------ the compact form
//
// The page sends long documents in a compact form: a page is an array, a run
// an array whose font is an index into the record's `fonts` and whose edges
// are offsets from its `x`, a visual element an array whose page is the one
// listing it. Same checks, same result as the object form.

double numberAt(const Value& a, rapidjson::SizeType i, const char* name, const std::string& where) {
  if (i >= a.Size()) fail(where, std::string("missing number `") + name + "`");
  const Value& v = a[i];
  if (!v.IsNumber()) fail(where, std::string("`") + name + "` is not a number");
  double d = v.GetDouble();
  if (!std::isfinite(d)) fail(where, std::string("`") + name + "` is not finite");
  return d;
}

// [str, hasEOL (0/1), font index, x, base, top, h, fh, w, [edge − x, ...],
// unreadable (0/1, optional)]; a line-end marker may stop after hasEOL.
Run readCompactRun(const Value& a, const std::vector<std::string>& fonts, const std::string& where) {
  if (!a.IsArray()) fail(where, "not an array");
  Run run;
  if (a.Size() < 1 || !a[0].IsString()) fail(where, "`str` is missing or not a string");
  run.str = texts::fromUtf8(stringView(a[0]));
  if (a.Size() > 1) {
    if (!a[1].IsInt()) fail(where, "`hasEOL` is not 0 or 1");
    int e = a[1].GetInt();
    if (e != 0 && e != 1) fail(where, "`hasEOL` is not 0 or 1");
    run.hasEOL = e == 1;
  }
  if (run.str.empty() && a.Size() <= 2) return run;
  if (a.Size() < 10) fail(where, std::to_string(a.Size()) + " fields, 10 wanted");
  if (!a[2].IsUint() || a[2].GetUint() >= fonts.size()) fail(where, "`font` is not an index of `fonts`");
  run.font = fonts[a[2].GetUint()];
  run.x = numberAt(a, 3, "x", where);
  run.base = numberAt(a, 4, "base", where);
  run.top = numberAt(a, 5, "top", where);
  run.h = numberAt(a, 6, "h", where);
  run.fh = numberAt(a, 7, "fh", where);
  run.w = numberAt(a, 8, "w", where);
  if (run.fh == 0) run.fh = 1;
  const Value& xs = a[9];
  if (!xs.IsArray()) fail(where, "`xs` is not an array");
  run.xs.reserve(xs.Size());
  for (const Value& e : xs.GetArray()) {
    if (!e.IsNumber()) fail(where, "`xs` holds something that is not a number");
    double d = run.x + e.GetDouble();
    if (!std::isfinite(d) || std::fabs(d) > FLT_MAX) fail(where, "`xs` holds a value out of range");
    run.xs.push_back(static_cast<float>(d));
  }
  if (a.Size() > 10) {
    if (!a[10].IsInt() || (a[10].GetInt() != 0 && a[10].GetInt() != 1)) fail(where, "`unreadable` is not 0 or 1");
    run.unreadable = a[10].GetInt() == 1;
  }
  return run;
}

std::optional<std::string> stringAt(const Value& a, rapidjson::SizeType i, const char* name, const std::string& where) {
  if (i >= a.Size() || a[i].IsNull()) return std::nullopt;
  if (!a[i].IsString()) fail(where, std::string("`") + name + "` is not a string");
  return std::string(stringView(a[i]));
}

// [kind, x0, y0, x1, y1, visible (0/1), field or null, text, digest]; the
// last three may be left out.
Vis readCompactVis(const Value& a, int page, const std::string& where) {
  if (!a.IsArray()) fail(where, "not an array");
  Vis v;
  v.page = page;
  auto kind = stringAt(a, 0, "kind", where);
  if (!kind) fail(where, "missing string `kind`");
  v.kind = std::move(*kind);
  v.r.x0 = numberAt(a, 1, "x0", where + ".r");
  v.r.y0 = numberAt(a, 2, "y0", where + ".r");
  v.r.x1 = numberAt(a, 3, "x1", where + ".r");
  v.r.y1 = numberAt(a, 4, "y1", where + ".r");
  if (v.r.x0 > v.r.x1) std::swap(v.r.x0, v.r.x1);
  if (v.r.y0 > v.r.y1) std::swap(v.r.y0, v.r.y1);
  if (a.Size() < 6 || !a[5].IsInt() || (a[5].GetInt() != 0 && a[5].GetInt() != 1))
    fail(where, "`visible` is missing or not 0 or 1");
  v.visible = a[5].GetInt() == 1;
  v.field = stringAt(a, 6, "field", where);
  if (auto t = stringAt(a, 7, "text", where)) v.text = std::move(*t);
  if (auto d = stringAt(a, 8, "digest", where)) v.digest = std::move(*d);
  return v;
}

// [w, h, [run, ...], [vis, ...]]; the last may be left out.
Page readCompactPage(const Value& a, std::size_t p, const std::vector<std::string>& fonts) {
  std::string where = "pages[" + std::to_string(p) + "]";
  Page pg;
  pg.w = numberAt(a, 0, "w", where);
  pg.h = numberAt(a, 1, "h", where);
  if (a.Size() < 3 || !a[2].IsArray()) fail(where, "missing array `runs`");
  const Value& runs = a[2];
  pg.runs.reserve(runs.Size());
  for (rapidjson::SizeType r = 0; r < runs.Size(); ++r)
    pg.runs.push_back(readCompactRun(runs[r], fonts, runPath(p, r)));
  if (a.Size() > 3 && !a[3].IsNull()) {
    if (!a[3].IsArray()) fail(where, "`vis` is not an array");
    for (rapidjson::SizeType v = 0; v < a[3].Size(); ++v)
      pg.vis.push_back(readCompactVis(a[3][v], static_cast<int>(p), visPath(p, v)));
  }
  return pg;
}

// Quietly none for anything but a string: an unreadable document
// information only leaves the saved date empty.
std::optional<std::string> infoDate(const Value& info, const char* name) {
  const Value* v = member(info, name);
  if (!v || !v->IsString()) return std::nullopt;
  return std::string(stringView(*v));
}

}  // namespace

void checkRecord(const Record& rec) {
  if (rec.pages.size() > MAX_RECORD_PAGES)
    fail("pages", std::to_string(rec.pages.size()) + " pages, more than allowed");
  std::size_t units = 0;
  for (std::size_t p = 0; p < rec.pages.size(); ++p) {
    const Page& pg = rec.pages[p];
    std::string where = "pages[" + std::to_string(p) + "]";
    if (!std::isfinite(pg.w) || !std::isfinite(pg.h) || pg.w < 0 || pg.h < 0) fail(where, "page size out of range");
    for (std::size_t r = 0; r < pg.runs.size(); ++r) {
      const Run& run = pg.runs[r];
      units += run.str.size();
      if (units > MAX_RECORD_UNITS) fail(runPath(p, r), "more text than allowed");
      for (double d : {run.x, run.base, run.top, run.h, run.fh, run.w})
        if (!std::isfinite(d)) fail(runPath(p, r), "geometry is not finite");
      if (run.fh < 0) fail(runPath(p, r), "`fh` is negative");
      bool okLen = run.str.empty() ? run.xs.size() <= 1 : run.xs.size() == run.str.size() + 1;
      if (!okLen)
        fail(runPath(p, r) + ".xs", std::to_string(run.xs.size()) + " entries for a string of " +
                                        std::to_string(run.str.size()) + " code units");
      for (float f : run.xs)
        if (!std::isfinite(f)) fail(runPath(p, r) + ".xs", "an edge is not finite");
    }
    for (std::size_t v = 0; v < pg.vis.size(); ++v) {
      const Vis& e = pg.vis[v];
      if (e.page < 0 || static_cast<std::size_t>(e.page) != p)
        fail(visPath(p, v), "`page` " + std::to_string(e.page) + " is not the page listing it");
      for (double d : {e.r.x0, e.r.y0, e.r.x1, e.r.y1})
        if (!std::isfinite(d)) fail(visPath(p, v), "box is not finite");
    }
  }
}

Record parseRecord(std::string_view json) {
  std::optional<std::string> fixed = fixLoneSurrogates(json);
  if (fixed) json = *fixed;
  rapidjson::Document d;
  // Iterative: a deeply nested document cannot exhaust the stack.
  d.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(json.data(), json.size());
  if (d.HasParseError())
    fail("JSON", std::string(rapidjson::GetParseError_En(d.GetParseError())) + " at offset " +
                     std::to_string(d.GetErrorOffset()));
  if (!d.IsObject()) fail("record", "not an object");

  Record rec;
  const Value& pages = array(d, "pages", "record");
  if (pages.Size() > MAX_RECORD_PAGES) fail("pages", std::to_string(pages.Size()) + " pages, more than allowed");
  rec.pages.reserve(pages.Size());
  std::vector<std::string> fonts;
  if (const Value* fv = member(d, "fonts")) {
    if (!fv->IsArray()) fail("fonts", "not an array");
    fonts.reserve(fv->Size());
    for (const Value& f : fv->GetArray()) {
      if (!f.IsString()) fail("fonts", "holds something that is not a string");
      fonts.emplace_back(stringView(f));
    }
  }
  for (rapidjson::SizeType p = 0; p < pages.Size(); ++p) {
    const Value& po = pages[p];
    if (po.IsArray()) {
      rec.pages.push_back(readCompactPage(po, p, fonts));
      continue;
    }
    std::string where = "pages[" + std::to_string(p) + "]";
    if (!po.IsObject()) fail(where, "not an object");
    Page pg;
    pg.w = number(po, "w", where);
    pg.h = number(po, "h", where);
    const Value& runs = array(po, "runs", where);
    pg.runs.reserve(runs.Size());
    for (rapidjson::SizeType r = 0; r < runs.Size(); ++r) pg.runs.push_back(readRun(runs[r], runPath(p, r)));
    if (const Value* vis = member(po, "vis")) {
      if (!vis->IsArray()) fail(where, "`vis` is not an array");
      for (rapidjson::SizeType v = 0; v < vis->Size(); ++v) pg.vis.push_back(readVis((*vis)[v], visPath(p, v)));
    }
    rec.pages.push_back(std::move(pg));
  }
  if (const Value* info = member(d, "info")) {
    if (info->IsObject()) {
      rec.info.ModDate = infoDate(*info, "ModDate");
      rec.info.CreationDate = infoDate(*info, "CreationDate");
    }
  }
  checkRecord(rec);
  return rec;
}

}  // namespace pdf
