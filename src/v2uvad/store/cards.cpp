/*
 * Reads the records the history window shows, clip cards and pinboards, through a pooled read
 * connection. For cards, one prepared statement is run once per id, each row is turned into a
 * record, and the preview is marked with the search terms when a request is given. Column reads go
 * through a small reader that remembers its first failure, so a record is filled without a check
 * after each column. Column numbers in the code follow the order of the SELECT lists, so the two
 * must change together.
 */
#include "v2uvad/store/cards.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "v2uvad/db/db.h"
#include "v2uvad/search/search.h"
#include "v2uvad/state/store_inner.h"
#include "v2uvad/store/store.h"

namespace v2uvad {
namespace {

// The LEFT JOIN keeps a clip whose app has no row; its app name and exe name then read as NULL.
// Columns 0 to 15 are read by position in read_card.
constexpr std::string_view kCardSql =
    "SELECT c.kind, c.created_at, c.last_used_at, c.title, c.preview, c.char_count, c.line_count, c.is_code, "
    "a.name, a.exe_name, c.width, c.height, c.files, c.file_count, c.source_url, c.pinboard_id "
    "FROM clips c LEFT JOIN apps a ON a.id = c.app_id WHERE c.id = ?1";

// The count is a subquery, so a pinboard without clips still gives a row, with 0. Equal positions
// fall back to the id, which keeps the order stable.
constexpr std::string_view kPinboardSql =
    "SELECT p.id, p.name, p.color, (SELECT COUNT(*) FROM clips c WHERE c.pinboard_id = p.id) "
    "FROM pinboards p ORDER BY p.pos, p.id";

// Reads the columns of one row, keeping the first failure so that a record
// is built in one straight pass and checked once at the end.
class RowReader {
 public:
  explicit RowReader(const db::Statement& stmt) : stmt_(stmt) {}

  // After a failure, further reads return T{} without touching the statement, so the values
  // already read are only meaningful once error() has been checked.
  template <typename T>
  T get(int col) {
    if (error_) return T{};
    auto value = stmt_.column<T>(col);
    if (!value) {
      error_ = std::move(value.error());
      return T{};
    }
    return std::move(*value);
  }

  // An integer column that must lie in 0 .. max.
  std::optional<uint64_t> bounded(int col, uint64_t max) {
    // NULL gives none without an error, while a value out of range gives none and records one. The
    // sign is tested before the cast, since -1 as unsigned would be a huge number. With a max of
    // 4,294,967,295, that value passes and 4,294,967,296 fails.
    auto value = get<std::optional<int64_t>>(col);
    if (!value) return std::nullopt;
    if (*value < 0 || static_cast<uint64_t>(*value) > max) {
      fail(fmt::format("column {} holds {}, outside 0 to {}", col, *value, max));
      return std::nullopt;
    }
    return static_cast<uint64_t>(*value);
  }

  void fail(std::string text) {
    // The first failure wins; a later one usually just follows from it.
    if (!error_) error_ = StoreError::db(std::move(text));
  }
  const std::optional<StoreError>& error() const { return error_; }

 private:
  const db::Statement& stmt_;
  std::optional<StoreError> error_;
};

// A number at or past kClipKindCount is shown as text instead of failing the card. Numbers outside
// 0 to 255 are reported as errors by read_card, whatever this returns for them.
ClipKind card_kind(uint64_t stored) {
  return stored < static_cast<uint64_t>(kClipKindCount) ? static_cast<ClipKind>(stored) : ClipKind::Text;
}

StoreResult<CardRecord> read_card(const db::Statement& stmt, int64_t id) {
  RowReader row(stmt);
  CardRecord card;
  card.id = id;
  // A NULL kind must fail like any other unreadable value, so it is not optional.
  const int64_t kind = row.get<int64_t>(0);
  if (!row.error() && (kind < 0 || kind > 255)) row.fail(fmt::format("column 0 holds {}, outside 0 to 255", kind));
  card.kind = card_kind(static_cast<uint64_t>(kind));
  card.created_at = row.get<int64_t>(1);
  card.last_used_at = row.get<int64_t>(2);
  card.title = row.get<std::optional<std::string>>(3);
  card.preview = row.get<std::string>(4);
  card.char_count = row.get<int64_t>(5);
  card.line_count = static_cast<uint32_t>(static_cast<uint64_t>(row.get<int64_t>(6)));
  card.is_code = row.get<int64_t>(7) != 0;
  card.app_name = row.get<std::optional<std::string>>(8);
  card.exe_name = row.get<std::optional<std::string>>(9);
  auto width = row.bounded(10, UINT32_MAX);
  auto height = row.bounded(11, UINT32_MAX);
  // A size is set only when both sides are present; with one of them NULL the card keeps its
  // default size.
  if (width && height) card.size = {static_cast<uint32_t>(*width), static_cast<uint32_t>(*height)};
  if (auto files = row.get<std::optional<std::string>>(12)) card.files = split_files(std::move(*files));
  card.file_count = static_cast<uint32_t>(static_cast<uint64_t>(row.get<int64_t>(13)));
  card.source_url = row.get<std::optional<std::string>>(14);
  card.pinboard_id = row.get<std::optional<int64_t>>(15);
  if (row.error()) return std::unexpected(*row.error());
  // Done after the error check, because the color is parsed from the preview, which must have been
  // read successfully.
  if (card.kind == ClipKind::Color) card.color = parse_color(card.preview);
  return card;
}

}  // namespace

// Splits at line feeds and stops after kCardFileEntries entries, leaving the remaining text
// unread. Empty pieces are kept: "a\n\nb" gives "a", "" and "b" when the limit allows three.
// `rest` views the by-value parameter, which lives until the return.
std::vector<std::string> split_files(std::string files) {
  std::vector<std::string> out;
  std::string_view rest(files);
  while (out.size() < kCardFileEntries) {
    const size_t lf = rest.find('\n');
    out.emplace_back(rest.substr(0, lf));
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  return out;
}

// Cards come back in the order of `ids`. An id without a row is skipped, so the result can be
// shorter than `ids` and must be matched by card id, not by position; an id given twice gives two
// cards. A failure on one id drops the whole result.
StoreResult<std::vector<CardRecord>> ClipStore::load_cards(std::span<const int64_t> ids,
                                                           const SearchRequest* request) const {
  std::vector<std::string> terms;
  if (request != nullptr) terms = highlight_terms(request->query);

  // Declared before `stmt`, so the statement is destroyed first; the pool requires that before it
  // takes the connection back.
  auto conn = inner_->reader();
  if (!conn) return std::unexpected(std::move(conn.error()));
  auto stmt = (*conn)->prepare(kCardSql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));

  std::vector<CardRecord> cards;
  cards.reserve(ids.size());
  // Working buffers for highlight_ranges, kept outside the loop so that their memory can be reused
  // from card to card.
  std::string normalized;
  std::vector<uint32_t> map;
  for (int64_t id : ids) {
    // Resets the statement between ids; the bindings are replaced below.
    if (int rc = sqlite3_reset(stmt->handle()); rc != SQLITE_OK) {
      return std::unexpected(StoreError::from_db((*conn)->handle(), rc));
    }
    if (auto bound = stmt->bind(1, id); !bound) return std::unexpected(std::move(bound.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) continue;
    auto card = read_card(*stmt, id);
    if (!card) return std::unexpected(std::move(card.error()));
    if (!terms.empty()) card->highlights = highlight_ranges(card->preview, terms, normalized, map);
    cards.push_back(std::move(*card));
  }
  return cards;
}

// The rows are appended as the statement delivers them, so its ORDER BY alone decides the order of
// the result.
StoreResult<std::vector<PinboardRow>> ClipStore::list_pinboards() const {
  auto conn = inner_->reader();
  if (!conn) return std::unexpected(std::move(conn.error()));
  auto stmt = (*conn)->prepare(kPinboardSql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));

  std::vector<PinboardRow> rows;
  for (;;) {
    auto more = stmt->step();
    if (!more || !*more) break;
    RowReader row(*stmt);
    PinboardRow pinboard;
    pinboard.id = row.get<int64_t>(0);
    pinboard.name = row.get<std::string>(1);
    // The color is stored as one integer with red in bits 16 to 23, green in 8 to 15 and blue in 0
    // to 7. 16,744,448 is 0xFF8000, which gives red 255, green 128 and blue 0; the narrowing casts
    // drop the higher bits.
    const auto color = static_cast<uint64_t>(row.get<int64_t>(2));
    pinboard.color = Color{.red = static_cast<uint8_t>(color >> 16),
                           .green = static_cast<uint8_t>(color >> 8),
                           .blue = static_cast<uint8_t>(color)};
    pinboard.clip_count = static_cast<uint32_t>(static_cast<uint64_t>(row.get<int64_t>(3)));
    if (row.error()) continue;
    rows.push_back(std::move(pinboard));
  }
  return rows;
}

}  // namespace v2uvad
