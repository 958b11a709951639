#pragma once
// The clipboard watcher: one thread, "q2-clipboard", that owns a hidden
// message-only window registered as a clipboard format listener. It is the
// only code of the program that opens the clipboard. After every change made
// by another program it waits out a short debounce, reads the formats it
// knows (skipping copies marked confidential and the program's own writes)
// and hands the result to the event callback; on request it writes payloads
// to the clipboard and answers with the new sequence number.
//
// Threads: `ClipboardWatcher` is a shared handle; any thread may copy it,
// `send` and `write` through it. The event callback runs on "q2-clipboard";
// it must not block for long, must not `write` and must not release the last
// handle. The last handle's release sends `Quit` and waits for the thread to
// end.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "base/channel.h"

namespace d2idu {

// Why the clipboard could not be read or written.
class ClipboardError {
 public:
  enum class Kind { Busy, Win32 };

  // Opening the clipboard failed at every attempt.
  static ClipboardError busy() { return ClipboardError(Kind::Busy, 0); }
  // A Win32 call failed with this system error code (0 when the watcher is gone).
  static ClipboardError win32(uint32_t code) { return ClipboardError(Kind::Win32, code); }

  Kind kind() const { return kind_; }
  uint32_t code() const { return code_; }
  // "clipboard is held open by another process" or "clipboard error {code}".
  std::string text() const;

  friend bool operator==(const ClipboardError&, const ClipboardError&) = default;

 private:
  ClipboardError(Kind kind, uint32_t code) : kind_(kind), code_(code) {}
  Kind kind_;
  uint32_t code_;
};

using WriteResult = std::expected<uint32_t, ClipboardError>;

// What to write. Present parts are put in the order text, html, rtf, png,
// dib, files (with "Preferred DropEffect"), then each `extra` pair.
struct ClipboardPayload {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> extra;  // registered name, bytes
  std::optional<std::string> text;                                  // CF_UNICODETEXT
  std::optional<std::string> html;                                  // "HTML Format", the whole CF_HTML
  std::optional<std::vector<uint8_t>> rtf;                          // "Rich Text Format"
  std::optional<std::vector<uint8_t>> png;                          // "PNG"
  std::optional<std::vector<uint8_t>> dib;                          // CF_DIB
  std::optional<std::vector<std::string>> files;                    // CF_HDROP
};

struct SnapshotImage {
  enum class Kind { Png, Dib };
  Kind kind = Kind::Png;
  std::vector<uint8_t> bytes;

  friend bool operator==(const SnapshotImage&, const SnapshotImage&) = default;
};

// One read. It holds a text (with optional HTML and RTF), or an image, or a
// file list, never two of these groups.
struct ClipboardSnapshot {
  std::optional<SnapshotImage> image;
  std::optional<std::string> text;  // never blank
  std::optional<std::string> html;
  std::optional<std::vector<uint8_t>> rtf;
  std::optional<std::vector<std::string>> files;
  std::optional<uint32_t> owner_pid;
  uint32_t seq = 0;
  uint32_t held_us = 0;       // clipboard open until every format was copied
  uint32_t open_wait_us = 0;  // first open attempt until the clipboard was open
  bool text_truncated = false;
};

// Why a copy was skipped; the text form is the variant name.
enum class ConfidentialMark : uint8_t { ExcludeFromMonitor = 0, ViewerIgnore = 1, NoHistory = 2, NoCloud = 3 };

std::string_view mark_name(ConfidentialMark mark);

struct ClipboardEvent {
  struct Captured {
    ClipboardSnapshot snapshot;
  };
  struct Skipped {
    std::optional<uint32_t> pid;
    ConfidentialMark reason;
  };
  struct Failed {
    ClipboardError error;
  };
  std::variant<Captured, Skipped, Failed> value;
};

using EventCallback = std::function<void(ClipboardEvent)>;

// The sending end of a one-answer reply channel. Dropping it unanswered
// closes the channel, so a waiting writer never waits for a thread that is
// gone.
class WriteReply {
 public:
  explicit WriteReply(std::shared_ptr<base::Channel<WriteResult>> channel) : channel_(std::move(channel)) {}
  WriteReply(WriteReply&&) noexcept = default;
  WriteReply& operator=(WriteReply&& other) noexcept;
  WriteReply(const WriteReply&) = delete;
  WriteReply& operator=(const WriteReply&) = delete;
  ~WriteReply();

  void send(WriteResult result);

 private:
  std::shared_ptr<base::Channel<WriteResult>> channel_;
};

struct WatcherCommand {
  struct Write {
    ClipboardPayload payload;
    WriteReply reply;
  };
  struct SetPaused {
    bool paused = false;
  };
  struct Quit {};
  std::variant<Write, SetPaused, Quit> value;
};

struct WatcherConfig {
  uint64_t max_text_bytes = 33'554'432;   // CF_UNICODETEXT
  uint64_t max_html_bytes = 16'777'216;   // "HTML Format" and "Rich Text Format"
  uint64_t max_image_bytes = 268'435'456; // "PNG", CF_DIBV5, CF_DIB
  uint32_t debounce_ms = 10;              // 0 reads at once
  bool paused = false;
};

class ClipboardWatcher {
 public:
  // Starts "q2-clipboard" and waits for its window. Errors: the system error
  // code of a failed window creation or listener registration, the code of a
  // failed thread creation, or "clipboard thread died during start-up".
  static std::expected<ClipboardWatcher, std::error_code> spawn(WatcherConfig config, EventCallback on_event);

  // Queues a command and wakes the thread; dropped once the thread has ended.
  void send(WatcherCommand command) const;

  // Writes `payload` on the watcher thread and waits for the result: the new
  // sequence number, or the error. `Win32` with code 0 when the thread is gone.
  WriteResult write(ClipboardPayload payload) const;

  struct Shared;

 private:
  explicit ClipboardWatcher(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

}  // namespace d2idu
