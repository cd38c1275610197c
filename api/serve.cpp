// `bivera serve`: the router and the built page over HTTP for a browser.
//
// The server listens on 127.0.0.1 only. Two checks keep other programs and web
// pages out: a Host of 127.0.0.1 or localhost on our port on every request
// (a page on another site that rebinds its name to 127.0.0.1 still sends its
// own name), and the token on every `api/` request (printed once, unknown to
// anyone who did not start us). Signals only write a byte into a pipe; a
// watcher thread reads it and stops the server, so nothing unsafe runs in a
// signal handler.
//
// A client never holds more than its own connection. One thread waits, with
// poll(), for the request heads (request line and header fields) of every
// connection that has no request being served, against a deadline and a size
// and count limit, before httplib sees a byte: idle and slow connections cost
// a descriptor, not a thread. A request whose head has arrived is answered on
// one of a pool of workers, where httplib parses it from that buffer and the
// rest of the socket. Requests that compute (uploads, models, comparisons,
// the export) take one of a few work slots, so a flood of them cannot
// multiply what the process holds.
#include <httplib.h>
#include <algorithm>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "api/api.h"
#include "api/json_io.h"
#include "texts/escapes.h"
#include "texts/texts.h"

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

bool isOcrPath(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return path.substr(0, 8) == "api/ocr/";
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

// True for a Content-Length past MAX_BODY_BYTES (digits only; anything else
// is left to httplib, which refuses it).
bool bodyOverLimit(const std::string& length) {
  if (length.empty() || length.find_first_not_of("0123456789") != std::string::npos) return false;
  if (length.size() > 15) return true;
  return std::stoull(length) > MAX_BODY_BYTES;
}

// The refusal of a body over its limit, naming the limit that applies.
std::string bodyTooLarge(const httplib::Request& req) {
  const std::string type = req.get_header_value("Content-Type");
  if (type.rfind("application/x-www-form-urlencoded", 0) == 0)
    return "request body too large (limit for form-encoded bodies: 8 KiB)";
  return "request body too large (limit: " + std::to_string(MAX_BODY_BYTES >> 20) + " MiB)";
}

void answerFrom(Response r, httplib::Response& res) {
  res.status = r.status;
  for (const auto& [k, v] : r.headers) res.set_header(k.c_str(), v);
  if (r.status != 204 && r.status != 304) sendBody(res, std::move(r.body), r.contentType);
}

// A query component as a form encodes it (URLSearchParams): "+" is a space.
std::string decodeQueryPart(std::string_view s) { return texts::percentDecode(s, true); }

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
// What xdg-open says goes nowhere (it is in English and names its own helpers);
// when it fails, one line in the application's language says what to do.
void openInBrowser(const std::string& url) {
  const std::string failed = "bivera: " + texts::tx("cannot open the browser: open the address above by hand") + "\n";
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
  posix_spawn_file_actions_t io;
  const bool quiet = ::posix_spawn_file_actions_init(&io) == 0;
  if (quiet) {
    ::posix_spawn_file_actions_addopen(&io, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&io, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  const int rc = ::posix_spawnp(&pid, "xdg-open", quiet ? &io : nullptr, nullptr, argv, environ);
  if (quiet) ::posix_spawn_file_actions_destroy(&io);
  if (rc != 0) {
    std::fputs(failed.c_str(), stderr);
    return;
  }
  std::thread([pid, failed] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fputs(failed.c_str(), stderr);
  }).detach();
}

// Why the server can't listen, in the application's language.
std::string listenFailure(int port, int e) {
  const std::string address = std::string(HOST) + ":" + std::to_string(port);
  const texts::Vars where{{"address", address}};
  switch (e) {
    case EADDRINUSE:
      return texts::tx("cannot listen on {address}: the port is already in use (choose another with --port)", where);
    case EACCES:
    case EPERM:
      return texts::tx("cannot listen on {address}: you don’t have permission to use that port", where);
    default:
      return texts::tx("cannot listen on {address} ({cause})", {{"address", address}, {"cause", std::strerror(e)}});
  }
}

// ------------------------------------------------------------ connections

using Clock = std::chrono::steady_clock;

// The request head: the request line and every header field. A browser's is
// under 4 KiB with some 20 fields; anything past these is refused with 431
// before another byte is read.
constexpr std::size_t MAX_HEAD_BYTES = 64u << 10;  // 64 KiB
constexpr std::size_t MAX_HEAD_FIELDS = 100;
// A kept-alive connection waits this long for its next request, then closes.
constexpr auto IDLE_WAIT = std::chrono::seconds(5);
// One read of a body or one write of an answer must make progress within this.
constexpr auto IO_WAIT = std::chrono::seconds(5);
// The whole request (head and body) must have arrived within this. The
// largest body takes well under a second over the loopback; a client that
// trickles one byte per read would otherwise keep its thread for hours.
constexpr auto REQUEST_WAIT = std::chrono::seconds(60);
// Requests one connection may carry before it is closed.
constexpr std::size_t MAX_REQUESTS_PER_CONNECTION = 100;
// Requests answered at once, each on a worker thread of its own from the
// moment its head has arrived (heads are waited for without a thread). The
// page keeps a handful of connections open; a slow body holds only its own
// worker, for at most the deadlines above.
constexpr std::size_t CONNECTION_THREADS = 64;
// Connections waiting for a request head at once, at most. Past the limit,
// the oldest that have not sent a byte are closed, so that silent connections
// cannot use up the process's descriptors and keep the page's own from being
// accepted (waitingLimit() keeps it under the descriptor limit).
constexpr std::size_t MAX_WAITING = 4096;
// Descriptors left for everything else (the listening socket, files, pipes,
// the connections being served).
constexpr std::size_t SPARE_DESCRIPTORS = 256;
// Requests that compute (uploads, PDF models, comparisons, the export) run at
// most this many at once; the others wait. Each may hold a comparison's
// working memory, so this bounds the sum, not only each one.
constexpr std::size_t WORK_SLOTS = 2;
// After a refusal, what the client still sends is read and dropped up to
// this, so that it sees the answer rather than a reset; then the connection
// closes.
constexpr std::size_t MAX_DRAIN_BYTES = 1u << 20;
constexpr auto DRAIN_WAIT = std::chrono::seconds(1);

// Set while the pre-routing check answers a request itself: that request's
// body was never read, so the connection closes after the answer instead of
// reading the body as the next request. A request is served on one thread.
thread_local bool closeAfterAnswer = false;

// A counting semaphore for the work slots.
class WorkSlots {
 public:
  explicit WorkSlots(std::size_t n) : free_(n) {}
  void take() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return free_ > 0; });
    --free_;
  }
  void give() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++free_;
    }
    cv_.notify_one();
  }
  // One slot for a scope; none when given null.
  class Held {
   public:
    explicit Held(WorkSlots* s) : s_(s) {
      if (s_) s_->take();
    }
    ~Held() {
      if (s_) s_->give();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    WorkSlots* s_;
  };

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t free_;
};

enum class Head { partial, complete, closed, timedOut, tooLarge };

// One client connection. Its request heads are read by the HeadReader without
// blocking; httplib then reads the rest of a request through this stream:
// first the bytes already taken from the socket, then the socket itself,
// every wait bounded by IO_WAIT, the request's deadline and the server's
// stop. Owns its socket.
class Connection : public httplib::Stream {
 public:
  Connection(socket_t sock, const std::atomic<socket_t>& listening) : sock_(sock), listening_(listening) {}
  ~Connection() override {
    ::shutdown(sock_, SHUT_RDWR);
    ::close(sock_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Forgets the request just served: what is buffered past it is the start
  // of the next one.
  void nextRequest() {
    buf_.erase(0, off_);
    off_ = 0;
    scanned_ = lineStart_ = lines_ = 0;
  }
  // True once a byte of the next request has arrived.
  bool started() const { return off_ < buf_.size(); }

  // Takes what the socket holds now, without waiting, and looks for the end
  // of the head: partial until its blank line has arrived.
  Head fill() {
    bool got = false;
    while (buf_.size() < MAX_HEAD_BYTES) {
      char chunk[16384];
      const std::size_t room = std::min(sizeof chunk, MAX_HEAD_BYTES - buf_.size());
      const ssize_t n = ::recv(sock_, chunk, room, MSG_DONTWAIT);
      if (n > 0) {
        buf_.append(chunk, static_cast<std::size_t>(n));
        got = true;
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
      if (!got) return Head::closed;  // the client closed (or reset) before a whole head
      break;
    }
    return scan();
  }

  // Looks for the end of the head in what is buffered; partial while it has
  // not arrived, tooLarge past the limits.
  Head scan() {
    for (; scanned_ < buf_.size() && scanned_ < MAX_HEAD_BYTES; ++scanned_) {
      if (buf_[scanned_] != '\n') continue;
      const std::size_t len = scanned_ - lineStart_ - (scanned_ > lineStart_ && buf_[scanned_ - 1] == '\r' ? 1 : 0);
      if (len == 0) {
        requestUntil_ = Clock::now() + REQUEST_WAIT;
        return Head::complete;
      }
      if (++lines_ > MAX_HEAD_FIELDS + 1) return Head::tooLarge;  // the request line and the fields
      lineStart_ = scanned_ + 1;
    }
    return buf_.size() >= MAX_HEAD_BYTES ? Head::tooLarge : Head::partial;
  }

  // Writes an answer of our own (the head was refused).
  void refuse(int status, const char* reason, const std::string& msg) {
    const Response e = errorAnswer(status, msg, false);
    const std::string text =
        "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + e.contentType +
        "\r\nContent-Length: " + std::to_string(e.body.size()) + "\r\nConnection: close\r\n\r\n" + e.body;
    std::size_t at = 0;
    while (at < text.size()) {
      const ssize_t n = write(text.data() + at, text.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
  }

  // Reads and drops what the client sends now, without waiting; false once
  // it closed or `budget` bytes were dropped.
  bool dropInput(std::size_t& budget) {
    char junk[16384];
    for (;;) {
      const ssize_t n = ::recv(sock_, junk, sizeof junk, MSG_DONTWAIT);
      if (n > 0) {
        const auto got = static_cast<std::size_t>(n);
        if (got >= budget) return false;
        budget -= got;
        continue;
      }
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
  }

  std::size_t served = 0;  // requests answered on this connection

  bool is_readable() const override {
    return off_ < buf_.size() || wait(POLLIN, std::min(Clock::now() + IO_WAIT, requestUntil_));
  }
  bool is_writable() const override { return wait(POLLOUT, Clock::now() + IO_WAIT); }

  ssize_t read(char* ptr, size_t size) override {
    if (off_ < buf_.size()) {
      const std::size_t n = std::min(size, buf_.size() - off_);
      std::memcpy(ptr, buf_.data() + off_, n);
      off_ += n;
      return static_cast<ssize_t>(n);
    }
    if (!is_readable()) return -1;
    return ::recv(sock_, ptr, size, 0);
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    return ::send(sock_, ptr, size, MSG_NOSIGNAL);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(::getsockname, ip, port); }
  socket_t socket() const override { return sock_; }

 private:
  // Waits for the socket in short slices, so that a stop of the server ends
  // the wait at once; false when `until` passed or the server stops.
  bool wait(short events, Clock::time_point until) const {
    for (;;) {
      if (listening_.load() == INVALID_SOCKET) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{sock_, events, 0};
      const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) return false;
    }
  }

  template <typename Get>
  void address(Get get, std::string& ip, int& port) const {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    ip.clear();
    port = 0;
    if (get(sock_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.ss_family != AF_INET) return;
    const auto* in = reinterpret_cast<const sockaddr_in*>(&a);
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) ip = text;
    port = ntohs(in->sin_port);
  }

  const socket_t sock_;
  const std::atomic<socket_t>& listening_;
  std::string buf_;
  std::size_t off_ = 0;
  std::size_t scanned_ = 0, lineStart_ = 0, lines_ = 0;  // how far scan() has read the head
  Clock::time_point requestUntil_ = Clock::now() + REQUEST_WAIT;
};

using ConnectionPtr = std::unique_ptr<Connection>;

// Waits for request heads on every connection that has no request being
// served, in one thread with poll(): a connection that sends nothing, or its
// head slowly, costs a descriptor, never a worker. A connection whose head is
// complete (or refused) goes to `ready`; so does one whose head took longer
// than `headWait` (timedOut). A connection that is idle past its wait closes
// quietly. Connections whose answer was a refusal are parked here too while
// what their client still sends is read and dropped.
class HeadReader {
 public:
  using Ready = std::function<void(ConnectionPtr, Head)>;
  HeadReader(Clock::duration headWait, std::size_t maxWaiting, Ready ready)
      : headWait_(headWait), maxWaiting_(maxWaiting), ready_(std::move(ready)) {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { loop(); });
  }
  ~HeadReader() {
    stop();
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
  }
  HeadReader(const HeadReader&) = delete;
  HeadReader& operator=(const HeadReader&) = delete;

  // Waits for the next head of `c`: a new connection has headWait from now,
  // a kept-alive one IDLE_WAIT until its next request starts.
  void wantHead(ConnectionPtr c, bool fresh) {
    add({std::move(c), Clock::now() + (fresh ? headWait_ : IDLE_WAIT), fresh, false, 0});
  }
  // Stops sending on `c`, then reads and drops what its client still sends
  // (up to MAX_DRAIN_BYTES, for DRAIN_WAIT), so that it reads our answer
  // rather than a reset; then closes it.
  void drainAndClose(ConnectionPtr c) {
    ::shutdown(c->socket(), SHUT_WR);
    add({std::move(c), Clock::now() + DRAIN_WAIT, false, true, MAX_DRAIN_BYTES});
  }
  // Closes every connection waiting here; later ones are closed at once.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopped_) return;
      stopped_ = true;
    }
    poke();
    if (thread_.joinable()) thread_.join();
  }

 private:
  struct Waiting {
    ConnectionPtr c;
    Clock::time_point until;
    bool fresh;          // no request served yet: its wait runs from the connection
    bool draining;       // answered with a refusal: input is dropped until it closes
    std::size_t budget;  // bytes still to drop while draining
  };

  void add(Waiting w) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopped_) return;  // dropping `w` closes its connection
      incoming_.push_back(std::move(w));
    }
    poke();
  }
  void poke() {
    const char b = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &b, 1);
  }

  // Hands on a connection whose head is decided, or closes it.
  void settle(Waiting& w, Head h) {
    if (h == Head::partial) return;
    ConnectionPtr c = std::move(w.c);
    if (h != Head::closed) ready_(std::move(c), h);
  }

  // Too many waiting: the oldest that have not started a request make room,
  // so that a flood of silent connections cannot use up the descriptors.
  void makeRoom(std::vector<Waiting>& live) {
    if (live.size() <= maxWaiting_) return;
    std::size_t excess = live.size() - maxWaiting_;
    for (Waiting& w : live)
      if (excess && w.c && !w.c->started()) {
        w.c.reset();
        --excess;
      }
  }

  void loop() {
    std::vector<Waiting> live;
    std::vector<pollfd> fds;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (stopped_) return;  // `live` closes everything on the way out
        for (Waiting& w : incoming_) live.push_back(std::move(w));
        incoming_.clear();
      }
      // A head already buffered (pipelined after the last request) needs no wait.
      for (Waiting& w : live)
        if (!w.draining && w.c->started()) settle(w, w.c->scan());
      makeRoom(live);
      live.erase(std::remove_if(live.begin(), live.end(), [](const Waiting& w) { return !w.c; }), live.end());

      fds.assign(1, pollfd{wake_[0], POLLIN, 0});
      Clock::time_point next = Clock::now() + std::chrono::seconds(1);
      for (const Waiting& w : live) {
        fds.push_back(pollfd{w.c->socket(), POLLIN, 0});
        next = std::min(next, w.until);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
      const int r = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(left, 0) + 1));
      if (r < 0 && errno != EINTR) return;
      if (fds[0].revents) {
        char junk[64];
        while (::read(wake_[0], junk, sizeof junk) > 0) {
        }
      }
      const Clock::time_point now = Clock::now();
      for (std::size_t i = 0; i < live.size(); ++i) {
        Waiting& w = live[i];
        if (fds[i + 1].revents) {
          if (w.draining) {
            if (!w.c->dropInput(w.budget)) w.c.reset();
            continue;
          }
          const bool was = w.c->started();
          const Head h = w.c->fill();
          if (h == Head::partial && !was && w.c->started()) w.until = now + headWait_;  // the head's time runs
          settle(w, h);
          if (w.c) continue;
        } else if (w.until <= now) {
          if (w.draining || !w.c->started())
            w.c.reset();  // done draining, or idle past its wait: closes quietly
          else
            settle(w, Head::timedOut);
        }
      }
      live.erase(std::remove_if(live.begin(), live.end(), [](const Waiting& w) { return !w.c; }), live.end());
    }
  }

  const Clock::duration headWait_;
  const std::size_t maxWaiting_;
  const Ready ready_;
  int wake_[2] = {-1, -1};
  std::mutex mu_;
  std::vector<Waiting> incoming_;
  bool stopped_ = false;
  std::thread thread_;
};

// A fixed set of threads that serve connections whose head has arrived.
class Workers {
 public:
  explicit Workers(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) threads_.emplace_back([this] { run(); });
  }
  ~Workers() { stop(); }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  void post(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopped_) return;
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
  }
  // Lets the running jobs end (the server's stop cuts their waits short) and
  // drops the queued ones.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopped_ = true;
      jobs_.clear();
    }
    cv_.notify_all();
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [this] { return stopped_ || !jobs_.empty(); });
        if (stopped_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopped_ = false;
  std::vector<std::thread> threads_;
};

// How many connections may wait for a head: MAX_WAITING, within the
// descriptors the process may open (the soft limit is raised to the hard one).
std::size_t waitingLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 64;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = std::min<rlim_t>(lim.rlim_max, MAX_WAITING + 2 * SPARE_DESCRIPTORS);
    if (raised.rlim_cur > lim.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  if (lim.rlim_cur == RLIM_INFINITY) return MAX_WAITING;
  const auto usable = static_cast<std::size_t>(lim.rlim_cur);
  return usable > 2 * SPARE_DESCRIPTORS ? std::min(MAX_WAITING, usable - SPARE_DESCRIPTORS) : 64;
}

// Runs what httplib's accept loop hands over on that thread: it only parks
// the new connection with the HeadReader.
class AtOnce : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

// httplib's server with request heads read by the HeadReader and requests
// answered by the Workers.
class GuardedServer : public httplib::Server {
 public:
  explicit GuardedServer(Clock::duration headWait)
      : workers_(CONNECTION_THREADS),
        heads_(headWait, waitingLimit(), [this](ConnectionPtr c, Head h) { dispatch(std::move(c), h); }) {
    new_task_queue = [] { return new AtOnce(); };
  }
  ~GuardedServer() override { finish(); }

  // httplib listens with a backlog of 5: a burst of connections beyond it
  // waits a second for the retransmitted handshake. Listening again on the
  // bound socket only widens the queue.
  void widenBacklog() { ::listen(svr_sock_, SOMAXCONN); }

  // After the accept loop ended: closes the waiting connections and lets the
  // requests being served end.
  void finish() {
    heads_.stop();
    workers_.stop();
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    heads_.wantHead(std::make_unique<Connection>(sock, svr_sock_), true);
    return true;
  }

  void dispatch(ConnectionPtr c, Head h) {
    // std::function needs a copyable callable: the connection travels in a shared_ptr.
    auto shared = std::make_shared<ConnectionPtr>(std::move(c));
    workers_.post([this, shared, h] { serveRequests(std::move(*shared), h); });
  }

  // Answers the requests whose heads have arrived, then gives the connection
  // back to the HeadReader to wait for its next one.
  void serveRequests(ConnectionPtr c, Head h) {
    for (;;) {
      if (h == Head::timedOut || h == Head::tooLarge) {
        if (h == Head::timedOut)
          c->refuse(408, "Request Timeout", "the request's head did not arrive in time");
        else
          c->refuse(431, "Request Header Fields Too Large",
                    "the request's head is over the limit of " + std::to_string(MAX_HEAD_BYTES >> 10) + " KiB or " +
                        std::to_string(MAX_HEAD_FIELDS) + " fields");
        return heads_.drainAndClose(std::move(c));
      }
      closeAfterAnswer = false;
      bool closed = false;
      const bool last = ++c->served == MAX_REQUESTS_PER_CONNECTION;
      const bool ok = process_request(*c, last, closed, nullptr);
      if (closeAfterAnswer) return heads_.drainAndClose(std::move(c));
      if (!ok || closed || last) return;  // closes the connection
      c->nextRequest();
      h = c->scan();
      if (h == Head::partial) return heads_.wantHead(std::move(c), false);
    }
  }

  Workers workers_;  // before heads_: the HeadReader hands connections to it as soon as it runs
  HeadReader heads_;
};

}  // namespace

namespace {

// Binds the address, on the port asked for or any free one; -1 when it cannot.
int bindPort(GuardedServer& svr, const ServeOptions& opts) {
  svr.set_payload_max_length(MAX_BODY_BYTES);
  // httplib's default also sets SO_REUSEPORT, which would let a second
  // server share our port; a quick restart needs only SO_REUSEADDR.
  svr.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  if (opts.port == 0) {
    const int port = svr.bind_to_any_port(HOST);
    return port <= 0 ? -1 : port;
  }
  return svr.bind_to_port(HOST, opts.port) ? opts.port : -1;
}

// The checks every request passes first: its Host, its token, its length.
void guardRequests(GuardedServer& svr, int port, const std::string& token) {
  // Every request passes here first; those it answers go no further. Their
  // bodies are never read, so their connections close after the answer.
  svr.set_pre_routing_handler([&token, port](const httplib::Request& req, httplib::Response& res) {
    closeAfterAnswer = true;
    // Two Hosts could name two servers; HTTP requires a 400.
    if (req.get_header_value_count("Host") > 1) {
      setError(res, 400, "more than one Host header");
      return httplib::Server::HandlerResponse::Handled;
    }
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
    // A body announced over the limit is refused before a byte of it is read.
    if (bodyOverLimit(req.get_header_value("Content-Length"))) {
      setError(res, 413, bodyTooLarge(req));
      return httplib::Server::HandlerResponse::Handled;
    }
    closeAfterAnswer = false;
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

// The api to the router, every other GET to the page's files.
void routeRequests(GuardedServer& svr, Router& router, const AssetLookup& assets, WorkSlots& slots) {
  auto toRouter = [&router, &slots](const httplib::Request& req, httplib::Response& res) {
    // Recognition has its own workers, one a core, and holds them itself.
    const bool computes =
        (req.method == "POST" || req.method == "PUT" || req.method == "PATCH") && !isOcrPath(req.path);
    WorkSlots::Held held(computes ? &slots : nullptr);
    answerFrom(router.handle(requestFrom(req)), res);
  };
  auto page = [toRouter, &assets](const httplib::Request& req, httplib::Response& res) {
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
}

// What fails outside the router still answers in the router's JSON shape.
void answerFailures(GuardedServer& svr) {
  // Answers httplib makes on its own (413 for a chunked body over the limit,
  // or for a form-encoded body over its fixed 8 KiB: the page always sends
  // application/octet-stream or JSON; 400 for a broken request) get the same
  // JSON shape as the router's.
  svr.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
    // An answer of our own (sent as it is, or with its length) stands.
    if (!res.body.empty() || res.content_length_ > 0) return httplib::Server::HandlerResponse::Unhandled;
    setError(res, res.status, res.status == 413 ? bodyTooLarge(req) : "bad request");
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
    const std::string line =
        texts::tx("{method} {path}: {what}: {cause}",
                  {{"method", req.method}, {"path", req.path}, {"what", texts::tx("failed")}, {"cause", cause}});
    std::fprintf(stderr, "bivera: %s\n", line.c_str());
    setError(res, 500, "internal error");
  });
}

}  // namespace

int serve(const ServeOptions& opts, Router& router, const AssetLookup& assets) {
  const std::string token = freshToken();
  if (token.empty()) {
    std::fprintf(stderr, "bivera: %s\n",
                 texts::tx("cannot make a token ({cause})", {{"cause", std::strerror(errno)}}).c_str());
    return 1;
  }

  GuardedServer svr(opts.headWait);
  const int port = bindPort(svr, opts);
  if (port < 0) {
    std::fprintf(stderr, "bivera: %s\n", listenFailure(opts.port, errno).c_str());
    return 1;
  }
  svr.widenBacklog();
  guardRequests(svr, port, token);
  WorkSlots slots(WORK_SLOTS);
  routeRequests(svr, router, assets, slots);
  answerFailures(svr);

  // Stop on SIGINT and SIGTERM through a pipe the watcher reads.
  if (!openStopPipe()) {
    std::fprintf(stderr, "bivera: %s\n",
                 texts::tx("cannot make a pipe ({cause})", {{"cause", std::strerror(errno)}}).c_str());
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
  svr.finish();

  done.store(true);
  watcher.join();
  ::sigaction(SIGINT, &oldInt, nullptr);
  ::sigaction(SIGTERM, &oldTerm, nullptr);
  stopArmed.store(false);
  (void)ok;  // listen_after_bind returns false after stop() too; a clean stop is success
  return 0;
}

}  // namespace api
