// The remote test controls carry a test's or a person's actions over a
// socket into the program's simulated desktop, and survive bad clients.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "test_support/control_server.h"
#include "win32/remote_control.h"
#include "win32/testctl.h"
#include "win32/windows.h"

namespace {

namespace ctl = win32::testctl;
namespace remote = win32::remote;
using namespace std::chrono_literals;

// Sends commands over a Unix socket to a control server in the same process, then checks both the
// numbered reply and what changed in the simulated desktop. Code 0 means done, 1 that a
// well-formed command could not be carried out, and 2 that the command was refused as malformed.
// The fixture's send makes each round trip, and WindowThread supplies a window with a running
// message loop for commands that need one. This variable carries a menu's result from that thread
// to the test, with 0xFFFF standing for no result yet.
std::atomic<UINT> g_menu_result{0xFFFF};

LRESULT CALLBACK record_proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  // TrackPopupMenu does not return until the menu ends, so the window's thread stays inside this
  // branch while the test lists and answers the menu.
  if (msg == WM_APP + 5) {
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING | MF_CHECKED, 101, u"Pause capturing");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, 104, u"Quit");
    // TPM_RETURNCMD makes the call return the chosen item's id, or 0 for no choice, instead of
    // posting WM_COMMAND.
    g_menu_result = static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, hwnd, nullptr));
    DestroyMenu(menu);
    return 0;
  }
  // A window can be destroyed only by the thread that made it, so other threads post this message
  // to ask for it.
  if (msg == WM_APP + 6) DestroyWindow(hwnd);
  // Reached through WM_APP + 6 and also through WM_CLOSE, which DefWindowProcW turns into a
  // DestroyWindow. The quit ends the thread's loop.
  if (msg == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(hwnd, msg, w, l);
}

// A top-level window on a thread of its own, recording what it is posted.
class WindowThread {
 public:
  explicit WindowThread(const char16_t* cls) {
    // Hands the window from its thread to the constructor, which waits for it below, so `cls` and
    // the promise outlive their use by reference in the lambda.
    std::promise<HWND> made;
    thread_ = std::thread([&] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = record_proc;
      wc.lpszClassName = cls;
      RegisterClassExW(&wc);
      HWND hwnd = CreateWindowExW(WS_EX_TOOLWINDOW, cls, u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
      // Registered on the window's own thread, as Windows requires, and before the handle is
      // handed over, so a "hotkey" command sent right after construction finds it.
      RegisterHotKey(hwnd, 1, MOD_CONTROL | MOD_SHIFT | MOD_NOREPEAT, 'V');
      made.set_value(hwnd);
      MSG msg;
      // GetMessageW returns 0 for WM_QUIT and -1 for an error; the comparison ends the loop on
      // both.
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        {
          // The lock covers only the push. Held during the dispatch, it would block wait_for for
          // as long as a menu is open.
          std::lock_guard lock(mu_);
          received_.push_back(msg.message);
        }
        DispatchMessageW(&msg);
      }
    });
    hwnd_ = made.get_future().get();
  }
  ~WindowThread() {
    // If WM_CLOSE has already destroyed the window, this post finds no target and the join only
    // collects a thread that is ending by itself.
    PostMessageW(hwnd_, WM_APP + 6, 0, 0);
    thread_.join();
  }
  HWND hwnd() const { return hwnd_; }
  // Looks at everything received so far, so a message that came before the call counts too. Gives
  // up after 500 rounds of 10 ms, about five seconds.
  bool wait_for(UINT message) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(mu_);
        if (std::find(received_.begin(), received_.end(), message) != received_.end()) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  // Guards received_, which the window's thread fills and the test's thread searches. The thread
  // starts in the constructor's body, when both members already exist.
  std::mutex mu_;
  std::vector<UINT> received_;
  HWND hwnd_ = nullptr;
  std::thread thread_;
};

class RemoteControl : public test_support::ControlServerTest {
 protected:
  remote::Reply send(std::vector<std::string> fields) {
    auto reply = remote::send_control_request(socket_, fields, 10s);
    // GoogleTest evaluates the streamed part only on failure, so error() is not called on a reply
    // that has a value.
    EXPECT_TRUE(reply.has_value()) << reply.error();
    // -1 matches none of the codes the tests expect, so a lost connection fails the caller's check
    // as well instead of passing for an answer.
    return reply.value_or(remote::Reply{-1, ""});
  }
};

// Lays the text out as CF_UNICODETEXT holds it: low byte first, then a two-byte terminator. u"hé"
// becomes 68 00 E9 00 00 00.
std::string text_bytes(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out + std::string(2, '\0');
}

std::u16string image_path_of_clipboard_owner() {
  DWORD pid = 0;
  GetWindowThreadProcessId(GetClipboardOwner(), &pid);
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return {};
  WCHAR buffer[260];
  // Goes in as the buffer's capacity and comes back as the length without the terminator, which is
  // what the returned string is built from.
  DWORD size = 260;
  const BOOL ok = QueryFullProcessImageNameW(process, 0, buffer, &size);
  CloseHandle(process);
  return ok ? std::u16string(buffer, size) : std::u16string();
}

TEST_F(RemoteControl, ACopyPutsItsFormatsInOrderOwnedByTheNamedProgram) {
  const std::string exe = "C:\\Program Files\\Ëditor\\editor.exe";
  // After the command come the program's path, its name, and then pairs of format and bytes. A
  // format may be a number, here 13 for CF_UNICODETEXT, or a registered name.
  const remote::Reply reply = send({"copy", exe, "The Editor", "13", text_bytes(u"héllo"), "HTML Format", "<b>x</b>"});
  EXPECT_EQ(reply.code, 0) << reply.text;
  const UINT html = ctl::format_id("HTML Format");
  EXPECT_EQ(ctl::formats(), (std::vector<UINT>{CF_UNICODETEXT, html}));
  // A missing format becomes an empty vector and fails the comparison below instead of reading an
  // empty optional.
  const std::vector<uint8_t> stored = ctl::data(html).value_or(std::vector<uint8_t>{});
  EXPECT_EQ(std::string(stored.begin(), stored.end()), "<b>x</b>");
  // The path was sent as UTF-8 and must come back as UTF-16 with its Ë intact.
  EXPECT_EQ(image_path_of_clipboard_owner(), u"C:\\Program Files\\\u00cbditor\\editor.exe");

  // The same program keeps its process; a copy without a program has no owner.
  const HWND first_owner = GetClipboardOwner();
  DWORD first_pid = 0, again_pid = 0;
  GetWindowThreadProcessId(first_owner, &first_pid);
  // An empty name is accepted. The process is found again by its path, so the id stays the same
  // although the name differs.
  EXPECT_EQ(send({"copy", exe, "", "13", text_bytes(u"again")}).code, 0);
  GetWindowThreadProcessId(GetClipboardOwner(), &again_pid);
  EXPECT_EQ(again_pid, first_pid);
  EXPECT_EQ(send({"copy", "", "", "13", text_bytes(u"anonymous")}).code, 0);
  EXPECT_EQ(GetClipboardOwner(), nullptr);
}

TEST_F(RemoteControl, BadCommandsAreRefusedWithCodeTwoAndFailedActionsWithOne) {
  struct Case {
    std::vector<std::string> fields;
    int code;
  };
  // The rows run in order in one session that starts with no window, icon, hotkey or clipboard
  // data, and those with code 1 depend on that. The last row also shows that the refused copies
  // above it put nothing on the clipboard.
  const Case cases[] = {
      {{"paint"}, 2},
      {{"copy", "x.exe"}, 2},               // no name field
      {{"copy", "x.exe", "", "13"}, 2},     // a format without bytes
      {{"hotkey", "extra"}, 2},
      {{"menu-answer", "0"}, 2},            // 0 is no item; Escape is "escape"
      {{"menu", "soon"}, 2},
      {{"hotkey"}, 1},                      // nothing registered
      {{"tray-click"}, 1},                  // no icon
      {{"menu", "50"}, 1},                  // no menu opens
      {{"close"}, 1},                       // no window
      {{"key"}, 2},                         // no chord
      {{"key", "esc", "ctrl+"}, 2},         // a bad chord among good ones
      {{"type"}, 2},
      {{"type", ""}, 2},
      {{"type", "a", "b"}, 2},
      {{"inputs", "all"}, 2},
      {{"clipboard", "now"}, 2},
      {{"clipboard"}, 1},                   // it holds nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(send(c.fields).code, c.code) << c.fields[0] << " " << (c.fields.size() > 1 ? c.fields[1] : "");
  }
}

TEST(ChordNames, NameModifiersBeforeOneKeyInAnyCase) {
  using Keys = std::vector<int>;
  // Modifiers keep the order in which they were written, and one may stand last as the key itself,
  // as in "ctrl+alt". The name "menu" is the context-menu key, VK_APPS; Alt is VK_MENU.
  const std::pair<std::string, Keys> valid[] = {
      {"esc", {VK_ESCAPE}},
      {"Ctrl+Shift+Enter", {VK_CONTROL, VK_SHIFT, VK_RETURN}},
      {"shift+ctrl+enter", {VK_SHIFT, VK_CONTROL, VK_RETURN}},
      {"ctrl+3", {VK_CONTROL, '3'}},
      {"CTRL+Z", {VK_CONTROL, 'Z'}},
      {"alt+f", {VK_MENU, 'F'}},
      {"shift+f10", {VK_SHIFT, VK_F10}},
      {"f1", {VK_F1}},
      {"f12", {VK_F12}},
      {"menu", {VK_APPS}},
      {"tab", {VK_TAB}},
      {"delete", {VK_DELETE}},
      {"backspace", {VK_BACK}},
      {"space", {VK_SPACE}},
      {"right", {VK_RIGHT}},
      {"ctrl", {VK_CONTROL}},
      {"ctrl+alt", {VK_CONTROL, VK_MENU}},
  };
  for (const auto& [name, keys] : valid) {
    const std::optional<std::vector<ctl::Key>> chord = remote::parse_chord(name);
    ASSERT_TRUE(chord.has_value()) << name;
    Keys got;
    for (const ctl::Key& k : *chord) got.push_back(k.vk);
    EXPECT_EQ(got, keys) << name;
  }
  // These fail for an empty part, a modifier after the key, two keys, a repeated modifier, an
  // unknown name, a function key outside f1 to f12 or with a leading zero, or a space.
  for (const char* name : {"", "+", "ctrl+", "+a", "ctrl++a", "a+ctrl", "ctrl+a+b", "ctrl+ctrl+a", "hyper+a", "f0",
                           "f13", "f01", "enterr", "ctrl-a", " esc", "ctrl + a"}) {
    EXPECT_FALSE(remote::parse_chord(name).has_value()) << "\"" << name << "\"";
  }
}

TEST_F(RemoteControl, ABadChordAmongGoodOnesPressesNone) {
  HWND front = ctl::add_window({.pid = 9, .class_name = u"Notepad", .title = u"", .style = WS_VISIBLE, .ex_style = 0,
                                .owner = nullptr, .cloaked = 0});
  ctl::set_foreground_window(front);
  // "escape" is not a key name here, only "esc" is. Standing last, it shows that every chord is
  // parsed before the first is pressed.
  EXPECT_EQ(send({"key", "esc", "ctrl+x", "escape"}).code, 2);
  EXPECT_TRUE(ctl::window_info(front).value().received.empty());
  EXPECT_EQ(send({"key", "esc", "ctrl+x"}).code, 0);
  // Esc gives down, character and up; Ctrl+X gives two downs, the character 0x18 and two ups.
  EXPECT_EQ(ctl::window_info(front).value().received.size(), 3u + 5u);
}

TEST_F(RemoteControl, HotkeyMenuAndCloseReachTheProgramsWindow) {
  WindowThread window(u"roziv.remote.test");
  const remote::Reply pressed = send({"hotkey"});
  EXPECT_EQ(pressed.code, 0) << pressed.text;
  EXPECT_TRUE(window.wait_for(WM_HOTKEY));

  // Posted rather than sent, because SendMessageW would not return until the menu was answered,
  // and the answer comes from this same thread.
  PostMessageW(window.hwnd(), WM_APP + 5, 0, 0);
  const remote::Reply menu = send({"menu"});
  ASSERT_EQ(menu.code, 0) << menu.text;
  // Each item shows its id, its check mark and its text; a separator shows only dashes.
  EXPECT_EQ(menu.text, "   101 [x] Pause capturing\n  ----\n   104 [ ] Quit\n");
  // The ids are 101 and 104. A refused answer leaves the menu open, so the next one still reaches
  // it.
  EXPECT_EQ(send({"menu-answer", "103"}).code, 1) << "no such item";
  EXPECT_EQ(send({"menu-answer", "104"}).code, 0);
  // The reply may arrive before TrackPopupMenu has returned on the window's thread, so the result
  // is polled for.
  for (int i = 0; i < 500 && g_menu_result == 0xFFFF; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(g_menu_result, 104u);

  EXPECT_EQ(send({"close", "other.class"}).code, 1);
  EXPECT_EQ(send({"close", "ROZIV.REMOTE.TEST"}).code, 0) << "classes compare as Windows compares them";
  EXPECT_TRUE(window.wait_for(WM_CLOSE));
}

TEST_F(RemoteControl, FrontBringsAWindowOfTheProgramToTheForeground) {
  ASSERT_EQ(send({"front", "C:\\Apps\\term.exe", "Terminal"}).code, 0);
  DWORD pid = 0;
  GetWindowThreadProcessId(GetForegroundWindow(), &pid);
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  ASSERT_NE(process, nullptr);
  CloseHandle(process);
  // Unlike "copy", where an empty path means no owner, "front" needs a program.
  EXPECT_EQ(send({"front", "", "nameless"}).code, 2);
}

TEST_F(RemoteControl, ASecondServerLeavesALiveSocketAloneAndAStaleOneIsReplaced) {
  auto second = remote::ControlServer::start(socket_);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), std::errc::address_in_use);
  // Code 1 only says that there is no tray icon; any code at all proves that a server answered.
  EXPECT_EQ(send({"tray"}).code, 1) << "the first still serves";

  server_.reset();
  EXPECT_FALSE(std::filesystem::exists(socket_)) << "the server removes its socket";
  EXPECT_FALSE(remote::send_control_request(socket_, std::vector<std::string>{"tray"}, 1s).has_value());

  // A socket file left by a process that died.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_.c_str(), sizeof(addr.sun_path) - 1);
  // bind creates the socket file, and closing the descriptor does not remove it, so a file stays
  // behind with nobody listening.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ::close(fd);
  auto again = remote::ControlServer::start(socket_);
  ASSERT_TRUE(again.has_value());
  // The fixture takes over the new server, so it is stopped with the fixture like the first.
  server_.emplace(std::move(*again));
  EXPECT_EQ(send({"tray"}).code, 1);
}

TEST_F(RemoteControl, AMalformedRequestIsDroppedAndTheServerGoesOn) {
  // The explicit lengths keep the zero bytes; built from a plain C string, each value would end at
  // its first one.
  for (const std::string& junk : {std::string("\0\0\0\0", 4), std::string("\xff\xff\xff\xff", 4),
                                  std::string("\x01\0\0\0\xff\xff\xff\x7f", 8), std::string("\x01\0", 2)}) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_.c_str(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(::write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
    ::shutdown(fd, SHUT_WR);
    char byte;
    // The writing side was shut down above, so the server sees the end of the input instead of
    // waiting for more. A read of 0 is an orderly close; an error would give -1.
    EXPECT_EQ(::read(fd, &byte, 1), 0) << "no reply, the connection is closed";
    ::close(fd);
  }
  EXPECT_EQ(send({"paint"}).code, 2);
}

TEST_F(RemoteControl, MessageBoxesAreListedAndWrittenToTheSessionFolder) {
  MessageBoxW(nullptr, u"Line one\n\nLine two", u"Roziv", MB_ICONERROR | MB_SETFOREGROUND);
  const remote::Reply boxes = send({"message-boxes"});
  // The type is MB_ICONERROR, 0x10, combined with MB_SETFOREGROUND, 0x10000. The reply prints it
  // unpadded and ends with a newline; the file below pads it to eight digits and has no final
  // newline.
  EXPECT_EQ(boxes.text, "[Roziv] type 0x10010\nLine one\n\nLine two\n");

  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / "session" / "message-boxes")) {
    files.push_back(entry.path());
  }
  ASSERT_EQ(files.size(), 1u);
  // Binary mode, so the line ends are compared exactly as they were written.
  std::ifstream in(files[0], std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "caption: Roziv\ntype: 0x00010010\n\nLine one\n\nLine two");
}

}  // namespace
