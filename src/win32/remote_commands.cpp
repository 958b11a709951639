// The commands of the remote test controls: each plays another program or
// the user through the in-process test controls and answers with a short
// text a person can read.

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>
#include <fmt/format.h>

#include "win32/remote_control.h"
#include "win32/state.h"
#include "win32/testctl.h"

namespace win32::remote {

namespace {

using namespace win32::detail;
namespace ctl = win32::testctl;

Reply usage(std::string_view text) { return Reply{2, std::string(text)}; }
Reply failed(std::string text) { return Reply{1, std::move(text)}; }

// Accepts text only when all of it is a decimal number that fits 32 bits. from_chars stops at the
// first character it cannot use, so "12x" fails the comparison with the end of the text; it takes
// no leading space or sign, and reports "4294967296" as out of range. copy relies on this
// strictness to tell a format id from a format name.
std::optional<uint32_t> parse_u32(std::string_view text) {
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

// Simulated other programs get process ids far above any real one, one per
// executable path for the life of the process.
constexpr DWORD kFirstProgramPid = 3'000'000'000u;

// The process of the program running `exe` (created on first use), its
// version resource naming it `name` when that is not empty.
DWORD program_process(const std::string& exe, const std::string& name) {
  // Never destroyed: a command may still run while the process exits.
  static auto* mu = new std::mutex;
  // Keyed by the folded path, so two spellings of one path that fold alike share a process id.
  static auto* pids = new std::map<std::u16string, DWORD>;
  const std::u16string path = from_utf8(exe);
  DWORD pid;
  {
    std::lock_guard lock(*mu);
    // The size is read before the insertion, so the first program gets 3000000000 and the second
    // 3000000001. For a known path the computed id is discarded and the stored one kept. Entries
    // must never be removed: a shrinking map would hand out an id twice.
    auto [it, added] = pids->try_emplace(fold(std::u16string_view(path)), kFirstProgramPid + pids->size());
    pid = it->second;
  }
  // Runs on every call, for a known path too, and outside the lock, which guards only the map.
  ctl::add_process(pid, ctl::Process{path});
  if (!name.empty()) {
    ctl::Executable executable;
    // The string table's key is the language and code page of the pair below in hex, 0409 then
    // 04b0. Readers of a version resource build the key from that pair, so the two must change
    // together.
    executable.version = ctl::version_block({{u"040904b0", {{u"FileDescription", from_utf8(name)}}}},
                                            std::vector<std::pair<WORD, WORD>>{{0x0409, 0x04b0}});
    ctl::add_executable(path, std::move(executable));
  }
  return pid;
}

Reply copy(std::span<const std::string> args) {
  // EXE and NAME come first and the rest are pairs, so a valid count is even and at least 2. With
  // exactly 2 the clipboard is offered an empty list of formats.
  if (args.size() < 2 || args.size() % 2 != 0) return usage("copy EXE NAME [FORMAT BYTES]...");
  std::vector<ctl::Format> formats;
  for (size_t i = 2; i < args.size(); i += 2) {
    ctl::Format f;
    // A field that is wholly a number is taken as an id, so a format whose name is only digits
    // cannot be named here: "13" is id 13, while "HTML Format" is registered by name.
    if (std::optional<uint32_t> id = parse_u32(args[i])) {
      f.id = *id;
    } else {
      f.id = RegisterClipboardFormatW(from_utf8(args[i]).c_str());
      // Leaving here does not touch the clipboard, because ctl::copy runs only after every pair
      // has been read.
      if (f.id == 0) return failed(fmt::format("format {} cannot be registered", args[i]));
    }
    // The bytes go in exactly as given, with no conversion or terminator added, so a sender of
    // CF_UNICODETEXT has to supply UTF-16 bytes.
    f.bytes.assign(args[i + 1].begin(), args[i + 1].end());
    formats.push_back(std::move(f));
  }
  std::optional<DWORD> owner;
  // With an empty EXE no process is created, the copy has no owner, and NAME is ignored.
  if (!args[0].empty()) owner = program_process(args[0], args[1]);
  const DWORD seq = ctl::copy(formats, owner);
  return Reply{0, fmt::format("copied {} format{} (clipboard sequence {})\n", formats.size(),
                              formats.size() == 1 ? "" : "s", seq)};
}

Reply front(std::span<const std::string> args) {
  if (args.size() != 2 || args[0].empty()) return usage("front EXE NAME");
  const DWORD pid = program_process(args[0], args[1]);
  ctl::ForeignWindow window;
  window.pid = pid;
  window.class_name = u"RemoteControlWindow";
  // The title falls back to the executable path when NAME is empty, so the window still has a text
  // to be recognised by.
  window.title = from_utf8(args[1].empty() ? args[0] : args[1]);
  HWND hwnd = ctl::add_window(window);
  ctl::set_foreground_window(hwnd);
  return Reply{0, fmt::format("window {:#x} of {} is in front\n", key(hwnd), args[0])};
}

Reply hotkey() {
  UINT modifiers = 0, vk = 0;
  {
    State& s = state();
    std::lock_guard lock(s.mu);
    // The first record that belongs to a thread is the one pressed. Its values are copied out so
    // that the lock is released before the press.
    auto it = std::find_if(s.hotkeys.begin(), s.hotkeys.end(), [](const HotkeyRecord& r) { return r.thread != 0; });
    if (it == s.hotkeys.end()) return failed("no hotkey is registered\n");
    modifiers = it->modifiers;
    vk = it->vk;
  }
  // The hotkey can be unregistered between the lookup and the press, which is reported apart from
  // there having been none.
  if (!ctl::press_hotkey(modifiers, vk)) return failed("the hotkey went away\n");
  // MOD_NOREPEAT is an option of the registration and not a key, so only the reply drops it: Ctrl
  // registered with it is 0x4002 and reads as 0x2. The press above gets the value unmasked.
  return Reply{0, fmt::format("pressed the hotkey (modifiers {:#x}, key {:#x})\n", modifiers & ~UINT{MOD_NOREPEAT}, vk)};
}

// The keys by the names chords use; letters, digits and function keys are
// named by their caps.
struct NamedKey {
  std::string_view name;
  int vk;
};
// Read in both directions, by key_of_name and key_name, so each name and each code should appear
// once. Names must be lower case and free of '+', because parse_chord lowers its text and splits
// it there.
constexpr NamedKey kNamedKeys[] = {
    {"ctrl", VK_CONTROL}, {"shift", VK_SHIFT},     {"alt", VK_MENU},    {"enter", VK_RETURN},   {"esc", VK_ESCAPE},
    {"tab", VK_TAB},      {"space", VK_SPACE},     {"backspace", VK_BACK}, {"delete", VK_DELETE}, {"insert", VK_INSERT},
    {"left", VK_LEFT},    {"right", VK_RIGHT},     {"up", VK_UP},       {"down", VK_DOWN},      {"home", VK_HOME},
    {"end", VK_END},      {"menu", VK_APPS},
};

// Knows only the codes without a hand, which are the only modifier codes key_of_name returns.
bool is_modifier(int vk) { return vk == VK_CONTROL || vk == VK_SHIFT || vk == VK_MENU; }

// Expects lower-case text; parse_chord lowers a chord before cutting it up.
std::optional<int> key_of_name(std::string_view name) {
  if (name.size() == 1 && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= '0' && name[0] <= '9'))) {
    // The virtual-key code of a letter is its upper-case ASCII code and that of a digit its own,
    // so "c" gives 0x43 and "3" gives 0x33.
    return name[0] >= 'a' ? name[0] - 'a' + 'A' : name[0];
  }
  if (name.size() >= 2 && name[0] == 'f') {
    // The test of the second character refuses a leading zero such as "f01". A plain "f" was
    // already taken as a letter above, and "f13" falls through to the table and finds nothing.
    if (std::optional<uint32_t> n = parse_u32(name.substr(1)); n && *n >= 1 && *n <= 12 && name[1] != '0') {
      return VK_F1 + static_cast<int>(*n) - 1;
    }
  }
  for (const NamedKey& k : kNamedKeys) {
    if (k.name == name) return k.vk;
  }
  return std::nullopt;
}

// The name of a virtual key as chords spell it, the hand of a Shift, Ctrl
// or Alt key before it.
std::string key_name(int vk, bool extended) {
  // Setting bit 0x20 turns 'A' (0x41) into 'a' (0x61) and leaves digits alone, since 0x30 to 0x39
  // already have it.
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) return std::string(1, static_cast<char>(vk | 0x20));
  if (vk >= VK_F1 && vk <= VK_F12) return fmt::format("f{}", vk - VK_F1 + 1);
  std::string_view hand;
  switch (vk) {
    case VK_LSHIFT: case VK_LCONTROL: case VK_LMENU: hand = "left-"; break;
    case VK_RSHIFT: case VK_RCONTROL: case VK_RMENU: hand = "right-"; break;
    // These codes do not say which hand; the extended flag marks the right-hand key. Without it
    // the name stays plain, "ctrl" and not "left-ctrl".
    case VK_CONTROL: case VK_MENU: if (extended) hand = "right-"; break;
    default: break;
  }
  static constexpr std::pair<int, int> kHands[] = {{VK_LSHIFT, VK_SHIFT}, {VK_RSHIFT, VK_SHIFT},
                                                   {VK_LCONTROL, VK_CONTROL}, {VK_RCONTROL, VK_CONTROL},
                                                   {VK_LMENU, VK_MENU}, {VK_RMENU, VK_MENU}};
  // The name table holds only the codes without a hand, so a handed one is replaced before the
  // lookup: VK_RMENU has set "right-" above, becomes VK_MENU here and ends as "right-alt".
  for (auto [specific, generic] : kHands) {
    if (vk == specific) vk = generic;
  }
  for (const NamedKey& k : kNamedKeys) {
    if (k.vk == vk) return std::string(hand) + std::string(k.name);
  }
  return fmt::format("vk {:#04x}", vk);
}

// Changes ASCII letters only, whatever the locale, so the bytes of other UTF-8 characters pass
// through intact.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A window as a person can recognise it: its handle, class and title.
std::string window_text(HWND hwnd) {
  // Takes the state's lock itself; its callers here call it without holding that lock. The class
  // and title are those at the time of this call, and a handle no longer in the map still gets a
  // text.
  if (!hwnd) return "no window";
  State& s = state();
  std::lock_guard lock(s.mu);
  auto it = s.windows.find(key(hwnd));
  if (it == s.windows.end()) return fmt::format("window {:#x} (gone since)", key(hwnd));
  return fmt::format("window {:#x} ({} \"{}\")", key(hwnd), utf8(it->second.class_name), utf8(it->second.title));
}

Reply press_keys(std::span<const std::string> args) {
  if (args.empty()) return usage("key CHORD...");
  std::vector<std::vector<ctl::Key>> chords;
  for (const std::string& name : args) {
    std::optional<std::vector<ctl::Key>> chord = parse_chord(name);
    if (!chord) return usage(fmt::format("key: no such key or chord: {}\n", name));
    chords.push_back(std::move(*chord));
  }
  std::string out;
  for (size_t i = 0; i < chords.size(); ++i) {
    // The window is described only after the press, so one that the chord itself closed reads as
    // "gone since".
    const HWND target = ctl::press_chord(chords[i]);
    out += target ? fmt::format("pressed {} in {}\n", ascii_lower(args[i]), window_text(target))
                  : fmt::format("pressed {} with no window in front\n", ascii_lower(args[i]));
  }
  return Reply{0, out};
}

Reply type(std::span<const std::string> args) {
  if (args.size() != 1 || args[0].empty()) return usage("type TEXT");
  const std::u16string text = from_utf8(args[0]);
  size_t characters = 0;
  // Units from 0xDC00 to 0xDFFF are second halves and are not counted: a letter followed by one
  // pair is three units and two characters.
  for (char16_t unit : text) characters += (unit & 0xFC00) != 0xDC00;  // a pair is one character
  const HWND target = ctl::type_text(text);
  const std::string counted = fmt::format("typed {} character{}", characters, characters == 1 ? "" : "s");
  return Reply{0, target ? fmt::format("{} in {}\n", counted, window_text(target))
                         : fmt::format("{} with no window in front\n", counted)};
}

std::string input_text(const INPUT& in) {
  if (in.type == INPUT_MOUSE) return "mouse";
  if (in.type != INPUT_KEYBOARD) return "hardware";
  const KEYBDINPUT& k = in.ki;
  const char* way = (k.dwFlags & KEYEVENTF_KEYUP) ? "up" : "down";
  // Tested before the other forms because wScan then holds a UTF-16 unit and not a scan code.
  if (k.dwFlags & KEYEVENTF_UNICODE) {
    // Control characters would break up the line, and half of a surrogate pair has no UTF-8 form
    // of its own, so both are shown by number: a carriage return reads "U+000D down".
    if (k.wScan < 0x20 || (k.wScan >= 0xD800 && k.wScan < 0xE000)) return fmt::format("U+{:04X} {}", k.wScan, way);
    return fmt::format("'{}' {}", utf8(std::u16string(1, static_cast<char16_t>(k.wScan))), way);
  }
  if (k.dwFlags & KEYEVENTF_SCANCODE) return fmt::format("scan {:#04x} {}", k.wScan, way);
  return fmt::format("{} {}", key_name(k.wVk, (k.dwFlags & KEYEVENTF_EXTENDEDKEY) != 0), way);
}

Reply inputs() {
  const std::vector<ctl::SentInput> sent = ctl::sent_inputs();
  if (sent.empty()) return Reply{0, "the program injected no input\n"};
  std::string out;
  for (size_t i = 0; i < sent.size(); ++i) {
    std::string keys;
    for (const INPUT& in : sent[i].inputs) keys += (keys.empty() ? "" : ", ") + input_text(in);
    // The foreground handle was recorded with the input, but its class and title are looked up
    // now, so a title changed since shows its new text.
    out += fmt::format("{}: {}; in front: {}; clipboard sequence {}\n", i + 1, keys, window_text(sent[i].foreground),
                       sent[i].clipboard_seq);
  }
  return Reply{0, out};
}

Reply clipboard() {
  const std::optional<std::vector<uint8_t>> bytes = ctl::data(CF_UNICODETEXT);
  // Having no text is a failure either way, but the message tells an empty clipboard from one that
  // holds other formats only.
  if (!bytes) return failed(ctl::formats().empty() ? "the clipboard is empty\n" : "the clipboard holds no text\n");
  std::u16string text;
  // Joins the bytes as little-endian units, so 0x41 0x00 is 'A'. It stops at the terminator or the
  // end of the data, whichever comes first, and the bound leaves out an odd last byte.
  for (size_t i = 0; i + 1 < bytes->size(); i += 2) {
    const auto unit = static_cast<char16_t>((*bytes)[i] | (*bytes)[i + 1] << 8);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return Reply{0, utf8(text) + "\n"};
}

std::string menu_text(const ctl::OpenMenu& menu) {
  std::string out;
  for (const ctl::MenuItem& item : menu.items) {
    if (item.separator()) {
      out += "  ----\n";
      continue;
    }
    out += fmt::format("  {:>4} {} {}{}\n", item.id, item.checked() ? "[x]" : "[ ]", utf8(item.text),
                       item.enabled() ? "" : " (disabled)");
  }
  return out;
}

Reply menu(std::span<const std::string> args) {
  std::chrono::milliseconds timeout{5000};
  if (!args.empty()) {
    std::optional<uint32_t> ms = parse_u32(args[0]);
    if (!ms || args.size() > 1) return usage("menu [MS]");
    timeout = std::chrono::milliseconds(*ms);
  }
  // Blocks this thread for up to the timeout. A client asking for a longer wait than its own reply
  // timeout gives up before the answer is sent.
  std::optional<ctl::OpenMenu> open = ctl::wait_for_menu(timeout);
  if (!open) return failed("no menu is open\n");
  return Reply{0, menu_text(*open)};
}

Reply menu_answer(std::span<const std::string> args) {
  if (args.size() != 1) return usage("menu-answer ID|escape");
  UINT id = ctl::kMenuEscape;
  if (args[0] != "escape") {
    std::optional<uint32_t> parsed = parse_u32(args[0]);
    // The number that stands for escape inside the program is refused as an item, so only the word
    // "escape" can close the menu.
    if (!parsed || *parsed == ctl::kMenuEscape) return usage("menu-answer ID|escape");
    id = *parsed;
  }
  if (!ctl::answer_menu(id)) return failed("no open menu has that item\n");
  return Reply{0, id == ctl::kMenuEscape ? "closed the menu\n" : fmt::format("chose item {}\n", id)};
}

Reply end_session() {
  const ctl::SessionEnd end = ctl::end_session();
  std::string out = end.ending ? "the session ended\n" : "the session goes on\n";
  for (const ctl::SessionEndAnswer& a : end.windows) {
    // The cast cuts to whole milliseconds, so 1.9 ms reads as 1. The windows' answers are listed
    // whether or not the session ended.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(a.returned - a.sent).count();
    out += fmt::format("  {}: answered {}, WM_ENDSESSION returned after {} ms\n", utf8(a.class_name),
                       a.query ? "TRUE" : "FALSE", ms);
  }
  return Reply{0, out};
}

Reply close(std::span<const std::string> args) {
  if (args.size() > 1) return usage("close [CLASS]");
  const std::optional<std::u16string> only =
      args.empty() ? std::nullopt : std::optional(fold(std::u16string_view(from_utf8(args[0]))));
  // Handles and class names are copied under the lock so that posting runs without it, and so that
  // the name is still at hand if the window goes away.
  std::vector<std::pair<HWND, std::u16string>> targets;
  {
    State& s = state();
    std::lock_guard lock(s.mu);
    for (HWND h : s.zorder) {
      const Window& w = s.windows.at(key(h));
      // Windows without a thread are passed over, as deliver in remote.cpp does. Both sides of the
      // class comparison are folded, and with no CLASS every remaining window matches.
      if (w.thread != 0 && (!only || fold(std::u16string_view(w.class_name)) == *only)) {
        targets.emplace_back(h, w.class_name);
      }
    }
  }
  if (targets.empty()) return failed("no window of this program to close\n");
  std::string out;
  for (const auto& [hwnd, cls] : targets) {
    // Only posts that were accepted get a line. The message is posted, not sent, so the reply says
    // nothing about whether the window has closed.
    if (PostMessageW(hwnd, WM_CLOSE, 0, 0)) out += fmt::format("posted WM_CLOSE to {}\n", utf8(cls));
  }
  return Reply{0, out};
}

Reply tray() {
  std::string out;
  for (const ctl::TrayIcon& icon : ctl::tray_icons()) {
    out += fmt::format("icon {}: \"{}\"{}{}\n", icon.id, utf8(icon.tip),
                       icon.icon_width ? fmt::format(", {}x{} image", icon.icon_width, icon.icon_height) : "",
                       icon.window_alive ? "" : " (ghost)");
  }
  if (out.empty()) return failed("no tray icon\n");
  return Reply{0, out};
}

// Having shown none is a normal answer here, code 0 with an empty text, whereas tray fails when
// there is no icon.
Reply message_boxes() {
  std::string out;
  for (const ctl::ShownMessageBox& box : ctl::message_boxes()) {
    out += fmt::format("[{}] type {:#x}\n{}\n", utf8(box.caption), box.type, utf8(box.text));
  }
  return Reply{0, out};
}

Reply picture(std::span<const std::string> args) {
  if (args.size() != 1 || args[0].empty()) return usage("picture PNG-PATH");
  switch (write_front_picture(args[0])) {
    case PictureResult::Written:
      return Reply{0, fmt::format("wrote {}\n", args[0])};
    case PictureResult::NoWindow:
      return failed("no window that can be pictured shows\n");
    // Leaves the switch for the shared failure below, which also gives the function a return on
    // every path.
    case PictureResult::Failed:
      break;
  }
  return failed(fmt::format("could not write {}\n", args[0]));
}

}  // namespace

// Cuts the name at each '+'. "ctrl+shift+f10" gives "ctrl" from 0 to 4, "shift" from 5 to 10 and
// "f10" from 11 on. An empty part, as in "ctrl+" or an empty name, matches no key and so refuses
// the whole chord.
std::optional<std::vector<ctl::Key>> parse_chord(std::string_view name) {
  std::vector<ctl::Key> keys;
  const std::string lower = ascii_lower(name);
  for (size_t start = 0;;) {
    const size_t plus = lower.find('+', start);
    // On the last part plus is npos; the count is then larger than what is left, and substr cuts
    // it to the end of the text.
    const std::optional<int> vk = key_of_name(std::string_view(lower).substr(start, plus - start));
    if (!vk) return std::nullopt;
    // The last part may be a modifier too, so "ctrl" and "ctrl+shift" are chords in themselves.
    const bool last = plus == std::string::npos;
    if (!last && !is_modifier(*vk)) return std::nullopt;  // only modifiers come before the key
    for (const ctl::Key& held : keys) {
      if (held.vk == *vk) return std::nullopt;
    }
    keys.push_back(*vk);
    if (last) return keys;
    start = plus + 1;
  }
}

Reply run_control_command(std::span<const std::string> fields) {
  if (fields.empty()) return usage("no command");
  const std::string_view name = fields[0];
  const std::span<const std::string> args = fields.subspan(1);
  // Commands without arguments are matched only when none were given, so "tray x" falls through to
  // the last line and gets code 2. The others check their own arguments.
  const bool bare = args.empty();
  if (name == "copy") return copy(args);
  if (name == "front") return front(args);
  if (name == "hotkey" && bare) return hotkey();
  if (name == "key") return press_keys(args);
  if (name == "type") return type(args);
  if (name == "inputs" && bare) return inputs();
  if (name == "clipboard" && bare) return clipboard();
  if (name == "tray-click" && bare) return ctl::click_tray() ? Reply{0, "clicked the tray icon\n"} : failed("no tray icon\n");
  if (name == "tray-right-click" && bare) {
    return ctl::right_click_tray() ? Reply{0, "right-clicked the tray icon\n"} : failed("no tray icon\n");
  }
  if (name == "menu") return menu(args);
  if (name == "menu-answer") return menu_answer(args);
  if (name == "end-session" && bare) return end_session();
  if (name == "close") return close(args);
  if (name == "tray" && bare) return tray();
  if (name == "message-boxes" && bare) return message_boxes();
  if (name == "picture") return picture(args);
  return usage(fmt::format("unknown command or arguments: {}\n", name));
}

}  // namespace win32::remote
