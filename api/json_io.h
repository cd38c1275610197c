// Reading request JSON and writing answers (internal to api/).
//
// Request bodies are parsed iteratively, so nesting depth costs heap, never
// stack: a body of a million "[" cannot overflow it. Every accessor checks the
// type it reads and throws BadRequest naming the field, so a malformed request
// ends as a 400 instead of undefined behaviour.
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "api/api.h"

namespace api {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

inline constexpr const char* JSON_TYPE = "application/json; charset=utf-8";

// A request the router refuses by itself (path, method, id, body shape): the
// status and a plain English description for the log and the answer.
class HttpError : public std::runtime_error {
 public:
  HttpError(int status, const std::string& msg, Headers headers = {})
      : std::runtime_error(msg), status(status), headers(std::move(headers)) {}
  int status;
  Headers headers;
  // The document ids the store does not hold (evicted or never stored),
  // answered as "missing" so that the page can send those files again.
  std::vector<std::string> missing;
};

inline HttpError badRequest(const std::string& msg) { return HttpError(400, msg); }

// The parsed body; HttpError 400 with the offset and reason when it is not
// JSON, or when its root is not an object.
rapidjson::Document parseBody(std::string_view body);

// Field accessors of an object: absent and null count as missing.
const rapidjson::Value* field(const rapidjson::Value& obj, const char* name);
std::string stringField(const rapidjson::Value& obj, const char* name);
// A 32-bit integer field; 400 when absent, not an integer or out of range.
std::int32_t intField(const rapidjson::Value& obj, const char* name);

// An answer with the JSON in `buf` (one copy into the body).
Response jsonAnswer(int status, const rapidjson::StringBuffer& buf);

// Writes a date in ms since 1970 or null.
void writeDate(JsonWriter& w, std::optional<double> ms);

}  // namespace api
