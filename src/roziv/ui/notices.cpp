/*
 * Shows a text in the strip and blanks it later through one shared timer, whose callback fetches
 * the state through with_state when it fires instead of capturing a reference.
 */
#include "roziv/ui/notices.h"

namespace roziv::ui {

void make_notice_timer(UiState& state, UiToolkit& toolkit) {
  state.notice_timer = toolkit.make_timer([] {
    with_state([](UiState& s) {
      if (!s.visible) return;
      s.strip->set(TextProperty::Notice, "");
      s.strip->request_redraw();
    });
  });
}

void show_toast(UiState& state, std::string_view text) {
  if (!state.visible) return;
  state.strip->set(TextProperty::Notice, text);
  state.strip->request_redraw();
  if (state.notice_timer) state.notice_timer->start(NOTICE_DURATION);
}

}  // namespace roziv::ui
