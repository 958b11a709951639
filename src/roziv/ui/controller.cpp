#include "roziv/ui/controller.h"

#include "base/log.h"
#include "roziv/ui/cards.h"
#include "roziv/ui/chips.h"
#include "roziv/ui/commands.h"
#include "roziv/ui/dialogs.h"
#include "roziv/ui/notices.h"
#include "roziv/ui/perf.h"
#include "roziv/ui/search_view.h"
#include "roziv/ui/show_hide.h"
#include "v2uvad/store/search_store.h"
#include "v2uvad/store/store.h"
#include "win32/windows.h"

namespace roziv::ui {
namespace {

// Window classes are wide strings on every platform.
constexpr WCHAR STATIC_CLASS[] = {'S', 'T', 'A', 'T', 'I', 'C', 0};

// Each handler borrows the state for its whole run.
void register_callbacks(StripView& strip) {
  // A callback without a handler does nothing.
  strip.on_search_edited([](const std::string& text) {
    with_state([&](UiState& state) {
      state.query = text;
      run_search(state, SelectAfter::Kind::FirstCard);
      if (state.visible) state.strip->request_redraw();
    });
  });
  strip.on_command([](const std::string& name, int index) {
    with_state([&](UiState& state) { run_action(state, name, index); });
  });
  strip.on(IndexSignal::CardClicked, [](int slot) {
    with_state([&](UiState& state) { select_card(state, int64_t(first_drawn_card(state.scroll_x)) + slot); });
  });
  strip.on(IndexSignal::CardActivated, [](int slot) {
    with_state([&](UiState& state) {
      const int64_t index = int64_t(first_drawn_card(state.scroll_x)) + slot;
      if (index >= 0) paste_card(state, uint64_t(index), false);
    });
  });
  strip.on_scrolled([](float delta) {
    with_state([&](UiState& state) {
      state.scroll_x -= delta;
      rebuild_cards(state);
    });
  });
  strip.on(IndexSignal::TabClicked, [](int index) {
    with_state([&](UiState& state) {
      if (index >= 0) select_tab(state, size_t(index));
    });
  });
  strip.on(IndexSignal::KindChipClicked, [](int index) {
    with_state([&](UiState& state) {
      if (index >= 0 && unsigned(index) < DATE_CHIP) toggle_chip(state, unsigned(index));
    });
  });
  strip.on(IndexSignal::AppChipClicked, [](int index) {
    with_state([&](UiState& state) {
      if (index >= 0) toggle_chip(state, FIRST_APP_CHIP + unsigned(index));
    });
  });
  strip.on(Signal::DateChipClicked, [] { with_state([](UiState& state) { toggle_chip(state, DATE_CHIP); }); });
  strip.on(IndexSignal::TabEdit, [](int index) {
    with_state([&](UiState& state) {
      if (index >= 1 && size_t(index) <= state.pinboards.size()) {
        open_edit_pinboard_dialog(state, state.pinboards[size_t(index) - 1].id);
      }
    });
  });
  strip.on(Signal::NewPinboard, [] { with_state([](UiState& state) { open_new_pinboard_dialog(state, std::nullopt); }); });
  strip.on(Signal::Menu, [] { with_state([](UiState& state) { open_main_menu(state); }); });
  strip.on(IndexSignal::ChoicePicked, [](int index) {
    with_state([&](UiState& state) {
      state.strip->set(NumberProperty::ChoiceIndex, index);
      accept_dialog(state);
    });
  });
  strip.on(Signal::DialogAccept, [] { with_state([](UiState& state) { accept_dialog(state); }); });
  strip.on(Signal::DialogClose, [] { with_state([](UiState& state) { close_dialog(state); }); });
  strip.on(Signal::DialogSecondary, [] {
    with_state([](UiState& state) {
      if (const auto* edit = std::get_if<PendingAction::EditPinboard>(&state.pending_action.value)) {
        confirm_delete_pinboard(state, edit->pinboard_id);
      }
    });
  });
  strip.on_focus_lost([] { on_focus_lost(); });
  // The window stays: closing it only hides the strip.
  strip.on_close_requested([] { with_state([](UiState& state) { hide_strip(state, true, "close"); }); });
}

}  // namespace

Controller::Controller(UiToolkit& toolkit, std::unique_ptr<StripView> strip, std::unique_ptr<AppServices> app,
                       const ControllerOptions& options)
    : toolkit_(toolkit), poster_(toolkit.poster()) {
  // Never shown; a failure leaves the strip without an owner.
  owner_ = CreateWindowExW(WS_EX_TOOLWINDOW, STATIC_CLASS, nullptr, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                           nullptr);
  set_hook_poster(poster_);

  UiState state;
  state.started = options.started;
  state.toolkit = &toolkit_;
  state.trim = trim_requested(env_text("ROZIV_TRIM"));
  make_notice_timer(state, toolkit_);
  const std::shared_ptr<v2uvad::ClipStore> store = app->store();
  std::weak_ptr<UiPoster> weak_poster = poster_;
  state.search = std::make_unique<SearchThread>(store, [weak_poster](v2uvad::SearchResponse response) {
    // A closed poster frees the response here, on the search thread.
    if (auto poster = weak_poster.lock()) {
      poster->post([response = std::move(response)] {
        with_state([&](UiState& s) { apply_search_results(s, response); });
      });
    }
  });
  if (auto page = v2uvad::search_blocking(*store, recent_request())) {
    state.recent_ids = std::move(page->ids);
    state.recent_has_more = page->more;
  }
  state.result_ids = state.recent_ids;
  state.has_more = state.recent_has_more;
  if (auto stats = store->stats()) state.total_clips = uint64_t(std::max<int64_t>(stats->clips, 0));
  if (auto pinboards = store->list_pinboards()) state.pinboards = std::move(*pinboards);

  strip->set_image_store(state.images);
  strip->update_cards({});
  std::vector<Colour> palette;
  for (uint32_t c : PINBOARD_COLOURS) palette.push_back(Colour::rgb(c));
  strip->update_palette(palette);
  strip->set(TextProperty::AboutText, ABOUT_TEXT);
  register_callbacks(*strip);

  // An owned window has no taskbar button; the strip is owned from its
  // creation on, and so is the toast.
  if (owner_) strip->set_owner(reinterpret_cast<uintptr_t>(owner_));
  state.owner = owner_;
  state.strip = std::move(strip);
  state.app = std::move(app);
  state.apps = rebuild_app_list(state);
  install_state(std::move(state));

  StartupOptions startup{.show = options.show,
                         .snapshot_dir = options.snapshot_dir,
                         .snapshot_scale = options.snapshot_scale,
                         .toolkit = &toolkit_};
  toolkit_.single_shot(std::chrono::milliseconds(0),
                       [startup = std::move(startup)] { on_strip_window_created(startup); });
}

Controller::~Controller() {
  poster_->close();
  set_hook_poster(nullptr);
  std::optional<UiState> state = take_state();
  if (state) {
    state->search.reset();
    state->app.reset();
    state->strip.reset();
  }
  state.reset();
  if (owner_) DestroyWindow(owner_);
}

}  // namespace roziv::ui
