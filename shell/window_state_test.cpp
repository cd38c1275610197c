/*
 * Checks that a saved window state survives the trip from struct to JSON text to file and back,
 * and that a state that can't be used is refused or corrected. The parser, the writer and the
 * placement arithmetic are tested on values in memory, with no display and no file. The save and
 * load tests work in a temporary folder of their own, which the fixture clears before and after
 * each of them. The configuration folder test changes the environment of the whole process, so it
 * keeps the old values and puts them back at its end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/shell.h"

namespace shell {
namespace {

// The four positions all differ, so a reader that swapped two fields would be caught. The
// huge-file test pads this same text and relies on its first character being the opening brace.
const char* const FULL = R"({"main": {"width": 1600, "height": 1000, "x": 40, "y": -20, "prev_x": 10, "prev_y": 12,
  "maximized": true, "visible": true, "decorated": true, "fullscreen": false}})";

TEST(WindowState, ReadsEveryField) {
  const std::optional<WindowState> s = parseWindowState(FULL, "main");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->width, 1600);
  EXPECT_EQ(s->height, 1000);
  EXPECT_EQ(s->x, 40);
  EXPECT_EQ(s->y, -20);
  EXPECT_EQ(s->prevX, 10);
  EXPECT_EQ(s->prevY, 12);
  EXPECT_TRUE(s->maximized);
  EXPECT_TRUE(s->visible);
  EXPECT_TRUE(s->decorated);
  EXPECT_FALSE(s->fullscreen);
}

TEST(WindowState, ForeignTextsChangeNothing) {
  // The cases follow the parser's checks: text that does not parse, a root that is no object, a
  // missing entry, an entry that is no object, then single bad fields. 99999999999 fits in 64
  // bits, so it passes the type check and is refused by the range check.
  const char* const cases[] = {
      "",
      "not json",
      "[]",
      "{}",
      R"({"other": {"width": 1600}})",
      R"({"main": 3})",
      R"({"main": {"width": 1600, "height": 1000}})",                                       // fields missing
      R"({"main": {"width": "1600", "height": 1000, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0,
          "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})",  // a string
      R"({"main": {"width": 1600.5, "height": 1000, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0,
          "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})",  // not whole
      R"({"main": {"width": 0, "height": 1000, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0,
          "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})",  // no size
      R"({"main": {"width": 1600, "height": 1000, "x": 99999999999, "y": 0, "prev_x": 0, "prev_y": 0,
          "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})",  // past int
      R"({"main": {"width": 1600, "height": 1000, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0,
          "maximized": 1, "visible": true, "decorated": true, "fullscreen": false}})",      // flag as number
      R"({"main": {"width": 1600, "height": 1000, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0,
          "maximized": false, "visible": true, "decorated": true, "fullscreen": false})",   // cut short
  };
  for (const char* text : cases) EXPECT_FALSE(parseWindowState(text, "main")) << text;
}

// The "help" entry would be refused if it were asked for, since it has only a width, yet it must
// not spoil "main". The false flags matter too: visible and decorated default to true, so false
// can only come from the text.
TEST(WindowState, OtherEntriesAndExtraFieldsAreIgnored) {
  const std::string text = R"({"help": {"width": 5}, "main": {"width": 900, "height": 700, "x": 1, "y": 2,
    "prev_x": 3, "prev_y": 4, "maximized": false, "visible": false, "decorated": false, "fullscreen": true,
    "zoom": 2}})";
  const std::optional<WindowState> s = parseWindowState(text, "main");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->width, 900);
  EXPECT_FALSE(s->visible);
  EXPECT_FALSE(s->decorated);
  EXPECT_TRUE(s->fullscreen);
}

TEST(WindowState, WritesIndentedFieldsInOrderAndReadsThemBack) {
  WindowState s;
  s.width = 2880;
  s.height = 1800;
  s.x = -1440;
  s.y = 25;
  s.prevX = 7;
  s.prevY = 8;
  s.maximized = true;
  s.fullscreen = false;
  const std::string text = writeWindowState(s, "main");
  // Compared byte for byte, so changing the order of the writer's calls, the indent or the final
  // newline fails here. The two flags not set above appear with their defaults, true.
  EXPECT_EQ(text,
            "{\n"
            "  \"main\": {\n"
            "    \"width\": 2880,\n"
            "    \"height\": 1800,\n"
            "    \"x\": -1440,\n"
            "    \"y\": 25,\n"
            "    \"prev_x\": 7,\n"
            "    \"prev_y\": 8,\n"
            "    \"maximized\": true,\n"
            "    \"visible\": true,\n"
            "    \"decorated\": true,\n"
            "    \"fullscreen\": false\n"
            "  }\n"
            "}\n");
  const std::optional<WindowState> back = parseWindowState(text, "main");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->x, -1440);
  EXPECT_EQ(back->prevY, 8);
  EXPECT_TRUE(back->maximized);
}

TEST(PlaceWindow, SizeAndPositionFromTheSavedState) {
  WindowState s;
  s.width = 2000;
  s.height = 1200;
  s.x = 200;
  s.y = 100;
  s.prevX = 40;
  s.prevY = 60;
  const std::vector<ScreenRect> one = {{0, 0, 1920, 1080}};
  // A move needs 40 pixels of overlap across and 20 down. At x = 1880 the 1920-pixel screen still
  // shows 40, at 1900 only 20. At y = -30 the 40-pixel strip ends at 10, and at y = 1070 it has 10
  // pixels left above the bottom, so both are refused.
  const struct {
    const char* what;
    int x, y, scale;
    std::vector<ScreenRect> monitors;
    bool move;
    int wantX, wantY, wantW, wantH;
  } cases[] = {
      {"on the screen", 200, 100, 1, one, true, 200, 100, 2000, 1200},
      {"device pixels at scale 2", 200, 100, 2, one, true, 100, 50, 1000, 600},
      {"just grabbable at the right edge", 1880, 0, 1, one, true, 1880, 0, 2000, 1200},
      {"past the right edge", 1900, 0, 1, one, false, 0, 0, 2000, 1200},
      {"above the screen", 0, -30, 1, one, false, 0, 0, 2000, 1200},
      {"below the screen", 0, 1070, 1, one, false, 0, 0, 2000, 1200},
      {"partly left of the screen", -1500, 10, 1, one, true, -1500, 10, 2000, 1200},
      {"on a monitor to the left",
       -1500,
       10,
       1,
       {{0, 0, 1920, 1080}, {-1920, 0, 1920, 1080}},
       true,
       -1500,
       10,
       2000,
       1200},
      {"no monitor known", 200, 100, 1, {}, false, 0, 0, 2000, 1200},
  };
  // Sizes are checked in every case because they are worked out before any monitor is looked at: a
  // window that is not moved still gets its saved size.
  for (const auto& c : cases) {
    s.x = c.x;
    s.y = c.y;
    const Placement p = placeWindow(s, c.scale, c.monitors);
    EXPECT_EQ(p.move, c.move) << c.what;
    EXPECT_EQ(p.width, c.wantW) << c.what;
    EXPECT_EQ(p.height, c.wantH) << c.what;
    if (c.move) {
      EXPECT_EQ(p.x, c.wantX) << c.what;
      EXPECT_EQ(p.y, c.wantY) << c.what;
      // Earlier positions are scaled as well: 40 stays 40 at scale 1 and becomes 20 at scale 2.
      EXPECT_EQ(p.prevX, 40 / c.scale) << c.what;
    }
  }
}

TEST(PlaceWindow, NeverBelowTheMinimumAndSafeAtTheExtremes) {
  WindowState s;
  s.width = 100;
  s.height = 50;
  const Placement small = placeWindow(s, 1, {{0, 0, 1920, 1080}});
  EXPECT_EQ(small.width, MIN_WIDTH);
  EXPECT_EQ(small.height, MIN_HEIGHT);
  s.width = s.height = MAX_STATE_PIXELS;
  s.x = s.y = MAX_STATE_PIXELS;
  // Scale 0 counts as 1; without that the divisions would be by zero. The window's corner
  // coincides with the monitor's, so the whole strip is visible.
  const Placement far = placeWindow(s, 0, {{MAX_STATE_PIXELS, MAX_STATE_PIXELS, MAX_STATE_PIXELS, MAX_STATE_PIXELS}});
  EXPECT_TRUE(far.move);  // no overflow on the way
  EXPECT_EQ(far.width, MAX_STATE_PIXELS);
}

class WindowStateFile : public ::testing::Test {
 protected:
  // The test's name is part of the folder's name, so the tests of one run don't share files. The
  // folder is only removed here, not made: a test that needs it to exist creates it itself.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("bivera-ws-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(WindowStateFile, MissingFileGivesNothing) {
  EXPECT_FALSE(loadWindowState((dir_ / "none.json").string(), "main"));
}

TEST_F(WindowStateFile, SaveCreatesTheFolderAndLeavesNoTemporary) {
  // Neither the fixture's folder nor the one inside it exists yet, so the save has to create both
  // levels.
  const std::string path = (dir_ / "app.bivera.Bivera" / ".window-state.json").string();
  WindowState s;
  s.width = 1000;
  s.height = 600;
  ASSERT_TRUE(saveWindowState(path, s, "main"));
  const std::optional<WindowState> back = loadWindowState(path, "main");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 1000);
  EXPECT_EQ(back->height, 600);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  // A second save replaces the first whole.
  s.width = 1200;
  ASSERT_TRUE(saveWindowState(path, s, "main"));
  EXPECT_EQ(loadWindowState(path, "main")->width, 1200);
}

TEST_F(WindowStateFile, UnwritableFolderFailsWithoutThrowing) {
  std::filesystem::create_directories(dir_);
  // The unnamed stream closes at the end of the statement, so the file is on disk before the save
  // tries to use it as a folder.
  std::ofstream(dir_ / "plain-file") << "x";
  // The folder would have to be made inside a file.
  EXPECT_FALSE(saveWindowState((dir_ / "plain-file" / "state.json").string(), WindowState{}, "main"));
}

TEST_F(WindowStateFile, HugeFileIsForeign) {
  std::filesystem::create_directories(dir_);
  const std::filesystem::path p = dir_ / "big.json";
  std::string text = std::string(FULL);
  // Spaces after the opening brace keep the JSON valid while taking it past the 64 KiB limit. The
  // parser still accepts the text, which shows that the load refuses it for its size alone.
  text.insert(1, std::string(100000, ' '));
  std::ofstream(p) << text;
  EXPECT_TRUE(parseWindowState(text, "main"));
  EXPECT_FALSE(loadWindowState(p.string(), "main"));
}

TEST(ConfigDir, FollowsXdgConfigHomeElseHome) {
  const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
  // Copied into a string because the pointer from getenv may no longer hold the old value after
  // setenv.
  const std::string savedXdg = oldXdg ? oldXdg : "";
  const char* oldHome = std::getenv("HOME");
  const std::string savedHome = oldHome ? oldHome : "";

  // The trailing slash must not be doubled in the result.
  setenv("XDG_CONFIG_HOME", "/tmp/xdg/", 1);
  EXPECT_EQ(configDir(), "/tmp/xdg/app.bivera.Bivera");
  setenv("XDG_CONFIG_HOME", "relative/dir", 1);  // not absolute: ignored, as the convention says
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(configDir(), "/home/someone/.config/app.bivera.Bivera");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(configDir(), "/home/someone/.config/app.bivera.Bivera");

  // If the variable was not set at the start, the unsetenv above has already restored that.
  if (oldXdg) setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
  if (oldHome) setenv("HOME", savedHome.c_str(), 1);
}

}  // namespace
}  // namespace shell
