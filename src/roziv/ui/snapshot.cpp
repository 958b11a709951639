/*
 * Puts the strip through a series of screens by calling the controller's own operations, and
 * writes a picture after each. A screen is made by changing the state, rebuilding the tabs, chips
 * or cards that depend on it, and rendering. Searches block, so a picture shows the results of its
 * own request. The render is cropped, encoded and put in place as a file, and an error at any of
 * these stages travels up as text to be logged. The order counts, because a screen starts from the
 * state the previous one left.
 */
#include "roziv/ui/snapshot.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/file.h"
#include "base/log.h"
#include "roziv/paths.h"
#include "roziv/ui/cards.h"
#include "roziv/ui/chips.h"
#include "roziv/ui/commands.h"
#include "roziv/ui/dialogs.h"
#include "roziv/ui/image_cache.h"
#include "roziv/ui/notices.h"
#include "roziv/ui/placement.h"
#include "roziv/ui/search_view.h"
#include "v2uvad/image/image.h"
#include "win32/windows.h"

namespace roziv::ui {
namespace {

// Both words occur in every code-hosting link the demo seeder stores.
constexpr std::string_view CODE_QUERY = "codeberg issues";
// A value of UiState::kind_filter, so it has to follow the numbering there.
constexpr unsigned IMAGES_FILTER = 2;

// At a fractional scale the toolkit renders whole logical pixels, up to a
// pixel more than the window has; the picture keeps the window's own size:
// its native window's, or where the platform has none (offscreen on
// Windows), the size the tour gives it.
void crop_to_window(v2uvad::RgbaImage& image, const UiState& state) {
  RECT r{};
  if (!state.strip_hwnd || !GetWindowRect(state.strip_hwnd, &r)) {
    r = RECT{0, 0, SNAPSHOT_WIDTH, strip_height_px(state.scale)};
  }
  // Widened before the subtraction, so that far apart edges cannot overflow.
  const int64_t w = int64_t(r.right) - r.left;
  const int64_t h = int64_t(r.bottom) - r.top;
  if (w <= 0 || h <= 0 || (w >= image.width && h >= image.height)) return;
  // The row copy below relies on four bytes a pixel and no padding between rows; an image of
  // another size is left as it is.
  if (image.pixels.size() != size_t(image.width) * image.height * 4) return;
  // Each side is limited on its own: 2561 × 401 pixels in a window of 2560 × 400 lose the last
  // column and the last row, while a side that already fits stays.
  const uint32_t width = uint32_t(std::min<int64_t>(w, image.width));
  const uint32_t height = uint32_t(std::min<int64_t>(h, image.height));
  std::vector<uint8_t> pixels(size_t(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    // The source rows are longer than the target's, so each needs its own offset: with widths 2561
    // and 2560, row 1 is read at byte 10,244 and written at byte 10,240.
    std::memcpy(pixels.data() + size_t(y) * width * 4, image.pixels.data() + size_t(y) * image.width * 4,
                size_t(width) * 4);
  }
  image = v2uvad::RgbaImage{std::move(pixels), width, height};
}

std::expected<void, std::string> write_picture(const UiState& state, const std::filesystem::path& path) {
  auto image = state.strip->snapshot();
  if (!image) return std::unexpected(image.error());
  crop_to_window(*image, state);
  auto png = v2uvad::encode_png(*image);
  if (!png) return std::unexpected(png.error().text());
  if (auto written = base::replace_file_atomic(path, std::as_bytes(std::span(*png))); !written) {
    return std::unexpected(written.error().message());
  }
  return {};
}

void write_snapshot(const std::filesystem::path& dir, uint32_t tag, const UiState& state, std::string_view mode) {
  const std::filesystem::path path = snapshot_path(dir, tag, mode);
  if (auto written = write_picture(state, path); !written) {
    base::log_warn(UI_TARGET, "snapshot {}: {}", mode, written.error());
    return;
  }
  base::log_info(UI_TARGET, "snapshot {}", path_text(path));
}

// The query in the state and in the search field, searched at once.
void search_for(UiState& state, std::string_view query) {
  // The search reads the query from the state and the picture shows the field, so both are set.
  // The callers rebuild the cards before they write.
  state.query = query;
  state.strip->set(TextProperty::Query, query);
  refresh_search_ids(state);
}

void tour(UiState& state, const std::filesystem::path& dir, float scale) {
  std::error_code ignored;  // each picture then reports its own failure
  std::filesystem::create_directories(dir, ignored);
  // As for a shown strip of SNAPSHOT_WIDTH physical pixels, so that the
  // controller's operations draw what they draw for the user.
  state.scale = scale;
  set_image_scale(*state.images, scale);
  // In logical pixels: at scale 2 the 2560 physical ones become 1280, less the margins.
  state.strip_width = float(SNAPSHOT_WIDTH) / scale - STRIP_MARGINS;
  state.visible = true;
  const uint32_t tag = scale_tag(scale);
  const auto write = [&](std::string_view mode) { write_snapshot(dir, tag, state, mode); };

  refresh_pinboard_tabs(state);
  refresh_chips(state);
  rebuild_cards(state);
  write("default");

  // The fourth card, as the index counts from 0. No rebuild follows, since select_card does that
  // itself.
  select_card(state, 3);
  write("selected");

  search_for(state, "g\u0119\u015b");
  rebuild_cards(state);
  write("search");

  search_for(state, CODE_QUERY);
  rebuild_cards(state);
  write("search-code");

  // Emptied before the one search below, or the images would still be narrowed by CODE_QUERY.
  state.query.clear();
  state.strip->set(TextProperty::Query, "");
  state.kind_filter = IMAGES_FILTER;
  refresh_chips(state);
  refresh_search_ids(state);
  rebuild_cards(state);
  write("images");
  // The results still hold the images here; the next show_pinboard call replaces them, with a
  // pinboard or without.
  state.kind_filter = 0;
  refresh_chips(state);

  const std::optional<int64_t> first =
      state.pinboards.empty() ? std::nullopt : std::optional<int64_t>(state.pinboards.front().id);
  const auto show_pinboard = [&](std::optional<int64_t> pinboard) {
    state.selected_pinboard = pinboard;
    refresh_pinboard_tabs(state);
    refresh_search_ids(state);
    rebuild_cards(state);
  };
  if (first) {
    show_pinboard(first);
    write("pinboard");
  }

  // Back to the unfiltered history, which then lies behind the dialogs. Each dialog is closed
  // before the next opens, because the state has room for one pending action.
  show_pinboard(std::nullopt);
  open_pin_picker(state);
  write("pin-picker");
  close_dialog(state);

  if (first) {
    open_edit_pinboard_dialog(state, *first);
    write("edit-pinboard");
    close_dialog(state);
  }

  open_erase_confirmation(state);
  write("erase-confirm");
  close_dialog(state);

  open_about_dialog(state);
  write("about");
  close_dialog(state);

  // Goes last because no step of the tour takes the notice away again.
  show_toast(state, DELETED_NOTICE);
  write("banner");
}

}  // namespace

uint32_t scale_tag(double scale) {
  const double tag = std::round(scale * 100);
  // Written as a negation so that NaN, for which every ordering comparison is false, ends here
  // too. Both limits are checked before the cast, which is undefined for values out of range. 1.25
  // gives 125, and 0.004 rounds to 0.
  if (!(tag > 0)) return 0;
  if (tag >= double(UINT32_MAX)) return UINT32_MAX;
  return uint32_t(tag);
}

std::filesystem::path snapshot_path(const std::filesystem::path& dir, uint32_t tag, std::string_view mode) {
  return dir / path_from_utf8(fmt::format("strip-{}-{}.png", mode, tag));
}

void open_erase_confirmation(UiState& state) {
  open_main_menu(state);
  const auto erase = std::ranges::find_if(state.choices, [](const ChooserAction& choice) {
    return std::holds_alternative<ChooserAction::EraseHistory>(choice.value);
  });
  if (erase == state.choices.end()) return;
  // A row's number is its position in choices, and it must be set before the accept, which acts on
  // the chosen row.
  state.strip->set(NumberProperty::ChoiceIndex, int(erase - state.choices.begin()));
  accept_dialog(state);
}

void run_snapshot_tour(UiToolkit& toolkit, const std::filesystem::path& dir, float scale) {
  with_state([&](UiState& state) { tour(state, dir, scale); });
  // Outside with_state, so the state is no longer borrowed when the loop is asked to end.
  toolkit.quit();
}

}  // namespace roziv::ui
