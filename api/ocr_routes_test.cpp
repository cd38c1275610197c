// The recognition endpoints through the router: the answer to a page is a
// page of an extraction record, every refusal has its status, and a cancelled
// job stops its pages.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <string>
#include <thread>

#include "api/api.h"
#include "ocr/ocr.h"
#include "pdf/record.h"

#ifdef BIVERA_HAVE_OCR
#include <leptonica/allheaders.h>
#endif

namespace {

api::Request request(const std::string& method, const std::string& path, std::map<std::string, std::string> query = {},
                     std::string body = {}) {
  api::Request r;
  r.method = method;
  r.path = path;
  r.query = std::move(query);
  r.body = std::move(body);
  return r;
}

// Parse() copies the strings into the document, so the result may outlive a temporary response.
rapidjson::Document json(const api::Response& r) {
  rapidjson::Document d;
  d.Parse(r.body.c_str(), r.body.size());
  return d;
}

// A query that passes every check when the body holds w × h bytes; tests replace single values to
// provoke one refusal.
std::map<std::string, std::string> pageQuery(int w, int h) {
  return {{"w", std::to_string(w)}, {"h", std::to_string(h)}, {"pw", "595.28"}, {"ph", "144"}, {"lang", "ita+eng"}};
}

// No page has been read by this new router, so there is no speed to report and pageSeconds is
// null. The worker count is checked only where the engine is built in, since it is 0 otherwise.
TEST(OcrRoutes, InfoSaysWhetherPagesCanBeRead) {
  api::Router router;
  const api::Response r = router.handle(request("GET", "api/ocr"));
  ASSERT_EQ(r.status, 200) << r.body;
  const rapidjson::Document d = json(r);
  EXPECT_EQ(d["available"].GetBool(), ocr::builtWithEngine());
  EXPECT_TRUE(d["pageSeconds"].IsNull());
  if (ocr::builtWithEngine()) {
    EXPECT_GE(d["workers"].GetUint(), 1u);
  }
}

// Each case departs from a good 5 × 2 page, and its status shows which check caught it. These
// refusals all come before the pool is asked for, so the test also runs in builds without the
// engine.
TEST(OcrRoutes, MalformedPagesAreRefusedWithTheirStatus) {
  api::Router router;
  // Exactly the 5 × 2 = 10 bytes the base query calls for; the case that adds "x" sends 11.
  const std::string ten(10, '\xff');
  struct Case {
    const char* what;
    std::string path;
    std::map<std::string, std::string> query;
    std::string body;
    int status;
  };
  auto q = [](std::initializer_list<std::pair<const std::string, std::string>> over) {
    std::map<std::string, std::string> m = pageQuery(5, 2);
    for (const auto& [k, v] : over) m[k] = v;
    return m;
  };
  // Built apart from q(), which can replace or add a parameter but not remove one.
  std::map<std::string, std::string> noW = pageQuery(5, 2);
  noW.erase("w");
  const Case cases[] = {
      {"no width", "api/ocr/j1/page", noW, ten, 400},
      {"a width in halves", "api/ocr/j1/page", q({{"w", "2.5"}}), ten, 400},
      {"a width that is no number", "api/ocr/j1/page", q({{"w", "5px"}}), ten, 400},
      {"a page of no size", "api/ocr/j1/page", q({{"pw", "0"}}), ten, 400},
      {"a page larger than PDF allows", "api/ocr/j1/page", q({{"ph", "20000"}}), ten, 400},
      {"an unknown language", "api/ocr/j1/page", q({{"lang", "deu"}}), ten, 400},
      {"bytes that are not w × h", "api/ocr/j1/page", q({}), ten + "x", 400},
      {"a picture over the pixel limit", "api/ocr/j1/page", q({{"w", "12000"}, {"h", "12000"}}), ten, 413},
      {"a job of strange characters", "api/ocr/a%2Fb/page", q({}), ten, 404},
      {"a job name too long", "api/ocr/" + std::string(65, 'j') + "/page", q({}), ten, 404},
  };
  for (const Case& c : cases) {
    const api::Response r = router.handle(request("POST", c.path, c.query, c.body));
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    EXPECT_FALSE(json(r)["user"].GetBool()) << c.what;
  }
  // These paths exist but do not take these methods, hence 405 and not 404.
  EXPECT_EQ(router.handle(request("GET", "api/ocr/j1/page")).status, 405);
  EXPECT_EQ(router.handle(request("PUT", "api/ocr")).status, 405);
}

#ifdef BIVERA_HAVE_OCR

// Loads a test picture as 8-bit gray, one byte a pixel, row after row, with `times` copies stacked
// vertically; w and h return the final size. For a picture 100 rows high and times = 10, h is 1000
// and row 250 repeats row 50.
std::string grayOf(const char* name, int& w, int& h, int times = 1) {
  PIX* p = pixRead((std::string(BIVERA_SOURCE_DIR) + "/ocr/testdata/" + name).c_str());
  PIX* g = pixConvertTo8(p, 0);
  pixDestroy(&p);
  w = static_cast<int>(pixGetWidth(g));
  const int one = static_cast<int>(pixGetHeight(g));
  h = one * times;
  std::string out(static_cast<std::size_t>(w) * h, '\0');
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Reading pixel by pixel leaves out the padding Leptonica puts at the end of its rows, so
      // the result has exactly the w × h bytes the endpoint demands.
      l_uint32 v = 0;
      pixGetPixel(g, x, y % one, &v);
      out[static_cast<std::size_t>(y) * w + x] = static_cast<char>(v);
    }
  pixDestroy(&g);
  return out;
}

TEST(OcrRoutes, APageAnswersTheRunsOfARecordPage) {
  api::Router router;
  int w = 0, h = 0;
  std::string gray = grayOf("lines.png", w, h);
  const api::Response r = router.handle(request("POST", "api/ocr/job-1/page", pageQuery(w, h), gray));
  ASSERT_EQ(r.status, 200) << r.body;
  const rapidjson::Document d = json(r);
  EXPECT_EQ(d["runs"].Size(), 2u);
  EXPECT_GT(d["conf"].GetDouble(), ocr::LOW_CONFIDENCE);
  EXPECT_TRUE(d["low"].IsArray());
  // Its runs are what the record's own reader takes.
  const std::string record = "{\"pages\":[{\"w\":595.28,\"h\":144," + r.body.substr(1) + "]}";
  // substr(1) above drops the answer's opening brace, so its members continue the page object
  // begun with w and h, and the answer's own closing brace ends that object.
  const pdf::Record rec = pdf::parseRecord(record);
  ASSERT_EQ(rec.pages[0].runs.size(), 2u);
  EXPECT_NEAR(rec.pages[0].runs[0].base, 60, 1.5);
  // The speed is measured from now on.
  EXPECT_GT(json(router.handle(request("GET", "api/ocr")))["pageSeconds"].GetDouble(), 0);
}

// The page must still be in work when the DELETE arrives, or it would answer 200; hence the tall
// picture. Should the DELETE come first instead, the flag it leaves behind gives the same 409.
TEST(OcrRoutes, ACancelledJobStopsItsPageAndRefusesTheNext) {
  api::Router router;
  int w = 0, h = 0;
  // Ten copies of the lines, one under the other: a page that takes a while.
  const std::string gray = grayOf("lines.png", w, h, 10);
  api::Response first;
  std::thread reading([&] { first = router.handle(request("POST", "api/ocr/long/page", pageQuery(w, h), gray)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // EXPECT and not ASSERT: a return from here before join() would destroy a running std::thread,
  // which ends the process.
  EXPECT_EQ(router.handle(request("DELETE", "api/ocr/long")).status, 204);
  // The other thread writes `first`, so it may be read only after the join.
  reading.join();
  EXPECT_EQ(first.status, 409) << first.body;
  // Refused on the flag alone, before the picture is queued.
  const api::Response later = router.handle(request("POST", "api/ocr/long/page", pageQuery(w, h), gray));
  EXPECT_EQ(later.status, 409) << later.body;
  // Another job is not touched.
  int sw = 0, sh = 0;
  const std::string small = grayOf("lines.png", sw, sh);
  // This job has a flag of its own, and its 200 also shows that the pool still reads pages after a
  // cancellation.
  EXPECT_EQ(router.handle(request("POST", "api/ocr/other/page", pageQuery(sw, sh), small)).status, 200);
}

#endif

}  // namespace
