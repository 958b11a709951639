/*
 * Checks the colours a strip's theme gives for the dark and translucent flags, that windows don't
 * share a theme, and how an empty strip looks. Flags are set on the strip, and results are read
 * from the theme object by property name or from the window's own colour, so the whole path
 * between them is covered. One table serves every flag combination, because translucency is
 * expected to change the window background alone. The picture test renders whole strips and probes
 * a few pixels in them.
 */
#include <QColor>
#include <gtest/gtest.h>

#include "ui_support.h"

namespace {

using namespace roziv::ui;

// The window must have a theme property holding an object, as the pointer is dereferenced at once.
QObject& theme_of(qt::QtStripView& strip) { return *strip.window().property("theme").value<QObject*>(); }

// A name the theme lacks raises no error: the empty variant gives an invalid QColor, whose rgba()
// is opaque black.
QRgb colour(QObject& theme, const char* name) { return theme.property(name).value<QColor>().rgba(); }

// The colour set as the markup states it: (dark, light), #AARRGGBB.
struct Pair {
  const char* name;
  QRgb dark;
  QRgb light;
};
// Alpha is the top byte: the dark border 0x1cffffff is white at 28 of 255, about 11 % opaque, and
// the light one is black at 23 of 255, about 9 %.
constexpr Pair COLOURS[] = {
    {"accent", 0xff3b82f6, 0xff3b82f6},     {"on_accent", 0xffffffff, 0xffffffff},
    {"border", 0x1cffffff, 0x17000000},     {"fill", 0x12ffffff, 0x0b000000},
    {"hover", 0x1fffffff, 0x14000000},      {"text", 0xffd4d5d9, 0xff3a3b40},
    {"danger", 0xffe5484d, 0xffe5484d},     {"text_muted", 0xff9a9ca3, 0xff686a71},
    {"highlight", 0xfffbbf24, 0xffb45309},  {"primary", 0xff60a5fa, 0xff2563eb},
    {"scrim", 0x99000000, 0x55000000},      {"shadow", 0x40000000, 0x1c000000},
    {"surface", 0xff2a2c32, 0xffffffff},    {"surface_alt", 0xff33353c, 0xfff0f0f3},
    {"text_strong", 0xffe8e8ea, 0xff1d1d1f},   {"ring_on_accent", 0xffffffff, 0xff1d1d1f},
    {"label_on_accent", 0xff000000, 0xff000000},
};

TEST(Theme, FlagsChooseTheColourSetAndOnlyTranslucentTouchesTheBackground) {
  auto strip = ui_test::make_strip();
  QObject& theme = theme_of(*strip);
  // Before the controller writes anything: dark and opaque.
  EXPECT_TRUE(strip->get(ThemeFlag::Dark));
  EXPECT_FALSE(strip->get(ThemeFlag::Translucent));
  EXPECT_EQ(colour(theme, "window_background"), 0xff1c1d21u);
  EXPECT_EQ(strip->window().color().rgba(), 0xff1c1d21u);

  // All four combinations run on the same strip, so each pass also shows that a flag change
  // replaces what the pass before it left.
  for (bool translucent : {false, true}) {
    strip->set(ThemeFlag::Translucent, translucent);
    for (bool dark : {true, false}) {
      strip->set(ThemeFlag::Dark, dark);
      SCOPED_TRACE(std::string(dark ? "dark" : "light") + (translucent ? " translucent" : ""));
      for (const Pair& c : COLOURS) EXPECT_EQ(colour(theme, c.name), dark ? c.dark : c.light) << c.name;
      // The translucent backgrounds are colours of their own, not the opaque ones with a lower
      // alpha: dark is 1e1f24 at 196 of 255, about 77 %, against an opaque 1c1d21.
      const QRgb background = dark ? (translucent ? 0xc41e1f24 : 0xff1c1d21) : (translucent ? 0xd0f3f3f6 : 0xfff3f3f5);
      EXPECT_EQ(colour(theme, "window_background"), background);
    }
  }
  EXPECT_EQ(theme.property("icon_font").toString(), QStringLiteral("Segoe Fluent Icons"));
  EXPECT_EQ(theme.property("mono_font").toString(), QStringLiteral("Consolas"));
  EXPECT_DOUBLE_EQ(theme.property("radius").toDouble(), 10.0);
}

TEST(Theme, EachWindowHasItsOwnTheme) {
  auto first = ui_test::make_strip();
  auto second = ui_test::make_strip();
  EXPECT_NE(&theme_of(*first), &theme_of(*second));
  first->set(ThemeFlag::Dark, false);
  EXPECT_FALSE(first->get(ThemeFlag::Dark));
  // Only the first strip was changed, so the second must still have its dark flag and its dark
  // window colour.
  EXPECT_TRUE(second->get(ThemeFlag::Dark));
  EXPECT_EQ(second->window().color().rgba(), 0xff1c1d21u);
  EXPECT_EQ(first->window().color().rgba(), 0xfff3f3f5u);
}

// The empty strip as a user first sees it, in both themes at 100 % and 150 %.
// The pictures are written to the build folder for a person to look at.
TEST(Theme, EmptyStripPictures) {
  struct Shot {
    const char* name;
    bool dark;
    NativeRect placed;  // the work area's bottom edge, full width
    uint32_t width, height;
  };
  // The placement decides the scale: the rows at x = 1920 are expected at 150 %, where the strip's
  // height of 332 becomes 332 * 1.5 = 498. Both heights end at the same bottom edge, 708 + 332 =
  // 542 + 498 = 1040.
  const Shot shots[] = {
      {"strip-empty-dark-100", true, {0, 708, 1920, 332}, 1920, 332},
      {"strip-empty-light-100", false, {0, 708, 1920, 332}, 1920, 332},
      {"strip-empty-dark-150", true, {1920, 542, 1920, 498}, 1920, 498},
      {"strip-empty-light-150", false, {1920, 542, 1920, 498}, 1920, 498},
  };
  for (const Shot& shot : shots) {
    SCOPED_TRACE(shot.name);
    auto strip = ui_test::make_strip();
    strip->set_native_geometry(shot.placed);
    strip->set(ThemeFlag::Dark, shot.dark);
    strip->set(TextProperty::CountText, "0 of 0 clips");
    strip->set(TextProperty::EmptyText, "Nothing copied yet. Copy something and it shows up here.");
    ui_test::settle();
    const auto picture = strip->snapshot();
    ASSERT_TRUE(picture.has_value()) << picture.error();
    EXPECT_EQ(picture->width, shot.width);
    EXPECT_EQ(picture->height, shot.height);
    ui_test::write_picture(*picture, shot.name);

    const float s = strip->scale();
    // Probes are given in logical pixels so that one set serves both scales: the search box's
    // point (164, 14) is read at (246, 21) at 150 %.
    const auto at = [&](double x, double y) { return ui_test::pixel_at(*picture, uint32_t(x * s), uint32_t(y * s)); };
    // Window background, the search box's fill, inside the strip area.
    EXPECT_EQ(at(4, 4), shot.dark ? 0x1c1d21u : 0xf3f3f5u);
    EXPECT_EQ(at(14 + 150, 10 + 4), shot.dark ? 0x2a2c32u : 0xffffffu);
    // No card was added, so this point in the strip area keeps the window's background.
    EXPECT_EQ(at(14 + 10, 84 + 10), shot.dark ? 0x1c1d21u : 0xf3f3f5u);
  }
}

}  // namespace
