// The window's commands over the real application, on the real Qt window,
// with the keys pressed through the Win32 stand-in: a paste reaches the
// window that was in front with the clip on the clipboard, Ctrl+3 pastes the
// card badged 3, and a deleted card comes back selected with its notices.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "controller_support.h"
#include "d2idu/formats.h"
#include "roziv/ui/commands.h"
#include "roziv/ui/controller.h"
#include "roziv/ui/qt/toast_view.h"
#include "roziv/ui/run.h"
#include "roziv/ui/show_hide.h"
#include "test_support/temp_dir.h"
#include "ui_support.h"
#include "v2uvad/store/store.h"
#include "win32/testctl.h"
#include "win32/windows.h"

namespace {

using namespace roziv::ui;
using namespace std::chrono_literals;
namespace ctl = win32::testctl;

constexpr DWORD kEditorPid = 77;

// Builds the toolkit, an application holding twenty clips, the strip and the controller, in that
// order because each needs the ones before it, and then adds an editor window to paste into.
class PasteWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ctl::reset();
    ctl::set_session_dir(root_.path() / "session");
    setenv("ROZIV_THEME", "dark", 1);
    auto started = start_qt_toolkit({});
    ASSERT_TRUE(started.has_value()) << started.error();
    toolkit_ = std::move(*started);
    auto app = roziv::App::start(root_.path() / "data", posting_sink(toolkit_->poster()), false);
    ASSERT_TRUE(app.has_value()) << app.error();
    // A shared reference is taken now because the application itself is moved into the controller
    // further down.
    store_ = (*app)->store();
    // The clips are one second apart, so "clip 19" is the newest and the first card and "clip 18"
    // the second. Only "clip 18" carries HTML, which lets the tests tell a formatted paste from a
    // plain one.
    for (int i = 0; i < 20; ++i) {
      v2uvad::CapturedClip clip;
      clip.text = "clip " + std::to_string(i);
      if (i == 18) clip.html = "Version:0.9\r\n<b>clip 18</b>";
      clip.captured_at = 1'700'000'000'000 + i * 1000;
      ASSERT_TRUE(store_->ingest(std::move(clip)).has_value());
    }
    auto strip = toolkit_->create_strip_window();
    ASSERT_TRUE(strip.has_value()) << strip.error();
    // The raw pointer is taken before the strip's ownership moves to the controller, and is valid
    // only as long as the controller lives.
    strip_ = static_cast<qt::QtStripView*>(strip->get());
    controller_ = std::make_unique<Controller>(*toolkit_, std::move(*strip), app_services(std::move(*app)),
                                               ControllerOptions{});
    ui_test::settle();  // the start-up task

    editor_ = ctl::add_window({.pid = kEditorPid, .class_name = u"Notepad", .title = u"notes", .style = WS_VISIBLE,
                               .ex_style = 0, .owner = nullptr, .cloaked = 0});
    SetWindowPos(editor_, nullptr, 100, 100, 800, 600, SWP_NOZORDER);
    set_editor(u"C:\\Windows\\notepad.exe");
  }
  void TearDown() override {
    controller_.reset();
    store_.reset();
    toolkit_.reset();
    ui_test::settle();
    unsetenv("ROZIV_THEME");
    ctl::reset();
  }

  // Called again with the same process id to change the program behind the editor window, so a
  // later record has to take the place of the earlier one.
  void set_editor(std::u16string image) { ctl::add_process(kEditorPid, ctl::Process{.image_path = std::move(image)}); }
  // The user brings the editor forward and presses the hotkey there.
  void open_over_editor() {
    ctl::set_foreground_window(editor_);
    ui_test::settle();
    // The editor is handed over as the window to give the front back to; it is the one expected to
    // receive the paste.
    ASSERT_TRUE(with_state([&](UiState& state) { show_strip(state, editor_); }));
    ui_test::settle();
    ASSERT_EQ(GetForegroundWindow(), reinterpret_cast<HWND>(strip_->native_handle()));
  }
  // The user presses `chord` in the strip.
  void press(const std::vector<ctl::Key>& chord) {
    EXPECT_EQ(ctl::press_chord(chord), reinterpret_cast<HWND>(strip_->native_handle()));
    ui_test::settle();
  }
  // Waits for the paste thread's keystroke after the `before` ones so far
  // (at most 10 s).
  std::optional<ctl::SentInput> keystroke(size_t before = 0) {
    std::vector<ctl::SentInput> sent;
    // Sent inputs pile up over a whole test, so a caller that has pasted before passes the earlier
    // count; otherwise the old keystroke would be returned at once.
    if (!ui_test::settle_until([&] { return (sent = ctl::sent_inputs()).size() > before; })) return std::nullopt;
    return sent.back();
  }
  // Reduces each input to its virtual key and whether it went down, so Ctrl+V becomes four pairs:
  // Ctrl down, V down, V up, Ctrl up.
  static std::vector<std::pair<WORD, bool>> keys(const ctl::SentInput& sent) {
    std::vector<std::pair<WORD, bool>> out;
    for (const INPUT& in : sent.inputs) out.emplace_back(in.ki.wVk, (in.ki.dwFlags & KEYEVENTF_KEYUP) == 0);
    return out;
  }
  std::string clipboard_text() {
    auto bytes = ctl::data(CF_UNICODETEXT);
    return bytes ? d2idu::text_from_utf16(*bytes) : std::string();
  }
  // A reference to the model's live rows. Tests that look at several rows of one moment take a
  // copy.
  const std::vector<CardRow>& rows() { return strip_->facade().card_model().rows(); }

  test_support::TempDir root_;
  std::unique_ptr<UiToolkit> toolkit_;
  std::shared_ptr<v2uvad::ClipStore> store_;
  qt::QtStripView* strip_ = nullptr;  // owned by the controller's state
  std::unique_ptr<Controller> controller_;
  HWND editor_ = nullptr;
};

// The modifier has to enclose the key, so the order of the pairs is part of the expectation.
const std::vector<std::pair<WORD, bool>> CTRL_V = {{VK_CONTROL, true}, {'V', true}, {'V', false}, {VK_CONTROL, false}};
const std::vector<std::pair<WORD, bool>> SHIFT_INSERT = {
    {VK_SHIFT, true}, {VK_INSERT, true}, {VK_INSERT, false}, {VK_SHIFT, false}};

TEST_F(PasteWindow, EnterPastesTheSecondCardIntoTheWindowThatWasInFront) {
  struct Case {
    const char* what;
    std::u16string editor;
    std::vector<ctl::Key> chord;
    std::vector<std::pair<WORD, bool>> typed;
    bool html;  // the clip's HTML went onto the clipboard too
  };
  // The second case differs by the program in front and the third by the chord: Shift+Enter still
  // types Ctrl+V but leaves the HTML off the clipboard.
  const Case cases[] = {
      {"Enter", u"C:\\Windows\\notepad.exe", {VK_RETURN}, CTRL_V, true},
      {"a program listed for Shift+Insert", u"C:\\Program Files\\PuTTY\\PuTTY.exe", {ctl::kKeypadEnter},
       SHIFT_INSERT, true},
      {"Shift+Enter", u"C:\\Windows\\notepad.exe", {VK_SHIFT, VK_RETURN}, CTRL_V, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = ctl::sent_inputs().size();
    set_editor(c.editor);
    open_over_editor();
    press({VK_RIGHT});
    std::string second;
    with_state([&](UiState& state) {
      // The second card is read afresh in each round instead of being taken for "clip 18", so the
      // check holds even when an earlier paste has changed the order.
      second = state.card_cache.at(state.result_ids[1]).preview;
    });
    press(c.chord);
    EXPECT_FALSE(IsWindowVisible(reinterpret_cast<HWND>(strip_->native_handle())));
    const auto sent = keystroke(before);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(keys(*sent), c.typed);
    EXPECT_EQ(sent->foreground, editor_) << "typed into the window that was in front";
    // The number noted at the keystroke is still the current one, so the clipboard was filled
    // before the keys were typed and has not changed since.
    EXPECT_EQ(sent->clipboard_seq, GetClipboardSequenceNumber()) << "while the clipboard held the clip";
    EXPECT_EQ(clipboard_text(), second);
    // HTML is expected only when the case allows it and the card is the one clip that has any.
    EXPECT_EQ(ctl::data(ctl::format_id("HTML Format")).has_value(), c.html && second == "clip 18");
    EXPECT_EQ(GetForegroundWindow(), editor_);
  }
}

TEST_F(PasteWindow, TypedTextSearchesAndEnterPastesTheFirstMatch) {
  open_over_editor();
  EXPECT_EQ(ctl::type_text(u"clip 7"), reinterpret_cast<HWND>(strip_->native_handle()));
  ASSERT_TRUE(ui_test::settle_until([&] {
    bool answered = false;
    // Both conditions are needed: the query may already be stored while the rows still show the
    // previous answer.
    with_state([&](UiState& state) { answered = state.query == "clip 7" && !state.first_page_pending; });
    return answered && !rows().empty();
  }));
  const std::vector<CardRow> shown = rows();
  EXPECT_TRUE(shown[0].has_markup);
  EXPECT_NE(shown[0].preview_markup.find("**7**"), std::string::npos) << shown[0].preview_markup;
  EXPECT_EQ(strip_->get(TextProperty::Query), "clip 7");
  const size_t before = ctl::sent_inputs().size();
  press({VK_RETURN});
  ASSERT_TRUE(keystroke(before).has_value());
  EXPECT_EQ(clipboard_text(), "clip 7");
}

TEST_F(PasteWindow, ControlThreeAfterAScrollPastesTheCardBadgedThree) {
  open_over_editor();
  emit strip_->facade().scrolled(-300);
  ui_test::settle();
  std::string badged;
  // The badge is looked up after the scroll, because the numbers may have moved to other cards.
  for (const CardRow& row : rows()) {
    if (row.shortcut == "3") badged = row.preview;
  }
  ASSERT_FALSE(badged.empty());
  press({VK_CONTROL, '3'});
  const auto sent = keystroke();
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(keys(*sent), CTRL_V);
  EXPECT_EQ(clipboard_text(), badged);
}

TEST_F(PasteWindow, DeleteSaysHowToUndoAndUndoBringsTheClipBackSelected) {
  open_over_editor();
  press({VK_RIGHT});
  int64_t deleted = 0;
  // The id is kept, not the index: after the deletion index 1 belongs to another clip.
  with_state([&](UiState& state) { deleted = state.result_ids[1]; });
  press({VK_DELETE});
  EXPECT_EQ(strip_->get(TextProperty::Notice), DELETED_NOTICE);
  QQuickItem* pill = ui_test::find_item(strip_->window(), QStringLiteral("notice_pill"));
  ASSERT_NE(pill, nullptr);
  EXPECT_TRUE(pill->isVisible());
  with_state([&](UiState& state) {
    EXPECT_EQ(std::count(state.result_ids.begin(), state.result_ids.end(), deleted), 0);
  });
  press({VK_CONTROL, 'Z'});
  EXPECT_TRUE(ui_test::settle_until([&] {
    bool selected = false;
    with_state([&](UiState& state) {
      // The pending page and the bounds are checked before indexing, since the selection and the
      // result list may be out of step while the answer is under way.
      selected = !state.first_page_pending && state.selected < state.result_ids.size() &&
                 state.result_ids[state.selected] == deleted;
    });
    return selected;
  }));
  EXPECT_EQ(strip_->get(TextProperty::Notice), RESTORED_NOTICE);
  const std::vector<CardRow> shown = rows();
  ASSERT_FALSE(shown.empty());
  // The clip was second before it was deleted and is first after the undo.
  EXPECT_TRUE(shown.front().selected) << "on top of the history again";
}

// A paste into a program that runs as administrator, from a hidden strip:
// the toast says so with its warning glyph, at its size and place on the
// target's monitor at 150 %, and takes the focus from no one.
TEST_F(PasteWindow, APasteIntoAnElevatedProgramEndsWithAWarningToastOnItsMonitor) {
  SetWindowPos(editor_, nullptr, 2200, 100, 800, 600, SWP_NOZORDER);  // the 144 dpi monitor
  ctl::add_process(kEditorPid, ctl::Process{.image_path = u"C:\\Windows\\regedit.exe", .elevated = true});
  open_over_editor();
  press({VK_RETURN});
  qt::QtToastView* toast = nullptr;
  ASSERT_TRUE(ui_test::settle_until([&] {
    // The toast is owned by the state and is looked for only there; it counts once it is shown,
    // not merely created.
    with_state([&](UiState& state) {
      if (state.toast && state.toast->shown()) toast = static_cast<qt::QtToastView*>(state.toast.get());
    });
    return toast != nullptr;
  }));
  EXPECT_EQ(toast->message(), "Copied. The target app runs as administrator, so press Ctrl+V there.");
  EXPECT_TRUE(toast->warning());
  // The size is 520 × 60 times 1.5. It is centred on the second monitor at 1920 + 570 = 2490, and
  // its top is 1040 - 36 - 90 = 914, the 36 being a 24 px gap at 150 %.
  EXPECT_EQ(toast->native_geometry(), (NativeRect{1920 + (1920 - 780) / 2, 1040 - 36 - 90, 780, 90}));
  QQuickItem* icon = ui_test::find_item(toast->window(), QStringLiteral("toast_icon"));
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->property("text").toString(), QStringLiteral("\ue7ba"));
  EXPECT_EQ(icon->property("color").value<QColor>(), QColor(0xf59e0b));
  EXPECT_FALSE(toast->window().isActive());
  EXPECT_NE(GetForegroundWindow(), reinterpret_cast<HWND>(toast->native_handle()));
  EXPECT_EQ(clipboard_text(), "clip 19") << "the clip is on the clipboard to paste by hand";
}

// A copy made in another program while the strip shows: a new first card,
// and the card the user selected stays selected.
TEST_F(PasteWindow, ACopyWhileTheStripShowsIsTheNewFirstCard) {
  open_over_editor();
  press({VK_RIGHT});
  int64_t selected = 0;
  with_state([&](UiState& state) { selected = state.result_ids[state.selected]; });
  const std::string text = "copied in the editor";
  std::vector<uint8_t> utf16;
  // Widens each character to little-endian UTF-16 by adding a zero byte, which is right only for
  // ASCII text such as this. Two more zero bytes end the string, as the clipboard format requires.
  for (char c : text) utf16.insert(utf16.end(), {uint8_t(c), 0});
  utf16.insert(utf16.end(), {0, 0});
  ctl::copy({ctl::Format{CF_UNICODETEXT, utf16}}, kEditorPid);
  EXPECT_TRUE(ui_test::settle_until([&] { return !rows().empty() && rows()[0].preview == text; }));
  with_state([&](UiState& state) {
    // The selection follows the clip's id, so its index moves from 1 to 2 when the new card goes
    // in front.
    EXPECT_EQ(state.result_ids[state.selected], selected);
    EXPECT_EQ(state.total_clips, 21u);
  });
  EXPECT_TRUE(rows()[2].selected);
}

}  // namespace
