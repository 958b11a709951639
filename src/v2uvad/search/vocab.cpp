/*
 * Keeps the word vocabulary in memory and on disk. build_vocab_fst turns word counts into the
 * transducer file and loads it back; from then on note_words collects unknown words in the delta,
 * save_delta stores them, and merge_delta carries them over to a newer build. Both writing paths
 * write `meta` last, after the data it describes, and is_stale compares that number with the
 * index. load does not consult `meta`, so the caller has to ask is_stale separately.
 */
#include "v2uvad/search/vocab.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "base/file_nofollow.h"
#include "v2uvad/text/unicode.h"

namespace v2uvad {
namespace {

// Compares before adding, since the sum itself could wrap. A count at UINT32_MAX stays there;
// wrapping to 0 would rank the most frequent word last in choose_corrections.
uint32_t add_saturating(uint32_t a, uint32_t b) { return a > UINT32_MAX - b ? UINT32_MAX : a + b; }

// Creates or truncates `path` and writes `bytes` to it. No flush to disk:
// every file written here is derived data. A link at `path` is replaced,
// never written through.
base::IoResult write_truncating(const std::filesystem::path& path, std::string_view bytes) {
  return base::write_file_nofollow(path, std::as_bytes(std::span(bytes.data(), bytes.size())));
}

base::IoResult write_meta(const std::filesystem::path& path, uint64_t record_count) {
  char bytes[8];
  // Shifting fixes the byte order whatever the machine's own: 258 is stored as 2, 1 and six zero
  // bytes.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(record_count >> (8 * i));
  return write_truncating(path, std::string_view(bytes, sizeof bytes));
}

base::IoResult rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  if (ec) return std::unexpected(ec);
  return {};
}

// A u32 in decimal ASCII digits with an optional leading "+"; nothing else.
std::optional<uint32_t> parse_count(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checking after every digit keeps `value` small enough that the next multiplication cannot
    // overflow 64 bits, however long the digit string. "4294967295" is accepted, "4294967296" is
    // not.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

VocabPaths VocabPaths::of(const std::filesystem::path& vocab_fst) {
  auto beside = [&](std::string_view name) {
    std::filesystem::path p = vocab_fst;
    p.replace_filename(name);
    return p;
  };
  // The order must follow the fields of VocabPaths: all five are paths, so a swapped pair would
  // still compile.
  return {vocab_fst, beside("fst.tmp"), beside("delta"), beside("delta.tmp"), beside("meta")};
}

std::string format_delta(const DeltaMap& delta) {
  std::string out;
  for (const auto& [word, count] : delta) {
    // Words go out unescaped. This round-trips because noted words are a-z only and parse_delta
    // cannot produce a word with a TAB or LF in it.
    out += word;
    out += '\t';
    out += std::to_string(count);
    out += '\n';
  }
  return out;
}

DeltaMap parse_delta(std::string_view text) {
  DeltaMap delta;
  while (!text.empty()) {
    size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    // The last line may lack its LF. A CR is then kept, so a final "word\t5\r" has an unreadable
    // count and gets 1.
    if (lf == std::string_view::npos) {
      text = {};
    } else {
      text.remove_prefix(lf + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    uint32_t count = parse_count(line.substr(tab + 1)).value_or(1);
    std::string_view word = line.substr(0, tab);
    auto it = delta.find(word);
    if (it == delta.end()) {
      delta.emplace(std::string(word), count);
    } else {
      it->second = count;
    }
  }
  return delta;
}

bool is_valid_utf8(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    // Most index text is ASCII: eight bytes at a time while no high bit is set.
    for (uint64_t w; pos + 8 <= text.size(); pos += 8) {
      std::memcpy(&w, text.data() + pos, 8);
      if ((w & 0x8080808080808080ull) != 0) break;
    }
    // The block loop can end exactly at the end, as with 16 ASCII bytes, and text[pos] would then
    // lie outside the view.
    if (pos >= text.size()) break;
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    Utf8Char ch = decode_utf8(text, pos);
    // A real U+FFFD is the one well-formed sequence that decodes to it.
    if (ch.c == kReplacementChar && text.substr(pos, 3) != "\xEF\xBF\xBD") return false;
    pos += ch.len;
  }
  return true;
}

std::expected<TypoVocabulary, std::error_code> TypoVocabulary::load(const std::filesystem::path& vocab_fst) {
  VocabPaths paths = VocabPaths::of(vocab_fst);
  auto bytes = base::read_file_nofollow(paths.fst, kMaxVocabFileBytes);
  if (!bytes) return std::unexpected(bytes.error());
  auto map = fst::Map::load(std::move(*bytes));
  if (!map) return std::unexpected(map.error());

  TypoVocabulary vocab;
  vocab.transducer = std::move(*map);
  // A delta that fails to read or decode is passed over, leaving the default empty map; the
  // transducer alone is still a usable vocabulary.
  if (auto text = base::read_file_nofollow(paths.delta, kMaxDeltaFileBytes); text && is_valid_utf8(*text)) {
    vocab.delta = parse_delta(*text);
  }
  return vocab;
}

bool TypoVocabulary::is_stale(const std::filesystem::path& vocab_fst, uint64_t record_count) {
  // One byte over the exact size is enough to tell a longer file apart.
  auto bytes = base::read_file_nofollow(VocabPaths::of(vocab_fst).meta, 9);
  if (!bytes || bytes->size() != 8) return true;
  uint64_t stored = 0;
  // Without the unsigned cast, a byte such as 200 could sign-extend and set all the higher bits of
  // `stored`.
  for (int i = 0; i < 8; ++i) stored |= uint64_t(static_cast<unsigned char>((*bytes)[i])) << (8 * i);
  return stored != record_count;
}

void TypoVocabulary::note_words(std::string_view text) {
  for_each_word(text, [&](std::string_view word) {
    // Known words keep the frequency from the build. The delta counts occurrences instead of
    // texts: "clip clip" adds 2 for a word the transducer lacks, while WordCounts::count_text
    // would add 1.
    if (transducer.contains(word)) return;
    auto it = delta.find(word);
    if (it == delta.end()) {
      delta.emplace(std::string(word), 1);
    } else {
      it->second = add_saturating(it->second, 1);
    }
  });
}

void TypoVocabulary::merge_delta(DeltaMap old_delta) {
  while (!old_delta.empty()) {
    // Moving whole map nodes avoids copying the words, and shrinks old_delta by one each round,
    // which ends the loop. A word with 3 here and 2 already in `delta` ends at 5.
    auto node = old_delta.extract(old_delta.begin());
    if (transducer.contains(node.key())) continue;
    auto it = delta.find(node.key());
    if (it == delta.end()) {
      delta.insert(std::move(node));
    } else {
      it->second = add_saturating(it->second, node.mapped());
    }
  }
}

base::IoResult TypoVocabulary::save_delta(const std::filesystem::path& vocab_fst, uint64_t record_count) const {
  VocabPaths paths = VocabPaths::of(vocab_fst);
  if (auto r = write_truncating(paths.delta_tmp, format_delta(delta)); !r) return r;
  if (auto r = rename_over(paths.delta_tmp, paths.delta); !r) return r;
  return write_meta(paths.meta, record_count);
}

std::expected<TypoVocabulary, std::error_code> build_vocab_fst(WordCounts counts,
                                                               const std::filesystem::path& vocab_fst,
                                                               uint64_t record_count) {
  std::string bytes;
  {
    fst::MapBuilder builder;
    // sorted() supplies the words in ascending byte order, the order an fst builder needs its keys
    // in.
    for (const auto& [word, count] : counts.sorted()) {
      if (auto r = builder.insert(word, count); !r) return std::unexpected(r.error());
    }
    // The pairs from sorted() view the words stored in `counts`, so it can be dropped only after
    // the loop; doing so now frees its memory before the map is finished.
    counts = {};
    bytes = builder.finish();
  }

  VocabPaths paths = VocabPaths::of(vocab_fst);
  if (auto r = write_truncating(paths.fst_tmp, bytes); !r) return std::unexpected(r.error());
  bytes = {};
  if (auto r = rename_over(paths.fst_tmp, paths.fst); !r) return std::unexpected(r.error());
  // Usually missing, so an error here is ignored.
  std::error_code ignored;
  // Removed only after the rename, so a failed write or rename leaves the old transducer with its
  // own delta. It must be gone before load below, which would otherwise read the old words back
  // in.
  std::filesystem::remove(paths.delta, ignored);
  if (auto r = write_meta(paths.meta, record_count); !r) return std::unexpected(r.error());
  // Reading the file back applies the same checks as at a later start, so a map that load rejects
  // ends the build with an error.
  return TypoVocabulary::load(vocab_fst);
}

}  // namespace v2uvad
