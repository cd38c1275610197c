// `serve` over real HTTP on a free port: the address line, the token and Host
// rules, assets with their fallback, the router behind it, and a clean stop
// on a signal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "api/api.h"
#include "docx/test_util.h"

namespace {

using ::testing::HasSubstr;

class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::promise<std::pair<int, std::string>> ready;
    auto got = ready.get_future();
    opts_.onListening = [&ready](int port, const std::string& token) { ready.set_value({port, token}); };
    ::testing::internal::CaptureStdout();
    server_ = std::thread([this] { status_ = api::serve(opts_, router_, lookup_); });
    ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    std::tie(port_, token_) = got.get();
    printed_ = ::testing::internal::GetCapturedStdout();
  }

  void TearDown() override {
    if (!server_.joinable()) return;
    std::raise(SIGTERM);  // serve's handler turns this into a stop
    server_.join();
    EXPECT_EQ(status_, 0);
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", port_);
    c.set_connection_timeout(5);
    c.set_read_timeout(10);
    return c;
  }
  // A socket connected to the server; -1 when it cannot connect.
  int connectRaw() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port_));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  static bool sendAll(int fd, const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
      const ssize_t n = ::send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
    }
    return true;
  }
  static std::string readToEnd(int fd) {
    std::string answer;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
    return answer;
  }
  // One request written out byte for byte; the whole answer as received.
  std::string rawRequest(const std::string& text) {
    const int fd = connectRaw();
    std::string answer;
    if (fd >= 0 && sendAll(fd, text)) answer = readToEnd(fd);
    if (fd >= 0) ::close(fd);
    return answer;
  }
  std::string hostLine() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }
  httplib::Headers withToken(httplib::Headers h = {}) {
    h.emplace("X-Bivera-Token", token_);
    return h;
  }

  std::map<std::string, api::Asset> files_{
      {"index.html",
       {"text/html; charset=utf-8", "<!doctype html>page", {{"Content-Security-Policy", "default-src 'self'"}}}},
      {"main.js", {"text/javascript", "console.log(1)"}}};
  api::AssetLookup lookup_ = [this](std::string_view p) -> std::optional<api::Asset> {
    auto it = files_.find(std::string(p));
    if (it == files_.end()) return std::nullopt;
    return it->second;
  };
  api::ServeOptions opts_;
  api::Router router_;
  std::thread server_;
  int status_ = -1;
  int port_ = 0;
  std::string token_, printed_;
};

TEST_F(ServeTest, PrintsTheAddressWithAFreshToken) {
  std::smatch m;
  ASSERT_TRUE(std::regex_search(printed_, m, std::regex("^http://127\\.0\\.0\\.1:([0-9]+)/\\?token=([0-9a-f]{32})\n$")))
      << printed_;
  EXPECT_EQ(std::stoi(m[1]), port_);
  EXPECT_EQ(m[2], token_);
  EXPECT_GT(port_, 0);
}

TEST_F(ServeTest, ApiNeedsTheTokenAsHeaderOrQuery) {
  auto c = client();
  auto none = c.Get("/api/launch");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 403);
  EXPECT_THAT(none->body, HasSubstr("\"user\":false"));

  auto wrong = c.Get("/api/launch", {{"X-Bivera-Token", std::string(32, '0')}});
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 403);

  auto header = c.Get("/api/launch", withToken());
  ASSERT_TRUE(header);
  EXPECT_EQ(header->status, 200);
  EXPECT_EQ(header->body, "{\"files\":[],\"errors\":[]}");

  auto query = c.Get(("/api/launch?token=" + token_).c_str());
  ASSERT_TRUE(query);
  EXPECT_EQ(query->status, 200);

  // A prefix of the token is not the token.
  auto prefix = c.Get(("/api/launch?token=" + token_.substr(0, 31)).c_str());
  ASSERT_TRUE(prefix);
  EXPECT_EQ(prefix->status, 403);
}

TEST_F(ServeTest, ApiPathsSpelledOtherwiseStillNeedTheToken) {
  // The router ignores leading slashes, so every spelling that reaches it as
  // an api request must be checked as one.
  auto c = client();
  for (const char* path : {"//api/launch", "///api/docs", "/%2Fapi/docs", "//api"}) {
    auto post = c.Post(path, "x", "application/octet-stream");
    ASSERT_TRUE(post) << path;
    EXPECT_EQ(post->status, 403) << path;
    auto get = c.Get(path);
    ASSERT_TRUE(get) << path;
    EXPECT_EQ(get->status, 403) << path;
  }
  EXPECT_EQ(router_.docCount(), 0u);
  auto ok = c.Get("//api/launch", withToken());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "{\"files\":[],\"errors\":[]}");
}

TEST_F(ServeTest, HostMustBeOursOnOurPort) {
  const std::string p = std::to_string(port_);
  struct Case {
    std::string host;
    int status;
  } cases[] = {
      {"127.0.0.1:" + p, 200},
      {"localhost:" + p, 200},
      {"LocalHost:" + p, 200},
      {"evil.example:" + p, 403},
      {"127.0.0.1:" + std::to_string(port_ + 1), 403},
      {"localhost", 403},
      {"127.0.0.1.evil.example:" + p, 403},
  };
  for (const Case& k : cases) {
    auto c = client();
    auto r = c.Get("/api/launch", withToken({{"Host", k.host}}));
    ASSERT_TRUE(r) << k.host;
    EXPECT_EQ(r->status, k.status) << k.host;
    auto page = c.Get("/", {{"Host", k.host}});
    ASSERT_TRUE(page) << k.host;
    EXPECT_EQ(page->status, k.status) << k.host;
  }
}

TEST_F(ServeTest, AssetsNeedNoTokenAndUnknownPathsGetTheIndex) {
  auto c = client();
  auto root = c.Get("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->status, 200);
  EXPECT_EQ(root->body, "<!doctype html>page");
  EXPECT_EQ(root->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(root->get_header_value("Content-Security-Policy"), "default-src 'self'");
  EXPECT_EQ(root->get_header_value("Referrer-Policy"), "no-referrer");

  auto js = c.Get("/main.js");
  ASSERT_TRUE(js);
  EXPECT_EQ(js->body, "console.log(1)");
  EXPECT_EQ(js->get_header_value("Content-Type"), "text/javascript");

  auto other = c.Get("/some/where/else");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 200);
  EXPECT_EQ(other->body, "<!doctype html>page");
}

// A browser accepts gzip and Brotli; httplib would then compress every answer
// on the fly at Brotli's slowest level (seconds for pdf.js's worker). Answers
// go out as they are, and the client reads exactly the bytes.
TEST_F(ServeTest, AnswersAreNotCompressedOnTheFly) {
  auto c = client();
  c.set_decompress(false);
  httplib::Headers accept{{"Accept-Encoding", "gzip, deflate, br"}};
  auto js = c.Get("/main.js", accept);
  ASSERT_TRUE(js);
  EXPECT_EQ(js->status, 200);
  EXPECT_FALSE(js->has_header("Content-Encoding"));
  EXPECT_EQ(js->body, "console.log(1)");
  auto h = withToken();
  h.emplace("Accept-Encoding", "br");
  auto api = c.Get("/api/launch", h);
  ASSERT_TRUE(api);
  EXPECT_EQ(api->status, 200);
  EXPECT_FALSE(api->has_header("Content-Encoding"));
  EXPECT_EQ(api->body, R"({"files":[],"errors":[]})");
}

TEST_F(ServeTest, RequestsReachTheRouterWithTheirBodies) {
  auto c = client();
  auto refused = c.Post("/api/docs?name=notes.doc&type=&mtime=0", withToken(), "bytes", "application/octet-stream");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 422);
  EXPECT_THAT(refused->body, HasSubstr("\"user\":true"));
  EXPECT_THAT(refused->body, HasSubstr("I file .doc non sono supportati"));

  // The query arrives decoded as URLSearchParams encodes it ("+" is a space).
  // Sent by hand: httplib's client re-encodes the "+".
  const std::string named =
      rawRequest("POST /api/docs?name=le+mie%20note%C3%A0.png&type=image%2Fpng HTTP/1.1\r\nHost: 127.0.0.1:" +
                 std::to_string(port_) + "\r\nX-Bivera-Token: " + token_ +
                 "\r\nContent-Type: application/octet-stream\r\nContent-Length: 1\r\nConnection: close\r\n\r\nx");
  EXPECT_THAT(named, HasSubstr("«le mie noteà.png»")) << named;

  auto wrongMethod = c.Put("/api/launch", withToken(), "", "text/plain");
  ASSERT_TRUE(wrongMethod);
  EXPECT_EQ(wrongMethod->status, 405);
  EXPECT_EQ(wrongMethod->get_header_value("Allow"), "GET");

  auto unknown = c.Delete("/api/docs/d999", withToken());
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(unknown->get_header_value("Content-Type"), "application/json; charset=utf-8");
}

// A file nested 100,000 deep is refused for the user by name; the server
// goes on answering.
TEST_F(ServeTest, ADeeplyNestedFileIsRefusedAndServingGoesOn) {
  const std::string deep = docx::testing::makeDocx(
      {{"word/document.xml", docx::testing::documentXml(docx::testing::nestedPropertyChanges(100'000))}});
  auto c = client();
  auto r = c.Post("/api/docs?name=deep.docx", withToken(), deep, "application/octet-stream");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 422);
  EXPECT_THAT(r->body, HasSubstr("\"user\":true"));
  EXPECT_THAT(r->body, HasSubstr("«deep.docx» è troppo grande"));
  auto after = c.Get("/api/launch", withToken());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

TEST_F(ServeTest, HttplibsOwnRefusalsAreJsonToo) {
  auto c = client();
  // httplib refuses a form-encoded body over 8 KiB before any handler runs.
  auto r = c.Post("/api/docs?name=a.docx", withToken(), std::string(9000, 'x'), "application/x-www-form-urlencoded");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_THAT(r->body, HasSubstr("\"user\":false"));
}

// A refused request's body is never read; it must not be read as the next
// request on the connection either (the page then got 400 for its next file).
TEST_F(ServeTest, ARefusedBodyIsNotTakenForTheNextRequest) {
  const std::string body = "PK\x03\x04 bytes of a file\r\nGET /evil HTTP/1.1\r\n\r\n";
  const std::string answer = rawRequest(
      "POST /api/docs?name=a.docx HTTP/1.1\r\n" + hostLine() +
      "Content-Type: application/octet-stream\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_THAT(answer, ::testing::StartsWith("HTTP/1.1 403 ")) << answer;
  EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << answer;
  EXPECT_EQ(router_.docCount(), 0u);
}

TEST_F(ServeTest, TwoHostHeadersAreABadRequest) {
  const std::string p = std::to_string(port_);
  for (const std::string& second : {"127.0.0.1:" + p, std::string("evil.example")}) {
    const std::string answer = rawRequest("GET /api/launch HTTP/1.1\r\n" + hostLine() + "Host: " + second +
                                          "\r\nX-Bivera-Token: " + token_ + "\r\nConnection: close\r\n\r\n");
    EXPECT_THAT(answer, ::testing::StartsWith("HTTP/1.1 400 ")) << second;
    EXPECT_THAT(answer, HasSubstr("more than one Host header")) << second;
  }
}

// The limit a 413 names is the one the body broke; a body announced over the
// limit is refused at once, before a byte of it is read.
TEST_F(ServeTest, BodiesOverTheLimitAreRefusedNamingTheLimit) {
  const int fd = connectRaw();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(sendAll(fd, "POST /api/docs?name=a.docx HTTP/1.1\r\n" + hostLine() + "X-Bivera-Token: " + token_ +
                              "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                              std::to_string(api::MAX_BODY_BYTES + 1) + "\r\n\r\nthe first bytes"));
  // Nothing more is sent and the connection stays open: the answer comes all the same.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const std::string answer = readToEnd(fd);
  ::close(fd);
  EXPECT_THAT(answer, ::testing::StartsWith("HTTP/1.1 413 ")) << answer;
  EXPECT_THAT(answer, HasSubstr("request body too large (limit: 256 MiB)")) << answer;
  EXPECT_EQ(router_.docCount(), 0u);

  auto form =
      client().Post("/api/docs?name=a.docx", withToken(), std::string(9000, 'x'), "application/x-www-form-urlencoded");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->status, 413);
  EXPECT_THAT(form->body, HasSubstr("form-encoded bodies: 8 KiB"));
}

// Clients that send their header fields slowly, more of them than a pool of
// workers per core, hold only their own connections: another client is
// answered at once meanwhile.
TEST_F(ServeTest, SlowClientsDoNotStallOthers) {
  constexpr int SLOW = 40;
  std::vector<int> slow;
  for (int i = 0; i < SLOW; ++i) {
    const int fd = connectRaw();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, "GET / HTTP/1.1\r\n" + hostLine()));
    slow.push_back(fd);
  }
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    for (int k = 0; !stop.load(); ++k) {
      for (int fd : slow) sendAll(fd, "X-Slow-" + std::to_string(k) + ": 1\r\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto c = client();
  c.set_read_timeout(3);
  const auto t0 = std::chrono::steady_clock::now();
  auto r = c.Get("/api/launch", withToken());
  const auto took = std::chrono::steady_clock::now() - t0;
  stop.store(true);
  trickle.join();
  for (int fd : slow) ::close(fd);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_LT(took, std::chrono::seconds(3));
}

// A server that waits 400 ms for a request's head.
class ServeShortHeadWaitTestBase : public ServeTest {
 protected:
  ServeShortHeadWaitTestBase() { opts_.headWait = std::chrono::milliseconds(400); }
};

// Connections that never send a byte, a flood of them still opening, and a
// body that trickles in with the token: none of them holds a thread, so a
// request with the token is answered at once meanwhile (the client gives it
// 5 s; with a thread per waiting connection it took 29 s).
TEST_F(ServeTest, IdleConnectionsAndSlowBodiesDoNotStallOthers) {
  constexpr int IDLE = 200;
  std::vector<int> idle;
  for (int i = 0; i < IDLE; ++i) {
    const int fd = connectRaw();
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  const int slow = connectRaw();
  ASSERT_GE(slow, 0);
  ASSERT_TRUE(sendAll(slow, "POST /api/docs?name=a.docx HTTP/1.1\r\n" + hostLine() + "X-Bivera-Token: " + token_ +
                                "\r\nContent-Type: application/octet-stream\r\nContent-Length: 100000\r\n\r\nPK"));
  std::atomic<bool> stop{false};
  std::mutex flooded;
  std::vector<int> flood;
  std::thread trickle([&] {
    while (!stop.load()) {
      sendAll(slow, "x");
      const int fd = connectRaw();
      if (fd >= 0) {
        std::lock_guard<std::mutex> lock(flooded);
        flood.push_back(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto c = client();
  c.set_read_timeout(5);
  int answered = 0;
  for (int i = 0; i < 5; ++i) {
    auto r = c.Get("/api/launch", withToken());
    if (r && r->status == 200) ++answered;
  }
  stop.store(true);
  trickle.join();
  for (int fd : idle) ::close(fd);
  for (int fd : flood) ::close(fd);
  ::close(slow);
  EXPECT_EQ(answered, 5);
}

// A connection that sends nothing is closed once its wait is over, without
// an answer; one that has begun its head gets 408 (below).
TEST_F(ServeShortHeadWaitTestBase, SilentConnectionsAreClosedQuietly) {
  const int fd = connectRaw();
  ASSERT_GE(fd, 0);
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const auto t0 = std::chrono::steady_clock::now();
  const std::string answer = readToEnd(fd);
  const auto took = std::chrono::steady_clock::now() - t0;
  ::close(fd);
  EXPECT_EQ(answer, "");
  EXPECT_LT(took, std::chrono::seconds(4));  // closed by the server, not by the client's own timeout
}

// The head is read against a size and a field count, and nothing past the
// limit is read: an endless head gets 431 without a token, at once.
TEST_F(ServeTest, OverlongHeadsAreRefused) {
  struct Case {
    const char* what;
    std::string fields;
    int status;
  } cases[] = {
      {"100 fields",
       [] {
         std::string f;
         for (int i = 0; i < 98; ++i) f += "X-F" + std::to_string(i) + ": 1\r\n";
         return f;  // with Host and Connection
       }(),
       200},
      {"101 fields",
       [] {
         std::string f;
         for (int i = 0; i < 99; ++i) f += "X-F" + std::to_string(i) + ": 1\r\n";
         return f;
       }(),
       431},
      {"one long field", "X-Long: " + std::string(70000, 'a') + "\r\n", 431},
      {"a long head of short fields",
       [] {
         std::string f;
         for (int i = 0; i < 90; ++i) f += "X-F" + std::to_string(i) + ": " + std::string(800, 'b') + "\r\n";
         return f;
       }(),
       431},
  };
  for (const Case& k : cases) {
    const std::string answer = rawRequest("GET / HTTP/1.1\r\n" + hostLine() + k.fields + "Connection: close\r\n\r\n");
    EXPECT_THAT(answer, ::testing::StartsWith("HTTP/1.1 " + std::to_string(k.status) + " ")) << k.what;
    if (k.status == 431) {
      EXPECT_THAT(answer, HasSubstr("application/json")) << k.what;
      EXPECT_THAT(answer, HasSubstr("\"user\":false")) << k.what;
    }
  }

  // A head that never ends: the server stops reading and answers while the
  // client is still sending.
  const int fd = connectRaw();
  ASSERT_GE(fd, 0);
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::atomic<std::size_t> sent{0};
  std::thread flood([&] {
    sendAll(fd, "GET / HTTP/1.1\r\n" + hostLine());
    const std::string field = "X-More: " + std::string(1000, 'c') + "\r\n";
    while (sent.load() < (64u << 20) && sendAll(fd, field)) sent += field.size();
  });
  const std::string answer = readToEnd(fd);
  ::shutdown(fd, SHUT_RDWR);
  flood.join();
  ::close(fd);
  EXPECT_THAT(answer, ::testing::StartsWith("HTTP/1.1 431 ")) << answer.substr(0, 200);
  EXPECT_LT(sent.load(), 16u << 20);
}

// A client that starts a request and never finishes its head gets 408 once
// its time is up, even while it keeps sending fields.
using ServeShortHeadWaitTest = ServeShortHeadWaitTestBase;

TEST_F(ServeShortHeadWaitTest, HeadsThatTakeTooLongAreRefused) {
  const int fd = connectRaw();
  ASSERT_GE(fd, 0);
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    sendAll(fd, "GET / HTTP/1.1\r\n" + hostLine());
    for (int k = 0; !stop.load() && k < 100; ++k) {
      if (!sendAll(fd, "X-Slow: 1\r\n")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const auto t0 = std::chrono::steady_clock::now();
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const std::string answer = readToEnd(fd);
  const auto took = std::chrono::steady_clock::now() - t0;
  stop.store(true);
  trickle.join();
  ::close(fd);
  EXPECT_THAT(answer, ::testing::StartsWith("HTTP/1.1 408 ")) << answer;
  EXPECT_LT(took, std::chrono::seconds(4));

  // A whole request in time is served as ever.
  auto r = client().Get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_F(ServeTest, ServesRequestsInParallel) {
  std::vector<std::thread> pool;
  std::atomic<int> ok{0};
  for (int t = 0; t < 6; ++t) {
    pool.emplace_back([&] {
      auto c = client();
      for (int i = 0; i < 5; ++i) {
        auto r = c.Get("/api/launch", withToken());
        if (r && r->status == 200) ++ok;
      }
    });
  }
  for (std::thread& th : pool) th.join();
  EXPECT_EQ(ok.load(), 30);
}

TEST_F(ServeTest, StopsOnSigint) {
  std::raise(SIGINT);
  server_.join();
  EXPECT_EQ(status_, 0);
  auto c = client();
  c.set_connection_timeout(1);
  EXPECT_FALSE(c.Get("/"));
}

TEST(Serve, BusyPortFailsWithStatusOne) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const int port = ntohs(a.sin_port);
  api::Router router;
  api::ServeOptions opts;
  opts.port = port;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(api::serve(opts, router, nullptr), 1);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("non riesco ad ascoltare su 127.0.0.1:" + std::to_string(port) +
                        ": la porta è già in uso (scegline un’altra con --port)"));
  ::close(fd);
}

}  // namespace
