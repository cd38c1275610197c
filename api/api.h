// The bridge between the page and the core: one router that answers the
// page's `api/...` requests from a document store, and the HTTP server of
// `bivera serve` that carries browser requests to it.
//
// The desktop shell feeds its custom scheme's requests to Router::handle (no
// socket, no token); `serve` feeds the same router from 127.0.0.1 after
// checking the token and the Host. Either way the page talks to one
// implementation.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace api {

// Header names compare without regard to case, as HTTP defines them.
struct HeaderLess {
  bool operator()(const std::string& a, const std::string& b) const {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
      const char x = lower(a[i]), y = lower(b[i]);
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }
  static char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
};
using Headers = std::map<std::string, std::string, HeaderLess>;

// One request of the page. `path` is the decoded path from the root of the
// page's origin, with or without its leading slash ("/api/docs/d1/pdf" and
// "api/docs/d1/pdf" are the same); `query` holds the decoded query parameters
// (the last value wins when a name repeats); `body` is the raw bytes.
struct Request {
  std::string method;  // "GET", "POST", "PUT", "DELETE", ... in capitals
  std::string path;
  std::map<std::string, std::string> query;
  Headers headers;
  std::string body;
};

// One answer. `contentType` is always set (JSON answers say
// "application/json; charset=utf-8"); `headers` are extra headers to send
// (e.g. "Allow" on a 405); `body` holds the bytes.
struct Response {
  int status = 200;
  std::string contentType;
  Headers headers;
  std::string body;
};

// A request body above this is refused with 413 before anything is parsed.
// Real .docx and PDF files and the page's extraction records stay far below
// it; it bounds what one request can make the process hold (the store keeps
// the bytes of every document it holds).
inline constexpr std::size_t MAX_BODY_BYTES = 256u << 20;  // 256 MiB

// The store holds at most this many documents. The page holds two sides and
// releases the ones it replaces; the cap only matters when a page forgets to
// (or a caller floods the store). When a new document would pass it, the
// document used least recently (stored, read or compared longest ago) is
// released first: the two sides of the comparison on screen are always the
// most recent ones, so they survive. A request that still holds a released
// document finishes with it; later requests for its id get 404.
inline constexpr std::size_t MAX_DOCS = 16;

// What all stored documents weigh together stays under this: a document
// weighs its file's bytes, plus for Word what its parsed package holds (the
// parts' texts with their trees, docx::srcWeight), plus for PDF the size of
// the extraction record its model came from (what the store keeps in memory,
// within a small factor).
// The least recently used documents are released first, as for MAX_DOCS; the
// newest one is always kept, whatever it weighs.
inline constexpr std::size_t MAX_STORE_BYTES = 1024u << 20;  // 1 GiB

// A side of a comparison with more tokens than this is refused as too large
// (the user error of docx::tooLarge): the matcher holds some 80 bytes a
// token. A 500-page document has about 310,000.
inline constexpr std::size_t MAX_TOKENS_PER_SIDE = 2'000'000;

// Answers every endpoint of the bridge (see the endpoint list in router.cpp):
// uploads of .docx and PDF files, the PDF model from the page's extraction
// record, pictures of Word packages, comparisons, the Word export, releasing a
// document, and the launch files.
//
// `launchFiles` are the paths named on the command line (`bivera A B`); they
// are read from disk when the page asks (`api/launch`), and no other path is
// ever opened.
//
// handle() never throws and never aborts on any request: user errors answer
// 422 with {"error": <translated message>, "user": true}; malformed requests
// and damaged input 400, unknown paths and ids 404, wrong methods 405 (with
// Allow), a PDF whose model was not sent yet (or a request for the wrong kind
// of document) 409, bodies over MAX_BODY_BYTES 413, all with {"error": <what
// was wrong, in English>, "user": false}; any other failure answers 500 with a
// generic {"error": "internal error", "user": false}. Everything but user
// errors is written to stderr with its cause.
//
// Thread-safe: handle() may be called from any number of threads at once. The
// store is locked only to find, add or remove documents; reading, building and
// comparing run outside the lock.
class Router {
 public:
  explicit Router(std::vector<std::string> launchFiles = {});
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  Response handle(const Request& req);

  // How many documents the store holds now (for tests and diagnostics).
  std::size_t docCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The JSON answer {"error": msg, "user": user} every refusal of the router
// has; for the refusals of the desktop shell's own requests too.
// With `missing` (document ids the store does not hold), the answer also
// carries "missing": [ids...], so that the page can send those files again.
Response errorAnswer(int status, std::string_view msg, bool user, const std::vector<std::string>& missing = {});

// A file of the built page, for `serve` to answer non-api GETs with.
struct Asset {
  std::string contentType;
  std::string body;  // decompressed bytes
  // Headers to send with the file, e.g. the page's Content-Security-Policy
  // (serve adds X-Content-Type-Options and Referrer-Policy itself).
  Headers headers{};
};

// Looks up a file of the built page by its path relative to the page's root,
// without a leading slash ("index.html", "vendor/pdfjs/pdf.min.mjs");
// nullopt when there is no such file. Called from several threads at once.
using AssetLookup = std::function<std::optional<Asset>(std::string_view path)>;

struct ServeOptions {
  int port = 0;       // 0: any free port
  bool open = false;  // open the address in the default browser (xdg-open)
  // Called once the server listens, after the address was printed, with the
  // port and the token; for embedding and tests. May be empty.
  std::function<void(int port, const std::string& token)> onListening;
  // How long a request's line and header fields may take to arrive, from its
  // first byte; shorter in tests.
  std::chrono::milliseconds headWait{10000};
};

// ------------------------------------------------------------------ heap

// Arenas glibc's malloc may keep for a process that serves requests on many
// threads (its default is eight per core, each holding what was freed in it).
inline constexpr std::size_t MAX_ARENAS = 2;
// Caps the arenas at MAX_ARENAS. Call once at the start of a process that
// serves requests (serve, the desktop window), before it starts any thread.
void boundHeap();
// Hands the pages of freed memory back to the system (malloc_trim). The
// router calls it after each request that computed or released documents.
// Thread-safe; takes a few milliseconds on a heap of a gigabyte.
void releaseFreedMemory();

// `bivera serve`: the router and the page over HTTP on 127.0.0.1 only.
// Binds the port, then prints exactly one line to stdout,
// "http://127.0.0.1:PORT/?token=TOKEN" (flushed), TOKEN being 32 hex digits
// fresh from the system's CSPRNG. Every request must carry a Host of
// "127.0.0.1:PORT" or "localhost:PORT", and every `api/` request the token
// (header X-Bivera-Token or query parameter token); anything else gets 403.
// Other GETs are answered from `assets` (path "" is "index.html"; an unknown
// path gets index.html). A request with two Host headers gets 400.
//
// No client can stall the others: request heads are waited for by one
// thread for every connection at once (an idle or slow connection holds no
// thread), and a request is answered on a worker of its own once its head
// has arrived (64 at once). The request line and header fields must arrive
// within `headWait` and stay under 64 KiB and 100 fields (else 408 or 431,
// and the connection closes without reading further), the whole request
// within 60 s; a kept-alive connection closes after 5 s without a request,
// and a body announced over MAX_BODY_BYTES is refused with 413 before it is
// read. Requests that compute (POST, PUT) run two at a time; the others wait
// for them (pages for text recognition have workers of their own and do not
// wait). Serves until SIGINT or SIGTERM arrives, then stops cleanly (the
// previous signal handlers are restored).
// Returns the process exit status: 0 after a clean stop, 1 when the port
// cannot be bound or the token cannot be made (the reason on stderr).
// Call it from one thread at a time.
int serve(const ServeOptions& opts, Router& router, const AssetLookup& assets);

}  // namespace api
