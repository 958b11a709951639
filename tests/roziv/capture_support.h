#pragma once
// What the capture and application tests share: a recorder of every log line
// that a test can wait on, an inbox for reports arriving from other threads,
// and the clipboard formats other programs put on the stand-in's clipboard.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "d2idu/formats.h"
#include "test_support/inbox.h"
#include "v2uvad/image/image.h"
#include "win32/testctl.h"
#include "win32/windows.h"

namespace roziv::test {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Every log line while it lives, as "LEVEL target: message", at up to `level`.
class LogRecorder {
 public:
  explicit LogRecorder(base::Level level = base::Level::Debug) {
    old_level_ = base::max_level();
    base::set_max_level(level);
    old_sink_ = base::set_log_sink([this](base::Level lvl, std::string_view target, std::string_view message) {
      {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::string(base::level_name(lvl)) + " " + std::string(target) + ": " +
                         std::string(message));
      }
      cv_.notify_all();
    });
  }
  ~LogRecorder() {
    base::set_log_sink(std::move(old_sink_));
    if (old_level_) {
      base::set_max_level(*old_level_);
    } else {
      base::set_logging_off();
    }
  }
  LogRecorder(const LogRecorder&) = delete;
  LogRecorder& operator=(const LogRecorder&) = delete;

  // The lines that start with `prefix` ("WARN roziv::capture: ").
  std::vector<std::string> matching(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const std::string& line : lines_) {
      if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
  }
  size_t count(std::string_view prefix) const { return matching(prefix).size(); }

  // Waits until `n` lines start with `prefix`.
  bool wait_for_count(std::string_view prefix, size_t n, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] {
      size_t seen = 0;
      for (const std::string& line : lines_) seen += line.starts_with(prefix) ? 1 : 0;
      return seen >= n;
    });
  }
  bool wait_for(std::string_view prefix, std::chrono::milliseconds timeout = 10s) {
    return wait_for_count(prefix, 1, timeout);
  }

  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  base::LogSink old_sink_;
  std::optional<base::Level> old_level_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

using test_support::Inbox;

// ---- formats other programs copy ----------------------------------------------------------

inline win32::testctl::Format text_format(std::string_view text) {
  return {CF_UNICODETEXT, d2idu::unicode_text_payload(text)};
}

inline win32::testctl::Format bytes_format(UINT id, std::string_view bytes) {
  return {id, Bytes(bytes.begin(), bytes.end())};
}

// A CF_HTML text whose fragment is found by its comment markers.
inline win32::testctl::Format html_format(std::string_view fragment, std::string_view source_url) {
  std::string text = "Version:0.9\r\nStartHTML:-1\r\nEndHTML:-1\r\nStartFragment:-1\r\nEndFragment:-1\r\n";
  text += "SourceURL:" + std::string(source_url) + "\r\n";
  text += "<html><body><!--StartFragment-->" + std::string(fragment) + "<!--EndFragment--></body></html>";
  return bytes_format(d2idu::register_formats().html, text);
}

// A picture with `seed` in its first pixels, so each seed is new content.
inline v2uvad::RgbaImage picture(uint32_t width, uint32_t height, uint32_t seed) {
  v2uvad::RgbaImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(size_t{4} * width * height);
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    image.pixels[i] = static_cast<uint8_t>(i / 4 % width);
    image.pixels[i + 1] = static_cast<uint8_t>(i / 4 / width);
    image.pixels[i + 2] = 0x80;
    image.pixels[i + 3] = 0xff;
  }
  for (int b = 0; b < 4; ++b) image.pixels[static_cast<size_t>(b) * 4] = static_cast<uint8_t>(seed >> (8 * b));
  return image;
}

inline win32::testctl::Format dib_format(const v2uvad::RgbaImage& image) {
  return {CF_DIB, *d2idu::encode_dib(image)};
}

inline win32::testctl::Format files_format(const std::vector<std::string>& paths) {
  return {CF_HDROP, d2idu::hdrop_payload(paths)};
}

}  // namespace roziv::test
