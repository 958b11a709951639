/*
 * Runs each change between hidden and visible as one sequence on the borrowed state. Showing
 * settles theme, backdrop and rectangle first, copies the recent list into the results and builds
 * tabs, chips and cards, and only then shows the window and takes the foreground. Hiding resets
 * the filters and the dialog and rebuilds the same lists while the window is still up, so the
 * resting content is ready before it goes. The two are tied by paste_target, which a show records
 * and a restoring hide uses.
 */
#include "roziv/ui/show_hide.h"

#include "d2idu/registry.h"
#include "d2idu/window.h"
#include "roziv/ui/cards.h"
#include "roziv/ui/chips.h"
#include "roziv/ui/dwm.h"
#include "roziv/ui/notices.h"
#include "roziv/ui/perf.h"
#include "roziv/ui/placement.h"
#include "roziv/ui/search_view.h"
#include "v2uvad/store/store.h"
#include "win32/windows.h"

namespace roziv::ui {
namespace {

uint64_t micros_since(int64_t qpc_start) {
  const int64_t elapsed = d2idu::qpc_now() - qpc_start;
  // A zero or negative difference gives 0, so the unsigned cast cannot wrap. Multiplying first
  // keeps the fraction of a second: 25,000 ticks at 10,000,000 a second are 2,500 µs.
  return elapsed <= 0 ? 0 : uint64_t(elapsed) * 1'000'000 / uint64_t(d2idu::qpc_frequency());
}

}  // namespace

void set_dark(UiState& state, bool dark) {
  state.dark = dark;
  state.strip->set(ThemeFlag::Dark, dark);
  const DWORD value = dark ? 1 : 0;
  DwmSetWindowAttribute(state.strip_hwnd, dwm::USE_IMMERSIVE_DARK_MODE, &value, sizeof(value));
}

bool backdrop_composed() {
  BOOL composition = FALSE;
  return DwmIsCompositionEnabled(&composition) == S_OK && composition && d2idu::transparency_effects_on();
}

void follow_backdrop(UiState& state) {
  bool translucent = false;
  if (backdrop_composed()) {
    // Tests whether an answer is stored, not whether it was yes: a refusal is kept as false and
    // not asked again. While nothing is composed the question stays open.
    if (!state.backdrop_accepted) {
      const DWORD acrylic = dwm::BACKDROP_TRANSIENT_WINDOW;
      state.backdrop_accepted =
          DwmSetWindowAttribute(state.strip_hwnd, dwm::SYSTEMBACKDROP_TYPE, &acrylic, sizeof(acrylic)) == S_OK;
    }
    translucent = *state.backdrop_accepted;
  }
  state.strip->set(ThemeFlag::Translucent, translucent);
}

void show_strip(UiState& state, HWND__* target, std::optional<int64_t> hotkey_qpc) {
  if (!state.strip_hwnd) return;
  const int64_t t0 = d2idu::qpc_now();
  // Comes before the capture setting is read, so that an edit of the settings file counts for this
  // show already.
  state.app->reload_settings_if_changed();
  const bool hide_from_capture = state.app->hide_from_screen_capture();
  state.paste_target = target;

  const WorkArea area = work_area_for_show(target);
  const NativeRect rect = strip_rect(area);
  apply_scale(state, area, rect);

  if (const bool dark = detect_dark_theme(); dark != state.dark) set_dark(state, dark);
  follow_backdrop(state);
  SetWindowDisplayAffinity(state.strip_hwnd, hide_from_capture ? WDA_EXCLUDEFROMCAPTURE : WDA_NONE);
  set_strip_rect(state.strip_hwnd, rect);

  reload_recent_if_stale(state);
  state.result_ids = state.recent_ids;
  state.has_more = state.recent_has_more;
  // A failed query keeps the pinboards of the previous show.
  if (auto pinboards = state.app->store()->list_pinboards()) state.pinboards = std::move(*pinboards);

  state.visible = true;
  refresh_pinboard_tabs(state);
  refresh_chips(state);
  rebuild_cards(state);
  const uint64_t prep_us = micros_since(t0);

  state.strip->show();
  state.strip->focus_search();
  const d2idu::ForegroundResult r = d2idu::force_foreground(state.strip_hwnd, true);
  // When the window's DPI is still not the area's after showing, the same physical rectangle is
  // applied again, which undoes a resize the DPI change caused.
  if (GetDpiForWindow(state.strip_hwnd) != area.dpi) set_strip_rect(state.strip_hwnd, rect);
  // The exchange empties the list before the first toast, so a later show does not repeat these
  // notices.
  for (const std::string& text : std::exchange(state.start_notices, {})) show_toast(state, text);

  if (perf_trace_on()) {
    perf_trace("shown", uint64_t(d2idu::qpc_now()),
               "hwnd={} fg_ok={} method={} hotkey_qpc={} w={} h={} scale={} prep_us={} show_us={} sfw_us={}",
               reinterpret_cast<uintptr_t>(state.strip_hwnd), r.ok, r.method, hotkey_qpc.value_or(0), rect.width,
               rect.height, state.scale, prep_us, r.show_us, r.sfw_us);
  }
  state.app->store()->warm_up();
}

void hide_strip(UiState& state, bool restore, std::string_view reason) {
  if (!state.visible) return;
  StripView& strip = *state.strip;
  strip.set(TextProperty::Notice, "");
  strip.set(NumberProperty::DialogKind, int(DialogKind::None));
  state.pending_action = {};
  state.chip_focus.reset();
  strip.set(NumberProperty::ChipFocus, -1);
  strip.set(TextProperty::Query, "");

  state.query.clear();
  state.kind_filter = 0;
  state.app_filter.reset();
  state.selected_pinboard.reset();
  state.loading_more = false;
  state.first_page_pending = false;
  state.date_filter = 0;
  state.search_generation = 0;
  // A search on its way is dropped, and so is what it was to select: the
  // next show must not jump to it.
  state.select_after_results = {};

  reload_recent_if_stale(state);
  state.result_ids = state.recent_ids;
  state.has_more = state.recent_has_more;
  state.selected = 0;
  state.scroll_x = 0;
  state.card_cache.clear();
  refresh_pinboard_tabs(state);
  refresh_chips(state);
  rebuild_cards(state);

  // Cleared before the window goes: a focus loss caused by hiding and handled later then finds the
  // strip hidden, and on_focus_lost does nothing.
  state.visible = false;
  strip.hide();

  bool restored = false;
  // The target may have been closed since the show, hence IsWindow. Windows may also refuse the
  // foreground change, so restored is read back from the system.
  if (restore && state.paste_target && IsWindow(state.paste_target)) {
    SetForegroundWindow(state.paste_target);
    restored = GetForegroundWindow() == state.paste_target;
  }
  if (perf_trace_on()) {
    perf_trace("hidden", uint64_t(d2idu::qpc_now()), "reason={} restored={}", reason, restored);
  }
  // The next show draws its first cards without decoding them again.
  keep_thumbnails(*state.images, std::span(state.result_ids).first(std::min<size_t>(12, state.result_ids.size())));
  state.apps = rebuild_app_list(state);
  if (state.trim) {
    const int64_t t = d2idu::qpc_now();
    // Both sizes at SIZE_T(-1) ask Windows to take as many pages as possible out of the working
    // set; they are faulted back in when next touched.
    SetProcessWorkingSetSize(GetCurrentProcess(), static_cast<SIZE_T>(-1), static_cast<SIZE_T>(-1));
    if (perf_trace_on()) perf_trace("trimmed", uint64_t(d2idu::qpc_now()), "us={}", micros_since(t));
  }
}

}  // namespace roziv::ui
