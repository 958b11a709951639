#include "roziv/ui/dialogs.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/log.h"
#include "d2idu/window.h"
#include "roziv/paths.h"
#include "roziv/ui/cards.h"
#include "roziv/ui/chips.h"
#include "roziv/ui/image_cache.h"
#include "roziv/ui/notices.h"
#include "roziv/ui/perf.h"
#include "roziv/ui/search_view.h"
#include "roziv/ui/show_hide.h"
#include "v2uvad/store/store.h"
#include "v2uvad/text/unicode.h"

namespace roziv::ui {
namespace {

uint64_t qpc() { return uint64_t(d2idu::qpc_now()); }

void redraw(UiState& state) {
  if (state.visible) state.strip->request_redraw();
}

std::string trimmed(std::string_view text) { return std::string(v2uvad::trim_white_space(text)); }

const v2uvad::PinboardRow* find_pinboard(const UiState& state, int64_t id) {
  const auto found = std::find_if(state.pinboards.begin(), state.pinboards.end(),
                                  [&](const v2uvad::PinboardRow& row) { return row.id == id; });
  return found == state.pinboards.end() ? nullptr : &*found;
}

Colour opaque(v2uvad::Color c) { return Colour{c.red, c.green, c.blue, 255}; }

std::string hex(v2uvad::Color c) { return fmt::format("{:02x}{:02x}{:02x}", c.red, c.green, c.blue); }

// The chosen row of the open list; none when the index is past it. A
// negative index (nothing highlighted) is the first row.
const ChooserAction* chosen(const UiState& state) {
  const size_t i = size_t(std::max(state.strip->get(NumberProperty::ChoiceIndex), 0));
  return i < state.choices.size() ? &state.choices[i] : nullptr;
}

// The 1-based position of the first entry holding `T`; 0 without one.
template <typename T>
size_t position_of(const std::vector<ChooserEntry>& entries) {
  for (size_t i = 0; i < entries.size(); ++i) {
    if (std::holds_alternative<T>(entries[i].choice.value)) return i + 1;
  }
  return 0;
}

ChooserEntry entry(ChooserAction::Value choice, std::string label, bool destructive = false) {
  ChoiceRow row;
  row.label = std::move(label);
  row.destructive = destructive;
  return {ChooserAction{std::move(choice)}, std::move(row)};
}

void accept_rename(UiState& state, int64_t clip) {
  const std::string title = trimmed(state.strip->get(TextProperty::DialogInput));
  auto renamed = state.app->store()->rename_clip(clip, title.empty() ? std::nullopt : std::optional<std::string_view>(title));
  state.card_cache.erase(clip);
  close_dialog(state);
  if (!renamed) {
    base::log_warn(UI_TARGET, "rename {}: {}", clip, renamed.error().text());
    show_toast(state, "Couldn't rename that item");
    return;
  }
  perf_trace("renamed", qpc(), "id={}", clip);
  rebuild_cards(state);
  show_toast(state, title.empty() ? "Title removed" : "Renamed");
}

void accept_create_pinboard(UiState& state, std::optional<int64_t> clip) {
  std::string name = trimmed(state.strip->get(TextProperty::DialogInput));
  if (name.empty()) name = "Pinboard";
  const v2uvad::Color colour = palette_colour(state.strip->get(NumberProperty::DialogColour));
  close_dialog(state);
  v2uvad::ClipStore& store = *state.app->store();
  auto created = store.create_pinboard(name, colour);
  if (!created) {
    base::log_warn(UI_TARGET, "create pinboard: {}", created.error().text());
    show_toast(state, "Couldn't create the pinboard");
    return;
  }
  perf_trace("pinboard_created", qpc(), "pinboard={} color={}", *created, hex(colour));
  if (clip) {
    const bool pinned = store.set_pinboard(*clip, *created).has_value();
    if (pinned) perf_trace("pinned", qpc(), "id={} pinboard={}", *clip, *created);
    state.card_cache.erase(*clip);
    reload_pinboards(state);
    rebuild_cards(state);
    if (pinned) show_toast(state, fmt::format("Pinned to {}", name));
    return;
  }
  // The new pinboard's tab opens.
  reload_pinboards(state);
  state.selected_pinboard = *created;
  refresh_pinboard_tabs(state);
  run_search(state, SelectAfter::Kind::FirstCard);
}

void accept_edit_pinboard(UiState& state, int64_t id) {
  const std::string name = trimmed(state.strip->get(TextProperty::DialogInput));
  const v2uvad::Color colour = palette_colour(state.strip->get(NumberProperty::DialogColour));
  close_dialog(state);
  // An empty name saves nothing, not even the colour.
  if (!name.empty()) {
    const bool ok = state.app->store()->update_pinboard(id, name, colour).has_value();
    perf_trace("pinboard_edited", qpc(), "pinboard={} ok={} color={}", id, ok, hex(colour));
  }
  reload_pinboards(state);
  rebuild_cards(state);
}

void accept_delete_pinboard(UiState& state, int64_t id) {
  close_dialog(state);
  v2uvad::ClipStore& store = *state.app->store();
  if (auto deleted = store.delete_pinboard(id); !deleted) {
    base::log_warn(UI_TARGET, "delete pinboard: {}", deleted.error().text());
    show_toast(state, "Couldn't delete the pinboard");
    return;
  }
  perf_trace("pinboard_deleted", qpc(), "pinboard={}", id);
  if (state.selected_pinboard == id) state.selected_pinboard.reset();
  if (auto stats = store.stats()) state.total_clips = uint64_t(std::max<int64_t>(stats->clips, 0));
  state.recent_stale = true;
  reload_pinboards(state);
  // The list shifts under the selection: it follows its clip while that
  // still exists, so Enter never pastes a clip the user did not choose.
  const std::optional<int64_t> selected = state.selected < state.result_ids.size()
                                              ? std::optional<int64_t>(state.result_ids[state.selected])
                                              : std::nullopt;
  if (selected) {
    run_search(state, SelectAfter::Kind::ClipOrFirstCard, *selected);
  } else {
    run_search(state, SelectAfter::Kind::FirstCard);
  }
  show_toast(state, "Pinboard deleted");
}

void pinned_changed(UiState& state, int64_t clip) {
  state.card_cache.erase(clip);
  reload_pinboards(state);
}

void accept_pin_choice(UiState& state, int64_t clip) {
  const ChooserAction* choice = chosen(state);
  close_dialog(state);
  if (!choice) return;
  v2uvad::ClipStore& store = *state.app->store();
  if (const auto* to = std::get_if<ChooserAction::PinTo>(&choice->value)) {
    const int64_t pinboard = to->pinboard_id;
    if (!store.set_pinboard(clip, pinboard)) return;
    const v2uvad::PinboardRow* row = find_pinboard(state, pinboard);
    const std::string name = row ? row->name : std::string();
    pinned_changed(state, clip);
    perf_trace("pinned", qpc(), "id={} pinboard={}", clip, pinboard);
    refresh_view(state);
    show_toast(state, fmt::format("Pinned to {}", name));
  } else if (std::holds_alternative<ChooserAction::NewPinboard>(choice->value)) {
    open_new_pinboard_dialog(state, clip);
  } else if (std::holds_alternative<ChooserAction::Unpin>(choice->value)) {
    if (!store.set_pinboard(clip, std::nullopt)) return;
    pinned_changed(state, clip);
    refresh_view(state);
    show_toast(state, "Removed from the pinboard");
  }
}

void accept_menu_choice(UiState& state) {
  const ChooserAction* found = chosen(state);
  // The rows' actions may open another chooser, which replaces `choices`.
  const std::optional<ChooserAction> choice = found ? std::optional<ChooserAction>(*found) : std::nullopt;
  close_dialog(state);
  if (!choice) return;
  const ChooserAction::Value& value = choice->value;
  if (std::holds_alternative<ChooserAction::EraseHistory>(value)) {
    uint64_t unpinned = 0;
    if (auto stats = state.app->store()->stats()) unpinned = uint64_t(std::max<int64_t>(stats->clips - stats->pinned, 0));
    confirm_erase_history(state, fmt::format("This deletes the {} clips that are not on a pinboard. Pinboards and their "
                                             "items stay. It can't be undone.",
                                             group_thousands(unpinned)));
  } else if (std::holds_alternative<ChooserAction::TogglePause>(value)) {
    state.app->set_paused(!state.app->paused());
    show_toast(state, state.app->paused() ? "Capturing paused" : "Capturing resumed");
  } else if (std::holds_alternative<ChooserAction::OpenSettings>(value)) {
    open_settings_file(state.app->data_dir());
    hide_strip(state, false, "settings");
  } else if (std::holds_alternative<ChooserAction::About>(value)) {
    open_about_dialog(state);
  } else if (const auto* edit = std::get_if<ChooserAction::EditPinboard>(&value)) {
    open_edit_pinboard_dialog(state, edit->pinboard_id);
  } else if (const auto* del = std::get_if<ChooserAction::DeletePinboard>(&value)) {
    confirm_delete_pinboard(state, del->pinboard_id);
  }
}

void accept_erase(UiState& state) {
  close_dialog(state);
  v2uvad::ClipStore& store = *state.app->store();
  auto erased = store.clear_history();
  if (!erased) {
    base::log_warn(UI_TARGET, "erase: {}", erased.error().text());
    show_toast(state, "Couldn't erase the history");
    return;
  }
  auto stats = store.stats();
  state.total_clips = stats ? uint64_t(std::max<int64_t>(stats->clips, 0)) : 0;
  state.recent_stale = true;
  empty_images(*state.images);
  perf_trace("erased", qpc(), "n={}", *erased);
  run_search(state, SelectAfter::Kind::FirstCard);
  show_toast(state, fmt::format("Erased {} clips", group_thousands(*erased)));
}

}  // namespace

int palette_index(v2uvad::Color colour) {
  for (size_t i = 0; i < PINBOARD_COLOURS.size(); ++i) {
    if (v2uvad::Color{uint8_t(PINBOARD_COLOURS[i] >> 16), uint8_t(PINBOARD_COLOURS[i] >> 8),
                      uint8_t(PINBOARD_COLOURS[i])} == colour) {
      return int(i);
    }
  }
  return 0;
}

v2uvad::Color palette_colour(int index) {
  const uint32_t rgb = PINBOARD_COLOURS[size_t(std::clamp(index, 0, int(PINBOARD_COLOURS.size()) - 1))];
  return v2uvad::Color{uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)};
}

void open_dialog(UiState& state, PendingAction pending, std::string_view title, std::string_view message,
                 std::string_view ok_label, std::string_view input, std::optional<int> colour, bool has_secondary) {
  state.pending_action = std::move(pending);
  StripView& strip = *state.strip;
  strip.set(TextProperty::DialogTitle, title);
  strip.set(TextProperty::DialogMessage, message);
  strip.set(TextProperty::DialogOkLabel, ok_label);
  strip.set(FlagProperty::DialogDestructive, false);
  strip.set(FlagProperty::DialogHasSecondary, has_secondary);
  strip.set(FlagProperty::DialogShowColours, colour.has_value());
  strip.set(NumberProperty::DialogColour, colour.value_or(0));
  strip.set(NumberProperty::DialogKind, int(DialogKind::TextInput));
  strip.set(TextProperty::DialogInput, input);
  strip.focus_dialog_input();
  redraw(state);
}

void open_chooser(UiState& state, PendingAction pending, std::string_view title, std::vector<ChooserEntry> entries) {
  state.pending_action = std::move(pending);
  state.choices.clear();
  std::vector<ChoiceRow> rows;
  for (ChooserEntry& e : entries) {
    state.choices.push_back(std::move(e.choice));
    rows.push_back(std::move(e.row));
  }
  StripView& strip = *state.strip;
  strip.set(TextProperty::DialogTitle, title);
  strip.set(TextProperty::DialogMessage, "");
  strip.set(TextProperty::DialogOkLabel, "Choose");
  strip.set(FlagProperty::DialogDestructive, false);
  strip.update_choices(rows);
  strip.set(NumberProperty::ChoiceIndex, 0);
  strip.set(NumberProperty::DialogKind, int(DialogKind::Chooser));
  redraw(state);
}

void close_dialog(UiState& state) {
  state.pending_action = {};
  state.strip->set(NumberProperty::DialogKind, int(DialogKind::None));
  state.strip->focus_search();
  redraw(state);
}

void open_rename_dialog(UiState& state) {
  if (state.selected >= state.result_ids.size()) return;
  const int64_t id = state.result_ids[state.selected];
  std::string title;
  if (auto cached = state.card_cache.find(id); cached != state.card_cache.end() && cached->second.title) {
    title = *cached->second.title;
  }
  open_dialog(state, PendingAction{PendingAction::Rename{id}}, "Rename", RENAME_MESSAGE, "Save", title, std::nullopt,
              false);
}

void open_new_pinboard_dialog(UiState& state, std::optional<int64_t> clip_id) {
  open_dialog(state, PendingAction{PendingAction::CreatePinboard{clip_id}}, "New pinboard", COLOUR_MESSAGE, "Create",
              "New pinboard", int(state.pinboards.size() % PINBOARD_COLOURS.size()), false);
}

void open_edit_pinboard_dialog(UiState& state, int64_t pinboard_id) {
  const v2uvad::PinboardRow* row = find_pinboard(state, pinboard_id);
  if (!row) return;
  state.strip->set(TextProperty::DialogSecondaryLabel, "Delete\u2026");
  open_dialog(state, PendingAction{PendingAction::EditPinboard{pinboard_id}}, "Edit pinboard", COLOUR_MESSAGE, "Save",
              row->name, palette_index(row->color), true);
}

void confirm_delete_pinboard(UiState& state, int64_t pinboard_id) {
  const v2uvad::PinboardRow* row = find_pinboard(state, pinboard_id);
  if (!row) return;
  const std::string items = row->clip_count == 1 ? "its 1 item" : fmt::format("its {} items", row->clip_count);
  state.pending_action = PendingAction{PendingAction::DeletePinboard{pinboard_id}};
  StripView& strip = *state.strip;
  strip.set(TextProperty::DialogTitle, fmt::format("Delete the pinboard \u201c{}\u201d?", row->name));
  strip.set(TextProperty::DialogMessage, fmt::format("This deletes {} too. It can't be undone.", items));
  strip.set(TextProperty::DialogOkLabel, "Delete");
  strip.set(FlagProperty::DialogDestructive, true);
  strip.set(NumberProperty::DialogKind, int(DialogKind::Confirmation));
  redraw(state);
}

void confirm_erase_history(UiState& state, std::string_view message) {
  state.pending_action = PendingAction{PendingAction::EraseHistory{}};
  StripView& strip = *state.strip;
  strip.set(TextProperty::DialogTitle, "Erase history?");
  strip.set(TextProperty::DialogMessage, message);
  strip.set(TextProperty::DialogOkLabel, "Erase");
  strip.set(FlagProperty::DialogDestructive, true);
  strip.set(NumberProperty::DialogKind, int(DialogKind::Confirmation));
  redraw(state);
}

void open_about_dialog(UiState& state) {
  state.pending_action = PendingAction{PendingAction::About{}};
  StripView& strip = *state.strip;
  strip.set(FlagProperty::DialogDestructive, false);
  strip.set(TextProperty::DialogTitle, "About Roziv");
  strip.set(TextProperty::DialogMessage, "");
  strip.set(NumberProperty::DialogKind, int(DialogKind::About));
  redraw(state);
}

void open_pin_picker(UiState& state) {
  if (state.selected >= state.result_ids.size()) return;
  const int64_t clip = state.result_ids[state.selected];
  std::optional<int64_t> current;
  if (auto cached = state.card_cache.find(clip); cached != state.card_cache.end()) {
    current = cached->second.pinboard_id;
  }
  std::vector<ChooserEntry> entries;
  for (const v2uvad::PinboardRow& p : state.pinboards) {
    ChooserEntry e = entry(ChooserAction::PinTo{p.id}, p.name);
    if (current == p.id) e.row.hint = "current";
    e.row.colour = opaque(p.color);
    e.row.has_colour = true;
    entries.push_back(std::move(e));
  }
  entries.push_back(entry(ChooserAction::NewPinboard{}, "New pinboard\u2026"));
  if (current) entries.push_back(entry(ChooserAction::Unpin{}, "Remove from its pinboard"));
  perf_trace("dialog", qpc(), "name=pin-picker items={} new_pinboard={}", entries.size(),
             position_of<ChooserAction::NewPinboard>(entries));
  open_chooser(state, PendingAction{PendingAction::PinPickerChoice{clip}}, "Pin to\u2026", std::move(entries));
}

void open_main_menu(UiState& state) {
  std::vector<ChooserEntry> entries;
  if (state.selected_pinboard) {
    entries.push_back(entry(ChooserAction::EditPinboard{*state.selected_pinboard}, "Edit this pinboard\u2026"));
    entries.push_back(entry(ChooserAction::DeletePinboard{*state.selected_pinboard}, "Delete this pinboard\u2026", true));
  }
  entries.push_back(entry(ChooserAction::TogglePause{}, state.app->paused() ? "Resume capturing" : "Pause capturing"));
  entries.push_back(entry(ChooserAction::OpenSettings{}, "Open the settings file"));
  entries.push_back(entry(ChooserAction::About{}, "About Roziv"));
  entries.push_back(entry(ChooserAction::EraseHistory{}, "Erase history\u2026", true));
  perf_trace("dialog", qpc(), "name=menu items={} erase={} edit_pinboard={} delete_pinboard={}", entries.size(),
             position_of<ChooserAction::EraseHistory>(entries), position_of<ChooserAction::EditPinboard>(entries),
             position_of<ChooserAction::DeletePinboard>(entries));
  open_chooser(state, PendingAction{PendingAction::MenuChoice{}}, "Roziv", std::move(entries));
}

void accept_dialog(UiState& state) {
  // Copied: the action may open the next dialog, which replaces it.
  const PendingAction::Value pending = state.pending_action.value;
  std::visit(
      [&](const auto& action) {
        using T = std::decay_t<decltype(action)>;
        if constexpr (std::is_same_v<T, PendingAction::Rename>) {
          accept_rename(state, action.clip_id);
        } else if constexpr (std::is_same_v<T, PendingAction::CreatePinboard>) {
          accept_create_pinboard(state, action.clip_id);
        } else if constexpr (std::is_same_v<T, PendingAction::EditPinboard>) {
          accept_edit_pinboard(state, action.pinboard_id);
        } else if constexpr (std::is_same_v<T, PendingAction::DeletePinboard>) {
          accept_delete_pinboard(state, action.pinboard_id);
        } else if constexpr (std::is_same_v<T, PendingAction::PinPickerChoice>) {
          accept_pin_choice(state, action.clip_id);
        } else if constexpr (std::is_same_v<T, PendingAction::MenuChoice>) {
          accept_menu_choice(state);
        } else if constexpr (std::is_same_v<T, PendingAction::EraseHistory>) {
          accept_erase(state);
        } else if constexpr (std::is_same_v<T, PendingAction::About>) {
          close_dialog(state);
        }
        // None: the dialog stays as it is.
      },
      pending);
}

void open_settings_file(const std::filesystem::path& data_dir) {
  const std::string path = path_text(data_dir / "settings.toml");
  if (d2idu::shell_open(path, std::nullopt)) return;
  if (d2idu::shell_open("notepad.exe", "\"" + path + "\"")) return;
  base::log_warn(UI_TARGET, "could not open {}", path);
}

}  // namespace roziv::ui
