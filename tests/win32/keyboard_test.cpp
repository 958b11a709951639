// The user at the keyboard: chords and typed text reach the window with the
// keyboard focus as the key messages Windows posts for them, and the reading
// thread's key state follows the messages it has read.

#include <gtest/gtest.h>

#include <thread>

#include "test_support/stand_in.h"
#include "win32/testctl.h"
#include "win32/windows.h"

namespace {

namespace ctl = win32::testctl;

// Presses chords and types text through the test controls, then reads the window's queue and
// compares each key message field by field. The fixture makes one visible window the foreground
// window, which is where the controls aim, and take_all drains its queue on the test's own thread.
// Pressing and reading are separate steps, so a test can tell the keyboard as the user holds it
// from the keyboard as the reading thread sees it. Nothing here translates or dispatches messages:
// the WM_CHARs compared were queued by the controls themselves.
LRESULT CALLBACK plain_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

HWND make_window() {
  // The static initializer runs once per process, however many windows the tests make; registering
  // the same class name a second time would return 0.
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = plain_proc;
    wc.lpszClassName = u"keys.test";
    return RegisterClassExW(&wc) != 0;
  }();
  // EXPECT rather than ASSERT, because an ASSERT returns without a value and this function must
  // return a handle.
  EXPECT_TRUE(registered);
  return CreateWindowExW(0, u"keys.test", u"", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                         nullptr);
}

struct KeyMessage {
  UINT msg;
  WPARAM wparam;
  // Kept as 32 bits so that a release, which has bit 31 set, compares equal to its literal
  // whatever the width and sign of LPARAM.
  uint32_t lparam;

  friend bool operator==(const KeyMessage&, const KeyMessage&) = default;
  // GoogleTest prints mismatches through this operator; hex keeps the lParam bits readable.
  friend std::ostream& operator<<(std::ostream& out, const KeyMessage& m) {
    return out << std::hex << "{0x" << m.msg << ", 0x" << m.wparam << ", 0x" << m.lparam << "}";
  }
};

KeyMessage as_key_message(const MSG& m) { return {m.message, m.wParam, static_cast<uint32_t>(m.lParam)}; }

class Keyboard : public test_support::StandInTest {
 protected:
  void SetUp() override {
    // The base fixture comes first here and last in TearDown, so the window's whole life lies
    // inside it.
    StandInTest::SetUp();
    window_ = make_window();
    ASSERT_TRUE(SetForegroundWindow(window_));
  }
  void TearDown() override {
    DestroyWindow(window_);
    StandInTest::TearDown();
  }

  // Everything queued for `hwnd`, taken in order.
  static std::vector<KeyMessage> take_all(HWND hwnd) {
    std::vector<KeyMessage> out;
    // PeekMessageW does not wait, so an empty queue gives an empty vector instead of a hang.
    // Removing the messages also moves this thread's key state forward.
    MSG m{};
    while (PeekMessageW(&m, hwnd, 0, 0, PM_REMOVE)) out.push_back(as_key_message(m));
    return out;
  }

  // The high bit means down; the mask drops the low bit, which is the toggle state.
  static bool key_state(int vk) { return (GetKeyState(vk) & 0x8000) != 0; }

  HWND window_ = nullptr;
};

TEST_F(Keyboard, AChordIsPostedAsTheKeyMessagesWindowsMakesWithTheirLParamBits) {
  constexpr UINT KD = WM_KEYDOWN, KU = WM_KEYUP, CH = WM_CHAR;
  // Alt's release carries 0xC0380001, without the context bit, whether it arrives as SKU or as KU,
  // so only the message number tells "Alt alone" from "Alt+F".
  constexpr UINT SKD = WM_SYSKEYDOWN, SKU = WM_SYSKEYUP, SCH = WM_SYSCHAR;
  struct Case {
    const char* what;
    // In the order of pressing; the keys are released in reverse, so {VK_CONTROL, '3'} gives Ctrl
    // down, 3 down, 3 up, Ctrl up.
    std::vector<ctl::Key> chord;
    // The whole queue in order. A WM_CHAR stands right after the key-down it comes from and
    // repeats its lParam.
    std::vector<KeyMessage> expected;
  };
  // In an lParam the low word is the repeat count, bits 16-23 the scan code, bit 24 an extended
  // key, bit 29 Alt held, bit 30 a key that was down before, and bit 31 a release. The right
  // Ctrl's release, 0xC11D0001, is thus count 1, scan code 0x1D, extended, previously down and now
  // going up, while F under Alt, 0x20210001, is scan code 0x21 with only the Alt bit set.
  const Case cases[] = {
      {"Ctrl+3 types nothing",
       {VK_CONTROL, '3'},
       {{KD, VK_CONTROL, 0x001D0001}, {KD, '3', 0x00040001}, {KU, '3', 0xC0040001}, {KU, VK_CONTROL, 0xC01D0001}}},
      {"Shift+A types an upper-case letter",
       {VK_SHIFT, 'A'},
       {{KD, VK_SHIFT, 0x002A0001},
        {KD, 'A', 0x001E0001},
        {CH, 'A', 0x001E0001},
        {KU, 'A', 0xC01E0001},
        {KU, VK_SHIFT, 0xC02A0001}}},
      {"a plain letter is lower case", {'A'}, {{KD, 'A', 0x001E0001}, {CH, 'a', 0x001E0001}, {KU, 'A', 0xC01E0001}}},
      {"Ctrl+Z types its control character",
       {VK_CONTROL, 'Z'},
       {{KD, VK_CONTROL, 0x001D0001},
        {KD, 'Z', 0x002C0001},
        {CH, 0x1A, 0x002C0001},
        {KU, 'Z', 0xC02C0001},
        {KU, VK_CONTROL, 0xC01D0001}}},
      {"Shift+1 is the sign above the digit",
       {VK_SHIFT, '1'},
       {{KD, VK_SHIFT, 0x002A0001},
        {KD, '1', 0x00020001},
        {CH, '!', 0x00020001},
        {KU, '1', 0xC0020001},
        {KU, VK_SHIFT, 0xC02A0001}}},
      {"Escape", {VK_ESCAPE}, {{KD, VK_ESCAPE, 0x00010001}, {CH, 0x1B, 0x00010001}, {KU, VK_ESCAPE, 0xC0010001}}},
      {"Backspace", {VK_BACK}, {{KD, VK_BACK, 0x000E0001}, {CH, 8, 0x000E0001}, {KU, VK_BACK, 0xC00E0001}}},
      {"Tab", {VK_TAB}, {{KD, VK_TAB, 0x000F0001}, {CH, 9, 0x000F0001}, {KU, VK_TAB, 0xC00F0001}}},
      {"the keypad's Enter is an extended Return",
       {ctl::kKeypadEnter},
       {{KD, VK_RETURN, 0x011C0001}, {CH, '\r', 0x011C0001}, {KU, VK_RETURN, 0xC11C0001}}},
      {"the keypad's digits type digits", {VK_NUMPAD7}, {{KD, VK_NUMPAD7, 0x00470001}, {CH, '7', 0x00470001},
                                                          {KU, VK_NUMPAD7, 0xC0470001}}},
      {"the right Ctrl and the arrows are extended keys; Ctrl is reported as the generic key",
       {VK_RCONTROL, VK_LEFT},
       {{KD, VK_CONTROL, 0x011D0001}, {KD, VK_LEFT, 0x014B0001}, {KU, VK_LEFT, 0xC14B0001},
        {KU, VK_CONTROL, 0xC11D0001}}},
      {"Delete and the context-menu key type nothing",
       {VK_DELETE, VK_APPS},
       {{KD, VK_DELETE, 0x01530001}, {KD, VK_APPS, 0x015D0001}, {KU, VK_APPS, 0xC15D0001},
        {KU, VK_DELETE, 0xC1530001}}},
      {"Alt+F: system keys with the context bit; Alt released after a key is a plain key-up",
       {VK_MENU, 'F'},
       {{SKD, VK_MENU, 0x20380001},
        {SKD, 'F', 0x20210001},
        {SCH, 'f', 0x20210001},
        {SKU, 'F', 0xE0210001},
        {KU, VK_MENU, 0xC0380001}}},
      {"Alt alone is a system key both ways", {VK_MENU}, {{SKD, VK_MENU, 0x20380001}, {SKU, VK_MENU, 0xC0380001}}},
      {"Ctrl+Alt types nothing",
       {VK_CONTROL, VK_MENU, 'Q'},
       {{KD, VK_CONTROL, 0x001D0001},
        {SKD, VK_MENU, 0x20380001},
        {SKD, 'Q', 0x20100001},
        {SKU, 'Q', 0xE0100001},
        {KU, VK_MENU, 0xC0380001},
        {KU, VK_CONTROL, 0xC01D0001}}},
      {"F10 is a system key without Alt",
       {VK_SHIFT, VK_F10},
       {{KD, VK_SHIFT, 0x002A0001}, {SKD, VK_F10, 0x00440001}, {SKU, VK_F10, 0xC0440001},
        {KU, VK_SHIFT, 0xC02A0001}}},
      {"Ctrl+Return types a line feed",
       {VK_CONTROL, VK_RETURN},
       {{KD, VK_CONTROL, 0x001D0001},
        {KD, VK_RETURN, 0x001C0001},
        {CH, '\n', 0x001C0001},
        {KU, VK_RETURN, 0xC01C0001},
        {KU, VK_CONTROL, 0xC01D0001}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ctl::press_chord(c.chord), window_);
    // Comparing whole vectors also catches a surplus message, which is how "types nothing" is
    // tested. Draining the queue here leaves it empty for the next case.
    EXPECT_EQ(take_all(window_), c.expected);
  }
}

TEST_F(Keyboard, TypedTextIsAPacketKeyAndItsCharacterPerUtf16Unit) {
  EXPECT_EQ(ctl::type_text(u"a\u00e9\U0001F600"), window_);
  std::vector<KeyMessage> expected;
  // The loop goes over UTF-16 units, so U+1F600 counts twice, as 0xD83D and 0xDE00, and the text
  // gives 4 units and 12 messages. Wrapping the literal in a std::u16string leaves out its
  // terminating zero, which a loop over the bare array would visit.
  for (char16_t unit : std::u16string(u"a\u00e9\U0001F600")) {
    expected.push_back({WM_KEYDOWN, VK_PACKET, 0x00000001});
    expected.push_back({WM_CHAR, unit, 0x00000001});
    expected.push_back({WM_KEYUP, VK_PACKET, 0xC0000001});
  }
  EXPECT_EQ(take_all(window_), expected);
  EXPECT_FALSE(GetAsyncKeyState(VK_PACKET) & 0x8000);
}

// A chord is pressed and released before anything is read, so the user's keyboard is already idle
// while the thread's view still has to pass through each message.
TEST_F(Keyboard, TheReadingThreadSeesEachKeyDownFromItsPressToItsRelease) {
  ctl::press_chord({VK_CONTROL, '3'});
  EXPECT_FALSE(GetAsyncKeyState(VK_CONTROL) & 0x8000) << "the user has let go already";
  EXPECT_FALSE(key_state(VK_CONTROL)) << "nothing read yet";

  struct Step {
    UINT msg;
    WPARAM wparam;
    // The state expected right after this step's message was removed. A plain VK_CONTROL counts as
    // the left key as well, but not as the right one.
    bool control, left_control, three;
  };
  const Step steps[] = {
      {WM_KEYDOWN, VK_CONTROL, true, true, false},
      {WM_KEYDOWN, '3', true, true, true},
      {WM_KEYUP, '3', true, true, false},
      {WM_KEYUP, VK_CONTROL, false, false, false},
  };
  // Starts as true so that the check below can pass only if the thread really wrote false.
  bool other_thread_saw_control = true;
  for (const Step& step : steps) {
    MSG m{};
    ASSERT_TRUE(PeekMessageW(&m, window_, 0, 0, PM_REMOVE));
    ASSERT_EQ(m.message, step.msg);
    ASSERT_EQ(m.wParam, step.wparam);
    EXPECT_EQ(key_state(VK_CONTROL), step.control) << std::hex << step.msg << " " << step.wparam;
    EXPECT_EQ(key_state(VK_LCONTROL), step.left_control);
    EXPECT_FALSE(key_state(VK_RCONTROL));
    EXPECT_EQ(key_state('3'), step.three);
    // A new thread for each step has read no messages. Joining at once means its write is finished
    // before the value is checked.
    std::thread([&] { other_thread_saw_control = key_state(VK_CONTROL); }).join();
    EXPECT_FALSE(other_thread_saw_control) << "a thread that read nothing sees the keyboard as it is";
  }

  // A key the user holds without a message is down at once, and shapes what
  // the chord types; a key pressed again while down repeats.
  ctl::press_key(VK_SHIFT);
  EXPECT_TRUE(key_state(VK_SHIFT));
  ctl::press_chord({'B', 'B'});
  // No Shift message appears, since press_key posts none, yet both characters are capitals. The
  // second key-down is 0x40300001 because bit 30 says that B was already down.
  EXPECT_EQ(take_all(window_), (std::vector<KeyMessage>{{WM_KEYDOWN, 'B', 0x00300001},
                                                         {WM_CHAR, 'B', 0x00300001},
                                                         {WM_KEYDOWN, 'B', 0x40300001},
                                                         {WM_CHAR, 'B', 0x40300001},
                                                         {WM_KEYUP, 'B', 0xC0300001},
                                                         {WM_KEYUP, 'B', 0xC0300001}}));
  // A chord releases only the keys it pressed itself.
  EXPECT_TRUE(key_state(VK_SHIFT));
}

TEST_F(Keyboard, KeysGoToTheFocusOfTheForegroundWindowsThreadAndNowhereWithoutOne) {
  HWND field = make_window();
  // SetFocus returns the window that had the focus before, so a non-null result also shows that
  // the foreground window held it.
  ASSERT_NE(SetFocus(field), nullptr);
  EXPECT_EQ(ctl::press_chord({VK_SPACE}), field);
  EXPECT_TRUE(take_all(window_).empty());
  // Space gives a key-down, its character and a key-up.
  EXPECT_EQ(take_all(field).size(), 3u);

  SetFocus(nullptr);
  EXPECT_EQ(ctl::type_text(u"x"), window_) << "with no focus the foreground window itself";
  EXPECT_EQ(take_all(window_).size(), 3u);

  HWND other = ctl::add_window({.pid = 9, .class_name = u"Notepad", .title = u"", .style = WS_VISIBLE, .ex_style = 0,
                                .owner = nullptr, .cloaked = 0});
  ctl::set_foreground_window(other);
  EXPECT_EQ(ctl::press_chord({VK_CONTROL, 'V'}), other);
  const std::optional<ctl::WindowInfo> info = ctl::window_info(other);
  ASSERT_TRUE(info.has_value());
  std::vector<KeyMessage> received;
  for (const MSG& m : info->received) received.push_back(as_key_message(m));
  // Ctrl with a letter types the letter's place in the alphabet: V is the 22nd, 0x16.
  EXPECT_EQ(received, (std::vector<KeyMessage>{{WM_KEYDOWN, VK_CONTROL, 0x001D0001},
                                               {WM_KEYDOWN, 'V', 0x002F0001},
                                               {WM_CHAR, 0x16, 0x002F0001},
                                               {WM_KEYUP, 'V', 0xC02F0001},
                                               {WM_KEYUP, VK_CONTROL, 0xC01D0001}}));

  // Without a foreground window the controls return null, and neither of this program's windows
  // may receive anything.
  ctl::set_foreground_window(nullptr);
  EXPECT_EQ(ctl::press_chord({VK_ESCAPE}), nullptr);
  EXPECT_EQ(ctl::type_text(u"y"), nullptr);
  EXPECT_TRUE(take_all(window_).empty());
  EXPECT_TRUE(take_all(field).empty());
  // An unusable key is refused by exception even now, when no window could receive it.
  EXPECT_THROW(ctl::press_chord({VK_PACKET}), std::invalid_argument);
  EXPECT_THROW(ctl::press_chord({0}), std::invalid_argument);
  DestroyWindow(field);
}

}  // namespace
