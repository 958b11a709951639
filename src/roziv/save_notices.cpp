/*
 * Turns a run of failed saves into a few sentences for the user: failed() counts each failure but
 * speaks at most once per interval, and saved() reports the count and clears both fields, so the
 * next failure speaks at once.
 */
#include "roziv/save_notices.h"

#include <fmt/format.h>

namespace roziv {

std::string save_failure_text(v2uvad::StoreError::Cause cause, std::string_view detail) {
  using Cause = v2uvad::StoreError::Cause;
  switch (cause) {
    case Cause::DiskFull: return "Couldn't save a copy: the disk is full.";
    case Cause::Locked: return "Couldn't save a copy: another program is holding the history database.";
    case Cause::NoAccess: return "Couldn't save a copy: the history folder can't be written to.";
    case Cause::Damaged:
    case Cause::NewerSchema:
    case Cause::Other: break;
  }
  return fmt::format("Couldn't save a copy: {}", detail);
}

std::optional<std::string> SaveNotices::failed(v2uvad::StoreError::Cause cause, std::string_view detail,
                                               Clock::time_point now) {
  ++failed_;
  // A muted failure leaves last_notice_ alone, so the interval runs from the last notice given:
  // failures at 0, 30 and 60 seconds give notices at 0 and 60.
  if (last_notice_ && now - *last_notice_ < kInterval) return std::nullopt;
  last_notice_ = now;
  return save_failure_text(cause, detail);
}

std::optional<std::string> SaveNotices::saved() {
  if (failed_ == 0) return std::nullopt;
  const uint64_t lost = failed_;
  failed_ = 0;
  last_notice_.reset();
  if (lost == 1) return std::string("Saving copies works again; 1 copy couldn't be saved.");
  return fmt::format("Saving copies works again; {} copies couldn't be saved.", lost);
}

}  // namespace roziv
