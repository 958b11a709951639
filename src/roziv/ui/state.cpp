#include "roziv/ui/state.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/log.h"
#include "d2idu/registry.h"

namespace roziv::ui {
namespace {

struct Slot {
  std::optional<UiState> state;
  bool borrowed = false;
};

thread_local Slot t_slot;

}  // namespace

void install_state(UiState state) {
  // The old state goes after the slot holds the new one, so that nothing it
  // runs while it is dropped can reach it.
  std::optional<UiState> old = std::move(t_slot.state);
  t_slot.state.emplace(std::move(state));
  old.reset();
}

std::optional<UiState> take_state() {
  std::optional<UiState> taken = std::move(t_slot.state);
  t_slot.state.reset();
  return taken;
}

bool has_state() { return t_slot.state.has_value(); }

bool with_state(const std::function<void(UiState&)>& body) {
  if (t_slot.borrowed) {
    base::log_warn(UI_TARGET, "ui state busy; event dropped");
    return false;
  }
  if (!t_slot.state) return false;
  t_slot.borrowed = true;
  struct Release {
    ~Release() { t_slot.borrowed = false; }
  } release;
  body(*t_slot.state);
  return true;
}

bool trim_requested(std::optional<std::string_view> value) { return !(value && *value == "0"); }

std::optional<float> scale_override(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  float scale = 0;
  const char* begin = value->data();
  const char* end = begin + value->size();
  const auto [stop, error] = std::from_chars(begin, end, scale);
  if (error == std::errc() && stop == end && std::isfinite(scale) && scale >= 0.5f && scale <= 4.0f) return scale;
  base::log_warn(UI_TARGET, "ROZIV_SCALE {:?} is not a scale between 0.5 and 4; using 1.0", std::string(*value));
  return 1.0f;
}

bool detect_dark_theme(std::optional<std::string_view> value, const std::function<bool()>& system_dark) {
  if (value == "dark") return true;
  if (value == "light") return false;
  return system_dark();
}

bool detect_dark_theme() {
  const std::optional<std::string> theme = env_text("ROZIV_THEME");
  return detect_dark_theme(theme ? std::optional<std::string_view>(*theme) : std::nullopt,
                           [] { return d2idu::is_dark_theme(); });
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace roziv::ui
