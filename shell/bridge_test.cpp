/*
 * Checks the platform-independent half of the shell without opening a web view. Addresses, host
 * messages and renderer names go in as plain strings, and the parsed values are compared. The
 * request tests pass hand-made requests through answerPageRequest with a default router and an
 * empty asset table, so they depend neither on a built page nor on each other. Malformed input
 * gets as much attention as valid input, because these functions answer it with an empty result or
 * a default instead of throwing.
 */
#include <gtest/gtest.h>

#include "shell/shell.h"

namespace shell {
namespace {

TEST(PageAddress, SplitsPathAndDecodesQuery) {
  // One address covers the whole split: "%20" and "+" both become spaces in a query value, "type="
  // is kept with an empty value, and the fragment is dropped.
  const auto a = parsePageAddress("bivera://app/api/docs?name=Contratto%20finale+v2.docx&type=&mtime=17#frag");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->path, "api/docs");
  EXPECT_EQ(a->query.at("name"), "Contratto finale v2.docx");
  EXPECT_EQ(a->query.at("type"), "");
  EXPECT_EQ(a->query.at("mtime"), "17");
  // The count shows that neither the fragment nor an empty name slipped in as a further parameter.
  EXPECT_EQ(a->query.size(), 3u);
}

TEST(PageAddress, PathsAreDecodedAndRootIsEmpty) {
  EXPECT_EQ(parsePageAddress("bivera://app/api/docs/d1/media/word/media/image%201.png")->path,
            "api/docs/d1/media/word/media/image 1.png");
  EXPECT_EQ(parsePageAddress("bivera://app/")->path, "");
  EXPECT_EQ(parsePageAddress("bivera://app")->path, "");
  EXPECT_EQ(parsePageAddress("bivera://app/a+b")->path, "a+b");  // "+" is a space only in a query
  // The last of two equal names wins, and the empty pair between the two "&" is skipped without
  // ending the loop.
  EXPECT_EQ(parsePageAddress("bivera://app/x?a=1&a=2&&b")->query.at("a"), "2");
  EXPECT_EQ(parsePageAddress("bivera://app/x?a=1&a=2&&b")->query.at("b"), "");
}

TEST(PageAddress, OtherOriginsAreNotThePage) {
  for (const char* uri : {"https://app/index.html", "bivera://apple/index.html", "bivera://other/",
                          "file:///etc/passwd", "blob:bivera://app/1234", "", "bivera:app"})
    EXPECT_FALSE(parsePageAddress(uri)) << uri;
}

TEST(PercentDecode, KeepsMalformedEscapes) {
  // "%zz" has no hex digits and "%4" is cut short; both stay as written, while the valid "%2F"
  // beside them is decoded.
  EXPECT_EQ(percentDecode("a%2Fb%zz%4"), "a/b%zz%4");
  // Escapes are decoded byte by byte; these three bytes together are the UTF-8 form of one
  // character, the euro sign.
  EXPECT_EQ(percentDecode("%e2%82%ac"), "\xe2\x82\xac");
  EXPECT_EQ(percentDecode("a+b", true), "a b");
  EXPECT_EQ(percentDecode("%"), "%");
}

// The match is on the whole first path segment: a longer name or an "api" folder further down
// belongs to the assets.
TEST(ApiPath, OnlyTheApiFolder) {
  EXPECT_TRUE(isApiPath("api/docs"));
  EXPECT_TRUE(isApiPath("/api/launch"));
  EXPECT_TRUE(isApiPath("api"));
  EXPECT_FALSE(isApiPath("apis/x"));
  EXPECT_FALSE(isApiPath("vendor/api/x"));
  EXPECT_FALSE(isApiPath(""));
}

TEST(HostMessage, ReadsTheFourCommands) {
  const HostMessage f = parseHostMessage(R"({"cmd":"fullscreen","window":"main"})");
  EXPECT_EQ(f.cmd, HostCommand::fullscreen);
  EXPECT_EQ(f.window, "main");
  EXPECT_EQ(parseHostMessage(R"({"cmd":"drag"})").cmd, HostCommand::drag);
  EXPECT_EQ(parseHostMessage(R"({"cmd":"maximize"})").cmd, HostCommand::maximize);
  // Covers text that does not parse, valid JSON that is not an object, a command of the wrong type
  // and an unknown name. A valid command wrapped in an array is refused as well.
  for (const char* bad : {"", "null", "\"drag\"", "{\"cmd\":3}", "{\"cmd\":\"close\"}", "{", "[{\"cmd\":\"drag\"}]"})
    EXPECT_EQ(parseHostMessage(bad).cmd, HostCommand::unknown) << bad;
  // A window of the wrong type is dropped and leaves the field empty.
  EXPECT_EQ(parseHostMessage(R"({"cmd":"fullscreen","window":7})").window, "");
  const HostMessage land = parseHostMessage(R"({"cmd":"pageSetup","landscape":true})");
  EXPECT_EQ(land.cmd, HostCommand::pageSetup);
  EXPECT_TRUE(land.landscape);
  // A bad or missing orientation must not cancel the command: page setup still goes ahead, in
  // portrait.
  for (const char* portrait : {R"({"cmd":"pageSetup"})", R"({"cmd":"pageSetup","landscape":false})",
                               R"({"cmd":"pageSetup","landscape":"true"})", R"({"cmd":"pageSetup","landscape":1})"}) {
    EXPECT_EQ(parseHostMessage(portrait).cmd, HostCommand::pageSetup) << portrait;
    EXPECT_FALSE(parseHostMessage(portrait).landscape) << portrait;
  }
}

TEST(PageRequest, AssetsCarryThePolicyAndRefuseWrites) {
  api::Router router;
  // With no files in the table, any asset path ends at the built-in page, which is enough to check
  // status and headers.
  const AssetTable none;
  api::Request get;
  get.method = "GET";
  get.path = "some/page/path";
  const api::Response r = answerPageRequest(get, router, none);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.contentType, "text/html; charset=utf-8");
  // The name is in lower case here but was set as "Content-Security-Policy", so this also relies
  // on header lookup ignoring case.
  EXPECT_EQ(r.headers.at("content-security-policy"), contentSecurityPolicy(none));
  EXPECT_NE(r.body.find("page not built"), std::string::npos);

  // Copied from the GET so that the path stays the same and the refusal can only come from the
  // method.
  api::Request post = get;
  post.method = "POST";
  post.body = "x";
  const api::Response p = answerPageRequest(post, router, none);
  EXPECT_EQ(p.status, 405);
  EXPECT_EQ(p.headers.at("Allow"), "GET, HEAD");
  // The same answer as the router's refusals, for the page's client to read.
  EXPECT_EQ(p.contentType, "application/json; charset=utf-8");
  // The body is compared as exact text, so a change in member order or spacing fails here too.
  EXPECT_EQ(p.body, "{\"error\":\"method not allowed\",\"user\":false}");
}

TEST(PageRequest, ApiGoesToTheRouter) {
  api::Router router;
  api::Request r;
  r.method = "GET";
  r.path = "api/launch";
  const api::Response launch = answerPageRequest(r, router, AssetTable{});
  EXPECT_EQ(launch.status, 200);
  EXPECT_NE(launch.contentType.find("application/json"), std::string::npos);
  EXPECT_NE(launch.body.find("\"files\""), std::string::npos);

  // An unknown API path must give a 404 in JSON, not the index page that unknown asset paths
  // receive; otherwise the client would get HTML with status 200.
  r.path = "api/no-such-endpoint";
  const api::Response missing = answerPageRequest(r, router, AssetTable{});
  EXPECT_EQ(missing.status, 404);
  EXPECT_NE(missing.body.find("\"user\":false"), std::string::npos);
}

// The AMD entry is the one to keep in mind when extending the list: hardware drivers can mention
// LLVM too, so "llvm" alone would misjudge them, while "llvmpipe" does not.
TEST(Renderer, SoftwareOnesAreTold) {
  const struct {
    const char* renderer;
    bool software;
  } cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Google SwiftShader", true},
      {"Apple Software Renderer", true},
      {"GDI Generic", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", false},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isSoftwareRenderer(c.renderer), c.software) << c.renderer;
}

}  // namespace
}  // namespace shell
