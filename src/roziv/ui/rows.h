#pragma once
// The row records of the history window's six list models, as the controller
// fills them. Plain values without Qt: the view copies them into its models,
// which report to the markup exactly the rows and fields that changed.
//
// Field names are the names the markup reads (one model role per field), so a
// field is renamed in the markup and here together.

#include <cstdint>
#include <string>

namespace roziv::ui {

// 8-bit RGBA, straight alpha.
struct Colour {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 0;

  // An opaque colour from 0xRRGGBB.
  static constexpr Colour rgb(uint32_t value) {
    return {static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value), 255};
  }
  friend bool operator==(const Colour&, const Colour&) = default;
};

// A picture the markup shows, named by its key in the window's image source.
// The key must change whenever the pixels change: the markup reloads a picture
// only when its name changes. An empty key means no picture.
struct ImageKey {
  std::string key;

  bool empty() const { return key.empty(); }
  friend bool operator==(const ImageKey&, const ImageKey&) = default;
};

// One visible card of the strip. `kind` selects the body: 0 text (plain and
// rich), 1 image, 2 files, 3 link, 4 colour. Lengths are logical pixels.
struct CardRow {
  int kind = 0;
  std::string title;
  std::string preview;
  // The preview (or the link) with the matches highlighted, in the highlight
  // markup: backslash escapes, <font color="#rrggbb">**match**</font>, line
  // feeds, no-break spaces. The view converts it; markup outside that subset
  // shows as its plain text.
  std::string preview_markup;
  bool has_markup = false;
  bool monospace = false;
  std::string badge;
  std::string age;
  std::string detail;
  std::string shortcut;
  std::string initial;
  ImageKey app_icon;
  bool has_icon = false;
  Colour kind_colour;
  // The header band's texts, the icon holder's backing and the quick-paste
  // number, readable on `kind_colour`.
  Colour band_text;
  bool pinned = false;
  Colour pinboard_colour;
  bool selected = false;
  ImageKey thumbnail;
  float thumb_width = 0;
  float thumb_height = 0;
  std::string file_text;
  std::string link_host;
  std::string link_text;
  std::string colour_text;
  Colour clip_colour;
  std::string app_name;
  float x = 0;

  friend bool operator==(const CardRow&, const CardRow&) = default;
};

// One filter chip (kind or application).
struct ChipRow {
  std::string label;
  ImageKey icon;
  bool has_icon = false;
  bool selected = false;

  friend bool operator==(const ChipRow&, const ChipRow&) = default;
};

// One pinboard tab; the first tab (the whole history) has `is_pinboard` false.
struct PinboardTabRow {
  std::string name;
  std::string count;  // empty: no count shown
  Colour colour;
  bool selected = false;
  bool is_pinboard = false;

  friend bool operator==(const PinboardTabRow&, const PinboardTabRow&) = default;
};

// One row of a chooser dialog.
struct ChoiceRow {
  std::string label;
  std::string hint;
  Colour colour;
  bool has_colour = false;
  bool destructive = false;

  friend bool operator==(const ChoiceRow&, const ChoiceRow&) = default;
};

}  // namespace roziv::ui
