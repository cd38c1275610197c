// PDF model benchmarks on a generated 500-page extraction record of about
// 1,500,000 characters (a running header and footer on every page, body lines
// of two runs each, a logo on every page and a few stamps): building the
// model, reading the record's JSON, writing the model's JSON, and pairing the
// visual elements of two such documents.
#include <benchmark/benchmark.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

#include "bench/prose.h"
#include "engine/engine.h"
#include "pdf/pdf.h"
#include "texts/utf8.h"

namespace {

// The footer text in makeRecord spells out 500 as a literal, so a change here must be made there
// too.
constexpr int PAGES = 500;
// A floor, not an exact count: body lines are 80 units long, so a page stops after 38 lines, at
// 3040.
constexpr std::size_t CHARS_PER_PAGE = 3000;
constexpr double PAGE_W = 595, PAGE_H = 842;
constexpr double CHAR_W = 5.2;  // page units per character of the generated face

// Builds a run on baseline `base`, with y growing down the page: the box starts 8 above the
// baseline and ends 2 below it.
pdf::Run makeRun(const std::u16string& s, double x, double base, bool eol) {
  pdf::Run r;
  r.str = s;
  r.hasEOL = eol;
  r.font = "serif";
  r.x = x;
  r.base = base;
  r.fh = 10;
  r.top = base - 8;
  r.h = 10;
  r.w = CHAR_W * static_cast<double>(s.size());
  r.xs.reserve(s.size() + 1);
  // One edge more than there are characters: edge k is the left side of character k, and the last
  // is the right end of the run, x + w.
  for (std::size_t k = 0; k <= s.size(); ++k) r.xs.push_back(static_cast<float>(x + CHAR_W * static_cast<double>(k)));
  return r;
}

// `shift` moves and widens the stamps, so that two records differ in their
// visual elements.
pdf::Record makeRecord(std::uint32_t seed, int shift) {
  // The stamps draw nothing from the generator, so two records with the same seed have the same
  // text whatever their `shift`.
  bench::Prose prose(seed);
  pdf::Record rec;
  // Lives outside the page loop, so prose left over from one page opens the next.
  std::u16string pending;
  for (int p = 0; p < PAGES; ++p) {
    pdf::Page pg{PAGE_W, PAGE_H, {}, {}};
    pg.runs.push_back(makeRun(u"Relazione annuale 2024 \u2014 riservato", 72, 40, true));
    std::size_t chars = 0;
    double base = 100;
    while (chars < CHARS_PER_PAGE) {
      while (pending.size() < 90) pending += texts::fromUtf8(prose.sentence()) + u" ";
      // At least 90 units are pending here, so the line is always a full 80.
      std::u16string line = pending.substr(0, 80);
      pending.erase(0, 80);
      // Splits at the first space from index 30 on; the space opens the second run. Either way
      // both runs are non-empty.
      std::size_t cut = line.find(u' ', 30);
      if (cut == std::u16string::npos) cut = 40;
      pg.runs.push_back(makeRun(line.substr(0, cut), 72, base, false));
      // Starts exactly where the first run ends: a cut at 35 gives 72 + 5.2 * 35 = 254.
      pg.runs.push_back(makeRun(line.substr(cut), 72 + CHAR_W * static_cast<double>(cut), base, true));
      chars += line.size();
      // The 38 lines run from 100 to 562.5, well above the footer at 820.
      base += 12.5;
    }
    pg.runs.push_back(makeRun(u"Pagina " + texts::fromUtf8(std::to_string(p + 1)) + u" di 500", 260, 820, false));
    pg.vis.push_back(pdf::Vis{p, {20, 20, 120, 60}, "img", std::nullopt, "", true, -1});
    // Pages 0, 25 and so on to 475, so 20 stamps. A shift of 30 turns the box 400..500 by 700..760
    // into 370..530 by 460..520: 60 wider, the same height, 240 higher.
    if (p % 25 == 0)
      pg.vis.push_back(pdf::Vis{p,
                                {400.0 - shift, 700.0 - 8 * shift, 500.0 + shift, 760.0 - 8 * shift},
                                "Stamp",
                                std::nullopt,
                                "Approvato",
                                true,
                                -1});
    rec.pages.push_back(std::move(pg));
  }
  return rec;
}

const pdf::Record& record() {
  // Built on first use and shared by the benchmarks, so its cost must not fall inside a timed
  // loop; being const, it has to be copied before a build may consume it.
  static pdf::Record rec = makeRecord(42, 0);
  return rec;
}

// Counts UTF-16 units over all runs, headers and footers included.
std::size_t units(const pdf::Record& rec) {
  std::size_t n = 0;
  for (const pdf::Page& p : rec.pages)
    for (const pdf::Run& r : p.runs) n += r.str.size();
  return n;
}

// The keyed form: each run repeats its key names and its font's name, and its edges are absolute
// positions.
std::string recordJson(const pdf::Record& rec) {
  rapidjson::StringBuffer sb;
  rapidjson::Writer<rapidjson::StringBuffer> w(sb);
  w.StartObject();
  w.Key("pages");
  w.StartArray();
  for (const pdf::Page& p : rec.pages) {
    w.StartObject();
    w.Key("w");
    w.Double(p.w);
    w.Key("h");
    w.Double(p.h);
    w.Key("runs");
    w.StartArray();
    for (const pdf::Run& r : p.runs) {
      w.StartObject();
      w.Key("str");
      w.String(texts::toUtf8(r.str).c_str());
      w.Key("hasEOL");
      w.Bool(r.hasEOL);
      w.Key("font");
      w.String(r.font.c_str());
      // Only the first entry names the pair type; the braced ones after it are converted to that
      // type.
      for (auto [k, v] :
           {std::pair{"x", r.x}, {"base", r.base}, {"top", r.top}, {"h", r.h}, {"fh", r.fh}, {"w", r.w}}) {
        w.Key(k);
        w.Double(v);
      }
      w.Key("xs");
      w.StartArray();
      for (float f : r.xs) w.Double(f);
      w.EndArray();
      w.EndObject();
    }
    w.EndArray();
    w.Key("vis");
    w.StartArray();
    for (const pdf::Vis& v : p.vis) {
      w.StartObject();
      w.Key("page");
      w.Int(v.page);
      w.Key("r");
      w.StartObject();
      for (auto [k, x] : {std::pair{"x0", v.r.x0}, {"y0", v.r.y0}, {"x1", v.r.x1}, {"y1", v.r.y1}}) {
        w.Key(k);
        w.Double(x);
      }
      w.EndObject();
      w.Key("kind");
      w.String(v.kind.c_str());
      w.Key("text");
      w.String(v.text.c_str());
      w.Key("visible");
      w.Bool(v.visible);
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
  w.Key("info");
  w.StartObject();
  w.Key("ModDate");
  w.String("D:20240305090700+01'00'");
  w.Key("CreationDate");
  w.Null();
  w.EndObject();
  w.EndObject();
  return sb.GetString();
}

void BM_BuildPdfModel(benchmark::State& st) {
  const pdf::Record& rec = record();
  std::size_t n = 0;
  for (auto _ : st) {
    st.PauseTiming();
    pdf::Record copy = rec;  // the build consumes its record
    st.ResumeTiming();
    pdf::Model m = pdf::buildPdfModel(std::move(copy), {});
    n = m.text.size();
    benchmark::DoNotOptimize(m.text.data());
    st.PauseTiming();
    // Without this the old model's buffers would be freed at the closing brace, with the clock
    // running.
    m = pdf::Model();  // freeing is not part of the build
    st.ResumeTiming();
  }
  std::size_t runs = 0;
  for (const pdf::Page& p : rec.pages) runs += p.runs.size();
  st.counters["chars"] = static_cast<double>(units(rec));
  st.counters["runs"] = static_cast<double>(runs);
  st.counters["text"] = static_cast<double>(n);
}
BENCHMARK(BM_BuildPdfModel)->Unit(benchmark::kMillisecond);

// The same record in the compact form the page sends: arrays, the font by
// index, edges as offsets from the run's start, a thousandth of a point.
std::string compactJson(const pdf::Record& rec) {
  rapidjson::StringBuffer sb;
  rapidjson::Writer<rapidjson::StringBuffer> w(sb);
  // RapidJSON cuts the further digits instead of rounding: the first edge after x = 72 is the
  // float 77.199997, so its offset is written as 5.199.
  w.SetMaxDecimalPlaces(3);
  w.StartObject();
  w.Key("fonts");
  w.StartArray();
  w.String("serif");
  w.EndArray();
  w.Key("pages");
  w.StartArray();
  for (const pdf::Page& p : rec.pages) {
    // Values are known by position alone, so the order of the writes below is the format.
    w.StartArray();
    w.Double(p.w);
    w.Double(p.h);
    w.StartArray();
    for (const pdf::Run& r : p.runs) {
      w.StartArray();
      w.String(texts::toUtf8(r.str).c_str());
      w.Int(r.hasEOL ? 1 : 0);
      // Index into `fonts`, right only while makeRun gives every run the one font "serif".
      w.Int(0);
      for (double v : {r.x, r.base, r.top, r.h, r.fh, r.w}) w.Double(v);
      w.StartArray();
      for (float f : r.xs) w.Double(static_cast<double>(f) - r.x);
      w.EndArray();
      w.EndArray();
    }
    w.EndArray();
    w.StartArray();
    // The page number is not written: a visual belongs to the page array that encloses it.
    for (const pdf::Vis& v : p.vis) {
      w.StartArray();
      w.String(v.kind.c_str());
      for (double d : {v.r.x0, v.r.y0, v.r.x1, v.r.y1}) w.Double(d);
      w.Int(v.visible ? 1 : 0);
      w.Null();
      w.String(v.text.c_str());
      w.String(v.digest.c_str());
      w.EndArray();
    }
    w.EndArray();
    w.EndArray();
  }
  w.EndArray();
  w.EndObject();
  return sb.GetString();
}

void BM_ParseCompactRecord(benchmark::State& st) {
  // Static, because the library may call this function several times while it settles the
  // iteration count.
  static const std::string json = compactJson(record());
  for (auto _ : st) {
    pdf::Record rec = pdf::parseRecord(json);
    benchmark::DoNotOptimize(rec.pages.data());
  }
  st.counters["json_MB"] = static_cast<double>(json.size()) / 1e6;
}
BENCHMARK(BM_ParseCompactRecord)->Unit(benchmark::kMillisecond);

void BM_ParseRecord(benchmark::State& st) {
  // The same record through the same parser as the compact form, so the times and sizes of the two
  // can be compared directly.
  static const std::string json = recordJson(record());
  for (auto _ : st) {
    pdf::Record rec = pdf::parseRecord(json);
    benchmark::DoNotOptimize(rec.pages.data());
  }
  st.counters["json_MB"] = static_cast<double>(json.size()) / 1e6;
}
BENCHMARK(BM_ParseRecord)->Unit(benchmark::kMillisecond);

// Argument 1: the map from characters to items as runs, as the page asks for it.
void BM_WriteModelJson(benchmark::State& st) {
  pdf::Model m = pdf::buildPdfModel(record(), {});
  std::size_t size = 0;
  for (auto _ : st) {
    // A fresh buffer each time, so its growth is part of the measured cost.
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    pdf::writeModelJson(w, m, st.range(0) == 1);
    size = sb.GetSize();
    benchmark::DoNotOptimize(sb.GetString());
  }
  st.counters["json_MB"] = static_cast<double>(size) / 1e6;
}
BENCHMARK(BM_WriteModelJson)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Two versions whose stamps all changed size: every stamp is one removal and
// one addition, each placed among the tokens of its side.
void BM_AddVisualHunks(benchmark::State& st) {
  pdf::Model a = pdf::buildPdfModel(record(), {});
  // Same seed, so the text equals that of `a` and only the stamps differ.
  pdf::Model b = pdf::buildPdfModel(makeRecord(42, 30), {});
  engine::Tk ta = engine::tokenize(a.text), tb = engine::tokenize(b.text);
  engine::Result base = engine::compare(ta, tb);
  std::size_t hunks = 0;
  for (auto _ : st) {
    // addVisualHunks changes the result it is given, so each pass starts from a copy; otherwise
    // hunks would pile up. The copy is timed too.
    engine::Result r = base;
    pdf::addVisualHunks({nullptr, &a, &ta}, {nullptr, &b, &tb}, r);
    hunks = r.hunks.size();
    benchmark::DoNotOptimize(r.hunks.data());
  }
  st.counters["hunks"] = static_cast<double>(hunks);
  st.counters["tokens"] = static_cast<double>(ta.n);
}
BENCHMARK(BM_AddVisualHunks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
