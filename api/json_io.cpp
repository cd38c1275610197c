/*
 * Turns request bodies into checked values and results into JSON answers. A body passes through
 * parseBody() once; stringField() and intField() then read its members through field() and throw a
 * 400 naming the field when the value does not fit. On the way out a writer fills a buffer that
 * jsonAnswer() copies into a Response, and errorAnswer() takes the same path.
 */
#include "api/json_io.h"

#include <rapidjson/error/en.h>

#include <cmath>
#include <limits>

namespace api {

rapidjson::Document parseBody(std::string_view body) {
  rapidjson::Document d;
  d.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(body.data(), body.size());
  if (d.HasParseError()) {
    throw badRequest("malformed JSON at offset " + std::to_string(d.GetErrorOffset()) + ": " +
                     rapidjson::GetParseError_En(d.GetParseError()));
  }
  // Valid JSON such as [1] or 3 stops here, so callers can look up members in the root.
  if (!d.IsObject()) throw badRequest("the body must be a JSON object");
  return d;
}

const rapidjson::Value* field(const rapidjson::Value& obj, const char* name) {
  if (!obj.IsObject()) return nullptr;
  auto it = obj.FindMember(name);
  if (it == obj.MemberEnd() || it->value.IsNull()) return nullptr;
  return &it->value;
}

std::string stringField(const rapidjson::Value& obj, const char* name) {
  const rapidjson::Value* v = field(obj, name);
  if (!v || !v->IsString()) throw badRequest(std::string("field \"") + name + "\" must be a string");
  return std::string(v->GetString(), v->GetStringLength());
}

std::int32_t intField(const rapidjson::Value& obj, const char* name) {
  const rapidjson::Value* v = field(obj, name);
  if (v && v->IsInt()) return v->GetInt();
  // The page's numbers may arrive as 3.0; whole doubles in range are fine.
  if (v && v->IsDouble()) {
    // The range is tested on the double before the cast, since casting a value outside it is
    // undefined: 3.0 gives 3, while 3.5 and 2147483648.0 end in the 400 below.
    const double x = v->GetDouble();
    if (std::isfinite(x) && x == std::floor(x) && x >= std::numeric_limits<std::int32_t>::min() &&
        x <= std::numeric_limits<std::int32_t>::max())
      return static_cast<std::int32_t>(x);
  }
  throw badRequest(std::string("field \"") + name + "\" must be a 32-bit integer");
}

Response jsonAnswer(int status, const rapidjson::StringBuffer& buf) {
  Response r;
  r.status = status;
  r.contentType = JSON_TYPE;
  r.body.assign(buf.GetString(), buf.GetSize());
  return r;
}

Response errorAnswer(int status, std::string_view msg, bool user, const std::vector<std::string>& missing) {
  rapidjson::StringBuffer buf;
  JsonWriter w(buf);
  w.StartObject();
  w.Key("error");
  w.String(msg.data(), static_cast<rapidjson::SizeType>(msg.size()));
  w.Key("user");
  w.Bool(user);
  if (!missing.empty()) {
    w.Key("missing");
    w.StartArray();
    for (const std::string& id : missing) w.String(id.data(), static_cast<rapidjson::SizeType>(id.size()));
    w.EndArray();
  }
  w.EndObject();
  return jsonAnswer(status, buf);
}

// Absent and non-finite dates become null, as JSON has no NaN or infinity. The 9.0e15 limit lies
// below 2^53, so the cast to an integer is exact: 1500.0 prints as 1500, and 1500.5 keeps its
// fraction.
void writeDate(JsonWriter& w, std::optional<double> ms) {
  if (!ms || !std::isfinite(*ms))
    w.Null();
  else if (*ms == std::floor(*ms) && std::fabs(*ms) < 9.0e15)  // whole ms print without ".0"
    w.Int64(static_cast<std::int64_t>(*ms));
  else
    w.Double(*ms);
}

}  // namespace api
