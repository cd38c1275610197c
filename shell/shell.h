// The executables `bivera` (the command line, `serve`) and `bivera-desktop`
// (the desktop window around the page, which `bivera` starts): the page's
// files embedded at build time, the window state kept between launches, and
// the bridge that carries the page's `api/...` requests to the router.
//
// Thread safety: every function here may be called from any thread; Host
// methods as they say.
// Everything here but the Host backends is free of any toolkit, so it builds
// and is tested without a display. A backend (gtk_host.cpp today, a Cocoa one
// later) implements Host and nothing else; it takes every platform-neutral
// decision (what a request gets, what the state file says) from the functions
// below.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api.h"
#include "texts/escapes.h"

namespace shell {

// ---------------------------------------------------------------- settings

inline constexpr const char* PRODUCT_NAME = "Bivera";
inline constexpr const char* VERSION = "0.1.0";
// Reverse-domain identifier: the application id on the desktop and the name of
// the per-user configuration folder.
inline constexpr const char* APP_ID = "app.bivera.Bivera";
inline constexpr const char* WINDOW_LABEL = "main";
inline constexpr const char* SCHEME = "bivera";
inline constexpr const char* START_URL = "bivera://app/index.html";
inline constexpr const char* STATE_FILE = ".window-state.json";

inline constexpr int INITIAL_WIDTH = 1440;  // logical pixels
inline constexpr int INITIAL_HEIGHT = 900;
inline constexpr int MIN_WIDTH = 820;
inline constexpr int MIN_HEIGHT = 560;
// Where the shell draws its window buttons over the page: inside the 90-pixel
// inset the page leaves on the left of its top bar.
inline constexpr int BUTTONS_X = 18;  // logical pixels from the left edge
inline constexpr int BUTTON_SIZE = 14;
// On the midline of the page's top bar, which centres its controls in the 55
// pixels above its bottom border: (55 - 14) / 2 = 20.5, rounded down the page.
inline constexpr int BUTTONS_TOP = 21;

// The configuration folder: $XDG_CONFIG_HOME/<APP_ID> when XDG_CONFIG_HOME is
// an absolute path, else $HOME/.config/<APP_ID> (HOME from the environment,
// else the password database). Empty when neither can be found. Does not
// create the folder.
std::string configDir();

// ---------------------------------------------------------------- command line

// Exit statuses: wrong usage or an unusable launch file; a start that failed
// before the window could open (no display, a configuration that could not be
// assembled, the event loop not starting).
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_START_FAILED = 101;

// The name of the desktop front end's executable, installed beside `bivera`.
// It is a program of its own so that the command line and `serve` never load
// the window toolkit and its web view (their start-up costs ~0.1 s a process).
inline constexpr const char* DESKTOP_EXECUTABLE = "bivera-desktop";

void printUsage(std::ostream& os);

// Writes "bivera: <what>" and the usage to stderr; returns EXIT_USAGE.
int usageError(const std::string& what);

// Reads the arguments of a desktop start (`argv` after the program name):
// none, one or two files ("--" ends the options), kept in their order. A file
// that can't be read is not refused here: the window's start screen says why.
// A lone word that names no file is an unknown command. Returns 0, or
// EXIT_USAGE after saying why on stderr.
int readLaunchFiles(int argc, char** argv, std::vector<std::string>& files);

// The largest file read from the command line: what the application accepts
// from the page.
inline constexpr std::size_t MAX_INPUT_BYTES = api::MAX_BODY_BYTES;

// A file named on the command line, and which file it is (so that an output can
// be told apart from it whatever its spelling).
struct InputFile {
  std::shared_ptr<const std::string> bytes;  // empty when only checked
  unsigned long long dev = 0, ino = 0;
};

// Opens `path` and reads it whole (only checks it when `read` is false). Only
// a regular file of at most MAX_INPUT_BYTES is read: a folder, a device (the
// endless /dev/zero) or a FIFO (which would wait for a writer for ever) is
// refused before a byte is read. nullopt, with the user's message naming
// `path` in `err`, when it cannot be read.
std::optional<InputFile> readInputFile(const std::string& path, std::string& err, bool read = true);

// The user's message for a file that cannot be opened or read (errno `e`).
std::string unreadableMessage(const std::string& path, int e);

// ---------------------------------------------------------------- assets

// One file of the built page as the build embedded it: Brotli-compressed bytes
// and the size they decompress to. The table is made by shell/embed at build
// time and lives for the whole process.
struct EmbeddedFile {
  const char* path;  // from the page's root, no leading slash: "fonts/fonts.css"
  const char* contentType;
  const unsigned char* data;  // Brotli stream
  std::size_t size;
  std::size_t rawSize;
};

struct AssetTable {
  const EmbeddedFile* files = nullptr;  // sorted by path, no duplicates
  std::size_t count = 0;
  // The CSP sources of the inline scripts of index.html as built, e.g.
  // "'sha256-...' 'sha256-...'"; empty when it has none.
  const char* inlineScripts = "";
};

// The table built into this executable (empty when the page was not built).
AssetTable embeddedAssets();

// The content type served for a file, chosen by its extension (text kinds
// carry "; charset=utf-8"); "application/octet-stream" for unknown kinds.
std::string contentTypeFor(std::string_view path);

// The file at `path` (leading slashes ignored; "" is "index.html"),
// decompressed; nullopt when the table has no such file. When the table has no
// index.html at all (the page was not built), "index.html" is a short page
// saying so instead. Throws texts::Error when a stored stream does not
// decompress to its recorded size (a broken build). Thread-safe.
std::optional<api::Asset> findAsset(const AssetTable& table, std::string_view path);

// What the page gets for a path: the asset, or index.html for an unknown path.
api::Asset assetOrIndex(const AssetTable& table, std::string_view path);

// The content-security policy of the page: its own scripts (modules, pdf.js
// and its worker) and exactly the inline scripts its markup had when it was
// built (by their hashes), inline styles, pictures, fonts and downloads from
// blob: and data: addresses, and nothing from any other origin.
std::string contentSecurityPolicy(const AssetTable& table);

// ---------------------------------------------------------------- bridge

// Splits a request address of the page ("bivera://app/api/docs?name=a%20b")
// into the decoded path without leading slash ("api/docs") and the decoded
// query parameters. nullopt when the address is not on the page's own origin.
struct PageAddress {
  std::string path;
  std::map<std::string, std::string> query;
};
std::optional<PageAddress> parsePageAddress(std::string_view uri);

// Percent-decoding, as serve decodes its requests too.
using texts::percentDecode;

// True for paths the router answers ("api" and everything under "api/").
bool isApiPath(std::string_view path);

// The answer to one request of the page in the desktop shell: `api/...` goes to
// the router, everything else to the assets (with the content-security policy
// on the page). Never throws. Thread-safe as the router is.
api::Response answerPageRequest(const api::Request& req, api::Router& router, const AssetTable& assets);

// A message the page posts to the shell (`{cmd: "fullscreen", window: "main"}`,
// `{cmd: "drag"}`, `{cmd: "maximize"}`, `{cmd: "pageSetup", landscape: true}`
// before it prints: the platform's print engine does not read the page's own
// page rule), read from its JSON.
enum class HostCommand { fullscreen, drag, maximize, pageSetup, unknown };
struct HostMessage {
  HostCommand cmd = HostCommand::unknown;
  std::string window;      // the label for fullscreen; empty otherwise
  bool landscape = false;  // pageSetup: sheets on their side; false unless it is the JSON true
};
HostMessage parseHostMessage(std::string_view json);

// Whether an OpenGL renderer, named as GL_RENDERER names it ("llvmpipe (LLVM
// 15.0.6, 256 bits)", "Mesa Intel(R) UHD Graphics 620"), draws on the CPU:
// Mesa's llvmpipe and softpipe, SwiftShader, Apple's and Microsoft's software
// renderers. A web view compositing on such a renderer spends whole cores on
// every frame of an animation, so the shell draws without compositing there.
bool isSoftwareRenderer(std::string_view glRenderer);

// ---------------------------------------------------------------- window state

// The saved state of one window, in device pixels (in the file, the same
// names in snake case: "prev_x").
struct WindowState {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  int prevX = 0;
  int prevY = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
};

// The entry for `label` in the text of a window-state file; nullopt when the
// text is not a JSON object, has no such entry, or the entry lacks a field or
// has one of the wrong type or out of range (sizes must be 1 ..
// MAX_STATE_PIXELS, positions within +-MAX_STATE_PIXELS). Never throws.
inline constexpr int MAX_STATE_PIXELS = 1 << 20;  // far past any screen; keeps arithmetic safe
std::optional<WindowState> parseWindowState(std::string_view json, std::string_view label);

// The text of a window-state file holding `state` for `label`: indented JSON
// with the fields in their usual order, ending with a newline.
std::string writeWindowState(const WindowState& state, std::string_view label);

// A monitor's area in logical pixels.
struct ScreenRect {
  int x, y, width, height;
};

// Where and how large the window opens from a saved state, in logical pixels:
// the saved size divided by `scale` (device pixels per logical pixel, >= 1),
// never below the minimum size; the saved position only when a strip of
// VISIBLE_STRIP pixels along the window's top edge would lie on one of
// `monitors` (else `move` is false and the system places the window).
inline constexpr int VISIBLE_STRIP = 40;  // logical pixels: enough to grab the window by
struct Placement {
  int width = 0, height = 0;
  bool move = false;
  int x = 0, y = 0, prevX = 0, prevY = 0;
};
Placement placeWindow(const WindowState& saved, int scale, const std::vector<ScreenRect>& monitors);

// Reads the entry for `label` from the file at `path`; nullopt when the file is
// missing, unreadable or foreign. Never throws.
std::optional<WindowState> loadWindowState(const std::string& path, std::string_view label);

// Writes the file at `path` (creating its folder), replacing it atomically so
// that a crash never leaves half a file. Returns false (reason on stderr) when
// it cannot.
bool saveWindowState(const std::string& path, const WindowState& state, std::string_view label);

// ---------------------------------------------------------------- host

// Everything the desktop window needs, assembled once before it opens.
struct AppConfig {
  AssetTable assets;
  std::string configDir;             // may be empty: then no state is kept
  std::optional<WindowState> saved;  // the state for "main", if the file had one
  // Test hook: a JavaScript function body run in the page after it loaded
  // (BIVERA_SHELL_TEST_SCRIPT names the file): the shell prints the line
  // "BIVERA_TEST_RUNNING <its unique name on the session bus, or ->" as it
  // starts it; its result is printed as one
  // line "BIVERA_TEST_RESULT <json>" (a failure as "BIVERA_TEST_ERROR <why>",
  // exit status 1) and the application quits. Whoever sets the environment
  // runs the program anyway, so this opens nothing new. (BIVERA_DEVTOOLS, when
  // set, turns on the web view's inspector.)
  std::string testScript;
  // Test hooks beside the script, for what a test cannot press in a dialog:
  // with testPrintFile set (BIVERA_SHELL_TEST_PRINT, an absolute path), the
  // page's print command prints straight to that PDF file, as "save as PDF"
  // in the print dialog would, and the shell prints the line
  // "BIVERA_TEST_PRINTED <error or ->" once it is written; with
  // testDownloadDir set (BIVERA_SHELL_TEST_DOWNLOADS) a download goes into
  // that folder under its suggested name instead of through the save dialog.
  std::string testPrintFile;
  std::string testDownloadDir;
};

// One desktop window with the page in the system web view. Implemented once
// per platform.
class Host {
 public:
  virtual ~Host() = default;

  // Opens the window and runs the event loop until the user quits; the window
  // state is written before it returns. Returns the exit status. Throws
  // texts::Error when the toolkit or its event loop cannot start (no display).
  virtual int run() = 0;

  // Queues `fn` to run on the UI thread. Callable from any thread; every piece
  // of work that touches the window goes through here.
  virtual void dispatch(std::function<void()> fn) = 0;
};

// The platform's Host; `router` must outlive it. Linked into bivera-desktop
// only (gtk_host.cpp on Linux).
std::unique_ptr<Host> makeHost(const AppConfig& config, api::Router& router);

}  // namespace shell
