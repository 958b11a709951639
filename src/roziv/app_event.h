#pragma once
// The reports every background thread sends the owner of the application
// object (the history window's UI thread, or the headless loop): `AppEvent`,
// delivered through the owner's `EventSink`.
//
// Threads: an `EventSink` is called from the shell thread, the capture
// worker, every paste worker and the owner's own thread, at the same time;
// its body must be safe for that and return at once (it posts or queues).
// Copies of a sink share its body's state.

#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "d2idu/shell.h"
#include "roziv/capture.h"
#include "roziv/paste_outcome.h"

namespace roziv {

struct AppEvent {
  struct Shell {
    d2idu::ShellEvent event;
  };
  struct Worker {
    Stored stored;
  };
  struct PasteDone {
    PasteOutcome outcome = PasteOutcome::Failed;
  };
  // A short text for the user, in one line. One raised while the program
  // starts comes before any window could show it: it waits for the window's
  // first opening.
  struct Notice {
    std::string text;
    bool at_start = false;
  };
  std::variant<Shell, Worker, PasteDone, Notice> value;
};

using EventSink = std::function<void(AppEvent)>;

// The diagnostic form for log lines: the variant name and its payload's form
// in parentheses: Shell(Menu(About)), Worker(Stored { id: 12, new: true,
// micros: 840 }), PasteDone(Pasted), Notice("text").
std::string debug_text(const AppEvent& event);

// `text` as a quoted string literal: a backslash before an inner double
// quote or backslash; \n, \r, \t, \0, and \u{..} (lower-case hex) for every
// other control character, C1 controls included.
std::string string_literal(std::string_view text);

}  // namespace roziv
