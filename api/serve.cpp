// `bivera serve`: the router and the built page over HTTP for a browser.
//
// The server listens on 127.0.0.1 only. Two checks keep other programs and web
// pages out: a Host of 127.0.0.1 or localhost on our port on every request
// (a page on another site that rebinds its name to 127.0.0.1 still sends its
// own name), and the token on every `api/` request (printed once, unknown to
// anyone who did not start us). Signals only write a byte into a pipe; a
// watcher thread reads it and stops the server, so nothing unsafe runs in a
// signal handler.
#include <httplib.h>
#include <algorithm>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <thread>

#include "api/api.h"
#include "api/json_io.h"

extern char** environ;

namespace api {

namespace {

constexpr const char* HOST = "127.0.0.1";
constexpr std::size_t TOKEN_BYTES = 16;  // 128 bits: not guessable within any number of requests

// The stop pipe lives as long as the process: a signal arriving while serve
// returns must never write into a descriptor that was closed and reused.
int stopPipe[2] = {-1, -1};
std::atomic<bool> stopArmed{false};

void onStopSignal(int) {
  if (stopArmed.load()) {
    const char b = 1;
    [[maybe_unused]] ssize_t n = ::write(stopPipe[1], &b, 1);
  }
}

bool openStopPipe() {
  if (stopPipe[0] < 0 && ::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  char junk[64];
  while (::read(stopPipe[0], junk, sizeof junk) > 0) {  // signals of an earlier run
  }
  return true;
}

// 32 hex digits from the kernel's CSPRNG; empty when it cannot give them.
std::string freshToken() {
  unsigned char raw[TOKEN_BYTES];
  std::size_t got = 0;
  while (got < sizeof raw) {
    const ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return "";
    }
    got += static_cast<std::size_t>(n);
  }
  static const char* HEX = "0123456789abcdef";
  std::string t;
  for (unsigned char c : raw) {
    t += HEX[c >> 4];
    t += HEX[c & 15];
  }
  return t;
}

// Compares without leaking, through timing, how much of a guess was right.
bool sameToken(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool hostAllowed(const std::string& host, int port) {
  std::string h;
  for (char c : host) h += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  const std::string p = ":" + std::to_string(port);
  return h == "127.0.0.1" + p || h == "localhost" + p;
}

// As the router reads paths: leading slashes do not count, so "//api/docs"
// is an api request and needs the token like "/api/docs".
bool isApiPath(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return path == "api" || path.substr(0, 4) == "api/";
}

// httplib compresses a body given with set_content on the fly whenever the
// browser accepts gzip or Brotli, and at Brotli's slowest level: pdf.js's
// worker took 3.6 s to arrive, an 18 MB comparison far longer. Over the
// loopback compression buys nothing; a body given with its length is sent as
// it is.
void sendBody(httplib::Response& res, std::string body, const std::string& type) {
  if (body.empty()) {
    res.set_content(std::string(), type.c_str());
    return;
  }
  auto data = std::make_shared<const std::string>(std::move(body));
  res.set_content_provider(data->size(), type, [data](std::size_t off, std::size_t len, httplib::DataSink& sink) {
    if (off >= data->size()) return false;
    return sink.write(data->data() + off, std::min(len, data->size() - off));
  });
}

void setError(httplib::Response& res, int status, const std::string& msg) {
  const Response e = errorAnswer(status, msg, false);
  res.status = status;
  res.set_content(e.body, e.contentType.c_str());
}

void answerFrom(Response r, httplib::Response& res) {
  res.status = r.status;
  for (const auto& [k, v] : r.headers) res.set_header(k.c_str(), v);
  if (r.status != 204 && r.status != 304) sendBody(res, std::move(r.body), r.contentType);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query component as a form encodes it (URLSearchParams): "+" is a space,
// %XX a byte; a "%" without two hex digits stays as it is.
std::string decodeQueryPart(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The query of the raw target, decoded here: this httplib leaves "+" as it
// is, and the page's file names arrive with their spaces encoded so.
std::map<std::string, std::string> queryOf(const std::string& target) {
  std::map<std::string, std::string> q;
  const std::size_t mark = target.find('?');
  if (mark == std::string::npos) return q;
  std::string_view rest = std::string_view(target).substr(mark + 1);
  const std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    q[decodeQueryPart(pair.substr(0, eq))] =
        eq == std::string_view::npos ? std::string() : decodeQueryPart(pair.substr(eq + 1));  // later values win
  }
  return q;
}

Request requestFrom(const httplib::Request& req) {
  Request r;
  r.method = req.method;
  r.path = req.path;
  r.query = queryOf(req.target);
  for (const auto& [k, v] : req.headers) r.headers[k] = v;
  r.body = req.body;
  return r;
}

// Opens the address with the desktop's browser. The address goes to xdg-open
// as an argument of its own, never through a shell.
void openInBrowser(const std::string& url) {
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
  const int rc = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
  if (rc != 0) {
    std::fprintf(stderr, "bivera: cannot run xdg-open (%s); open the address by hand\n", std::strerror(rc));
    return;
  }
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

int serve(const ServeOptions& opts, Router& router, const AssetLookup& assets) {
  const std::string token = freshToken();
  if (token.empty()) {
    std::fprintf(stderr, "bivera: cannot make a token: %s\n", std::strerror(errno));
    return 1;
  }

  httplib::Server svr;
  svr.set_payload_max_length(MAX_BODY_BYTES);
  // httplib's default also sets SO_REUSEPORT, which would let a second
  // server share our port; a quick restart needs only SO_REUSEADDR.
  svr.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  int port = 0;
  if (opts.port == 0) {
    port = svr.bind_to_any_port(HOST);
    if (port <= 0) port = -1;
  } else {
    port = svr.bind_to_port(HOST, opts.port) ? opts.port : -1;
  }
  if (port < 0) {
    std::fprintf(stderr, "bivera: cannot listen on %s:%d: %s\n", HOST, opts.port, std::strerror(errno));
    return 1;
  }

  // Every request passes here first; those it answers go no further.
  svr.set_pre_routing_handler([&, port](const httplib::Request& req, httplib::Response& res) {
    if (!hostAllowed(req.get_header_value("Host"), port)) {
      setError(res, 403, "forbidden host");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (isApiPath(req.path)) {
      std::string given = req.get_header_value("X-Bivera-Token");
      if (given.empty()) given = req.get_param_value("token");
      if (!sameToken(given, token)) {
        setError(res, 403, "missing or wrong token");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  auto toRouter = [&router](const httplib::Request& req, httplib::Response& res) {
    answerFrom(router.handle(requestFrom(req)), res);
  };
  auto page = [&](const httplib::Request& req, httplib::Response& res) {
    if (isApiPath(req.path)) return toRouter(req, res);
    std::string path = req.path.substr(req.path.empty() ? 0 : 1);
    if (path.empty()) path = "index.html";
    std::optional<Asset> a = assets ? assets(path) : std::nullopt;
    if (!a && assets) a = assets("index.html");
    if (!a) return setError(res, 404, "no such file");
    for (const auto& [k, v] : a->headers) res.set_header(k.c_str(), v);
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");  // the address carries the token
    sendBody(res, std::move(a->body), a->contentType);
  };
  svr.Get(".*", page);
  svr.Post(".*", toRouter);
  svr.Put(".*", toRouter);
  svr.Delete(".*", toRouter);
  svr.Patch(".*", toRouter);
  svr.Options(".*", toRouter);

  // Answers httplib makes on its own (413 for a body over the limit, or for a
  // form-encoded body over its fixed 8 KiB: the page always sends
  // application/octet-stream or JSON; 400 for a broken request) get the same
  // JSON shape as the router's.
  svr.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    // An answer of our own (sent as it is, or with its length) stands.
    if (!res.body.empty() || res.content_length_ > 0) return httplib::Server::HandlerResponse::Unhandled;
    setError(res, res.status,
             res.status == 413 ? "request body too large (form-encoded bodies: 8 KiB)" : "bad request");
    return httplib::Server::HandlerResponse::Handled;
  }));
  svr.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
    std::string cause = "unknown exception";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      cause = e.what();
    } catch (...) {
    }
    std::fprintf(stderr, "bivera: %s %s: failed: %s\n", req.method.c_str(), req.path.c_str(), cause.c_str());
    setError(res, 500, "internal error");
  });

  // Stop on SIGINT and SIGTERM through a pipe the watcher reads.
  if (!openStopPipe()) {
    std::fprintf(stderr, "bivera: cannot make a pipe: %s\n", std::strerror(errno));
    return 1;
  }
  stopArmed.store(true);
  struct sigaction sa {
  }, oldInt{}, oldTerm{};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, &oldInt);
  ::sigaction(SIGTERM, &sa, &oldTerm);
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    pollfd p{stopPipe[0], POLLIN, 0};
    while (!done.load() && ::poll(&p, 1, 200) <= 0) {
    }
    // stop() is a no-op until the accept loop runs; a signal that came
    // earlier waits for it.
    while (!done.load() && !svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    svr.stop();
  });

  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/?token=" + token;
  std::cout << url << std::endl;  // endl flushes: a parent process reads this line
  if (opts.onListening) opts.onListening(port, token);
  if (opts.open) openInBrowser(url);

  const bool ok = svr.listen_after_bind();

  done.store(true);
  watcher.join();
  ::sigaction(SIGINT, &oldInt, nullptr);
  ::sigaction(SIGTERM, &oldTerm, nullptr);
  stopArmed.store(false);
  (void)ok;  // listen_after_bind returns false after stop() too; a clean stop is success
  return 0;
}

}  // namespace api
