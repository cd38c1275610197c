// How a request of the page is answered in the desktop shell, whatever the
// platform: the address is split into path and query on the page's own origin
// only, `api/...` goes to the router, everything else to the embedded assets.
// The backends only move bytes between their web view and these functions.
#include <pwd.h>
#include <rapidjson/document.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <iostream>
#include <string>

#include "shell/shell.h"
#include "texts/texts.h"

namespace shell {

namespace {

// Kept without a trailing slash so that the bare origin is accepted too; parsePageAddress checks
// what follows it.
constexpr std::string_view ORIGIN = "bivera://app";

}  // namespace

// Splits first and decodes afterwards, so an escaped separator stays data: "x%3Fy" becomes the
// path "x?y" with no query. Returns nothing for an address outside the page's origin.
std::optional<PageAddress> parsePageAddress(std::string_view uri) {
  if (uri.substr(0, ORIGIN.size()) != ORIGIN) return std::nullopt;
  std::string_view rest = uri.substr(ORIGIN.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
  // The fragment goes before the query is looked for, since a "?" after "#" belongs to the
  // fragment.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  PageAddress a;
  std::string_view query;
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  a.path = percentDecode(rest);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // The last pair has no "&" after it. Without this test npos + 1 would wrap to 0, the query
    // would stay the same and the loop would not end.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    const std::string name = percentDecode(pair.substr(0, eq), true);
    // A repeated name keeps its last value, and a name without "=" gets an empty one: "a=1&a=2&&b"
    // gives a = "2" and b = "".
    a.query[name] = eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1), true);
  }
  return a;
}

// Leading slashes are dropped here as well, because a path that began with "%2F" still has one
// after decoding. The slash in "api/" keeps "apis/x" out.
bool isApiPath(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return path == "api" || path.substr(0, 4) == "api/";
}

// API paths are routed before the method is checked, so the router sees every method; the limit to
// GET and HEAD concerns assets only.
api::Response answerPageRequest(const api::Request& req, api::Router& router, const AssetTable& assets) {
  if (isApiPath(req.path)) {
    try {
      return router.handle(req);
    } catch (const std::exception& e) {
      // The router promises not to throw; if it ever does, the page still gets
      // an answer and the cause goes to the log.
      std::cerr << "bivera: "
                << texts::tx(
                       "{method} {path}: {what}: {cause}",
                       {{"method", req.method}, {"path", req.path}, {"what", texts::tx("failed")}, {"cause", e.what()}})
                << "\n";
      return api::errorAnswer(500, "internal error", false);
    }
  }
  if (req.method != "GET" && req.method != "HEAD") {
    api::Response r = api::errorAnswer(405, "method not allowed", false);
    r.headers["Allow"] = "GET, HEAD";
    return r;
  }
  try {
    api::Asset a = assetOrIndex(assets, req.path);
    api::Response r;
    r.contentType = std::move(a.contentType);
    // HEAD gets the same headers as GET without the body, though the file is still looked up and
    // decompressed.
    r.body = req.method == "HEAD" ? std::string() : std::move(a.body);
    r.headers["Content-Security-Policy"] = contentSecurityPolicy(assets);
    r.headers["X-Content-Type-Options"] = "nosniff";
    // "no-cache" permits storing a copy but requires revalidation before it is reused.
    r.headers["Cache-Control"] = "no-cache";
    return r;
  } catch (const std::exception& e) {
    // A file that fails to decompress ends up here: the cause goes to the log, and the page gets
    // only a general error.
    std::cerr << "bivera: " << e.what() << "\n";
    return api::errorAnswer(500, "internal error", false);
  }
}

// Does not report errors: text that is not a known command returns the default message, whose
// command is unknown.
HostMessage parseHostMessage(std::string_view json) {
  HostMessage m;
  rapidjson::Document d;
  d.Parse(json.data(), json.size());
  // FindMember may only be called on an object, so valid JSON of another kind, such as null or an
  // array, has to leave here.
  if (d.HasParseError() || !d.IsObject()) return m;
  const auto cmd = d.FindMember("cmd");
  if (cmd == d.MemberEnd() || !cmd->value.IsString()) return m;
  const std::string_view c(cmd->value.GetString(), cmd->value.GetStringLength());
  if (c == "fullscreen") {
    m.cmd = HostCommand::fullscreen;
    const auto w = d.FindMember("window");
    if (w != d.MemberEnd() && w->value.IsString()) m.window.assign(w->value.GetString(), w->value.GetStringLength());
  } else if (c == "drag") {
    m.cmd = HostCommand::drag;
  } else if (c == "maximize") {
    m.cmd = HostCommand::maximize;
  } else if (c == "pageSetup") {
    m.cmd = HostCommand::pageSetup;
    const auto o = d.FindMember("landscape");
    // Only a JSON true selects landscape; a missing member, 1 or "true" means portrait.
    m.landscape = o != d.MemberEnd() && o->value.IsBool() && o->value.GetBool();
  }
  return m;
}

// Looks for known names anywhere in the lowercased text. An empty name counts as hardware.
bool isSoftwareRenderer(std::string_view glRenderer) {
  std::string r;
  // std::tolower is undefined for negative values other than EOF, hence the cast for bytes above
  // 127.
  for (char c : glRenderer) r += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view soft : {"llvmpipe", "softpipe", "swiftshader", "software rasterizer", "software renderer",
                                "gdi generic", "swrast", "lavapipe"})
    if (r.find(soft) != std::string::npos) return true;
  return false;
}

// Takes XDG_CONFIG_HOME, then HOME, then the home folder in the user database, accepting absolute
// paths only. An empty result means that none was usable. The folder is not created here.
std::string configDir() {
  std::string base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
      const passwd* pw = getpwuid(getuid());
      home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || home[0] != '/') return {};
    base = std::string(home) + "/.config";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // With XDG_CONFIG_HOME set to "/cfg//", base is "/cfg" by now, so exactly one slash precedes the
  // application's name.
  return base + "/" + APP_ID;
}

}  // namespace shell
