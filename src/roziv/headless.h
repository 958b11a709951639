#pragma once
// Headless mode (--headless): the whole application core (capture, storage,
// retention, tray icon, hotkey, instance messages) without the history
// window. What the window would show goes to the log: every stored clip, and
// on the hotkey or a second start the five clips the window would show
// first.
//
// Runs on the main thread, which is the only consumer of the events every
// other thread sends. Log target `roziv::headless`.

#include <filesystem>
#include <string>
#include <string_view>

namespace roziv {

// Runs until the tray menu's Quit, a quit request, a session end or WM_CLOSE;
// 0 after a normal end, 1 when the application could not start.
int run_headless(const std::filesystem::path& data_dir, bool no_capture);

// A preview as the listing writes it: its first `max_chars` characters (code
// points; a cut never falls inside a UTF-8 sequence, and an ill-formed
// sequence counts as one character, written as U+FFFD) as `string_literal`
// writes them: quotes and backslashes escaped, every control character (C0,
// DEL and C1) an escape.
std::string quoted_preview(std::string_view text, size_t max_chars = 60);

}  // namespace roziv
