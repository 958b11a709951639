// A CF_HDROP file list from any bytes, read by the clipboard watcher as it
// reads every copy (through the Win32 stand-in): the list's bounds check and
// the path conversion. Each input is copied, the watcher's read of it is
// awaited, and a text copy after it shows that the watcher is still alive.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "d2idu/formats.h"
#include "d2idu/watcher.h"
#include "fuzz_support.h"
#include "win32/testctl.h"

namespace {

namespace ctl = win32::testctl;
using namespace std::chrono_literals;

struct Events {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<d2idu::ClipboardEvent> queue;

  std::optional<d2idu::ClipboardEvent> next() {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, 10s, [&] { return !queue.empty(); })) return std::nullopt;
    auto e = std::move(queue.front());
    queue.pop_front();
    return e;
  }
};

Events& events() {
  static Events e;
  return e;
}

const d2idu::ClipboardWatcher& watcher() {
  static const d2idu::ClipboardWatcher w = [] {
    d2idu::WatcherConfig config;
    config.debounce_ms = 0;
    auto spawned = d2idu::ClipboardWatcher::spawn(config, [](d2idu::ClipboardEvent e) {
      Events& q = events();
      {
        std::lock_guard lock(q.mu);
        q.queue.push_back(std::move(e));
      }
      q.cv.notify_all();
    });
    fuzz::check(spawned.has_value(), "the watcher starts");
    return std::move(*spawned);
  }();
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)watcher();
  const int opens = ctl::open_attempts();
  const DWORD list_seq = ctl::copy({{CF_HDROP, std::vector<uint8_t>(data, data + size)}});
  // The probe below must not replace the list before the watcher has read it.
  for (auto until = std::chrono::steady_clock::now() + 10s; ctl::open_attempts() == opens;) {
    fuzz::check(std::chrono::steady_clock::now() < until, "the watcher reads the copy");
    std::this_thread::sleep_for(50us);
  }
  const DWORD probe_seq = ctl::copy({{CF_UNICODETEXT, d2idu::unicode_text_payload("probe")}});
  for (;;) {
    auto event = events().next();
    fuzz::check(event.has_value(), "the watcher answers the probe");
    auto* captured = std::get_if<d2idu::ClipboardEvent::Captured>(&event->value);
    if (!captured) continue;
    const d2idu::ClipboardSnapshot& snap = captured->snapshot;
    if (snap.seq == list_seq) {
      fuzz::check(snap.files.has_value() && !snap.files->empty(), "a list read holds its paths");
    }
    if (snap.seq >= probe_seq && snap.text == "probe") break;
  }
  return 0;
}
