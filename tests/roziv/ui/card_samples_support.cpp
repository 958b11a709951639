/*
 * Builds seven finished card rows without a controller or a store of clips. Each starts from a
 * common base row for its kind, which is then overwritten with the texts, flags and markup of that
 * sample. The image row's pictures are made on the spot and put into the caller's store under the
 * keys the row carries, so that same store must serve the images when the rows are shown. Position
 * and shortcut come last, from the order in the list, so a row added in the middle renumbers those
 * after it.
 */
#include <cmath>
#include <string>

#include "card_samples.h"
#include "roziv/ui/cards.h"

namespace ui_test {

using roziv::ui::CardRow;
using roziv::ui::Colour;
using roziv::ui::ImageKey;

CardRow card_row(int kind, float x) {
  static const char* const badges[] = {"Text", "Image", "Files", "Link", "Color"};
  static const uint32_t colours[] = {0x3b82f6, 0xef4444, 0x10b981, 0x8b5cf6, 0xf59e0b};
  CardRow row;
  row.kind = kind;
  // A kind outside 0 to 4 takes the badge and colour of text, but row.kind keeps the value given:
  // card_row(9) has kind 9 and the badge "Text".
  const int k = kind >= 0 && kind <= 4 ? kind : 0;
  row.badge = badges[k];
  row.kind_colour = Colour::rgb(colours[k]);
  row.band_text = roziv::ui::band_text_colour(row.kind_colour);
  row.age = "2 min ago";
  row.app_name = "Notepad";
  row.initial = "N";
  row.detail = "12 characters";
  row.x = x;
  return row;
}

std::vector<CardRow> sample_cards(bool dark, float scale, MapImageStore& store) {
  const std::string mark = highlight_colour(dark);
  // The argument goes in as it stands, between tags and asterisks, so it must be a plain word with
  // nothing to escape.
  const auto highlight = [&](const char* text) {
    return "<font color=\"" + mark + "\">**" + std::string(text) + "**</font>";
  };
  std::vector<CardRow> rows;

  CardRow text = card_row(0);
  text.preview =
      "Invoice 4471 for March is attached. Please check the totals on page 2 before Friday, "
      "and send the signed copy back to accounts@example.com.\n\nThanks, Ana";
  text.detail = "153 characters \u00b7 3 lines";
  rows.push_back(text);

  CardRow code = card_row(0);
  code.badge = "Code";
  code.monospace = true;
  code.app_name = "Visual Studio Code";
  code.initial = "V";
  code.has_markup = true;
  // The markup is written by hand in escaped form: a backslash before punctuation and four
  // no-break spaces for the indent, which ordinary blanks would lose.
  code.preview_markup = "fn " + highlight("invoice") + "\\_total\\(items\\: \\&\\[Item\\]\\) \\-\\> u64 \\{\n" +
                        "\u00a0\u00a0\u00a0\u00a0items\\.iter\\(\\)\\.map\\(\\|i\\| i\\.price\\)\\.sum\\(\\)\n\\}";
  code.detail = "64 characters \u00b7 3 lines";
  rows.push_back(code);

  CardRow rich = card_row(0);
  rich.kind_colour = Colour::rgb(0x2563eb);
  // The base row chose its text colour for the text band, so it has to be chosen again once the
  // band colour changes.
  rich.band_text = roziv::ui::band_text_colour(rich.kind_colour);
  rich.app_name = "Word";
  rich.initial = "W";
  rich.title = "Meeting notes";
  rich.pinned = true;
  rich.pinboard_colour = Colour::rgb(0xec4899);
  // The tags and the ampersand are left unescaped on purpose: this is the plain preview, which
  // must show them as typed.
  rich.preview = "Agenda\n1. Budget review\n2. Hiring plan for the autumn\n3. Office move <b>&</b> parking";
  rich.age = "Yesterday";
  rows.push_back(rich);

  // A 480 × 360 picture fitted into 200 × 146 logical pixels at this scale.
  CardRow image = card_row(1);
  // The smaller factor wins so that both sides fit. At scale 1 that is 146 / 360, about 0.406,
  // against 200 / 480, about 0.417, which makes the picture 195 × 146.
  const double fit = std::min(200.0 * scale / 480.0, 146.0 * scale / 360.0);
  const auto w = uint32_t(std::lround(480 * fit));
  const auto h = uint32_t(std::lround(360 * fit));
  const v2uvad::RgbaImage thumb = gradient_image(w, h);
  // The scale is part of the key, so pictures made for different scales can share a store without
  // replacing each other.
  const std::string thumb_key = "thumb/7@" + std::to_string(scale);
  store.images[thumb_key] = thumb;
  image.thumbnail = ImageKey{thumb_key};
  // Back to logical pixels from the rounded size: at scale 2 the picture is 389 × 292, which gives
  // 194.5 × 146.
  image.thumb_width = float(w / scale);
  image.thumb_height = float(h / scale);
  image.app_name = "Paint";
  image.detail = "480 \u00d7 360";
  const std::string icon_key = "icon/mspaint.exe@" + std::to_string(scale);
  const auto icon_side = uint32_t(std::lround(24 * scale));
  store.images[icon_key] = solid_image(icon_side, icon_side, 0xf97316);
  image.app_icon = ImageKey{icon_key};
  image.has_icon = true;
  rows.push_back(image);

  CardRow files = card_row(2);
  files.badge = "Files";
  files.app_name = "Explorer";
  files.initial = "E";
  files.file_text = "report-2024.pdf\nbudget plan.xlsx\nphoto_0032.jpg\nnotes.txt\nslides.pptx\n+ 2 more";
  files.detail = "7 files";
  rows.push_back(files);

  CardRow link = card_row(3);
  link.app_name = "Firefox";
  link.initial = "F";
  link.link_host = "docs.example.com";
  link.link_text = "https://docs.example.com/guide/getting-started?lang=en#install";
  link.has_markup = true;
  link.preview_markup = "https\\:\\/\\/docs\\.example\\.com\\/guide\\/getting\\-" + highlight("started") +
                        "\\?lang\\=en\\#install";
  link.detail = "Ctrl+O opens it";
  rows.push_back(link);

  CardRow colour = card_row(4);
  colour.app_name = "Figma";
  colour.initial = "F";
  colour.clip_colour = Colour::rgb(0x10b981);
  colour.colour_text = "#10B981";
  colour.detail = "7 characters";
  rows.push_back(colour);

  for (size_t i = 0; i < rows.size(); ++i) {
    rows[i].x = float(i * 234);
    rows[i].shortcut = std::to_string(i + 1);
  }
  // Index 1 is the code card, so the selected look is shown together with highlighted markup.
  rows[1].selected = true;
  return rows;
}

}  // namespace ui_test
