#pragma once
// The history window's controller state on the UI thread, and the one slot
// through which every entry point reaches it.
//
// (1) Only the UI thread touches the state, the window and the toast.
// (2) Every entry point (a window callback, a window hook, a closure another
//     thread posted) borrows the slot for its whole run with `with_state`;
//     one that finds it borrowed logs "ui state busy; event dropped" and does
//     nothing, one that finds it empty does nothing. Its payload is freed
//     either way.
// (3) The slot is emptied before anything of the state is dropped, so a
//     closure that still runs during the teardown finds nothing.
//
// Threads: UI thread only.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "d2idu/watcher.h"
#include "roziv/app.h"
#include "roziv/settings.h"
#include "roziv/ui/image_cache.h"
#include "roziv/ui/search_thread.h"
#include "roziv/ui/view.h"
#include "v2uvad/search/search.h"
#include "v2uvad/store/cards.h"

struct HWND__;

namespace v2uvad {
class ClipStore;
}

namespace roziv::ui {

inline constexpr std::string_view UI_TARGET = "roziv::ui";

// What the window needs of the application object. run_ui hands it the App;
// the controller's tests hand it a store of their own.
class AppServices {
 public:
  virtual ~AppServices() = default;
  virtual const std::shared_ptr<v2uvad::ClipStore>& store() const = 0;
  // Rereads the settings file when it changed (a failure is the App's notice).
  virtual void reload_settings_if_changed() = 0;
  // The setting read under the settings lock.
  virtual bool hide_from_screen_capture() const = 0;
  // Capturing paused, and pausing or resuming it (the tray follows).
  virtual bool paused() const = 0;
  virtual void set_paused(bool paused) = 0;
  // The data folder, which holds settings.toml.
  virtual std::filesystem::path data_dir() const = 0;
  // Flips "start with Windows" (the tray menu's check mark follows).
  virtual void toggle_autostart() = 0;
  // A copy of the settings record, taken under the settings lock.
  virtual Settings settings() const = 0;
  // Starts a paste on a thread of its own; its outcome comes back as a
  // PasteDone event.
  virtual void paste(const App::PasteRequest& request) = 0;
  // Puts `payload` on the clipboard and waits for the clipboard thread.
  virtual d2idu::WriteResult write_clipboard(d2idu::ClipboardPayload payload) = 0;
};

// What to select when the next results arrive. It belongs to the search that
// set it (its generation) and is taken only by that search's first page.
struct SelectAfter {
  // ClipOrFirstCard: the card of the clip when it is listed, else the first.
  enum class Kind : uint8_t { Nothing, FirstCard, Clip, ClipOrFirstCard };
  Kind kind = Kind::Nothing;
  int64_t clip_id = 0;
  uint64_t generation = 0;
};

// What accepting the open dialog does.
struct PendingAction {
  struct None {};
  struct Rename {
    int64_t clip_id;
  };
  struct CreatePinboard {
    std::optional<int64_t> clip_id;  // pinned to the new pinboard
  };
  struct EditPinboard {
    int64_t pinboard_id;
  };
  struct DeletePinboard {
    int64_t pinboard_id;
  };
  struct PinPickerChoice {
    int64_t clip_id;
  };
  struct MenuChoice {};
  struct EraseHistory {};
  struct About {};
  using Value = std::variant<None, Rename, CreatePinboard, EditPinboard, DeletePinboard, PinPickerChoice, MenuChoice,
                             EraseHistory, About>;
  Value value;
};

// What one row of a choice list does.
struct ChooserAction {
  struct PinTo {
    int64_t pinboard_id;
  };
  struct NewPinboard {};
  struct Unpin {};
  struct EraseHistory {};
  struct TogglePause {};
  struct OpenSettings {};
  struct About {};
  struct EditPinboard {
    int64_t pinboard_id;
  };
  struct DeletePinboard {
    int64_t pinboard_id;
  };
  using Value =
      std::variant<PinTo, NewPinboard, Unpin, EraseHistory, TogglePause, OpenSettings, About, EditPinboard, DeletePinboard>;
  Value value;
};

struct UiState {
  std::unique_ptr<AppServices> app;
  UiToolkit* toolkit = nullptr;  // whose event loop runs the window
  std::unique_ptr<StripView> strip;
  std::unique_ptr<SearchThread> search;  // dropped first at the teardown
  uint64_t search_generation = 0;
  uint64_t search_offset = 0;

  // Filters.
  std::string query;
  std::optional<int64_t> selected_pinboard;
  unsigned kind_filter = 0;  // 0 All, 1 Text, 2 Images, 3 Links, 4 Files, 5 Colors
  unsigned date_filter = 0;  // 0 Any time, 1 Today, 2 Last 7 days, 3 Last 30 days
  std::optional<std::string> app_filter;
  std::optional<unsigned> chip_focus;

  // Results and the recent list.
  std::vector<int64_t> result_ids;
  bool has_more = false;
  bool loading_more = false;
  // The current search's first page has not been taken yet: the list (and its
  // has_more) is still the old one's, so no next page may be asked for.
  bool first_page_pending = false;
  std::vector<int64_t> recent_ids;
  bool recent_has_more = false;
  bool recent_stale = false;
  SelectAfter select_after_results;
  uint64_t selected = 0;
  float scroll_x = 0;
  float strip_width = 1200;
  float scale = 1.0f;
  uint64_t total_clips = 0;
  std::vector<v2uvad::PinboardRow> pinboards;
  std::vector<std::pair<std::string, std::string>> apps;  // the application chips: exe name, display name
  std::unordered_map<int64_t, v2uvad::CardRecord> card_cache;
  // Thumbnails and icons for the strip's scale; the strip's ImageStore.
  std::shared_ptr<ImageCache> images = std::make_shared<ImageCache>();
  // Clears the in-window notice; made by the controller.
  std::unique_ptr<Timer> notice_timer;
  // Notices of the program's start that came while the strip was hidden:
  // shown in it when it opens, since no window was there to show them.
  std::vector<std::string> start_notices;

  // The toast window, made by the first notice of a hidden strip and kept;
  // its native window once it has one; the timer that hides it.
  std::unique_ptr<ToastView> toast;
  HWND__* toast_hwnd = nullptr;
  std::unique_ptr<Timer> toast_timer;

  // The open dialog, and what each row of the last choice list stands for.
  PendingAction pending_action;
  std::vector<ChooserAction> choices;

  // The window.
  HWND__* owner = nullptr;  // the hidden window that owns the strip and the toast; null when it could not be made
  HWND__* strip_hwnd = nullptr;
  HWND__* paste_target = nullptr;
  bool visible = false;
  std::optional<std::chrono::steady_clock::time_point> hidden_at;
  bool dark = true;
  // The system's answer when the acrylic backdrop was asked for; none
  // before it was.
  std::optional<bool> backdrop_accepted;
  bool trim = true;
  bool hotkey_registered = true;
  std::chrono::steady_clock::time_point started;
};

// Stores `state` in the UI thread's slot, replacing (and dropping) what it
// held. REQUIRES: the slot is not borrowed.
void install_state(UiState state);
// Takes the state out of the slot, which is empty from then on; none when it
// was empty. REQUIRES: the slot is not borrowed.
std::optional<UiState> take_state();
bool has_state();

// Runs `body` with the state borrowed (rule 2). Returns false when it did not
// run: the slot was busy (warned) or empty.
bool with_state(const std::function<void(UiState&)>& body);

// The environment switches read once by run_ui.
// ROZIV_TRIM: trimming is off only for exactly "0".
bool trim_requested(std::optional<std::string_view> value);
// ROZIV_SCALE: a scale factor that is finite and within [0.5, 4]; anything
// else (not a number, 0, negative, infinite, NaN, 1e30) is refused with one
// warning and gives 1.0. Unset gives none.
std::optional<float> scale_override(std::optional<std::string_view> value);
// ROZIV_THEME: exactly "dark" or "light" decides; anything else asks the
// system's app theme through `system_dark`.
bool detect_dark_theme(std::optional<std::string_view> value, const std::function<bool()>& system_dark);
// detect_dark_theme of the process's ROZIV_THEME and the system setting.
bool detect_dark_theme();

// An environment variable as text; none when unset.
std::optional<std::string> env_text(const char* name);

}  // namespace roziv::ui
