#pragma once
// What the controller's tests share: the application services over a store
// of their own in a fresh data folder, the stand-in's displays as the
// offscreen screens describe them, and the names of the process's threads.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "roziv/ui/state.h"
#include "test_support/temp_dir.h"
#include "win32/native.h"

namespace ui_test {

// The application as the window sees it, over a store of the test's: pastes
// are recorded, clipboard writes recorded and answered with `write_result`
// (`on_write` plays what happens meanwhile).
class TestApp final : public roziv::ui::AppServices {
 public:
  explicit TestApp(std::shared_ptr<v2uvad::ClipStore> store) : store_(std::move(store)) {}
  const std::shared_ptr<v2uvad::ClipStore>& store() const override { return store_; }
  void reload_settings_if_changed() override { ++reloads; }
  bool hide_from_screen_capture() const override { return hide_from_capture; }
  roziv::Settings settings() const override { return settings_value; }
  bool paused() const override { return paused_value; }
  void set_paused(bool paused) override { paused_value = paused; }
  std::filesystem::path data_dir() const override { return data_dir_value; }
  void toggle_autostart() override { ++autostart_toggles; }
  void paste(const roziv::App::PasteRequest& request) override { pastes.push_back(request); }
  d2idu::WriteResult write_clipboard(d2idu::ClipboardPayload payload) override {
    written.push_back(std::move(payload));
    if (on_write) on_write();
    return write_result;
  }

  int reloads = 0;
  bool hide_from_capture = false;
  roziv::Settings settings_value;
  bool paused_value = false;
  int autostart_toggles = 0;
  std::filesystem::path data_dir_value;
  std::vector<roziv::App::PasteRequest> pastes;
  std::vector<d2idu::ClipboardPayload> written;
  d2idu::WriteResult write_result = 1;
  std::function<void()> on_write;  // runs while the clipboard is written

 private:
  std::shared_ptr<v2uvad::ClipStore> store_;
};

// An empty store in `dir`.
std::shared_ptr<v2uvad::ClipStore> open_store(const std::filesystem::path& dir);
// Stores `count` text clips ("clip 0", "clip 1", ...).
void add_text_clips(v2uvad::ClipStore& store, int count);

// The two screens of screens.json: 96 dpi, and 144 dpi to its right, each
// with a 40-pixel taskbar.
std::vector<win32::native::Display> test_displays();

// `text` as the stand-in records wide strings (ShellExecuteW's file).
std::u16string wide(std::string_view text);

}  // namespace ui_test
