#include "roziv/ui/state.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/log.h"
#include "d2idu/registry.h"

namespace roziv::ui {
namespace {

// Plain thread-locals only: the state lives on the heap while installed. A
// thread-local with a destructor would, built with MinGW, be destroyed after
// its storage was freed (docs/architecture.md).
thread_local UiState* t_state = nullptr;
thread_local bool t_borrowed = false;

}  // namespace

void install_state(UiState state) {
  // The old state goes after the slot holds the new one, so that nothing it
  // runs while it is dropped can reach it.
  std::unique_ptr<UiState> old(t_state);
  t_state = new UiState(std::move(state));
  old.reset();
}

std::optional<UiState> take_state() {
  std::unique_ptr<UiState> taken(t_state);
  t_state = nullptr;
  if (!taken) return std::nullopt;
  return std::move(*taken);
}

bool has_state() { return t_state != nullptr; }

bool with_state(const std::function<void(UiState&)>& body) {
  if (t_borrowed) {
    base::log_warn(UI_TARGET, "ui state busy; event dropped");
    return false;
  }
  if (!t_state) return false;
  t_borrowed = true;
  struct Release {
    ~Release() { t_borrowed = false; }
  } release;
  body(*t_state);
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
