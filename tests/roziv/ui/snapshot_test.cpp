// The snapshot tour: over the fake window for its order, its scale and its
// failures; through run_ui with the Qt window for the pictures themselves;
// and in a process of its own for a scale, which this program's toolkit,
// started at 1, cannot take.

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "base/file.h"
#include "controller_fixture.h"
#include "roziv/demo.h"
#include "roziv/log_capture.h"
#include "roziv/paths.h"
#include "roziv/ui/dialogs.h"
#include "roziv/ui/run.h"
#include "roziv/ui/snapshot.h"
#include "test_support/child_process.h"
#include "test_support/pictures.h"
#include "test_support/threads.h"
#include "ui_support.h"
#include "v2uvad/image/image.h"
#include "v2uvad/store/store.h"

namespace {

using namespace ui_test;
using test_support::read_png;
namespace fs = std::filesystem;

// The order is the tour's own order, and the tests compare it unsorted with the log, so a new mode
// goes where the tour draws it. "banner" comes last, and the first tour test checks the state that
// mode leaves behind.
const std::vector<std::string> ALL_MODES = {"default", "selected",      "search",        "search-code",
                                            "images",  "pinboard",      "pin-picker",    "edit-pinboard",
                                            "erase-confirm", "about", "banner"};
// What a store without pinboards gives: "pinboard" and "edit-pinboard" drop out, the other nine
// keep their order, and "pin-picker" is still drawn.
const std::vector<std::string> MODES_WITHOUT_PINBOARDS = {"default",    "selected",      "search", "search-code",
                                                          "images",     "pin-picker",    "erase-confirm",
                                                          "about",      "banner"};

// Keeps the order of `modes`, so the result can be matched with log lines as it is, but needs
// sorted() before it is matched with listed(). Mode "about" with tag "150" gives
// "strip-about-150.png".
std::vector<std::string> file_names(const std::vector<std::string>& modes, const std::string& tag) {
  std::vector<std::string> names;
  for (const std::string& mode : modes) names.push_back("strip-" + mode + "-" + tag + ".png");
  return names;
}

// The names in `dir`, sorted; none when it does not exist.
std::vector<std::string> listed(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // Given an error code, the iterator's constructor does not throw for a folder it cannot open but
  // equals the end iterator, so the loop body never runs.
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Takes a copy, so the constant mode lists stay in tour order.
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// The "snapshot <path>" lines, as paths.
std::vector<std::string> written_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> paths;
  for (const std::string& line : lines) {
    // "INFO snapshot " is 14 characters long, so the rest of the line is the path. A failed
    // picture is logged as "WARN snapshot ..." and is not counted here.
    if (line.starts_with("INFO snapshot ")) paths.push_back(line.substr(14));
  }
  return paths;
}

// The messages of the WARN lines in the order logged, without the five characters of "WARN ".
std::vector<std::string> warnings(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    if (line.starts_with("WARN ")) out.push_back(line.substr(5));
  }
  return out;
}

TEST(SnapshotNames, TagIsTheScaleInHundredthsHeldToUnsigned32Bits) {
  // The scale times 100 is rounded, not cut: 0.004 gives 0.4 and so 0, 0.006 gives 0.6 and so 1.
  // Negative numbers and NaN become 0. 4.0e7 gives 4000000000, which still fits in 32 unsigned
  // bits, while 1e300 is held at the largest value, 4294967295.
  const std::pair<double, uint32_t> cases[] = {{1.0, 100},       {1.5, 150},        {1.25, 125},
                                               {0.004, 0},       {0.006, 1},        {-2.0, 0},
                                               {std::nan(""), 0}, {4.0e7, 4000000000u}, {1e300, 4294967295u}};
  for (const auto& [scale, tag] : cases) EXPECT_EQ(scale_tag(scale), tag) << scale;
  EXPECT_EQ(snapshot_path("pics", 150, "erase-confirm"), fs::path("pics") / "strip-erase-confirm-150.png");
}

// ---- over the fake window ------------------------------------------------------------------

class SnapshotTour : public ControllerTest {
 protected:
  // Only starts the controller with the tour's options. The pictures are taken later, when the
  // test moves the fake toolkit's clock to 300 ms.
  void start_tour(float scale) {
    start({.snapshot_dir = pictures_, .snapshot_scale = scale});
  }
  // Neither of the two levels exists when a test starts, so a test can tell from the disk whether
  // anything was made.
  fs::path pictures_ = dir_.path() / "pictures" / "nested";
};

TEST_F(SnapshotTour, StartsParkedAtItsSizeAfterTheStartUpAndWritesEveryModeInOrderAtItsScale) {
  // Seeded before the start, so that the tour finds pinboards and goes through all eleven modes.
  roziv::seed_demo(*store_, 40);
  roziv::test::LogCapture log("roziv::ui");
  start_tour(1.5f);
  // The height follows the scale, 332 * 1.5 = 498, while the width stays 2560 native pixels. The
  // position keeps the window off the screen.
  EXPECT_EQ(rect(), (NativeRect{-32000, -32000, 2560, 498}));
  EXPECT_FALSE(strip().shown());
  // The tour is due at 300 ms exactly: one millisecond earlier there is neither a picture nor a
  // request to quit, and the step after that runs the whole tour.
  toolkit_.advance(299ms);
  EXPECT_FALSE(toolkit_.quit_requested());
  EXPECT_TRUE(listed(pictures_).empty());

  toolkit_.advance(1ms);
  EXPECT_TRUE(toolkit_.quit_requested());
  std::vector<std::string> want;
  for (const std::string& name : file_names(ALL_MODES, "150")) want.push_back(roziv::path_text(pictures_ / name));
  EXPECT_EQ(written_lines(log.lines()), want);
  // The message after << is evaluated only when the check fails, so [0] never reads an empty list.
  EXPECT_TRUE(warnings(log.lines()).empty()) << warnings(log.lines())[0];
  with([&](UiState& state) {
    EXPECT_FLOAT_EQ(state.scale, 1.5f);
    EXPECT_FLOAT_EQ(state.images->scale(), 1.5f);
    // In logical pixels: 2560 / 1.5 = 1706.67, less 28 leaves 1678.67.
    EXPECT_NEAR(state.strip_width, 2560 / 1.5 - 28, 0.01);
    // Left as the last mode made it: the banner over the history.
    EXPECT_TRUE(state.visible);
    EXPECT_EQ(strip().get(TextProperty::Notice), "Deleted \u00b7 Ctrl+Z to undo");
    EXPECT_EQ(strip().get(NumberProperty::DialogKind), int(DialogKind::None));
    EXPECT_EQ(state.query, "");
    EXPECT_EQ(state.kind_filter, 0u);
    EXPECT_FALSE(state.selected_pinboard);
  });
}

TEST_F(SnapshotTour, ASnapshotThatFailsIsWarnedPerModeAndTheTourStillEnds) {
  roziv::test::LogCapture log("roziv::ui");
  start_tour(1.0f);
  // Set after the start but before the clock reaches 300 ms, so even the first mode's picture
  // fails.
  strip().fail_snapshots("no frame");
  toolkit_.advance(300ms);
  EXPECT_TRUE(toolkit_.quit_requested());
  std::vector<std::string> want;
  for (const std::string& mode : MODES_WITHOUT_PINBOARDS) want.push_back("snapshot " + mode + ": no frame");
  EXPECT_EQ(warnings(log.lines()), want);
  EXPECT_TRUE(listed(pictures_).empty());
}

TEST_F(SnapshotTour, ABusyOrAbsentStateWritesNothingAndStillQuits) {
  // The absent case has to run first: the busy case starts a controller, and its state then stays
  // until the test ends.
  for (const bool busy : {false, true}) {
    roziv::test::LogCapture log("roziv::ui");
    // A toolkit apart from the fixture's, new in each pass, so a quit request seen on it can only
    // come from this call.
    ui_fake::FakeToolkit toolkit;
    if (busy) {
      start();
      // The tour is called while with() already holds the state, so its own attempt to reach the
      // state is refused and logged as a dropped event.
      with([&](UiState&) { run_snapshot_tour(toolkit, pictures_, 1.0f); });
    } else {
      run_snapshot_tour(toolkit, pictures_, 1.0f);
    }
    EXPECT_TRUE(toolkit.quit_requested()) << busy;
    EXPECT_EQ(warnings(log.lines()),
              busy ? std::vector<std::string>{"ui state busy; event dropped"} : std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(pictures_)) << busy;
  }
}

// A selected pinboard puts two rows before the menu's others: a fixed row
// would open the settings file and hide the strip instead.
TEST_F(SnapshotTour, TheEraseConfirmationOpensFromTheMenuWhereverItsRowIs) {
  // Made before start(), so the pinboard is already stored when the controller comes up.
  const auto board = store_->create_pinboard("Work", v2uvad::Color{0x3B, 0x82, 0xF6});
  ASSERT_TRUE(board);
  start();
  for (const bool tab_selected : {false, true}) {
    with([&](UiState& state) {
      show_strip(state, nullptr);
      if (tab_selected) state.selected_pinboard = *board;
      open_erase_confirmation(state);
      EXPECT_TRUE(std::holds_alternative<PendingAction::EraseHistory>(state.pending_action.value)) << tab_selected;
      EXPECT_EQ(strip().get(NumberProperty::DialogKind), int(DialogKind::Confirmation));
      EXPECT_EQ(strip().get(TextProperty::DialogTitle), "Erase history?");
      EXPECT_TRUE(state.visible);
      // Closed so that the second pass opens its confirmation from a strip without a dialog.
      close_dialog(state);
    });
  }
  // Choosing the settings row by mistake would show up here as a shell execution.
  EXPECT_TRUE(ctl::shell_executions().empty());
}

// ---- run_ui with the Qt window -------------------------------------------------------------

class SnapshotRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ctl::reset();
    ctl::set_session_dir(root_.path() / "session");
    setenv("ROZIV_THEME", "dark", 1);
    // A scale set in the environment the tests are run from would change the tags and sizes
    // expected below.
    unsetenv("ROZIV_SCALE");
  }
  void TearDown() override {
    unsetenv("ROZIV_SCALE");
    unsetenv("ROZIV_THEME");
    ctl::reset();
  }

  // run_ui over a fresh data folder; this program's toolkit is already
  // started at scale 1, so the toolkit is started without a scale (the
  // tour still sizes the window and its cards at ROZIV_SCALE).
  static int run(const fs::path& data, const fs::path& pictures, std::optional<uint32_t> demo_clips) {
    roziv::RunOptions options;
    options.snapshot_dir = pictures;
    options.seed_demo = demo_clips;
    return run_ui(data, options, [](const ToolkitOptions&) { return start_qt_toolkit({}); });
  }
  int run(const fs::path& pictures) { return run(root_.path() / "data", pictures, std::nullopt); }

  // Must stay above pictures_, whose initialiser reads it: members are initialised in the order
  // they are declared.
  test_support::TempDir root_;
  fs::path pictures_ = root_.path() / "pictures";
};

TEST_F(SnapshotRun, WritesEveryPictureAtTheWindowsSizeThenEndsWithEveryThreadJoined) {
  struct Case {
    std::optional<uint32_t> demo_clips;
    std::vector<std::string> modes;
  };
  const Case cases[] = {{40, ALL_MODES}, {std::nullopt, MODES_WITHOUT_PINBOARDS}};
  for (const Case& c : cases) {
    const std::string label = c.demo_clips ? "demo" : "empty";
    const fs::path dir = root_.path() / label;
    // A new capture for each case, so the warnings and the last line checked below belong to this
    // run alone.
    roziv::test::LogCapture log("roziv::ui");
    EXPECT_EQ(run(dir / "data", dir / "pictures", c.demo_clips), 0);
    EXPECT_EQ(listed(dir / "pictures"), sorted(file_names(c.modes, "100"))) << label;
    std::map<std::string, v2uvad::RgbaImage> pictures;
    for (const std::string& mode : c.modes) {
      auto image = read_png(dir / "pictures" / ("strip-" + mode + "-100.png"));
      ASSERT_TRUE(image) << mode;
      EXPECT_EQ(image->width, 2560u) << mode;
      EXPECT_EQ(image->height, 332u) << mode;
      pictures[mode] = std::move(*image);
    }
    // Equal pictures would mean that a mode was captured before its change was drawn.
    EXPECT_NE(pictures["default"], pictures["about"]) << label;
    // Only the seeded run has a card there: card 10 starts 10 * 234 = 2340 along the strip and is
    // 220 wide.
    if (c.demo_clips) {
      // The eleventh card, drawn only when the markup has the window's full
      // width: its body differs from the window's background below it.
      EXPECT_NE(pixel_at(pictures["default"], 2400, 200), pixel_at(pictures["default"], 2400, 328));
    }
    EXPECT_TRUE(warnings(log.lines()).empty()) << label << ": " << warnings(log.lines())[0];
    EXPECT_EQ(log.lines().back(), "INFO shutting down") << label;
    EXPECT_FALSE(has_state());
    EXPECT_EQ(test_support::threads_left("q2-"), std::vector<std::string>{}) << label;
  }
}

TEST_F(SnapshotRun, AnUnreadableScaleIsWarnedAndDrawsAtOneOverAnExistingPicture) {
  // "0" does read as a number, but it lies below the lowest scale allowed, 0.5.
  setenv("ROZIV_SCALE", "0", 1);
  fs::create_directories(pictures_);
  { std::ofstream(pictures_ / "strip-about-100.png") << "an older picture"; }
  roziv::test::LogCapture log("roziv::ui");
  EXPECT_EQ(run(pictures_), 0);
  EXPECT_EQ(warnings(log.lines()),
            (std::vector<std::string>{"ROZIV_SCALE \"0\" is not a scale between 0.5 and 4; using 1.0"}));
  EXPECT_EQ(listed(pictures_), sorted(file_names(MODES_WITHOUT_PINBOARDS, "100")));
  // The file held plain text before the run, so reading it as a PNG shows that it was replaced.
  auto about = read_png(pictures_ / "strip-about-100.png");
  ASSERT_TRUE(about);
  EXPECT_EQ(about->width, 2560u);
}

TEST_F(SnapshotRun, AFolderThatCannotBeMadeFailsEveryPictureAndTheProgramStillEnds) {
  // A regular file stands where the parent folder should be, so no folder can be made under it.
  const fs::path file = root_.path() / "a file";
  { std::ofstream(file) << "x"; }
  roziv::test::LogCapture log("roziv::ui");
  EXPECT_EQ(run(file / "pictures"), 0);
  const std::vector<std::string> warned = warnings(log.lines());
  // Stops the test on a mismatch, because the loop uses the same index for both lists.
  ASSERT_EQ(warned.size(), MODES_WITHOUT_PINBOARDS.size());
  for (size_t i = 0; i < warned.size(); ++i) {
    // Only the start is compared, as the text after it is the reason for the failure.
    EXPECT_TRUE(warned[i].starts_with("snapshot " + MODES_WITHOUT_PINBOARDS[i] + ": ")) << warned[i];
  }
  EXPECT_TRUE(written_lines(log.lines()).empty());
  EXPECT_EQ(log.lines().back(), "INFO shutting down");
  EXPECT_FALSE(has_state());
}

// ---- at a scale, in a process of its own ---------------------------------------------------

TEST_F(SnapshotRun, AtOnePointFiveEveryPictureCarries150AndTheWindowsPixelSize) {
  // Set before the spawn, because the child reads the scale from the environment it inherits.
  setenv("ROZIV_SCALE", "1.5", 1);
  auto child = test_support::ChildProcess::spawn(test_support::beside_this_program("snapshot_tour"),
                                                 {(root_.path() / "data").string(), pictures_.string(), "40"});
  ASSERT_TRUE(child);
  std::vector<std::string> lines;
  // Reads until the output ends and only then waits for the exit, so the child cannot block on a
  // full pipe.
  while (child->read_lines(lines, std::nullopt)) {
  }
  EXPECT_EQ(child->wait().exit_code, 0);
  EXPECT_EQ(written_lines(lines).size(), ALL_MODES.size());
  EXPECT_TRUE(warnings(lines).empty()) << warnings(lines)[0];
  EXPECT_EQ(listed(pictures_), sorted(file_names(ALL_MODES, "150")));
  for (const std::string& mode : ALL_MODES) {
    auto image = read_png(pictures_ / ("strip-" + mode + "-150.png"));
    ASSERT_TRUE(image) << mode;
    EXPECT_EQ(image->width, 2560u) << mode;
    // 332 * 1.5 = 498; the width is the window's native one and does not grow with the scale.
    EXPECT_EQ(image->height, 498u) << mode;
  }
}

}  // namespace
