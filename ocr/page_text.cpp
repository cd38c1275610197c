// From what the engine read to the runs of an extraction record.
//
// A line of the picture becomes one run, its words joined by single spaces,
// so the PDF model sees the engine's word breaks as they are and never has to
// guess them from gaps. Every character gets its left edge: a glyph's box is
// shared evenly by its code units, and a space spans the gap from one word's
// right edge to the next one's left. Edges never go left, so a range of
// characters always makes one box per line in the drawing.
#include <charconv>
#include <cmath>

#include "ocr/ocr.h"
#include "texts/utf8.h"

namespace ocr {

std::optional<Lang> langOf(std::string_view s) {
  if (s == "ita") return Lang::ita;
  if (s == "eng") return Lang::eng;
  if (s == "ita+eng") return Lang::itaEng;
  return std::nullopt;
}

namespace {

// The text of a word, from its glyphs.
std::u16string wordText(const Word& w) {
  std::u16string t;
  for (const Glyph& g : w.glyphs) t += g.text;
  return t;
}

// Appends the left edge of each code unit of `text`, spread over [x0, x1).
void spread(std::vector<float>& xs, std::size_t units, double x0, double x1) {
  for (std::size_t k = 0; k < units; ++k) {
    const double x = x0 + (x1 - x0) * static_cast<double>(k) / static_cast<double>(units);
    xs.push_back(static_cast<float>(x));
  }
}

// Edges may come out of the engine overlapping (kerned italics, a glyph's box
// wider than its advance): each edge is at least the one before it.
void neverLeft(std::vector<float>& xs) {
  for (std::size_t k = 1; k < xs.size(); ++k)
    if (xs[k] < xs[k - 1]) xs[k] = xs[k - 1];
}

}  // namespace

PageText pageText(const Reading& r, int pxW, int pxH, double pageW, double pageH) {
  PageText out;
  if (pxW <= 0 || pxH <= 0) return out;
  const double sx = pageW / pxW, sy = pageH / pxH;
  for (const Line& line : r.lines) {
    pdf::Run run;
    run.hasEOL = true;
    double prevRight = 0;
    bool any = false;
    for (const Word& w : line.words) {
      const std::u16string text = wordText(w);
      if (text.empty()) continue;
      const double wx0 = w.x0 * sx, wx1 = w.x1 * sx;
      if (any) {
        run.str += u' ';
        run.xs.push_back(static_cast<float>(prevRight));
      }
      for (const Glyph& g : w.glyphs) {
        if (g.text.empty()) continue;
        // A glyph without a box of its own takes the word's.
        const bool boxed = g.x1 > g.x0;
        spread(run.xs, g.text.size(), boxed ? g.x0 * sx : wx0, boxed ? g.x1 * sx : wx1);
      }
      run.str += text;
      prevRight = std::max(wx1, run.xs.empty() ? wx1 : static_cast<double>(run.xs.back()));
      any = true;
      out.confSum += w.conf;
      ++out.words;
      if (w.conf < LOW_CONFIDENCE) out.low.push_back(engine::Box{wx0, w.y0 * sy, wx1, w.y1 * sy});
    }
    if (!any) continue;
    run.xs.push_back(static_cast<float>(prevRight));
    neverLeft(run.xs);
    run.top = line.y0 * sy;
    run.h = std::max(1e-3, (line.y1 - line.y0) * sy);
    run.fh = run.h;
    const double base = line.base >= 0 ? line.base * sy : line.y1 * sy;
    run.base = std::min(std::max(base, run.top), run.top + run.h);
    run.x = run.xs.front();
    run.w = run.xs.back() - run.xs.front();
    out.runs.push_back(std::move(run));
  }
  return out;
}

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

void shortFloat(Writer& w, float f) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, f);
  w.RawValue(buf, static_cast<std::size_t>(res.ptr - buf), rapidjson::kNumberType);
}

void writeRun(Writer& w, const pdf::Run& r) {
  w.StartObject();
  const std::string s = texts::toUtf8(r.str);
  w.Key("str");
  w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
  w.Key("hasEOL");
  w.Bool(r.hasEOL);
  w.Key("font");
  w.String("");
  const std::pair<const char*, double> nums[] = {{"x", r.x}, {"base", r.base}, {"top", r.top},
                                                 {"h", r.h}, {"fh", r.fh},     {"w", r.w}};
  for (const auto& [k, v] : nums) {
    w.Key(k);
    w.Double(v);
  }
  w.Key("xs");
  w.StartArray();
  for (float x : r.xs) shortFloat(w, x);
  w.EndArray();
  w.EndObject();
}

}  // namespace

void writePageTextJson(Writer& w, const PageText& t) {
  w.StartObject();
  w.Key("runs");
  w.StartArray();
  for (const pdf::Run& r : t.runs) writeRun(w, r);
  w.EndArray();
  w.Key("low");
  w.StartArray();
  for (const engine::Box& b : t.low) {
    w.StartObject();
    w.Key("x0");
    w.Double(b.x0);
    w.Key("y0");
    w.Double(b.y0);
    w.Key("x1");
    w.Double(b.x1);
    w.Key("y1");
    w.Double(b.y1);
    w.EndObject();
  }
  w.EndArray();
  w.Key("conf");
  if (t.words)
    w.Double(t.confSum / static_cast<double>(t.words));
  else
    w.Null();
  w.Key("words");
  w.Uint64(t.words);
  w.EndObject();
}

}  // namespace ocr
