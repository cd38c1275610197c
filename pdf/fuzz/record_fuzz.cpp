// libFuzzer target: any bytes as the page's extraction record, through
// parseRecord, buildPdfModel, the model's JSON (which must parse back), the
// tokens and the visual pairing of the model against the same record with its
// first page dropped. Refusals are expected outcomes; anything else (a crash,
// a sanitizer report, a hang) is a fault.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/engine.h"
#include "pdf/pdf.h"
#include "pdf/record.h"
#include "texts/texts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  try {
    pdf::Record rec = pdf::parseRecord(json);
    pdf::Record fewer = rec;
    if (!fewer.pages.empty()) fewer.pages.erase(fewer.pages.begin());
    for (pdf::Page& p : fewer.pages)
      for (pdf::Vis& v : p.vis) --v.page;
    pdf::Model a = pdf::buildPdfModel(std::move(rec), {});
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    pdf::writeModelJson(w, a);
    rapidjson::Document back;
    back.Parse(buf.GetString(), buf.GetSize());
    if (back.HasParseError() || !back.IsObject()) __builtin_trap();
    engine::Tk ta = engine::tokenize(a.text);
    pdf::Model b = pdf::buildPdfModel(std::move(fewer), {});
    engine::Tk tb = engine::tokenize(b.text);
    engine::Result res = engine::compare(ta, tb);
    pdf::addVisualHunks(pdf::VisSide{nullptr, &a, &ta}, pdf::VisSide{nullptr, &b, &tb}, res);
  } catch (const texts::UserError&) {
  } catch (const texts::Error&) {
  }
  return 0;
}
