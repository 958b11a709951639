// roziv-ctl builds each copy as the copying program would and carries it to
// the program serving the test controls; its own mistakes are refused before
// anything is sent.

#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "d2idu/formats.h"
#include "test_support/child_process.h"
#include "test_support/control_server.h"
#include "v2uvad/image/image.h"
#include "win32/remote_control.h"
#include "win32/testctl.h"
#include "win32/windows.h"

namespace {

namespace ctl = win32::testctl;

class CtlTool : public test_support::ControlServerTest {
 protected:
  // The tool's exit code and standard output.
  std::pair<int, std::string> run(std::vector<std::string> args) {
    // The socket goes ahead of the subcommand: {"key", "esc"} becomes --socket <path> key esc.
    args.insert(args.begin(), {"--socket", socket_});
    auto child = test_support::ChildProcess::spawn(ROZIV_CTL_EXE, args);
    // A tool that cannot be started gives -1, which no test expects as an exit code.
    if (!child) return {-1, ""};
    std::vector<std::string> lines;
    // With no deadline this reads until the output ends. It has to come before `wait`: a child
    // blocked on a full pipe would never exit. Only complete lines are handed over, so a last line
    // without its newline would be missing from the result.
    child->read_lines(lines, std::nullopt);
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return {child->wait().exit_code, out};
  }

  // A format that is not on the clipboard reads as empty bytes, so a missing one fails the
  // caller's comparison instead of throwing.
  std::vector<uint8_t> clipboard(UINT format) { return ctl::data(format).value_or(std::vector<uint8_t>{}); }
};

TEST_F(CtlTool, ACopyCarriesEveryFormatAsProgramsWriteThem) {
  // Two pixels side by side, four bytes each: opaque red, then blue at alpha 128.
  const v2uvad::RgbaImage picture{{255, 0, 0, 255, 0, 0, 255, 128}, 2, 1};
  const std::vector<uint8_t> png = v2uvad::encode_png(picture).value();
  const std::filesystem::path png_path = dir_.path() / "picture.png";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // tool opens it.
  std::ofstream(png_path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());

  const auto [code, out] = run({"copy", "--app", "C:\\Tools\\edit.exe", "--name", "Editor", "--text", "héllo\nwörld",
                                "--html", "<b>bold</b> ü", "--url", "https://example.org/a?b=1", "--rtf", "{\\rtf1 x}",
                                "--image", png_path.string(), "--file", "C:\\a.txt", "--file", "C:\\Ölé\\b.txt"});
  ASSERT_EQ(code, 0) << out;
  // Six formats come from fewer options: the image gives both PNG and CF_DIB, the two files share
  // one CF_HDROP, and the URL travels inside the HTML rather than as a format of its own.
  EXPECT_TRUE(out.starts_with("copied 6 formats (clipboard sequence ")) << out;

  const UINT html = ctl::format_id("HTML Format");
  const UINT rtf = ctl::format_id("Rich Text Format");
  const UINT png_format = ctl::format_id("PNG");
  // The comparison covers the order of the formats as well as their presence.
  EXPECT_EQ(ctl::formats(), (std::vector<UINT>{CF_UNICODETEXT, html, rtf, png_format, CF_DIB, CF_HDROP}));
  EXPECT_EQ(d2idu::text_from_utf16(clipboard(CF_UNICODETEXT)), "héllo\nwörld");
  const std::vector<uint8_t> html_bytes = clipboard(html);
  EXPECT_EQ(d2idu::parse_cf_html(std::string(html_bytes.begin(), html_bytes.end())),
            (d2idu::CfHtml{"<b>bold</b> ü", "https://example.org/a?b=1"}));
  const std::vector<uint8_t> rtf_bytes = clipboard(rtf);
  EXPECT_EQ(std::string(rtf_bytes.begin(), rtf_bytes.end()), "{\\rtf1 x}");
  EXPECT_EQ(clipboard(png_format), png);
  const auto dib = d2idu::decode_dib(clipboard(CF_DIB));
  ASSERT_TRUE(dib.has_value());
  EXPECT_EQ(dib->width, 2u);
  EXPECT_EQ(dib->height, 1u);
  const std::string files[] = {"C:\\a.txt", "C:\\Ölé\\b.txt"};
  EXPECT_EQ(clipboard(CF_HDROP), d2idu::hdrop_payload(files));

  // The path given as --app is found the way a clipboard listener would find it: from the owner
  // window to its process id, then to the image path.
  DWORD pid = 0;
  GetWindowThreadProcessId(GetClipboardOwner(), &pid);
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  ASSERT_NE(process, nullptr);
  WCHAR path[260];
  // Holds the buffer's capacity going in and the path's length without the terminator coming out,
  // which is what the string below is built from.
  DWORD size = 260;
  ASSERT_TRUE(QueryFullProcessImageNameW(process, 0, path, &size));
  CloseHandle(process);
  EXPECT_EQ(std::u16string(path, size), u"C:\\Tools\\edit.exe");
}

// Each call adds another window with the same class and title, so only the handle tells two of
// them apart in a reply.
HWND notepad() {
  return ctl::add_window({.pid = 9, .class_name = u"Notepad", .title = u"notes", .style = WS_VISIBLE, .ex_style = 0,
                          .owner = nullptr, .cloaked = 0});
}

// What a simulated program's window received, as (message, wParam) pairs.
std::vector<std::pair<UINT, WPARAM>> received(HWND hwnd) {
  std::vector<std::pair<UINT, WPARAM>> out;
  const std::optional<ctl::WindowInfo> info = ctl::window_info(hwnd);
  for (const MSG& m : info.value().received) out.emplace_back(m.message, m.wParam);
  return out;
}

TEST_F(CtlTool, KeysAndTextReachTheWindowWithTheFocusAndTheReplyNamesIt) {
  HWND front = notepad();
  ctl::set_foreground_window(front);
  const std::string window = fmt::format("window {:#x} (Notepad \"notes\")", reinterpret_cast<uintptr_t>(front));

  // The reply shows chords in lower case, one line per chord in the order given.
  auto [code, out] = run({"key", "Ctrl+3", "esc"});
  EXPECT_EQ(code, 0) << out;
  EXPECT_EQ(out, "pressed ctrl+3 in " + window + "\npressed esc in " + window + "\n");
  // The modifier encloses its key, and Ctrl+3 yields no WM_CHAR, whereas Esc yields 0x1B between
  // its down and up.
  EXPECT_EQ(received(front), (std::vector<std::pair<UINT, WPARAM>>{{WM_KEYDOWN, VK_CONTROL},
                                                                   {WM_KEYDOWN, '3'},
                                                                   {WM_KEYUP, '3'},
                                                                   {WM_KEYUP, VK_CONTROL},
                                                                   {WM_KEYDOWN, VK_ESCAPE},
                                                                   {WM_CHAR, 0x1B},
                                                                   {WM_KEYUP, VK_ESCAPE}}));

  // A fresh window starts with an empty record, so the chords pressed above do not mix with the
  // typed text.
  HWND second = notepad();
  ctl::set_foreground_window(second);
  // Three characters but four UTF-16 units, as the emoji needs a surrogate pair; the reply counts
  // characters.
  std::tie(code, out) = run({"type", "h\u00e9\U0001F600"});
  EXPECT_EQ(code, 0) << out;
  EXPECT_EQ(out, fmt::format("typed 3 characters in window {:#x} (Notepad \"notes\")\n",
                             reinterpret_cast<uintptr_t>(second)));
  std::u16string typed;
  // Each WM_CHAR carries one UTF-16 unit, so the emoji arrives as 0xD83D then 0xDE00 and the units
  // have to be joined in order.
  for (auto [msg, unit] : received(second)) {
    if (msg == WM_CHAR) typed.push_back(static_cast<char16_t>(unit));
  }
  EXPECT_EQ(typed, u"h\u00e9\U0001F600");

  // Having no foreground window is not a failure: the tool still exits with 0 and says so in its
  // reply.
  ctl::set_foreground_window(nullptr);
  std::tie(code, out) = run({"key", "shift+f10"});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "pressed shift+f10 with no window in front\n");
}

TEST_F(CtlTool, InputsListWhatTheProgramInjectedAndClipboardShowsTheText) {
  // An empty list of inputs is a successful answer, while a clipboard without text is a failure
  // with code 1.
  EXPECT_EQ(run({"inputs"}), (std::pair<int, std::string>{0, "the program injected no input\n"}));
  EXPECT_EQ(run({"clipboard"}).first, 1) << "empty";

  const std::vector<uint8_t> text = d2idu::unicode_text_payload("h\u00e9llo\nw\u00f6rld");
  // Nothing is copied between here and the listing, so both injected batches must report this same
  // sequence number.
  const DWORD seq = ctl::copy({{CF_UNICODETEXT, text}});
  HWND front = notepad();
  ctl::set_foreground_window(front);
  // A paste as the program injects it, then a lifted right Ctrl and a typed
  // character, in front of nothing.
  auto key = [](WORD vk, DWORD flags = 0, WORD scan = 0) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = scan;
    in.ki.dwFlags = flags;
    return in;
  };
  // One SendInput call becomes one numbered line in the listing, whatever the number of events in
  // it.
  std::vector<INPUT> paste = {key(VK_CONTROL), key('V'), key('V', KEYEVENTF_KEYUP), key(VK_CONTROL, KEYEVENTF_KEYUP)};
  ASSERT_EQ(SendInput(UINT(paste.size()), paste.data(), sizeof(INPUT)), paste.size());
  ctl::set_foreground_window(nullptr);
  // The extended flag accompanies the right Ctrl, and the Unicode event has no virtual key: its
  // character, 0xE9 (é), sits in the scan field.
  std::vector<INPUT> other = {key(VK_RCONTROL, KEYEVENTF_KEYUP | KEYEVENTF_EXTENDEDKEY), key(0, KEYEVENTF_UNICODE, 0xE9),
                              key(VK_INSERT, KEYEVENTF_KEYUP)};
  ASSERT_EQ(SendInput(UINT(other.size()), other.data(), sizeof(INPUT)), other.size());

  const auto [code, out] = run({"inputs"});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, fmt::format("1: ctrl down, v down, v up, ctrl up; in front: window {:#x} (Notepad \"notes\"); "
                             "clipboard sequence {}\n"
                             "2: right-ctrl up, '\u00e9' down, insert up; in front: no window; clipboard sequence {}\n",
                             reinterpret_cast<uintptr_t>(front), seq, seq));

  EXPECT_EQ(run({"clipboard"}), (std::pair<int, std::string>{0, "h\u00e9llo\nw\u00f6rld\n"}));
  // This copy replaces the text, leaving a clipboard that is not empty but still has no text to
  // show.
  ctl::copy({{ctl::format_id("HTML Format"), {'<', 'b', '>'}}});
  EXPECT_EQ(run({"clipboard"}).first, 1) << "no text on it";
}

TEST_F(CtlTool, ItsOwnMistakesAreRefusedWithTwoAndTheProgramsFailuresComeBackAsOne) {
  std::ofstream(dir_.path() / "not.png") << "not a picture";
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  const Case cases[] = {
      {{"copy", "--app", "x.exe"}, 2},                  // no format
      {{"copy", "--url", "https://x", "--text", "t"}, 2},  // a source without HTML
      {{"copy", "--text"}, 2},                          // an option without its value
      {{"copy", "--colour", "red"}, 2},
      {{"copy", "--image", (dir_.path() / "missing.png").string()}, 2},
      {{"copy", "--image", (dir_.path() / "not.png").string()}, 2},
      {{"front", "--name", "Terminal"}, 2},             // no program
      {{"tray-menu", "now"}, 2},
      {{"key"}, 2},                                     // no chord
      {{"key", "esc", "hyper+a"}, 2},                   // nothing is pressed when one chord is bad
      {{"key", "ctrl+"}, 2},
      {{"type"}, 2},
      {{"type", "two", "words"}, 2},
      {{"type", ""}, 2},
      {{"inputs", "all"}, 2},
      {{"clipboard", "now"}, 2},
      {{"paint"}, 2},                                   // the program refuses what it does not know
      {{"hotkey"}, 1},                                  // nothing registered a hotkey
      {{"tray-menu"}, 1},                               // no tray icon
  };
  // A window in front gives any stray key or character somewhere to be recorded; without it the
  // last check would have nothing to look at.
  HWND front = notepad();
  ctl::set_foreground_window(front);
  // Many cases share a subcommand, so the argument count is printed too to help tell them apart.
  for (const Case& c : cases) EXPECT_EQ(run(c.args).first, c.code) << c.args[0] << " " << c.args.size();
  EXPECT_TRUE(ctl::formats().empty()) << "nothing was copied";
  EXPECT_TRUE(received(front).empty()) << "nothing was pressed or typed";

  // Dropping the server early leaves the socket unserved. The same command failed with 1 above for
  // want of a hotkey; here it fails because nobody answers. The reset in `TearDown` then finds the
  // optional already empty.
  server_.reset();
  EXPECT_EQ(run({"hotkey"}).first, 1) << "no program serves the socket";
}

}  // namespace
