// The bulk builder against ingest: the same clips stored both ways must
// leave the same rows, blob files, index files, vocabulary and search
// results.

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "bulk_store.h"
#include "history_texts.h"
#include "test_support/temp_dir.h"
#include "v2uvad/index/arena.h"
#include "v2uvad/index/arena_format.h"
#include "v2uvad/maint/maint.h"
#include "v2uvad/maint/vocab_store.h"
#include "v2uvad/store/search_store.h"
#include "v2uvad/store/store.h"
#include "v2uvad/store/store_access.h"
#include "v2uvad/text/normalize.h"

namespace bench {
namespace {

namespace fs = std::filesystem;
using namespace v2uvad;

// Start of the made-up capture times, in milliseconds; the tests add to it, so later clips never
// share a time with earlier ones.
constexpr int64_t kFirstMs = 1'700'000'000'000;

// Builds opaque RGBA rows from top to bottom. The red and green ramps stay just below 255, since
// for w = 640 the last column gives 639 * 255 / 640 = 254; blue keeps the low 8 bits of x ^ y, so
// x = 300, y = 0 gives 44.
RgbaImage gradient(uint32_t w, uint32_t h) {
  RgbaImage img;
  img.width = w;
  img.height = h;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      img.pixels.insert(img.pixels.end(), {uint8_t(x * 255 / w), uint8_t(y * 255 / h), uint8_t(x ^ y), 255});
    }
  }
  return img;
}

// Generated texts with, among them, every way a clip reaches blob files
// and the apps table, and texts long enough that the index closes blocks
// and maps its tail again.
std::vector<CapturedClip> sample_clips() {
  std::vector<CapturedClip> clips;
  HistoryTexts texts(300);
  const CapturedApp apps[] = {{"C:\\Tools\\Editor.EXE", "Editor"}, {"C:\\Web\\browser.exe", "Browser"}};
  // Stamps each clip from the number already held, one minute apart, so list order is also time
  // order, with the special clips included.
  auto add = [&](CapturedClip clip) {
    clip.captured_at = kFirstMs + int64_t(clips.size()) * 60'000;
    clips.push_back(std::move(clip));
  };
  for (int i = 0; auto next = texts.next(); ++i) {
    CapturedClip clip;
    clip.text = std::move(next->text);
    // Every third text gets an app, and the two alternate: i = 0 takes the editor, 3 the browser,
    // 6 the editor again. The others have none.
    if (i % 3 == 0) clip.app = apps[i % 2];
    if (i % 4 == 0) {
      // Long enough to be cut to the index's limit: 75 of them pass 4 MiB.
      std::string more = *clip.text;
      while (more.size() < 70'000) more += " " + *clip.text;
      clip.text = more;
    }
    add(std::move(clip));
    // The special clips go in once, in the middle, so ordinary clips lie on both sides of them.
    // They do not advance `i`, which counts generated texts alone.
    if (i == 100) {
      CapturedClip big;
      // At 1'100'011 bytes this text belongs in a blob file. The repeated texts of about 70'000
      // bytes do not, as the count of three blob files in the test shows.
      big.text = "head words " + std::string(1'100'000, 'x');
      add(std::move(big));
      CapturedClip picture;
      picture.image = ClipImage{gradient(640, 400)};
      picture.app = apps[1];
      add(std::move(picture));
      CapturedClip files;
      files.files = std::vector<std::string>{"C:\\Docs\\river report.txt", "C:\\Docs\\stone.png"};
      add(std::move(files));
      CapturedClip rich;
      rich.text = "market window, richly";
      rich.html = "Version:0.9\r\n<html><body>" + std::string(300'000, 'h') + "</body></html>";
      rich.rtf = std::vector<uint8_t>{'{', '\\', 'r', 't', 'f', '1', '}'};
      rich.source_url = "https://example.test/page";
      add(std::move(rich));
    }
  }
  return clips;
}

// Hands out copies of the clips in order, then nullopt on every further call. The position sits
// behind a shared pointer, so copies of the lambda continue from one another instead of starting
// again. The vector is held by reference and must outlive the source.
ClipSource source_of(const std::vector<CapturedClip>& clips) {
  auto at = std::make_shared<size_t>(0);
  return [&clips, at]() -> std::optional<CapturedClip> {
    if (*at >= clips.size()) return std::nullopt;
    return clips[(*at)++];
  };
}

// Ingested one by one, then settled: the vocabulary built over every text.
void ingest_all(const fs::path& dir, const std::vector<CapturedClip>& clips, const StoreOptions& options) {
  // The store lives only as long as this function, so the database and files are read after it is
  // gone. A failed ASSERT leaves just this function, which is why the caller wraps the call in
  // ASSERT_NO_FATAL_FAILURE.
  auto store = ClipStore::open(dir, options);
  ASSERT_TRUE(store) << store.error().text();
  for (const CapturedClip& clip : clips) {
    auto done = (*store)->ingest(clip);
    ASSERT_TRUE(done) << done.error().text();
    // Every sample clip must become a row of its own. A merged or skipped one would leave fewer
    // rows than clips, and the bulk builder refuses such input.
    ASSERT_TRUE(*done && (*done)->kind == IngestOutcome::Kind::Inserted);
  }
  join_maintenance(*inner_of(**store));
  auto built = build_typo_vocabulary(inner_of(**store));
  ASSERT_TRUE(built) << built.error().text();
}

// Every row of every table, each value with its storage class.
std::map<std::string, std::vector<std::vector<std::string>>> database_rows(const fs::path& db_path) {
  std::map<std::string, std::vector<std::vector<std::string>>> rows;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  std::vector<std::string> tables;
  sqlite3_stmt* list = nullptr;
  sqlite3_prepare_v2(db, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name", -1, &list, nullptr);
  while (sqlite3_step(list) == SQLITE_ROW) tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
  sqlite3_finalize(list);
  for (const std::string& table : tables) {
    sqlite3_stmt* stmt = nullptr;
    // Sorting by the first two columns keeps the comparison independent of the order in which rows
    // were written. A table with a single column would fail to prepare, and the expectation below
    // would name it.
    const std::string sql = fmt::format("SELECT * FROM \"{}\" ORDER BY 1, 2", table);
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << table;
    // Makes the entry before any row is read, so an empty table still counts and a table found in
    // only one database makes the maps differ.
    auto& out = rows[table];
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      auto& row = out.emplace_back();
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        // A NULL and an empty blob both come back as a null pointer with 0 bytes. The type code in
        // front tells them apart: "5:" for NULL, "4:" for the blob.
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, c));
        row.push_back(std::to_string(sqlite3_column_type(stmt, c)) + ":" +
                      std::string(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(stmt, c))));
      }
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return rows;
}

// Binary mode keeps line ends and zero bytes as stored. A file that cannot be opened reads as an
// empty string.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every file below `dir` by its relative name, with its bytes.
std::map<std::string, std::string> files_below(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), dir).string()] = file_bytes(entry.path());
  }
  return files;
}

// Keeps the ids in page order, so comparing two results compares the ranking too. A failed search
// is recorded as a test failure and gives an empty list.
std::vector<int64_t> search_ids(ClipStore& store, const std::string& query, std::vector<ClipKind> kinds = {}) {
  SearchRequest request;
  request.query = query;
  request.kinds = std::move(kinds);
  auto page = search_blocking(store, request);
  EXPECT_TRUE(page) << query;
  return page ? page->ids : std::vector<int64_t>{};
}

TEST(BulkStore, LeavesWhatIngestLeaves) {
  const std::vector<CapturedClip> clips = sample_clips();
  test_support::TempDir dir;
  const fs::path ingested = dir.path() / "ingested";
  const fs::path bulk = dir.path() / "bulk";
  ASSERT_NO_FATAL_FAILURE(ingest_all(ingested, clips, {}));
  auto built = build_bulk_store(bulk, source_of(clips), {.store = {}, .threads = 3});
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(*built, clips.size());

  const auto rows = database_rows(ingested / "roziv.db");
  // Checked before the comparison, so two databases that are equal but lack clips cannot pass.
  ASSERT_EQ(rows.at("clips").size(), clips.size());
  EXPECT_EQ(rows, database_rows(bulk / "roziv.db"));

  const auto blobs = files_below(ingested / "blobs");
  EXPECT_EQ(blobs.size(), 3u);  // the long text, the picture, the HTML
  EXPECT_EQ(blobs, files_below(bulk / "blobs"));

  // tri.bin caches only the blocks the index had mapped when it closed, so
  // it is compared through the index that opens on it. Each set of index
  // files has an identity of its own, which is all that differs.
  auto without_set = [](std::string bytes, size_t at) {
    // Blanks the identity in a copy of the bytes. A file too short to hold one stays as it is, so
    // the comparison still shows the difference.
    if (bytes.size() >= at + SET_ID_SIZE) std::fill_n(bytes.begin() + static_cast<ptrdiff_t>(at), SET_ID_SIZE, '\0');
    return bytes;
  };
  // The number is the byte offset of the set identity; 0 marks a file without one, which is
  // compared whole.
  for (const auto& [name, set_at] : {std::pair<const char*, size_t>{"arena.bin", 56}, {"items.bin", 8}, {"vocab.fst", 0},
                                     {"delta", 0}, {"meta", 0}}) {
    const std::string a = file_bytes(ingested / "search" / name);
    const std::string b = file_bytes(bulk / "search" / name);
    EXPECT_EQ(set_at == 0 ? a : without_set(a, set_at), set_at == 0 ? b : without_set(b, set_at)) << name;
  }
  {
    // Opened in a scope of their own, so both indexes are closed before the stores below open the
    // same directories.
    auto a = SearchIndex::open(ingested / "search", NORMALIZE_VERSION);
    auto b = SearchIndex::open(bulk / "search", NORMALIZE_VERSION);
    ASSERT_TRUE(a && b);
    EXPECT_GT(a->block_starts().size(), 4u);
    EXPECT_TRUE(a->clean_at_open() && b->clean_at_open());
    EXPECT_EQ(a->block_starts(), b->block_starts());
    EXPECT_EQ(a->bitmaps(), b->bitmaps());
  }

  auto a = ClipStore::open(ingested);
  auto b = ClipStore::open(bulk);
  ASSERT_TRUE(a && b);
  // The last two queries are misspelled: "rivr" lacks a letter of river and "sotne" swaps two of
  // stone. Every query with text must find something, so that two empty results do not pass as
  // equal.
  for (std::string query : {"", "the", "river stone", "the market window", "head words", "editor", "report", "rivr",
                            "sotne"}) {
    const auto ids = search_ids(**a, query);
    EXPECT_EQ(ids, search_ids(**b, query)) << query;
    EXPECT_TRUE(query.empty() || !ids.empty()) << query;
  }
  for (ClipKind kind : {ClipKind::Link, ClipKind::Image, ClipKind::Files, ClipKind::RichText}) {
    EXPECT_EQ(search_ids(**a, "", {kind}), search_ids(**b, "", {kind}));
  }
}

TEST(BulkStore, RefusesWhatIngestWouldMergeOrSkip) {
  test_support::TempDir dir;
  auto clip = [](std::string text, int64_t at) {
    CapturedClip c;
    c.text = std::move(text);
    c.captured_at = at;
    return c;
  };
  // The third clip repeats the first text at a later time. Errors count clips from 1, hence "clip
  // 3".
  const std::vector<CapturedClip> twice = {clip("one text", kFirstMs), clip("other", kFirstMs + 1),
                                           clip("one text", kFirstMs + 2)};
  auto dup = build_bulk_store(dir.path() / "dup", source_of(twice));
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().find("clip 3"), std::string::npos) << dup.error();

  // The text is present but empty, which counts as nothing to store.
  const std::vector<CapturedClip> empty = {clip("", kFirstMs)};
  auto nothing = build_bulk_store(dir.path() / "nothing", source_of(empty));
  ASSERT_FALSE(nothing);
  EXPECT_NE(nothing.error().find("clip 1: nothing to store"), std::string::npos) << nothing.error();

  const std::vector<CapturedClip> one = {clip("one text", kFirstMs)};
  // The first build succeeds and leaves one clip, so the second is refused for what the directory
  // already holds, before its own clip matters.
  ASSERT_TRUE(build_bulk_store(dir.path() / "full", source_of(one)));
  auto again = build_bulk_store(dir.path() / "full", source_of(one));
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("holds 1 clips"), std::string::npos) << again.error();
}

}  // namespace
}  // namespace bench
