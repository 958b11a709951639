/*
 * Builds a made-up clipboard history and writes it into a store that reports zero clips. Control
 * starts in seed_demo, which ingests one demo_clip per index, saves an icon per application, then
 * finds some of the stored clips again by search to fill pinboards and set titles. That order
 * matters, because the searches can return just what was ingested before them. Each clip's content
 * comes from arithmetic on its index, and pictures are drawn pixel by pixel through blend. There
 * is no random source and no mutable shared state, so the same index, count and time give the same
 * clip.
 */
#include "roziv/demo.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/log.h"
#include "d2idu/icon.h"
#include "v2uvad/search/search.h"
#include "v2uvad/store/ingest.h"
#include "v2uvad/store/search_store.h"
#include "v2uvad/store/store.h"

namespace roziv {
namespace {

using v2uvad::CapturedApp;
using v2uvad::CapturedClip;
using v2uvad::ClipKind;
using v2uvad::Color;
using v2uvad::RgbaImage;

constexpr std::string_view kTarget = "roziv::demo";

struct DemoApp {
  std::string_view exe_path;
  std::string_view name;
};
// The position in this table matters: demo_clip picks an entry by arithmetic on the clip index,
// and seed_demo uses the row number to choose a placeholder colour. The path serves both as the
// clip's recorded source and as the file the icon is read from.
constexpr std::array<DemoApp, 8> kApps = {{
    {"C:\\Windows\\explorer.exe", "File Explorer"},
    {"C:\\Windows\\System32\\notepad.exe", "Notepad"},
    {"C:\\Windows\\System32\\cmd.exe", "Command Prompt"},
    {"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe", "Google Chrome"},
    {"C:\\Program Files\\Microsoft VS Code\\Code.exe", "Visual Studio Code"},
    {"C:\\Program Files\\Slack\\slack.exe", "Slack"},
    {"C:\\Program Files\\Microsoft Office\\root\\Office16\\WINWORD.EXE", "Microsoft Word"},
    {"C:\\Program Files\\Figma\\Figma.exe", "Figma"},
}};

// The word the "Snippets" pinboard searches for: the first word of text 6.
constexpr std::string_view kBuildTool = "msbuild";

// "{n}" stands for the clip index.
constexpr std::array<std::string_view, 18> kTexts = {{
    "Pchnąć w tę łódź jeża lub ośm skrzyń fig. 🚤 Notatka nr {n}.",
    "std::vector<int> below;\n"
    "for (int k = 0; k < {n}; ++k) below.push_back(k);\n"
    "long sum = std::accumulate(below.begin(), below.end(), 0L);\n"
    "std::printf(\"sum = %ld\\n\", sum);",
    "https://codeberg.org/roziv/roziv/issues/{n}",
    "Dzień dobry,\n"
    "w załączniku przesyłam fakturę FV/{n}/2026, proszę o potwierdzenie odbioru 👍\n"
    "Pozdrawiam, Anna Nowak",
    "The quick brown fox jumps over the lazy dog. This is paragraph {n} of the demo history: a long English "
    "text that wraps across several lines of its card, so that the card has to cut it short with an ellipsis "
    "well before the end.",
    "{\n"
    "  \"id\": {n},\n"
    "  \"kind\": \"note\",\n"
    "  \"source\": \"demo\",\n"
    "  \"tags\": [\"roziv\", \"źródło\"]\n"
    "}",
    "msbuild Roziv.sln /m /p:Configuration=Release /p:Platform=x64 # build {n}",
    "ul. Długa {n}/4\n"
    "31-146 Kraków\n"
    "Polska",
    "#3B82F6",
    "SELECT id, created_at FROM clips WHERE kind = 'image' ORDER BY last_used_at DESC LIMIT {n};",
    "Party time 🎉 — ship it ✅ release {n} is out!",
    "Zamówienie #A-{n}: 3 × kawa ☕, 2 × pączek 🍩",
    "- [x] przygotować notatki\n"
    "- [ ] sprawdzić tłumaczenia\n"
    "- [ ] poprawić zrzuty ekranu\n"
    "- [ ] wydanie {n}",
    "src/app.cpp:{n}:5: fatal error: access to the value of an empty std::optional\n"
    "Aborted (core dumped)",
    "https://pl.wikipedia.org/wiki/Łódź?ref={n}",
    "Źdźbło łąki śpiewa nad żółtą rzeką, gęś ćwierka: ĄĆĘŁŃÓŚŹŻ ąćęłńóśźż #{n}",
    "#10B981",
    "Meeting notes {n}\n"
    "• ship the demo build on Friday\n"
    "• review the search ranking\n"
    "• 会議 with the Αθήνα team: agree on the release notes",
}};

struct PictureSize {
  uint32_t width;
  uint32_t height;
};
// Landscape, portrait, wide and square, taken in turn by successive pictures so that cards of
// differing shape appear.
constexpr std::array<PictureSize, 4> kPictureSizes = {{{960, 600}, {600, 900}, {1200, 675}, {800, 800}}};

// Five colours serve eight applications, so rows 5 to 7 reuse the first three.
constexpr std::array<Color, 5> kIconColors = {{
    {0x3B, 0x82, 0xF6},
    {0x8B, 0x5C, 0xF6},
    {0xEC, 0x48, 0x99},
    {0x10, 0xB9, 0x81},
    {0xF5, 0x9E, 0x0B},
}};

constexpr uint64_t kMaxPictures = 40;
constexpr int64_t kSpacingMs = 420'000;  // seven minutes between neighbours

std::string demo_text(uint64_t index) {
  // Since 7 and 18 share no factor, each run of 18 indices starting at a multiple of 18 visits
  // every template once, and index / 18 shifts the order from one run to the next. Index 20 gives
  // 140 + 1 = 141, and 141 % 18 = 15. Changing the number of templates to a multiple of 7 would
  // break this coverage.
  std::string_view templ = kTexts[(7 * index + index / 18) % kTexts.size()];
  const std::string n = fmt::format("{}", index);
  std::string out;
  for (size_t pos = 0;;) {
    size_t at = templ.find("{n}", pos);
    // When no placeholder is left, at is npos and the count becomes huge, which substr cuts to the
    // end of the template. The tail is therefore appended before the return below.
    out.append(templ.substr(pos, at - pos));
    if (at == std::string_view::npos) return out;
    out += n;
    // Skips the three characters of the placeholder; templates without one come out the same for
    // every index.
    pos = at + 3;
  }
}

// ---- drawing ----------------------------------------------------------------------------------

// A fixed 64-bit mix of the index (the finalizer of SplitMix64).
uint64_t mix(uint64_t x) {
  // The addition keeps index 0 from mapping to 0. Overflow here and in the multiplications wraps
  // modulo 2^64, as unsigned arithmetic defines.
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// A saturated, bright colour of hue `hue` (0 to 359).
Color hue_color(uint32_t hue) {
  // Callers add offsets to a hue without reducing it, so sums above 359 wrap round here; this also
  // keeps the switch below within sectors 0 to 5.
  hue %= 360;
  const float h = static_cast<float>(hue) / 60.0f;
  // The channel that ramps within a 60-degree sector. Hue 210 gives h = 3.5 and x = 0.5, so case 3
  // sets green to 0.5 and blue to 1; red ends as 69 and green as 149.
  const float x = 1.0f - std::fabs(std::fmod(h, 2.0f) - 1.0f);
  float r = 0, g = 0, b = 0;
  switch (static_cast<int>(h)) {
    case 0: r = 1, g = x; break;
    case 1: r = x, g = 1; break;
    case 2: g = 1, b = x; break;
    case 3: g = x, b = 1; break;
    case 4: r = x, b = 1; break;
    default: r = 1, b = x; break;
  }
  // Saturation 0.7, value 0.9.
  auto channel = [](float c) { return static_cast<uint8_t>(std::lround((0.3f + 0.7f * c) * 0.9f * 255.0f)); };
  return {channel(r), channel(g), channel(b)};
}

// Paints `color` at `coverage` (0 to 1) over the pixel, straight alpha.
void blend(RgbaImage& image, uint32_t x, uint32_t y, Color color, float coverage) {
  // Besides saving work, this avoids a division by zero: no coverage over a fully transparent
  // pixel would make out 0. The caller must keep x and y inside the image, as nothing here checks
  // them.
  if (coverage <= 0) return;
  uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
  const float a = std::min(coverage, 1.0f);
  // The share of the old pixel that still shows. Half coverage over a transparent pixel gives
  // below = 0 and out = 0.5, so the colour is stored undimmed with alpha 128; over an opaque pixel
  // out stays 1.
  const float below = p[3] / 255.0f * (1 - a);
  const float out = a + below;
  auto mix_channel = [&](uint8_t top, uint8_t under) {
    return static_cast<uint8_t>(std::lround((top * a + under * below) / out));
  };
  p[0] = mix_channel(color.red, p[0]);
  p[1] = mix_channel(color.green, p[1]);
  p[2] = mix_channel(color.blue, p[2]);
  p[3] = static_cast<uint8_t>(std::lround(out * 255.0f));
}

// A rectangle with rounded corners and smooth edges, clipped to the image.
void fill_rounded_rect(RgbaImage& image, float x0, float y0, float x1, float y1, float radius, Color color,
                       float opacity) {
  // Clamping happens while the value is still a float, because converting a negative float to an
  // unsigned integer is undefined. Rounding outwards keeps partly covered edge pixels in the loop.
  const auto left = static_cast<uint32_t>(std::clamp(std::floor(x0), 0.0f, static_cast<float>(image.width)));
  const auto right = static_cast<uint32_t>(std::clamp(std::ceil(x1), 0.0f, static_cast<float>(image.width)));
  const auto top = static_cast<uint32_t>(std::clamp(std::floor(y0), 0.0f, static_cast<float>(image.height)));
  const auto bottom = static_cast<uint32_t>(std::clamp(std::ceil(y1), 0.0f, static_cast<float>(image.height)));
  for (uint32_t y = top; y < bottom; ++y) {
    const float cy = static_cast<float>(y) + 0.5f;
    for (uint32_t x = left; x < right; ++x) {
      const float cx = static_cast<float>(x) + 0.5f;
      // Distance outside the rectangle shrunk by the radius, less the radius.
      const float dx = std::max({x0 + radius - cx, cx - (x1 - radius), 0.0f});
      const float dy = std::max({y0 + radius - cy, cy - (y1 - radius), 0.0f});
      // Negative inside, positive outside, measured from the pixel's centre. For the icon's square
      // from 2 to 62 with radius 14, pixel (2, 2) has dx = dy = 13.5, a distance of about 19.1 and
      // so about 5.1 outside, which leaves it unpainted.
      const float outside = std::sqrt(dx * dx + dy * dy) - radius;
      // Coverage falls from 1 to 0 over one pixel around the edge, which smooths it.
      blend(image, x, y, color, std::clamp(0.5f - outside, 0.0f, 1.0f) * opacity);
    }
  }
}

void fill_circle(RgbaImage& image, float cx, float cy, float r, Color color) {
  // With the radius at half the side, the shrunk rectangle is a single point, so the distance is
  // taken from the centre and the shape is a circle.
  fill_rounded_rect(image, cx - r, cy - r, cx + r, cy + r, r, color, 1.0f);
}

}  // namespace

RgbaImage demo_picture(uint64_t index, uint32_t width, uint32_t height) {
  RgbaImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(static_cast<size_t>(width) * height * 4);
  // Every variation in the picture is cut from this one value by shifts and remainders, so
  // altering a shift or the mix changes the pictures of existing indices.
  const uint64_t h = mix(index);
  const auto hue = static_cast<uint32_t>(h % 360);
  const Color from = hue_color(hue);
  // The end colour lies 40 to 119 degrees from the start, far enough apart to be visible as a
  // gradient.
  const Color to = hue_color(hue + 40 + static_cast<uint32_t>((h >> 16) % 80));
  const Color accent = hue_color(hue + 180);
  const Color second = hue_color(hue + 120 + static_cast<uint32_t>((h >> 24) % 60));

  // Diagonal gradient from the top left to the bottom right.
  const uint64_t span = static_cast<uint64_t>(width) + height;
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = &image.pixels[static_cast<size_t>(y) * width * 4];
    for (uint32_t x = 0; x < width; ++x) {
      // The largest x + y is width + height - 2, so t stays below 255 and the subtraction in lerp
      // cannot wrap. At 960 by 600 the last pixel gets 1558 * 255 / 1560 = 254.
      const uint64_t t = (static_cast<uint64_t>(x) + y) * 255 / span;
      auto lerp = [t](uint8_t a, uint8_t b) { return static_cast<uint8_t>((a * (255 - t) + b * t) / 255); };
      row[x * 4 + 0] = lerp(from.red, to.red);
      row[x * 4 + 1] = lerp(from.green, to.green);
      row[x * 4 + 2] = lerp(from.blue, to.blue);
      row[x * 4 + 3] = 255;
    }
  }

  // A light panel, like a card or a window, with a few shapes on it.
  const float w = static_cast<float>(width);
  const float ht = static_cast<float>(height);
  // Sizes scale with the shorter side, so corners and circles keep their proportions in portrait
  // and landscape alike.
  const float unit = std::min(w, ht);
  const float px0 = w * 0.12f, py0 = ht * 0.16f, px1 = w * 0.88f, py1 = ht * 0.84f;
  // Painted before the panel, which then covers all of it but the offset rim at the right and
  // bottom.
  fill_rounded_rect(image, px0 + unit * 0.015f, py0 + unit * 0.025f, px1 + unit * 0.015f, py1 + unit * 0.025f,
                    unit * 0.05f, {0, 0, 0}, 0.18f);  // shadow
  fill_rounded_rect(image, px0, py0, px1, py1, unit * 0.05f, {0xFA, 0xFA, 0xFC}, 0.94f);
  const float pad = unit * 0.07f;
  const float r = unit * (0.09f + static_cast<float>((h >> 32) % 5) * 0.01f);
  fill_circle(image, px0 + pad + r, py0 + pad + r, r, accent);
  fill_rounded_rect(image, px0 + pad, py1 - pad - unit * 0.16f, px0 + pad + (px1 - px0) * 0.36f, py1 - pad,
                    unit * 0.02f, second, 1.0f);
  // Lines of "text" beside the circle.
  const float text_x = px0 + pad * 2 + r * 2;
  // Three to five lines. The largest shift used below is 44 + 4 * 3 = 56, which stays under the
  // 64-bit width.
  const auto lines = 3 + static_cast<int>((h >> 40) % 3);
  for (int i = 0; i < lines; ++i) {
    const float y = py0 + pad + static_cast<float>(i) * unit * 0.075f;
    // The first line is a shorter, darker heading; the others take 100, 88, 76 or 64 percent of
    // the room.
    const float len = (px1 - pad - text_x) * (i == 0 ? 0.7f : 1.0f - static_cast<float>((h >> (44 + i * 3)) % 4) * 0.12f);
    fill_rounded_rect(image, text_x, y, text_x + len, y + unit * 0.035f, unit * 0.0175f,
                      i == 0 ? Color{0x33, 0x36, 0x3D} : Color{0xC4, 0xC8, 0xD0}, 1.0f);
  }
  // A small bar chart on the right.
  const float bar_w = (px1 - px0) * 0.06f;
  for (int i = 0; i < 4; ++i) {
    // Bars are placed from the right edge inwards, 1.6 bar widths apart. The four take 0.384 of
    // the panel's width, which leaves them clear of the block at the lower left.
    const float x = px1 - pad - static_cast<float>(4 - i) * bar_w * 1.6f;
    const float bar_h = unit * (0.08f + static_cast<float>((h >> (8 + i * 5)) % 8) * 0.02f);
    fill_rounded_rect(image, x, py1 - pad - bar_h, x + bar_w, py1 - pad, unit * 0.008f, i % 2 ? accent : second,
                      1.0f);
  }
  return image;
}

RgbaImage placeholder_icon(Color color) {
  RgbaImage image;
  image.width = 64;
  image.height = 64;
  // All zero means transparent, so the pixels the rounded square does not reach stay see-through.
  image.pixels.assign(64 * 64 * 4, 0);
  fill_rounded_rect(image, 2, 2, 62, 62, 14, color, 1.0f);
  return image;
}

CapturedClip demo_clip(uint64_t index, uint64_t count, int64_t now_ms) {
  // With 20 clips the limit is 2, so indices 1 and 9 are pictures while 17 falls through to text.
  // From 320 clips on the cap of 40 holds, and the last picture is index 313.
  const uint64_t picture_limit = std::min(count / 8, kMaxPictures);
  // The division shifts the sequence so that applications do not simply cycle: indices 0 to 3 give
  // rows 0, 7, 6 and 6.
  const DemoApp& app = kApps[(7 * index + index / 3) % kApps.size()];
  CapturedClip clip;
  clip.app = CapturedApp{std::string(app.exe_path), std::string(app.name)};
  // Tested before the file rule, so an index matching both becomes a picture while the limit
  // allows: 49 is one when count is at least 56, and a list of two files otherwise. Exactly one of
  // image, files and text is set.
  if (index % 8 == 1 && index / 8 < picture_limit) {
    const PictureSize size = kPictureSizes[(index / 8) % kPictureSizes.size()];
    clip.image = v2uvad::ClipImage{demo_picture(index, size.width, size.height)};
  } else if (index % 11 == 5) {
    std::vector<std::string> files;
    for (uint64_t j = 0; j < index % 4 + 1; ++j) {
      files.push_back(fmt::format("C:\\Projects\\demo\\docs\\report-{}-{}.pdf", index, j));
    }
    clip.files = std::move(files);
  } else {
    clip.text = demo_text(index);
  }
  // The extra 0 to 12 seconds make the gaps uneven but are far below the spacing, so a higher
  // index is strictly older. Index 14 is 5,880,000 + 1,000 ms old. The casts keep the arithmetic
  // signed.
  clip.captured_at =
      now_ms - kSpacingMs * static_cast<int64_t>(index) - 1'000 * static_cast<int64_t>(index % 13);
  return clip;
}

std::vector<int64_t> demo_search_ids(const v2uvad::ClipStore& store, std::vector<ClipKind> kinds,
                                     std::string_view query, uint64_t limit) {
  v2uvad::SearchRequest request;
  request.query = std::string(query);
  request.kinds = std::move(kinds);
  request.limit = limit;
  auto page = v2uvad::search_blocking(store, request);
  // A failed search looks the same as one without hits, so callers just get nothing to pin or
  // rename.
  return page ? std::move(page->ids) : std::vector<int64_t>();
}

void seed_demo(v2uvad::ClipStore& store, uint64_t count) {
  // A count that fails must not pass for an empty store: seeding then would
  // mix demo clips into a real history and retitle real clips.
  auto before = store.stats();
  if (!before) {
    base::log_warn(kTarget, "seed-demo: could not count the clips: {}; not seeding", before.error().text());
    return;
  }
  if (before->clips > 0) {
    base::log_info(kTarget, "seed-demo: the store already has {} clips; not seeding", before->clips);
    return;
  }
  const auto started = std::chrono::steady_clock::now();
  // Read once, so that all clips are dated from the same moment however long the ingest takes.
  const int64_t now_ms = base::now_ms();

  // Oldest first, so that index 0 is stored last and is the newest.
  for (uint64_t index = count; index-- > 0;) {
    if (auto stored = store.ingest(demo_clip(index, count, now_ms)); !stored) {
      // A failed clip is skipped and the loop goes on, so the store may end up with fewer clips
      // than asked for.
      base::log_warn(kTarget, "seed-demo: ingest {}: {}", index, stored.error().text());
    }
  }

  for (size_t row = 0; row < kApps.size(); ++row) {
    const std::string exe_name = v2uvad::exe_file_name(kApps[row].exe_path);
    RgbaImage icon = d2idu::extract_exe_icon(kApps[row].exe_path, 64)
                         .value_or(placeholder_icon(kIconColors[row % kIconColors.size()]));
    if (auto png = v2uvad::encode_png(icon)) (void)store.save_app_icon(exe_name, *png);
  }

  struct Board {
    std::string_view name;
    Color color;
    std::vector<int64_t> clips;
  };
  // The searches run while this array is initialised, which is why it must come after the ingest
  // loop.
  Board boards[] = {
      {"Snippets", {0x10, 0xB9, 0x81}, demo_search_ids(store, {ClipKind::Text, ClipKind::RichText}, kBuildTool, 3)},
      {"Links", {0x8B, 0x5C, 0xF6}, demo_search_ids(store, {ClipKind::Link}, "", 4)},
      {"Design", {0xF5, 0x9E, 0x0B}, demo_search_ids(store, {ClipKind::Color}, "", 2)},
  };
  // Index 2 is the Design board, so reordering the array would send the pictures elsewhere. It
  // ends with at most two colours and two pictures.
  for (int64_t id : demo_search_ids(store, {ClipKind::Image}, "", 2)) boards[2].clips.push_back(id);
  for (const Board& board : boards) {
    auto id = store.create_pinboard(board.name, board.color);
    // Without an id there is nothing to pin to, so this board is skipped and the next one is still
    // tried.
    if (!id) continue;
    for (int64_t clip : board.clips) (void)store.set_pinboard(clip, *id);
  }

  // Each query is a fragment of one template: the first of text 3, the second of text 9.
  const std::pair<std::string_view, std::string_view> titles[] = {
      {"faktur", "Invoice e-mail template"},
      {"SELECT", "Recent images query"},
  };
  for (const auto& [query, title] : titles) {
    auto hits = demo_search_ids(store, {}, query, 1);
    // A small seeding may lack the text: with 20 clips index 9 becomes a picture and no other
    // index yields text 9. The check keeps front from being called on an empty vector.
    if (!hits.empty()) (void)store.rename_clip(hits.front(), title);
  }

  const auto after = store.stats();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // The number is what the store counts, not the count requested, and shows 0 when that final
  // count fails.
  base::log_info(kTarget, "seed-demo: {} clips in {:.1f} s", after ? after->clips : 0, seconds);
}

}  // namespace roziv
