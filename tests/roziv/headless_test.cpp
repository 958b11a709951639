// Headless mode in-process: the real App on a temporary data folder and the
// stand-in, the test playing the other programs and the user through the
// same remote commands a person types with roziv-ctl, and reading the log.

#include "roziv/headless.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>

#include "d2idu/formats.h"
#include "d2idu/instance.h"
#include "roziv/capture_support.h"
#include "roziv/paths.h"
#include "test_support/temp_dir.h"
#include "test_support/wait.h"
#include "win32/remote_control.h"

namespace roziv {
namespace {

namespace ctl = win32::testctl;
using namespace test;

// The prefix runs up to the # so that it matches the listed clips but not the other lines of the
// same log target.
constexpr std::string_view kListed = "INFO roziv::headless:   #";
constexpr std::string_view kStored = "INFO roziv::headless: clip ";

// The clipboard's UTF-16 form as raw bytes. It is full of zero bytes ("n" is 6E 00), so the string
// is built from a range, never from a C string.
std::string text_bytes(std::string_view text) {
  const std::vector<uint8_t> payload = d2idu::unicode_text_payload(text);
  return std::string(payload.begin(), payload.end());
}

class Headless : public ::testing::Test {
 protected:
  void SetUp() override {
    ctl::reset();
    // Session and local application data both go under the temporary root, away from the real
    // ones.
    ctl::set_session_dir(root_.path() / "session");
    ::setenv("LOCALAPPDATA", (root_.path() / "local").c_str(), 1);
  }
  void TearDown() override {
    // The future is valid only if start() ran and exit_code() has not yet taken the result. The
    // run must be over before the reset and the unsetenv, as its thread still uses both.
    if (run_.valid()) {
      quit();
      run_.wait();
    }
    ctl::reset();
    ::unsetenv("LOCALAPPDATA");
  }

  void start(bool no_capture = false) {
    // run_headless returns only when the run ends, so it gets a thread of its own. no_capture is
    // captured by value because start() returns long before that. Waiting for the ready line keeps
    // commands from arriving too early.
    run_ = std::async(std::launch::async, [this, no_capture] { return run_headless(data_dir_, no_capture); });
    ASSERT_TRUE(log_.wait_for("INFO roziv::headless: ready (headless)"));
  }
  // Plays the user or another program; fails the test when refused.
  void command(std::vector<std::string> fields) {
    const win32::remote::Reply reply = win32::remote::run_control_command(fields);
    ASSERT_EQ(reply.code, 0) << fields[0] << ": " << reply.text;
  }
  // An empty exe and name play a copy without a known owner, which is listed as "from None".
  void copy(std::string_view exe, std::string_view name, std::string_view text) {
    command({"copy", std::string(exe), std::string(name), std::to_string(CF_UNICODETEXT), text_bytes(text)});
  }
  void choose_from_tray_menu(UINT id) {
    // The right click opens the menu that the next line answers, so the order matters.
    ASSERT_TRUE(ctl::right_click_tray());
    ASSERT_TRUE(ctl::answer_menu(id));
  }
  void quit() { choose_from_tray_menu(104); }
  // Gives -1 when the run has not ended after ten seconds, so a hang fails the comparison instead
  // of blocking here. get() empties the future, so call this once per run; TearDown then knows
  // there is nothing left to quit.
  int exit_code() {
    if (run_.wait_for(10s) != std::future_status::ready) return -1;
    return run_.get();
  }
  // Returns the lines since the start of the test, so a second listing adds to the first.
  std::vector<std::string> listed() const { return log_.matching(kListed); }

  test_support::TempDir root_;
  // Built from root_, which must therefore be declared first. The fixture does not create the
  // folder, which lets a test put a file in its place.
  std::filesystem::path data_dir_ = root_.path() / "data";
  LogRecorder log_;
  // Declared last and so destroyed first: a future from std::async waits for its thread, which may
  // still be logging.
  std::future<int> run_;
};

TEST_F(Headless, StoredClipsAreLoggedAndTheHotkeyOrASecondStartListsTheNewestFive) {
  start();
  copy("C:\\Apps\\editor.exe", "The \"Editor\"", "first line\nsecond\tline");
  // Each copy is waited for before the next one replaces it on the clipboard.
  ASSERT_TRUE(log_.wait_for_count(kStored, 1));
  copy("", "", "no owner");
  ASSERT_TRUE(log_.wait_for_count(kStored, 2));
  copy("", "", "first line\nsecond\tline");  // the same content again
  ASSERT_TRUE(log_.wait_for_count(kStored, 3));
  const std::vector<std::string> stored = log_.matching(kStored);
  EXPECT_TRUE(stored[0].starts_with("INFO roziv::headless: clip 1 stored (new=true) ")) << stored[0];
  EXPECT_TRUE(stored[0].ends_with(" ms after capture")) << stored[0];
  // The repeated content merges into clip 1 instead of becoming clip 3.
  EXPECT_TRUE(stored[2].starts_with("INFO roziv::headless: clip 1 stored (new=false) ")) << stored[2];

  command({"hotkey"});
  ASSERT_TRUE(log_.wait_for_count(kListed, 2));
  // Clip 1 leads because copying it again made it the newest. It keeps its application although
  // the repeat came without one.
  EXPECT_EQ(listed(), (std::vector<std::string>{
                          "INFO roziv::headless:   #1 Text \"first line\\nsecond\\tline\" from Some(\"The \\\"Editor\\\"\")",
                          "INFO roziv::headless:   #2 Text \"no owner\" from None",
                      }));

  // A second start of the program asks through the instance message.
  ASSERT_TRUE(d2idu::post_instance_request(instance_names(data_dir_).shell_class, d2idu::InstanceRequest::Show));
  ASSERT_TRUE(log_.wait_for("INFO roziv::headless: show requested"));
  // Two lines from the hotkey plus two from this request.
  ASSERT_TRUE(log_.wait_for_count(kListed, 4));

  quit();
  EXPECT_EQ(exit_code(), 0);
}

TEST_F(Headless, StartedPausedItStoresNothingUntilTheTrayResumesIt) {
  start(/*no_capture=*/true);
  EXPECT_EQ(ctl::tray_icons().at(0).tip, u"Roziv \u2014 paused");
  // An empty history lists nothing.
  ASSERT_TRUE(d2idu::post_instance_request(instance_names(data_dir_).shell_class, d2idu::InstanceRequest::Show));
  ASSERT_TRUE(log_.wait_for("INFO roziv::headless: show requested"));

  // Nothing signals that a copy was ignored, so this one is checked at the end: had it been
  // stored, the listing and the count of stored clips would show it.
  copy("", "", "while paused");
  choose_from_tray_menu(101);  // resume
  // The tip changes once capture is on again; copying before that could still fall into the pause.
  EXPECT_TRUE(test_support::wait_until([] { return !ctl::tray_icons().at(0).tip.ends_with(u"paused"); }));
  copy("C:\\Apps\\term.exe", "Terminal", "after resuming");
  ASSERT_TRUE(log_.wait_for(kStored));

  choose_from_tray_menu(101);  // pause again
  ASSERT_TRUE(test_support::wait_until([] { return ctl::tray_icons().at(0).tip.ends_with(u"paused"); }));
  EXPECT_EQ(ctl::tray_icons().at(0).tip, u"Roziv \u2014 paused");

  command({"hotkey"});
  ASSERT_TRUE(log_.wait_for(kListed));
  // One line in all, which also proves that the earlier request on the empty history listed
  // nothing.
  EXPECT_EQ(listed(), (std::vector<std::string>{"INFO roziv::headless:   #1 Text \"after resuming\" from Some(\"Terminal\")"}));
  EXPECT_EQ(log_.count(kStored), 1u);

  // Logging off ends the run once everything queued is stored.
  command({"end-session"});
  EXPECT_EQ(exit_code(), 0);
}

TEST_F(Headless, AFailedStartIsLoggedAndGivesOne) {
  std::ofstream(data_dir_) << "a file where the folder should be";
  // Called directly, as a failed start returns by itself. run_ stays invalid, so TearDown does not
  // try to quit.
  EXPECT_EQ(run_headless(data_dir_, false), 1);
  EXPECT_EQ(log_.count("ERROR roziv: Roziv 0.1.0 could not start: Roziv could not create its data folder "), 1u);
  EXPECT_EQ(log_.count("INFO roziv::headless: ready"), 0u);
}

TEST(QuotedPreview, SixtyCharactersNeverCutThroughASequenceAndControlsAreEscaped) {
  const std::string sixty_wide = [] {
    std::string s;
    // 61 characters of two bytes each, 122 bytes; the expected preview keeps 60 characters, which
    // is 120 bytes, with no mark for the cut.
    for (int i = 0; i < 61; ++i) s += "\xC3\xA9";  // é
    return s;
  }();
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
      {"a\r\nb\tc", "\"a\\r\\nb\\tc\""},
      {std::string("nul\0bell\x07", 9), "\"nul\\0bell\\u{7}\""},
      {"del\x7F c1\xC2\x85", "\"del\\u{7f} c1\\u{85}\""},
      {sixty_wide, "\"" + sixty_wide.substr(0, 120) + "\""},
      {"bad \xFF\xC3 end", "\"bad \xEF\xBF\xBD\xEF\xBF\xBD end\""},
      {"", "\"\""},
  };
  for (const auto& [text, literal] : cases) EXPECT_EQ(quoted_preview(text), literal) << text;
  EXPECT_EQ(quoted_preview("a\nbcdef", 3), "\"a\\nb\"") << "an escape counts as the one character it stands for";
}

}  // namespace
}  // namespace roziv
