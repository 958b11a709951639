#include "roziv/ui/commands.h"

#include <algorithm>
#include <span>

#include "base/ascii.h"
#include "base/log.h"
#include "d2idu/process.h"
#include "d2idu/window.h"
#include "roziv/pasteflow.h"
#include "roziv/ui/cards.h"
#include "roziv/ui/chips.h"
#include "roziv/ui/dialogs.h"
#include "roziv/ui/image_cache.h"
#include "roziv/ui/notices.h"
#include "roziv/ui/perf.h"
#include "roziv/ui/search_view.h"
#include "roziv/ui/show_hide.h"
#include "v2uvad/clip/classify.h"
#include "v2uvad/store/ingest.h"
#include "v2uvad/store/store.h"
#include "v2uvad/text/unicode.h"
#include "v2uvad/text/utf8.h"
#include "win32/windows.h"

namespace roziv::ui {
namespace {

uint64_t qpc() { return uint64_t(d2idu::qpc_now()); }

bool dialog_open(const UiState& state) {
  return !std::holds_alternative<PendingAction::None>(state.pending_action.value);
}

std::optional<int64_t> selected_id(const UiState& state) {
  if (state.selected >= state.result_ids.size()) return std::nullopt;
  return state.result_ids[state.selected];
}

void copy_card(UiState& state) {
  const std::optional<int64_t> id = selected_id(state);
  if (!id) return;
  v2uvad::ClipStore& store = *state.app->store();
  auto payload = store.read_payload(*id);
  if (!payload) {
    show_toast(state, COPY_FAILED_NOTICE);
    return;
  }
  if (!state.app->write_clipboard(build_paste_payload(std::move(*payload), false))) {
    show_toast(state, COPY_FAILED_NOTICE);
    return;
  }
  // The clipboard holds the clip whatever follows, so the user is told it
  // was copied; only its place in the history stays as it was.
  if (auto touched = store.touch_clip(*id); !touched) {
    base::log_warn(UI_TARGET, "mark clip {} used: {}", *id, touched.error().text());
  } else {
    touch_recent(state, *id);
  }
  show_toast(state, COPIED_NOTICE);
}

void open_card(UiState& state) {
  const std::optional<int64_t> id = selected_id(state);
  if (!id) return;
  const auto cached = state.card_cache.find(*id);
  if (cached == state.card_cache.end()) return;
  const v2uvad::CardRecord& record = cached->second;
  // The preview holds the first 600 characters; a longer link is read whole.
  std::optional<std::string> full_text;
  if (record.kind == v2uvad::ClipKind::Link && record.char_count > v2uvad::count_chars(record.preview)) {
    if (auto payload = state.app->store()->read_payload(*id); payload && payload->text) {
      full_text = std::move(*payload->text);
    }
  }
  const std::optional<std::string> target = open_target(record, full_text);
  if (!target) {
    show_toast(state, CANNOT_OPEN_NOTICE);
    return;
  }
  if (d2idu::shell_open(*target, std::nullopt)) {
    hide_strip(state, false, "open");
  } else {
    show_toast(state, OPEN_FAILED_NOTICE);
  }
}

void delete_selected(UiState& state) {
  const std::optional<int64_t> id = selected_id(state);
  if (!id) return;
  if (auto deleted = state.app->store()->delete_to_trash(std::span(&*id, 1)); !deleted) {
    base::log_warn(UI_TARGET, "delete {}: {}", *id, deleted.error().text());
    show_toast(state, DELETE_FAILED_NOTICE);
    return;
  }
  // The selection stays at its index, which now names the next card.
  state.result_ids.erase(state.result_ids.begin() + std::ptrdiff_t(state.selected));
  std::erase(state.recent_ids, *id);
  if (state.total_clips > 0) --state.total_clips;
  state.card_cache.erase(*id);
  forget_thumbnail(*state.images, *id);
  reload_pinboards(state);
  perf_trace("deleted", qpc(), "id={}", *id);
  rebuild_cards(state);
  show_toast(state, DELETED_NOTICE);
}

void undo_last_delete(UiState& state) {
  auto restored = state.app->store()->undo_delete();
  if (!restored) {
    base::log_warn(UI_TARGET, "undo: {}", restored.error().text());
    show_toast(state, UNDO_FAILED_NOTICE);
    return;
  }
  if (restored->empty()) {
    show_toast(state, NOTHING_TO_UNDO_NOTICE);
    return;
  }
  state.total_clips += restored->size();
  state.recent_stale = true;
  reload_pinboards(state);
  perf_trace("undone", qpc(), "n={}", restored->size());
  run_search(state, SelectAfter::Kind::Clip, restored->front());
  show_toast(state, RESTORED_NOTICE);
}

void quick_paste(UiState& state, int digit, bool plain) {
  const uint64_t index = first_full_card(state.scroll_x) + uint64_t(std::max(digit, 1)) - 1;
  if (index >= state.result_ids.size()) return;
  paste_card(state, index, plain);
}

// A link as the shell gets it: still a link by the rule that made the card
// one, without control characters, "www." addresses as http.
std::optional<std::string> link_address(std::string_view text) {
  text = v2uvad::trim_white_space(text);
  if (!v2uvad::is_link(text) || d2idu::has_control_character(text)) return std::nullopt;
  std::string address(text);
  if (text.size() >= 4 && base::equal_ignoring_ascii_case(text.substr(0, 4), "www.")) address.insert(0, "http://");
  return address;
}

}  // namespace

std::optional<std::string> open_target(const v2uvad::CardRecord& record, const std::optional<std::string>& full_text) {
  switch (record.kind) {
    case v2uvad::ClipKind::Files:
      if (record.files.empty() || record.files.front().empty()) return std::nullopt;
      return record.files.front();
    case v2uvad::ClipKind::Link:
      return link_address(full_text ? *full_text : record.preview);
    default:
      // Another program wrote this address into its copy.
      if (!record.source_url || d2idu::web_address_refusal(*record.source_url)) return std::nullopt;
      return *record.source_url;
  }
}

std::string window_program(HWND__* hwnd) {
  if (!hwnd) return {};
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid == 0) return {};
  const std::optional<std::string> path = d2idu::process_image_path(pid);
  return path ? v2uvad::exe_file_name(*path) : std::string();
}

void paste_card(UiState& state, uint64_t index, bool plain) {
  if (index >= state.result_ids.size()) return;
  const int64_t id = state.result_ids[index];
  const Settings settings = state.app->settings();
  HWND__* target = state.paste_target;
  perf_trace("paste", qpc(), "id={} plain={} mode={}", id, plain, settings.paste_to_active_app ? "paste" : "copy");
  touch_recent(state, id);
  // When the worker pastes it brings the target forward itself.
  hide_strip(state, target == nullptr || !settings.paste_to_active_app, "paste");
  const std::string program = window_program(target);
  const bool shift_insert =
      !program.empty() && std::ranges::any_of(settings.shift_insert_apps, [&](const std::string& listed) {
        return base::equal_ignoring_ascii_case(program, listed);
      });
  state.app->paste(App::PasteRequest{.clip_id = id,
                                     .target = target,
                                     .plain = plain || settings.always_paste_plain_text,
                                     .paste_to_active_app = settings.paste_to_active_app,
                                     .shift_insert = shift_insert});
}

void run_quick_paste(UiState& state, int digit, bool shift) {
  if (!state.visible || dialog_open(state)) return;
  run_action(state, shift ? "quick-plain" : "quick", digit);
}

void run_action(UiState& state, std::string_view name, int index) {
  perf_trace("action", qpc(), "name={}", name);
  const int64_t selected = int64_t(std::min<uint64_t>(state.selected, INT64_MAX - 1));
  if (name == "esc") {
    hide_strip(state, true, "esc");
  } else if (name == "left") {
    select_card(state, selected - 1);
  } else if (name == "right") {
    select_card(state, selected + 1);
  } else if (name == "home") {
    select_card(state, 0);
  } else if (name == "end") {
    select_card(state, INT64_MAX);
  } else if (name == "enter" || name == "shift-enter") {
    paste_card(state, state.selected, name == "shift-enter");
  } else if (name == "quick" || name == "quick-plain") {
    quick_paste(state, index, name == "quick-plain");
  } else if (name == "copy") {
    copy_card(state);
  } else if (name == "open") {
    open_card(state);
  } else if (name == "delete") {
    delete_selected(state);
  } else if (name == "undo") {
    undo_last_delete(state);
  } else if (name == "rename") {
    open_rename_dialog(state);
  } else if (name == "pin") {
    open_pin_picker(state);
  } else if (name == "tab-prev" || name == "tab-next") {
    step_tab(state, name == "tab-prev" ? -1 : 1);
  } else if (name == "chip-next" || name == "chip-prev") {
    move_chip_focus(state, name == "chip-prev" ? -1 : 1);
  } else if (name == "chip-exit") {
    leave_chip_row(state);
  } else if (name == "chip-toggle") {
    if (state.chip_focus) toggle_chip(state, *state.chip_focus);
  }
}

}  // namespace roziv::ui
