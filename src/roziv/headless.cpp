/*
 * Turns the application's events into log lines in place of a window. The App and its threads push
 * events through a sink into one shared channel, and the calling thread takes them out one at a
 * time, so handlers here run one after another. Shell events go to handle_shell, whose false
 * result ends the loop; the other kinds are only logged. Once the loop is over the channel is
 * closed first and the App destroyed second.
 */
#include "roziv/headless.h"

#include <memory>
#include <variant>

#include "base/channel.h"
#include "base/log.h"
#include "d2idu/hotkey.h"
#include "roziv/app.h"
#include "roziv/app_event.h"
#include "roziv/start_failure.h"
#include "v2uvad/search/search.h"
#include "v2uvad/store/cards.h"
#include "v2uvad/store/search_store.h"
#include "v2uvad/store/store.h"
#include "v2uvad/text/unicode.h"

namespace roziv {

namespace {

constexpr const char* kTarget = "roziv::headless";

using EventChannel = base::Channel<AppEvent>;

// The return after the switch covers a value outside the enumerators, which is then shown as plain
// text.
std::string_view kind_name(v2uvad::ClipKind kind) {
  switch (kind) {
    case v2uvad::ClipKind::Text: return "Text";
    case v2uvad::ClipKind::RichText: return "RichText";
    case v2uvad::ClipKind::Image: return "Image";
    case v2uvad::ClipKind::Files: return "Files";
    case v2uvad::ClipKind::Link: return "Link";
    case v2uvad::ClipKind::Color: return "Color";
  }
  return "Text";
}

// What the hotkey would show: the five clips the window lists first. A
// failed search or card load leaves the list out.
void list_newest(App& app) {
  app.reload_settings_if_changed();
  // This copy of the shared pointer keeps the store alive until the last card is logged, even if
  // the app lets go of its own meanwhile.
  const std::shared_ptr<v2uvad::ClipStore> store = app.store();
  if (!store) return;
  v2uvad::SearchRequest request;
  request.limit = 5;
  auto page = v2uvad::search_blocking(*store, request);
  if (!page) return;
  auto cards = store->load_cards(page->ids);
  if (!cards) return;
  for (const v2uvad::CardRecord& card : *cards) {
    base::log_info(kTarget, "  #{} {} {} from {}", card.id, kind_name(card.kind), quoted_preview(card.preview),
                   card.app_name ? "Some(" + string_literal(*card.app_name) + ")" : std::string("None"));
  }
}

// Whether the loop goes on after the shell's event.
bool handle_shell(App& app, const d2idu::ShellEvent& event) {
  using E = d2idu::ShellEvent;
  if (std::holds_alternative<E::Hotkey>(event.value)) {
    list_newest(app);
  } else if (std::holds_alternative<E::ShowRequested>(event.value)) {
    base::log_info(kTarget, "show requested");
    list_newest(app);
  } else if (const auto* menu = std::get_if<E::Menu>(&event.value)) {
    switch (menu->action) {
      case d2idu::TrayAction::TogglePause: app.set_paused(!app.paused()); break;
      case d2idu::TrayAction::ToggleAutostart: app.toggle_autostart(); break;
      case d2idu::TrayAction::Quit: return false;
      // These three would open something on screen; here they leave a debug line and the loop goes
      // on.
      case d2idu::TrayAction::Open:
      case d2idu::TrayAction::Settings:
      case d2idu::TrayAction::About: base::log_debug(kTarget, "{}", d2idu::debug_text(event)); break;
    }
  } else if (std::holds_alternative<E::QuitRequested>(event.value)) {
    return false;
  } else if (std::holds_alternative<E::SessionEnding>(event.value)) {
    // Everything queued is stored before Windows may end the process.
    app.end_session();
    return false;
  } else if (const auto* taken = std::get_if<E::HotkeyUnavailable>(&event.value)) {
    base::log_warn(kTarget, "hotkey {} is taken by another app", d2idu::hotkey_text(taken->hotkey));
  } else {
    base::log_debug(kTarget, "{}", d2idu::debug_text(event));
  }
  return true;
}

}  // namespace

std::string quoted_preview(std::string_view text, size_t max_chars) {
  std::string head;
  size_t chars = 0;
  // Advances by whole decoded characters, so the limit counts code points and not bytes: "aé" is
  // three bytes but uses up two of max_chars. The loop relies on ch.len being at least 1, as
  // nothing else moves pos.
  for (size_t pos = 0; pos < text.size() && chars < max_chars; ++chars) {
    const v2uvad::Utf8Char ch = v2uvad::decode_utf8(text, pos);
    pos += ch.len;
    v2uvad::append_utf8(head, ch.c);
  }
  return string_literal(head);
}

int run_headless(const std::filesystem::path& data_dir, bool no_capture) {
  // Shared with the sink, whose copies keep the channel alive for senders that outlast this
  // function.
  auto channel = std::make_shared<EventChannel>();
  // A send after the loop has gone is dropped.
  EventSink sink = [channel](AppEvent event) { channel->send(std::move(event)); };
  auto started = App::start(data_dir, sink, no_capture);
  if (!started) {
    report_start_failure(started.error(), true);
    return 1;
  }
  std::unique_ptr<App> app = std::move(*started);
  base::log_info(kTarget, "ready (headless)");

  // An empty result from the channel ends the loop just as a handler's false does.
  while (std::optional<AppEvent> event = channel->receive()) {
    bool go_on = true;
    if (const auto* shell = std::get_if<AppEvent::Shell>(&event->value)) {
      go_on = handle_shell(*app, shell->event);
    } else if (const auto* worker = std::get_if<AppEvent::Worker>(&event->value)) {
      // Microseconds shown as milliseconds with one decimal: 2500 is logged as 2.5 ms.
      base::log_info(kTarget, "clip {} stored (new={}) {:.1f} ms after capture", worker->stored.id,
                     worker->stored.is_new, worker->stored.micros / 1000.0);
    } else if (const auto* notice = std::get_if<AppEvent::Notice>(&event->value)) {
      base::log_warn(kTarget, "{}", notice->text);
    } else {
      base::log_debug(kTarget, "{}", debug_text(*event));
    }
    if (!go_on) break;
  }
  // Nobody receives from here on, so the channel is closed before the App goes; events sent while
  // it shuts down meet a closed channel.
  channel->close();
  app.reset();
  return 0;
}

}  // namespace roziv
