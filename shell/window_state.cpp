// The window-state file: one JSON object with an entry per window label, each
// entry holding the size, position and flags of that window in device pixels.
// Reading is all-or-nothing per entry: a field missing, of the wrong type or
// out of range makes the entry foreign, and a foreign entry changes nothing,
// so a damaged file can never place a window off every screen by half.
// Writing replaces the file through a temporary one and a rename.
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "shell/shell.h"

namespace shell {

namespace {

// A real state file is a few hundred bytes; anything much larger is not ours.
constexpr std::size_t MAX_STATE_FILE_BYTES = 64 * 1024;

bool readInt(const rapidjson::Value& o, const char* name, int lo, int hi, int& out) {
  const auto m = o.FindMember(name);
  if (m == o.MemberEnd() || !m->value.IsInt64()) return false;
  const int64_t v = m->value.GetInt64();
  if (v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

bool readBool(const rapidjson::Value& o, const char* name, bool& out) {
  const auto m = o.FindMember(name);
  if (m == o.MemberEnd() || !m->value.IsBool()) return false;
  out = m->value.GetBool();
  return true;
}

}  // namespace

std::optional<WindowState> parseWindowState(std::string_view json, std::string_view label) {
  rapidjson::Document d;
  d.Parse(json.data(), json.size());
  if (d.HasParseError() || !d.IsObject()) return std::nullopt;
  const auto entry = d.FindMember(rapidjson::Value(label.data(), static_cast<rapidjson::SizeType>(label.size())));
  if (entry == d.MemberEnd() || !entry->value.IsObject()) return std::nullopt;
  const rapidjson::Value& o = entry->value;
  WindowState s;
  const int P = MAX_STATE_PIXELS;
  const bool ok = readInt(o, "width", 1, P, s.width) && readInt(o, "height", 1, P, s.height) &&
                  readInt(o, "x", -P, P, s.x) && readInt(o, "y", -P, P, s.y) && readInt(o, "prev_x", -P, P, s.prevX) &&
                  readInt(o, "prev_y", -P, P, s.prevY) && readBool(o, "maximized", s.maximized) &&
                  readBool(o, "visible", s.visible) && readBool(o, "decorated", s.decorated) &&
                  readBool(o, "fullscreen", s.fullscreen);
  if (!ok) return std::nullopt;
  return s;
}

std::string writeWindowState(const WindowState& s, std::string_view label) {
  rapidjson::StringBuffer buf;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> w(buf);
  w.SetIndent(' ', 2);
  w.StartObject();
  w.Key(label.data(), static_cast<rapidjson::SizeType>(label.size()));
  w.StartObject();
  w.Key("width");
  w.Int(s.width);
  w.Key("height");
  w.Int(s.height);
  w.Key("x");
  w.Int(s.x);
  w.Key("y");
  w.Int(s.y);
  w.Key("prev_x");
  w.Int(s.prevX);
  w.Key("prev_y");
  w.Int(s.prevY);
  w.Key("maximized");
  w.Bool(s.maximized);
  w.Key("visible");
  w.Bool(s.visible);
  w.Key("decorated");
  w.Bool(s.decorated);
  w.Key("fullscreen");
  w.Bool(s.fullscreen);
  w.EndObject();
  w.EndObject();
  return std::string(buf.GetString(), buf.GetSize()) + "\n";
}

Placement placeWindow(const WindowState& s, int scale, const std::vector<ScreenRect>& monitors) {
  const int sc = scale < 1 ? 1 : scale;
  Placement p;
  p.width = std::max(MIN_WIDTH, s.width / sc);
  p.height = std::max(MIN_HEIGHT, s.height / sc);
  const int x = s.x / sc, y = s.y / sc;
  for (const ScreenRect& m : monitors) {
    // Widen to 64 bits: a saved position may sit near the range's ends.
    const int64_t ix0 = std::max<int64_t>(x, m.x),
                  ix1 = std::min<int64_t>(int64_t(x) + p.width, int64_t(m.x) + m.width);
    const int64_t iy0 = std::max<int64_t>(y, m.y),
                  iy1 = std::min<int64_t>(int64_t(y) + VISIBLE_STRIP, int64_t(m.y) + m.height);
    if (ix1 - ix0 >= VISIBLE_STRIP && iy1 - iy0 >= VISIBLE_STRIP / 2) {
      p.move = true;
      break;
    }
  }
  if (p.move) {
    p.x = x;
    p.y = y;
    p.prevX = s.prevX / sc;
    p.prevY = s.prevY / sc;
  }
  return p;
}

std::optional<WindowState> loadWindowState(const std::string& path, std::string_view label) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > MAX_STATE_FILE_BYTES) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (!in.good() && !in.eof()) return std::nullopt;
  return parseWindowState(ss.str(), label);
}

bool saveWindowState(const std::string& path, const WindowState& state, std::string_view label) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path target(path);
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  if (ec) {
    std::cerr << "bivera: cannot create " << target.parent_path().string() << ": " << ec.message() << "\n";
    return false;
  }
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << writeWindowState(state, label);
    out.flush();
    if (!out) {
      std::cerr << "bivera: cannot write " << tmp << "\n";
      out.close();
      fs::remove(tmp, ec);
      return false;
    }
  }
  fs::rename(tmp, target, ec);
  if (ec) {
    std::cerr << "bivera: cannot replace " << path << ": " << ec.message() << "\n";
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

}  // namespace shell
