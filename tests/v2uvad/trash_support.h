#pragma once
// A store fixture for the deletion and update tests: clip rows put straight
// into the database (with an index item and, when asked, a blob file), and
// readers of the rows, the trash and `meta`.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "v2uvad/store_fixture.h"

namespace v2uvad::testing {

struct ClipSpec {
  std::string text = "clip";
  int64_t last_used_at = 0;  // 0: the fixture's clock
  std::optional<int64_t> pinboard_id{};
  std::optional<std::string> image_blob{};  // a blob name, or any text a bad row holds
  int64_t blob_bytes = 0;
  bool write_blob = true;  // write the file for a valid image_blob name
  std::optional<std::string> hash{};  // defaults to a digest of the text
};

class TrashFixture : public StoreFixture {
 protected:
  // Inserts a row with the next seq and id, its index item and, for a blob
  // name, the file and the bytes in `meta`. Returns the id.
  int64_t add(const ClipSpec& spec);
  int64_t add(const char* text) { return add(ClipSpec{.text = text}); }
  // A valid blob name made of `seed`, and the path of its file.
  static std::string blob_name_for(std::string_view seed);
  std::filesystem::path blob_file(std::string_view name) const;

  std::optional<int64_t> seq_of(int64_t id);
  std::vector<int64_t> clip_ids();  // ascending
  std::vector<int64_t> trash_ids();
  int64_t meta(std::string_view key);
  int64_t count(std::string_view table);
  // Any single value of one statement on the writer connection, as text.
  std::optional<std::string> value(const std::string& sql);
  void exec(const std::string& sql);
  // The clip's live index record, if any.
  std::optional<ItemRecord> index_record(int64_t id);
};

}  // namespace v2uvad::testing
