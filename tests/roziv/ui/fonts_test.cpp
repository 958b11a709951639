/*
 * Checks through Qt's own font matching that the family names used in the markup lead to the
 * bundled fonts. The tests ask for a font by its markup name and look at what Qt really picked: by
 * family and style, by the glyphs of a laid-out line, and by the characters a raw font holds. None
 * of them loads a font itself.
 */
#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>
#include <QRawFont>
#include <QTextLayout>
#include <gtest/gtest.h>

#include "ui_support.h"

namespace {

// The toolkit (started by main) has installed the bundled fonts.
TEST(Fonts, MarkupFamiliesResolveToTheBundledFonts) {
  struct Case {
    const char* markup_family;
    int weight;
    const char* family;
    const char* style;
  };
  const Case cases[] = {
      {"Segoe UI", QFont::Normal, "Open Sans", "Regular"},
      {"Segoe UI", QFont::DemiBold, "Open Sans", "Semibold"},
      {"Segoe UI", QFont::Bold, "Open Sans", "Bold"},
      {"Consolas", QFont::Normal, "Inconsolata", nullptr},
      {"Segoe Fluent Icons", QFont::Normal, "Roziv Icons", nullptr},
  };
  for (const Case& c : cases) {
    QFont font(QString::fromLatin1(c.markup_family));
    font.setWeight(QFont::Weight(c.weight));
    const QFontInfo info(font);
    // QFontInfo reports the font that was matched; QFont would just give back the name asked for.
    EXPECT_EQ(info.family().toStdString(), c.family) << c.markup_family << " " << c.weight;
    if (c.style) {
      EXPECT_EQ(info.styleName().toStdString(), c.style) << c.markup_family << " " << c.weight;
    }
  }
  EXPECT_EQ(QFontInfo(QGuiApplication::font()).family().toStdString(), "Open Sans");
}

// Emoji and symbols copied from other programs are drawn, not left as
// boxes: the text fonts fall back to the bundled symbol font.
TEST(Fonts, EmojiAndSymbolsTheTextFontsLackFallBackToTheSymbolFont) {
  for (const char* family : {"Segoe UI", "Consolas"}) {
    QTextLayout layout(QString::fromUtf8("ok \U0001F389 \u2615"), QFont(QString::fromLatin1(family), 13));
    // Glyph runs exist only once a line has been laid out between beginLayout and endLayout.
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    std::vector<std::string> fonts;
    for (const QGlyphRun& run : layout.glyphRuns()) fonts.push_back(run.rawFont().familyName().toStdString());
    EXPECT_NE(std::find(fonts.begin(), fonts.end(), "Symbola"), fonts.end()) << family;
    for (const QGlyphRun& run : layout.glyphRuns()) {
      // Glyph index 0 is the font's missing-character glyph.
      for (quint32 glyph : run.glyphIndexes()) EXPECT_NE(glyph, 0u) << family << " draws a box";
    }
  }
}

TEST(Fonts, IconFontHasEveryGlyphTheMarkupNames) {
  const QRawFont icons = QRawFont::fromFont(QFont(QStringLiteral("Segoe Fluent Icons"), 14));
  ASSERT_TRUE(icons.isValid());
  for (char32_t glyph : {U'\ue721', U'\ue710', U'\ue712', U'\ue8a5', U'\ue774', U'\ue7ba', U'\ue73e'}) {
    EXPECT_TRUE(icons.supportsCharacter(glyph)) << std::hex << uint32_t(glyph);
  }
  // A letter is missing from the icon font, which shows that no text font was matched in its
  // place.
  EXPECT_FALSE(icons.supportsCharacter(U'a'));
}

}  // namespace
