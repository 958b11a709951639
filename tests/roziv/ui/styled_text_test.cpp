/*
 * Tests how highlight markup becomes styled text, and how a picture key travels through a URL to
 * an image store. The conversion is tried first on its own, then through the card model, then in a
 * real strip window whose item text is read back. The picture tests go the same way: the raw pixel
 * conversion, a provider called directly, and last a drawn card probed in a snapshot. The window
 * tests set the store before the cards and call settle() before they look at items or pixels.
 */
#include <QQmlComponent>
#include <QQuickItem>
#include <gtest/gtest.h>

#include "roziv/ui/qt/image_provider.h"
#include "roziv/ui/qt/list_models.h"
#include "roziv/ui/qt/styled_text.h"
#include "ui_support.h"

namespace {

using namespace roziv::ui;
using namespace roziv::ui::qt;

// The forms the controller's highlight markup uses, and what each becomes.
TEST(StyledText, ConvertsEveryFormOfTheHighlightMarkup) {
  struct Case {
    const char* markup;
    const char* styled;
  };
  // Read the rows after C++ has taken off its own escapes: in the third one a backslash stands
  // before each special character, which makes that character literal, and the result then writes
  // the HTML ones as entities. In a run of spaces the first stays and the others become
  // non-breaking, so three spaces give one plain and two non-breaking. A tab becomes four
  // non-breaking spaces.
  const Case cases[] = {
      {"", ""},
      {"plain words", "plain words"},
      {"\\<img src\\=\\\"x\\\"\\> \\& \\*", "&lt;img src=&quot;x&quot;&gt; &amp; *"},
      {"a\\\\b", "a\\b"},
      {"<font color=\"#fbbf24\">**inv**</font>oice", "<font color=\"#fbbf24\"><b>inv</b></font>oice"},
      {"**bold** and <font color=\"#B45309\">**two**</font>", "<b>bold</b> and <font color=\"#B45309\"><b>two</b></font>"},
      {"one\ntwo\n\nfour", "one<br>two<br><br>four"},
      {"\u00a0\u00a0indented", "&nbsp;&nbsp;indented"},
      {"a  b   c", "a &nbsp;b &nbsp;&nbsp;c"},
      {"\u2026inside", "\u2026inside"},
      {"gęś \u00e9t\u00e9 \u65e5\u672c", "gęś \u00e9t\u00e9 \u65e5\u672c"},
      {"tab\there", "tab&nbsp;&nbsp;&nbsp;&nbsp;here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markup);
    const auto styled = convert_highlight_markup(c.markup);
    // The next line dereferences the result, so a refusal has to end the test here, with the
    // converter's error as the message.
    ASSERT_TRUE(styled.has_value()) << styled.error();
    EXPECT_EQ(*styled, c.styled);
  }
}

// Anything outside the subset is shown plainly, escapes resolved; never a
// tag or an entity of its own.
TEST(StyledText, MarkupOutsideTheSubsetShowsAsPlainText) {
  struct Case {
    const char* markup;
    const char* plain;
  };
  // A refusal covers the whole string, not just the bad piece: in the crossed row the font tag has
  // a valid colour and is still shown as text, asterisks included. Known escapes are resolved even
  // then, as the last row shows, while a backslash before q or at the very end stays as it is.
  const Case cases[] = {
      {"<img src=\"file:///etc/passwd\">", "&lt;img src=&quot;file:///etc/passwd&quot;&gt;"},
      {"<a href=\"https://x\">link</a>", "&lt;a href=&quot;https://x&quot;&gt;link&lt;/a&gt;"},
      {"&amp; unescaped", "&amp;amp; unescaped"},
      {"a.b", "a.b"},
      {"**open", "**open"},
      {"<font color=\"#fbbf24\">**crossed</font>**", "&lt;font color=&quot;#fbbf24&quot;&gt;**crossed&lt;/font&gt;**"},
      {"<font color=\"red\">x</font>", "&lt;font color=&quot;red&quot;&gt;x&lt;/font&gt;"},
      {"<font color=\"#fbbf24\"><font color=\"#fbbf24\">x</font></font>",
       "&lt;font color=&quot;#fbbf24&quot;&gt;&lt;font color=&quot;#fbbf24&quot;&gt;x&lt;/font&gt;&lt;/font&gt;"},
      {"</font>", "&lt;/font&gt;"},
      {"trailing \\", "trailing \\"},
      {"\\q stray", "\\q stray"},
      {"\\<b\\> then *", "&lt;b&gt; then *"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markup);
    // Both checks are needed. The text a.b reads the same whether it was converted or shown
    // plainly, so only the refusal tells the two apart.
    EXPECT_FALSE(convert_highlight_markup(c.markup).has_value());
    EXPECT_EQ(styled_preview(c.markup), c.plain);
  }
}

// The cards model hands the markup StyledText, not the controller's source.
TEST(StyledText, CardModelHandsOverTheConvertedPreview) {
  CardModel model;
  CardRow row;
  row.has_markup = true;
  row.preview_markup = "<font color=\"#fbbf24\">**x**</font>\\<img\\>";
  model.update(std::span(&row, 1));
  // The expected string needs both halves of the work: the asterisks became a tag, and the escaped
  // angle brackets became entities. The untouched source would fail on either.
  EXPECT_EQ(model.data(model.index(0), int(CardRole::PreviewMarkup)).toString(),
            QStringLiteral("<font color=\"#fbbf24\"><b>x</b></font>&lt;img&gt;"));
}

// A clip holding an image tag shows the tag's text in the styled preview and
// loads nothing.
TEST(StyledText, StyledPreviewShowsMarkupOfTheClipAsText) {
  auto strip = ui_test::make_strip();
  CardRow row;
  row.has_markup = true;
  // The unescaped image tag makes the whole preview fall back to plain text, the valid font part
  // included. Its address uses the scheme Qt sends to image providers, so a tag that was acted on
  // could show up as a lookup in the store.
  row.preview_markup = "<img src=\"image://roziv/secret\"> <font color=\"#fbbf24\">**hit**</font>";
  auto store = std::make_shared<ui_test::MapImageStore>();
  strip->set_image_store(store);
  strip->update_cards(std::span(&row, 1));
  ui_test::settle();
  QQuickItem* styled = ui_test::find_item(strip->window(), QStringLiteral("preview_markup"));
  ASSERT_NE(styled, nullptr);
  EXPECT_TRUE(styled->property("text").toString().startsWith(QStringLiteral("&lt;img")));
  EXPECT_EQ(store->lookups, 0);
}

TEST(ImageProvider, PixelsAreCheckedAndCopied) {
  struct Case {
    const char* name;
    uint32_t width, height;
    size_t bytes;
    bool ok;
  };
  // A pixel takes four bytes, so 2 x 3 needs exactly 24, and both 23 and 25 must fail. In the last
  // row the sides are 2^31 each; their product times four is 2^64, which wraps to 0 even in 64
  // bits and would match the empty buffer if size alone were compared.
  const Case cases[] = {
      {"2 x 3", 2, 3, 24, true},
      {"largest", ImageStore::MAX_SIDE, 1, size_t(ImageStore::MAX_SIDE) * 4, true},
      {"no width", 0, 3, 0, false},
      {"no height", 3, 0, 0, false},
      {"too wide", ImageStore::MAX_SIDE + 1, 1, size_t(ImageStore::MAX_SIDE + 1) * 4, false},
      {"too few bytes", 2, 3, 23, false},
      {"too many bytes", 2, 3, 25, false},
      {"32-bit wrap", 0x80000000u, 0x80000000u, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    v2uvad::RgbaImage image;
    image.width = c.width;
    image.height = c.height;
    image.pixels.assign(c.bytes, 0x7f);
    const QImage converted = image_from_rgba(image);
    EXPECT_EQ(converted.isNull(), !c.ok);
    // A refused row ends here, as a null image has no size, format or pixel to compare.
    if (!c.ok) continue;
    EXPECT_EQ(converted.size(), QSize(int(c.width), int(c.height)));
    EXPECT_EQ(converted.format(), QImage::Format_RGBA8888);
    // Assigning the same number of bytes reuses the vector's storage, so an image that merely
    // pointed into it would now read zeros.
    image.pixels.assign(c.bytes, 0);  // the copy is the image's own
    EXPECT_EQ(converted.pixelColor(0, 0), QColor(0x7f, 0x7f, 0x7f, 0x7f));
  }
}

// A key reaches the store exactly, whatever characters it holds; no store or
// an unknown key gives no picture.
TEST(ImageProvider, KeysReachTheStoreExactly) {
  ImageProvider provider;
  QSize size;
  EXPECT_TRUE(provider.requestImage(QStringLiteral("x"), &size, {}).isNull());
  auto store = std::make_shared<ui_test::MapImageStore>();
  // Each key holds something a URL may change on the way: # and ? start a fragment or a query, %41
  // and %2F can be decoded once too often, two dots can be folded away as a path step, and the
  // letters outside ASCII have to be percent-encoded.
  const std::string keys[] = {"icon/notepad.exe@1.5", "a b%41#?&=+", "gęś/\u65e5", "..", "%2F"};
  for (const std::string& key : keys) store->images[key] = ui_test::solid_image(3, 2, 0x123456);
  provider.set_store(store);
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    const QUrl url = image_url(ImageKey{key});
    ASSERT_TRUE(url.isValid());
    // The id as the engine hands it over: the URL without its scheme and host.
    const QString id = url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).mid(1);
    // The default QSize is invalid, which asks for no particular size, so the picture comes back
    // in its stored 3 by 2.
    const QImage image = provider.requestImage(id, &size, {});
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(size, QSize(3, 2));
    EXPECT_EQ(image.pixelColor(2, 1), QColor(0x123456));
  }
  EXPECT_TRUE(provider.requestImage(QStringLiteral("missing"), &size, {}).isNull());
}

// Through a real engine: a card's icon under an awkward key is drawn.
TEST(ImageProvider, MarkupLoadsPicturesByTheirKeys) {
  auto strip = ui_test::make_strip();
  auto store = std::make_shared<ui_test::MapImageStore>();
  store->images["icon/a b%41#?.exe@1"] = ui_test::solid_image(24, 24, 0x00ff00);
  strip->set_image_store(store);
  CardRow row;
  row.has_icon = true;
  row.app_icon = ImageKey{"icon/a b%41#?.exe@1"};
  strip->update_cards(std::span(&row, 1));
  ui_test::settle();
  const auto picture = strip->snapshot();
  ASSERT_TRUE(picture.has_value());
  // The sums give x = 36 and y = 111. The final 12 in each is half the picture's side of 24, which
  // keeps the probe away from the icon's edges, where colours may blend.
  EXPECT_EQ(ui_test::pixel_at(*picture, 14 + 10 + 12, 84 + 4 + 11 + 12), 0x00ff00u);
}

}  // namespace
