#pragma once
// Card and pinboard queries: what the history window shows of each clip
// (`CardRecord`, made by `ClipStore::load_cards`) and of each pinboard tab
// (`PinboardRow`, from `ClipStore::list_pinboards`).
//
// Promises:
//  (1) Both only read: no writer lock, no search index, nothing written.
//  (2) `load_cards` returns one record per requested id that has a row, in
//      the order of the ids (an id given twice gives two equal records);
//      an id without a row is skipped and is not an error. Any other
//      database failure fails the whole call.
//  (3) A stored kind of 6 to 255 reads as `Text`; a kind outside 0 to 255,
//      like any column of the wrong type, is a `Db` failure.
//  (4) `list_pinboards` fails only when its statement cannot be prepared:
//      a row that does not read is left out, a failed step ends the list.
//
// Threads: any caller thread, several at once; each call borrows its own
// pooled read connection and holds no lock while its statements run.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "v2uvad/clip/classify.h"
#include "v2uvad/common/kind.h"
#include "v2uvad/text/highlight.h"

namespace v2uvad {

// One clip as its card shows it.
struct CardRecord {
  int64_t id = 0;  // as requested
  ClipKind kind = ClipKind::Text;
  int64_t created_at = 0;    // Unix ms
  int64_t last_used_at = 0;  // Unix ms
  std::optional<std::string> title;
  std::string preview;  // the first 600 characters of the text
  int64_t char_count = 0;
  uint32_t line_count = 0;  // low 32 bits of the column
  bool is_code = false;
  std::optional<std::string> app_name;  // absent without an app or its row
  std::optional<std::string> exe_name;
  std::optional<std::pair<uint32_t, uint32_t>> size;  // (width, height), only when both are stored
  std::vector<std::string> files;                     // at most the first five entries
  uint32_t file_count = 0;                            // all files of the clip (low 32 bits)
  std::optional<std::string> source_url;
  std::optional<int64_t> pinboard_id;     // absent for a clip in the history
  std::optional<Color> color;             // only for `Color` clips whose preview parses
  std::vector<HighlightRange> highlights; // search-term matches in `preview` (highlight.h)

  friend bool operator==(const CardRecord&, const CardRecord&) = default;
};

// One pinboard as its tab shows it.
struct PinboardRow {
  int64_t id = 0;
  std::string name;
  Color color;  // from 0xRRGGBB; higher bits ignored
  uint32_t clip_count = 0;

  friend bool operator==(const PinboardRow&, const PinboardRow&) = default;
};

inline constexpr size_t kCardFileEntries = 5;

// The card's file list: the pieces of `files` between line feeds, in order,
// empty pieces included (a carriage return stays in its piece), at most
// `kCardFileEntries` of them. An empty text gives one empty entry.
std::vector<std::string> split_files(std::string files);

}  // namespace v2uvad
