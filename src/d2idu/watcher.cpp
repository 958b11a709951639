/*
 * Watches the clipboard from one thread with a message-only window, hands what it reads to a
 * callback, and writes to the clipboard for other threads. A clipboard update starts or restarts a
 * debounce timer, or reads at once when the delay is 0; the read ends as Captured, Skipped, Failed
 * or no event. Writes, pause changes and the quit request come through a command channel that the
 * window drains on `kWmCommands`, so `WatcherState` needs no lock. The sequence number left by a
 * write is remembered, and an update that carries it is ignored.
 */
#include "d2idu/watcher.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include "base/log.h"
#include "base/thread.h"
#include "d2idu/formats.h"
#include "d2idu/window_thread.h"
#include "v2uvad/text/unicode.h"
#include "win32/windows.h"

namespace d2idu {
namespace {

constexpr std::string_view kTarget = "d2idu::watcher";
constexpr UINT_PTR kDebounceTimer = 1;
constexpr size_t kStackSize = 256 * 1024;

using Clock = std::chrono::steady_clock;
using CommandChannel = base::Channel<WatcherCommand>;

// An `error_code` keeps a pointer to its category and compares categories by address, so this has
// to be one object with static lifetime.
const std::error_category& watcher_category() {
  static const StartupCategory category("d2idu::watcher", "clipboard thread died during start-up");
  return category;
}

// ---- the thread's own state ----------------------------------------------------

struct WatcherState {
  std::shared_ptr<CommandChannel> commands;
  EventCallback on_event;
  // Counts bytes of the UTF-16 clipboard data, not characters. Longer text is cut and flagged,
  // while HTML, RTF and images over their limits are left out whole.
  uint64_t max_text_bytes = 0;
  // Limits the RTF part as well.
  uint64_t max_html_bytes = 0;
  uint64_t max_image_bytes = 0;
  uint32_t debounce_ms = 0;
  uint32_t own_write_seq = 0;  // 0: nothing written yet (the system never uses 0)
  bool paused = false;
};

// The state lives on the thread's stack; the window procedure reaches it
// through this pointer, set while the window exists. A plain pointer on
// purpose: MinGW frees a thread's thread-local storage before it runs the
// destructors of its thread-local objects, so one with a destructor would
// run on freed (and perhaps reused) memory as the thread exits.
thread_local WatcherState* t_state = nullptr;

// The thread's end: the window goes first, so no message reaches the
// procedure without its state; then no command can arrive any more, and the
// ones still queued are dropped, which answers their writers with "watcher
// gone".
void end_thread(HWND window, WatcherState& state) {
  // After a `Quit` command the window is already gone; when adding the listener failed it still
  // exists and is destroyed here.
  if (IsWindow(window)) {
    RemoveClipboardFormatListener(window);
    DestroyWindow(window);
  }
  t_state = nullptr;
  drop_commands(*state.commands);
}

uint32_t micros_since(Clock::time_point from) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - from).count();
  // Saturates instead of wrapping: 32 bits of microseconds hold about 71 minutes.
  return static_cast<uint32_t>(std::clamp<int64_t>(us, 0, UINT32_MAX));
}

// ---- reading ---------------------------------------------------------------------

struct FormatData {
  std::vector<uint8_t> bytes;
  bool cut = false;
};

// Copies at most `cap` bytes of a format out of the clipboard's memory.
std::optional<FormatData> read_format(UINT format, uint64_t cap) {
  // Registering a format yields 0 on failure, so 0 stands for a format that cannot be present.
  if (format == 0) return std::nullopt;
  // Needs the open clipboard. The handle stays the clipboard's property: it is locked and unlocked
  // here, never freed.
  HANDLE handle = GetClipboardData(format);
  if (!handle) return std::nullopt;
  const uint64_t size = GlobalSize(handle);
  const void* data = GlobalLock(handle);
  if (!data) return std::nullopt;
  std::optional<FormatData> out;
  try {
    out.emplace();
    // With 10 bytes and a cap of 4, the first 4 are copied and `cut` is true; with exactly 4 bytes
    // nothing is cut.
    out->bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + std::min(size, cap));
    out->cut = size > cap;
  } catch (const std::bad_alloc&) {
    out.reset();  // a format that cannot be copied is treated as unreadable
  }
  GlobalUnlock(handle);
  return out;
}

bool available(UINT format) { return format != 0 && IsClipboardFormatAvailable(format); }

// A DWORD marker format that carries the value 0.
bool marked_zero(UINT format) {
  if (!available(format)) return false;
  // The cap of 4 makes a block that was rounded up in size still compare by its first DWORD. Bytes
  // 0 0 0 0 are a mark, 1 0 0 0 are not, and a shorter block is not either.
  auto data = read_format(format, 4);
  return data && data->bytes.size() == 4 && data->bytes == std::vector<uint8_t>(4, 0);
}

// Whether the text holds anything besides white space (Unicode White_Space).
bool has_content(std::string_view text) { return !v2uvad::trim_white_space_start(text).empty(); }

// One path of an ANSI list, in the system's ANSI code page as
// DragQueryFileW would widen it.
std::string ansi_path_text(std::span<const uint8_t> bytes) {
  const auto* chars = reinterpret_cast<const char*>(bytes.data());
  const int n = static_cast<int>(bytes.size());
  // The first call only measures. The length is passed explicitly because the span excludes the
  // path's NUL, so the result has no terminator to strip.
  const int units = MultiByteToWideChar(CP_ACP, 0, chars, n, nullptr, 0);
  if (units <= 0) return {};
  std::vector<WCHAR> wide(static_cast<size_t>(units));
  const int copied = MultiByteToWideChar(CP_ACP, 0, chars, n, wide.data(), units);
  return text_from_wide(std::span<const WCHAR>(wide.data(), static_cast<size_t>(std::max(copied, 0))));
}

// The paths of a DROPFILES block, read in one pass: DragQueryFileW walks the
// list from its start for every index, which makes a list of many files
// quadratic. The block is untrusted: a list that does not end (with its
// empty path) inside the block, or holds no path, gives none.
std::optional<std::vector<std::string>> drop_list_paths(HANDLE handle) {
  const uint64_t size = GlobalSize(handle);
  // The header takes 20 bytes: the list's offset is read at 0 and the wide-character flag at 16,
  // so a smaller block must not reach those reads.
  if (size < 20) return std::nullopt;
  const auto* p = static_cast<const uint8_t*>(GlobalLock(handle));
  if (!p) return std::nullopt;
  // Assembled byte by byte in little-endian order, which needs no alignment of the block.
  auto u32 = [&](uint64_t at) {
    return static_cast<uint32_t>(p[at]) | static_cast<uint32_t>(p[at + 1]) << 8 |
           static_cast<uint32_t>(p[at + 2]) << 16 | static_cast<uint32_t>(p[at + 3]) << 24;
  };
  const bool wide = u32(16) != 0;
  const uint64_t unit = wide ? 2 : 1;
  uint64_t pos = u32(0);
  std::optional<std::vector<std::string>> out;
  try {
    std::vector<std::string> paths;
    uint64_t start = pos;
    // An offset below 20 would point into the header and ends the loop at once. Example for an
    // ANSI block of 25 bytes with offset 20 and the list "a", NUL, "b", NUL, NUL: the NUL at 21
    // closes "a" (start becomes 22), the NUL at 23 closes "b" (start becomes 24), and the NUL at
    // 24 lies at `start`, so it ends the list with two paths.
    while (pos >= 20 && pos + unit <= size) {
      const bool nul = wide ? (p[pos] == 0 && p[pos + 1] == 0) : p[pos] == 0;
      pos += unit;
      if (!nul) continue;
      if (pos - unit == start) {  // the empty path that ends the list
        if (!paths.empty()) out = std::move(paths);
        break;
      }
      const std::span<const uint8_t> path(p + start, pos - unit - start);
      paths.push_back(wide ? text_from_utf16(path) : ansi_path_text(path));
      start = pos;
    }
  } catch (const std::bad_alloc&) {
    out.reset();  // a list that cannot be copied is treated as unreadable
  }
  GlobalUnlock(handle);
  return out;
}

std::optional<std::vector<std::string>> read_files() {
  HANDLE handle = GetClipboardData(CF_HDROP);
  if (!handle) return std::nullopt;
  return drop_list_paths(handle);
}

// A clipboard can have no owner window, for instance when it was opened without one. The
// foreground window then serves as an estimate, so the pid is a hint about the source and not
// proof.
std::optional<uint32_t> owner_pid() {
  HWND owner = GetClipboardOwner();
  if (!owner) owner = GetForegroundWindow();
  if (!owner) return std::nullopt;
  DWORD pid = 0;
  GetWindowThreadProcessId(owner, &pid);
  if (pid == 0) return std::nullopt;
  return static_cast<uint32_t>(pid);
}

// Another program may hold the clipboard briefly, so opening is tried 8 times with growing pauses,
// 158 ms of sleep in total. The thread handles no messages meanwhile. After true the caller must
// call `CloseClipboard` on every path.
bool open_clipboard_retry(HWND window) {
  static constexpr DWORD kSleeps[] = {1, 2, 5, 10, 20, 40, 80};
  for (int attempt = 0;; ++attempt) {
    if (OpenClipboard(window)) return true;
    if (attempt == 7) return false;
    Sleep(kSleeps[attempt]);
  }
}

// The clipboard held no usable text, image or file list; no event is delivered for it.
struct Nothing {};
using ReadOutcome = std::variant<ClipboardSnapshot, ClipboardEvent::Skipped, Nothing, ClipboardError>;

// REQUIRES: the clipboard is open.
void read_content(const WatcherState& state, const RegisteredFormats& f, ClipboardSnapshot& snap) {
  // The first usable kind wins, in the order text, PNG, DIB, files. HTML and RTF are only taken
  // along with text.
  if (auto text = read_format(CF_UNICODETEXT, state.max_text_bytes)) {
    std::string converted = text_from_utf16(text->bytes);
    // White space alone does not count as text: a lone line break next to a PNG falls through to
    // the image.
    if (has_content(converted)) {
      snap.text = std::move(converted);
      snap.text_truncated = text->cut;
      // Cut markup would be broken, so HTML over the limit is dropped while the plain text is
      // still kept.
      if (auto html = read_format(f.html, state.max_html_bytes); html && !html->cut) {
        snap.html = text_from_bytes(html->bytes);
      }
      if (auto rtf = read_format(f.rtf, state.max_html_bytes); rtf && !rtf->cut) {
        // Ends the RTF at its first NUL, which also removes any slack of the memory block behind
        // it; without a NUL everything stays.
        auto nul = std::find(rtf->bytes.begin(), rtf->bytes.end(), uint8_t{0});
        rtf->bytes.erase(nul, rtf->bytes.end());
        snap.rtf = std::move(rtf->bytes);
      }
      return;
    }
  }
  if (auto png = read_format(f.png, state.max_image_bytes); png && !png->cut) {
    snap.image = SnapshotImage{SnapshotImage::Kind::Png, std::move(png->bytes)};
    return;
  }
  // CF_DIBV5 goes first because its header can describe transparency and colour space. One that is
  // too large or unreadable still leaves CF_DIB to try.
  for (UINT format : {CF_DIBV5, CF_DIB}) {
    if (auto dib = read_format(format, state.max_image_bytes); dib && !dib->cut) {
      snap.image = SnapshotImage{SnapshotImage::Kind::Dib, std::move(dib->bytes)};
      return;
    }
  }
  snap.files = read_files();
}

ReadOutcome read_clipboard(HWND window, const WatcherState& state) {
  const RegisteredFormats& f = register_formats();
  const auto t0 = Clock::now();
  if (!open_clipboard_retry(window)) return ClipboardError::busy();
  const auto t1 = Clock::now();

  ClipboardSnapshot snap;
  snap.open_wait_us = static_cast<uint32_t>(
      std::clamp<int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count(), 0, UINT32_MAX));
  // Read while the clipboard is held open, so no other program can replace the content between
  // this number and the reads below.
  snap.seq = GetClipboardSequenceNumber();
  snap.owner_pid = owner_pid();

  // The marks are tested before any content is copied. The first two count by mere presence, the
  // last two only with the value 0. The first match gives the reason, so content with both an
  // exclude mark and a history mark is reported as ExcludeFromMonitor.
  std::optional<ConfidentialMark> mark;
  if (available(f.exclude_monitor)) {
    mark = ConfidentialMark::ExcludeFromMonitor;
  } else if (available(f.viewer_ignore)) {
    mark = ConfidentialMark::ViewerIgnore;
  } else if (marked_zero(f.can_include_history)) {
    mark = ConfidentialMark::NoHistory;
  } else if (marked_zero(f.can_upload_cloud)) {
    mark = ConfidentialMark::NoCloud;
  }
  if (mark) {
    CloseClipboard();
    return ClipboardEvent::Skipped{snap.owner_pid, *mark};
  }

  read_content(state, f, snap);
  snap.held_us = micros_since(t1);
  // Closed before the caller runs the callback, so a slow callback does not keep other programs
  // from the clipboard.
  CloseClipboard();
  if (!snap.text && !snap.image && !snap.files) return Nothing{};
  return snap;
}

void read_and_deliver(HWND window) {
  WatcherState* state = t_state;
  if (!state || GetClipboardSequenceNumber() == state->own_write_seq) return;
  const auto start = Clock::now();
  ReadOutcome outcome = read_clipboard(window, *state);

  std::optional<ClipboardEvent> event;
  if (auto* error = std::get_if<ClipboardError>(&outcome)) {
    event = ClipboardEvent{ClipboardEvent::Failed{*error}};
  } else if (auto* skipped = std::get_if<ClipboardEvent::Skipped>(&outcome)) {
    event = ClipboardEvent{*skipped};
  } else if (auto* snap = std::get_if<ClipboardSnapshot>(&outcome)) {
    // Repeats the test with the number taken under the open clipboard, which is the one that
    // belongs to this content.
    if (snap->seq == state->own_write_seq) return;
    if (base::log_enabled(base::Level::Debug)) {
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      base::log_debug(kTarget, "clipboard read: seq {} in {:.1f} ms (open wait {} µs, held {} µs)", snap->seq, ms,
                      snap->open_wait_us, snap->held_us);
    }
    event = ClipboardEvent{ClipboardEvent::Captured{std::move(*snap)}};
  }
  if (!event) return;
  // The callback runs on the clipboard thread, inside the window procedure; until it returns, no
  // update and no command is handled.
  if (WatcherState* now = t_state; now && now->on_event) now->on_event(std::move(*event));
}

// ---- writing ---------------------------------------------------------------------

std::expected<void, ClipboardError> set_clipboard_bytes(UINT format, std::span<const uint8_t> bytes) {
  // `SetClipboardData` requires moveable memory. At least one byte is asked for because a moveable
  // block of size 0 is created discarded and cannot be locked.
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, std::max<size_t>(bytes.size(), 1));
  if (!mem) return std::unexpected(ClipboardError::win32(GetLastError()));
  void* p = GlobalLock(mem);
  if (!p) {
    const DWORD code = GetLastError();
    GlobalFree(mem);
    return std::unexpected(ClipboardError::win32(code));
  }
  if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
  GlobalUnlock(mem);
  if (!SetClipboardData(format, mem)) {
    // Ownership passes only on success, so after a failure the block is freed here. The error code
    // is saved first because `GlobalFree` may replace it.
    const DWORD code = GetLastError();
    GlobalFree(mem);
    return std::unexpected(ClipboardError::win32(code));
  }
  return {};  // the clipboard owns the memory now
}

std::vector<uint8_t> with_nul(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> out(bytes.begin(), bytes.end());
  out.push_back(0);
  return out;
}

// A view, not a copy: the string must outlive its use.
std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// REQUIRES: the clipboard is open and was emptied by this thread's window. Programs enumerate
// formats in the order they are put here. The first failure stops the rest, and parts already put
// stay on the clipboard.
std::expected<void, ClipboardError> put_parts(const ClipboardPayload& payload, const RegisteredFormats& f) {
  std::expected<void, ClipboardError> r;
  if (payload.text && !(r = set_clipboard_bytes(CF_UNICODETEXT, unicode_text_payload(*payload.text)))) return r;
  if (payload.html && !(r = set_clipboard_bytes(f.html, with_nul(bytes_of(*payload.html))))) return r;
  if (payload.rtf && !(r = set_clipboard_bytes(f.rtf, with_nul(*payload.rtf)))) return r;
  if (payload.png && !(r = set_clipboard_bytes(f.png, *payload.png))) return r;
  if (payload.dib && !(r = set_clipboard_bytes(CF_DIB, *payload.dib))) return r;
  if (payload.files) {
    if (!(r = set_clipboard_bytes(CF_HDROP, hdrop_payload(*payload.files)))) return r;
    // The DWORD 1 in little-endian order, which asks the pasting program to copy the files rather
    // than move them.
    static constexpr uint8_t kCopy[4] = {1, 0, 0, 0};
    if (!(r = set_clipboard_bytes(f.drop_effect, kCopy))) return r;
  }
  for (const auto& [name, bytes] : payload.extra) {
    std::vector<WCHAR> wide = to_wide(name);
    // Registering a name that exists returns its existing id, so repeating this for each write is
    // fine.
    if (!(r = set_clipboard_bytes(RegisterClipboardFormatW(wide.data()), bytes))) return r;
  }
  return r;
}

WriteResult write_clipboard(HWND window, const ClipboardPayload& payload) {
  const RegisteredFormats& f = register_formats();
  if (!open_clipboard_retry(window)) return std::unexpected(ClipboardError::busy());
  // Makes this window the clipboard's owner, which the later `SetClipboardData` calls rely on. The
  // old content is gone from here on, even if a part then fails.
  if (!EmptyClipboard()) {
    const DWORD code = GetLastError();
    CloseClipboard();
    return std::unexpected(ClipboardError::win32(code));
  }
  if (auto put = put_parts(payload, f); !put) {
    CloseClipboard();
    return std::unexpected(put.error());
  }
  CloseClipboard();
  // Read after the last change, because emptying and filling the clipboard each advance the
  // number.
  return static_cast<uint32_t>(GetClipboardSequenceNumber());
}

// ---- the window and the thread ------------------------------------------------------

void run_commands(HWND window) {
  // Drains the whole queue, so one message can serve several commands and a later message may find
  // nothing to do.
  while (WatcherState* state = t_state) {
    std::optional<WatcherCommand> command = state->commands->try_receive();
    if (!command) return;
    if (auto* write = std::get_if<WatcherCommand::Write>(&command->value)) {
      WriteResult result = write_clipboard(window, write->payload);
      // Stored before the queued WM_CLIPBOARDUPDATE of this write can be handled, since the thread
      // is still busy here. A failed write keeps the earlier number.
      if (result) state->own_write_seq = *result;
      write->reply.send(result);
    } else if (auto* set = std::get_if<WatcherCommand::SetPaused>(&command->value)) {
      // A running timer is not stopped; its handler tests `paused` again. Resuming starts no read
      // by itself, so what was copied during the pause waits for the next update.
      state->paused = set->paused;
    } else {
      // Later commands are still drained; writes after this one find no window.
      RemoveClipboardFormatListener(window);
      // Runs the WM_DESTROY case before it returns; the quit message posted there ends the message
      // loop, and `end_thread` follows.
      DestroyWindow(window);
    }
  }
}

LRESULT CALLBACK clipboard_wndproc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_CLIPBOARDUPDATE: {
      if (base::log_enabled(base::Level::Debug)) {
        base::log_debug(kTarget, "clipboard update: seq {}", static_cast<uint32_t>(GetClipboardSequenceNumber()));
      }
      WatcherState* state = t_state;
      if (!state || state->paused || GetClipboardSequenceNumber() == state->own_write_seq) return 0;
      if (state->debounce_ms > 0) {
        // With a delay of 100 ms, updates at 0, 30 and 60 ms give one read at about 160 ms.
        // Programs often put several formats in quick succession, and this reads the settled
        // result.
        SetTimer(window, kDebounceTimer, state->debounce_ms, nullptr);  // restarts a running timer
      } else {
        read_and_deliver(window);
      }
      return 0;
    }
    case WM_TIMER:
      if (wparam != kDebounceTimer) break;
      // A Windows timer repeats until it is killed, and one burst of updates should cause one
      // read.
      KillTimer(window, kDebounceTimer);
      if (WatcherState* state = t_state; state && !state->paused) read_and_deliver(window);
      return 0;
    case kWmCommands:
      run_commands(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, msg, wparam, lparam);
}

void clipboard_thread_main(const WatcherConfig& config, EventCallback on_event,
                           std::shared_ptr<CommandChannel> commands, StartupReport& startup) {
  std::vector<WCHAR> class_name = to_wide("roziv.clipboard");
  const HINSTANCE module = register_window_class(class_name.data(), clipboard_wndproc);
  // A child of HWND_MESSAGE is invisible and receives no broadcasts. Messages sent during creation
  // arrive while `t_state` is still null, which the procedure's handlers allow for.
  HWND window = CreateWindowExW(0, class_name.data(), class_name.data(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module,
                                nullptr);
  if (!window) {
    startup.failed(static_cast<uint32_t>(GetLastError()));
    return;
  }

  WatcherState state;
  state.commands = std::move(commands);
  state.on_event = std::move(on_event);
  state.max_text_bytes = config.max_text_bytes;
  state.max_html_bytes = config.max_html_bytes;
  state.max_image_bytes = config.max_image_bytes;
  state.debounce_ms = config.debounce_ms;
  state.paused = config.paused;
  t_state = &state;

  if (!AddClipboardFormatListener(window)) {
    const auto code = static_cast<uint32_t>(GetLastError());
    // `code` is saved before this call because destroying the window can replace the last error.
    end_thread(window, state);
    startup.failed(code);
    return;
  }
  // Reported only once the listener is in place, so a change made after `spawn` returns is
  // noticed.
  startup.ready(window);

  run_message_loop();
  end_thread(window, state);
}

}  // namespace

struct ClipboardWatcher::Shared {
  Shared(std::shared_ptr<CommandChannel> c, HWND w, base::Thread t)
      : commands(std::move(c)), window(w), thread(std::move(t)) {}

  std::shared_ptr<CommandChannel> commands;
  HWND window = nullptr;
  base::Thread thread;

  void send(WatcherCommand command) const {
    post_command(*commands, window, std::move(command));
  }

  // Runs when the last reference goes. It waits for the thread, so it must not happen on the
  // clipboard thread itself, for example inside the event callback.
  ~Shared() {
    send(WatcherCommand{WatcherCommand::Quit{}});
    thread.join();
  }
};

std::string ClipboardError::text() const {
  if (kind_ == Kind::Busy) return "clipboard is held open by another process";
  return fmt::format("clipboard error {}", code_);
}

std::string_view mark_name(ConfidentialMark mark) {
  switch (mark) {
    case ConfidentialMark::ExcludeFromMonitor: return "ExcludeFromMonitor";
    case ConfidentialMark::ViewerIgnore: return "ViewerIgnore";
    case ConfidentialMark::NoHistory: return "NoHistory";
    case ConfidentialMark::NoCloud: return "NoCloud";
  }
  return "?";
}

// Closing the channel held so far releases a writer still waiting on it, who would otherwise wait
// for an answer that can no longer come.
WriteReply& WriteReply::operator=(WriteReply&& other) noexcept {
  if (this != &other) {
    if (channel_) channel_->close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

// A reply dropped unanswered, such as one still queued when the thread ends, closes its channel
// and so wakes the writer without a result.
WriteReply::~WriteReply() {
  if (channel_) channel_->close();
}

void WriteReply::send(WriteResult result) {
  if (!channel_) return;
  channel_->send(std::move(result));  // a writer that stopped waiting is not an error
  channel_->close();
  // Makes the reply single-use: a second `send` returns early and the destructor has nothing left
  // to close.
  channel_.reset();
}

std::expected<ClipboardWatcher, std::error_code> ClipboardWatcher::spawn(WatcherConfig config,
                                                                         EventCallback on_event) {
  auto commands = std::make_shared<CommandChannel>();
  // The lambda keeps one reference to the channel and `Shared` gets the other, so commands can
  // still be queued after the thread has let go of its own.
  auto started = spawn_window_thread(
      "q2-clipboard", kStackSize, watcher_category(),
      [config, on_event = std::move(on_event), commands](StartupReport& startup) mutable {
        clipboard_thread_main(config, std::move(on_event), commands, startup);
      });
  if (!started) return std::unexpected(started.error());
  return ClipboardWatcher(std::make_shared<Shared>(std::move(commands), started->window, std::move(started->thread)));
}

void ClipboardWatcher::send(WatcherCommand command) const { shared_->send(std::move(command)); }

// Blocks until the clipboard thread answers or drops the command, including its retries to open
// the clipboard. It must not be called from the event callback, which occupies the very thread
// that has to answer.
WriteResult ClipboardWatcher::write(ClipboardPayload payload) const {
  auto reply = std::make_shared<base::Channel<WriteResult>>();
  send(WatcherCommand{WatcherCommand::Write{std::move(payload), WriteReply(reply)}});
  std::optional<WriteResult> result = reply->receive();
  // The channel closed without a result, so the write was never carried out; code 0 marks this
  // case, as there is no system error to report.
  if (!result) return std::unexpected(ClipboardError::win32(0));
  return *result;
}

}  // namespace d2idu
