/*
 * Checks how a clip's payload is stored as a file or kept inline. A hash becomes 64 hex digits,
 * blob_name turns these and a kind into a relative name, and blob_path turns only names of exactly
 * that form back into a path. write_blob puts bytes under such a name, and store_payload sits on
 * top, choosing between an inline copy and a blob while adding to a byte counter. The tests use
 * real files in a temporary folder of their own, and most share the one hash in kHex.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/file.h"
#include "base/latch.h"
#include "test_support/temp_dir.h"
#include "v2uvad/db/blobs.h"

namespace v2uvad {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// A view without a copy, so the string must live until the call that uses it returns.
std::span<const std::byte> bytes_of(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

std::string read_all(const fs::path& p) {
  auto r = base::read_file(p);
  // A failed read marks the test as failed but goes on with an empty string.
  EXPECT_TRUE(r.has_value()) << p;
  return r.value_or("");
}

std::vector<fs::path> files_under(const fs::path& dir) {
  std::vector<fs::path> out;
  // The iterator throws for a folder that does not exist; a missing folder simply has no files.
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_directory()) out.push_back(e.path());
  }
  return out;
}

bool has_temp_file(const fs::path& dir) {
  for (const auto& p : files_under(dir)) {
    // extension() gives only the last part, so a name ending in ".png.tmp" is found too.
    if (p.extension() == ".tmp") return true;
  }
  return false;
}

// Hash of a fixed text, so the digits are the same in every run. Tests cut pieces from it instead
// of spelling out digits.
const std::string kHex = hash_hex(blake3(std::string_view("T some clip")));

// The bytes 0 to 31 show a lost leading zero or a reversed order. The second hash puts a letter in
// the high digit as well, which must also be lowercase.
TEST(HashHex, WritesEachByteAsTwoLowercaseDigitsInOrder) {
  Hash32 seq;
  for (size_t i = 0; i < seq.size(); ++i) seq[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(hash_hex(seq), "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  Hash32 ab;
  ab.fill(0xab);
  std::string abs;
  for (int i = 0; i < 32; ++i) abs += "ab";
  EXPECT_EQ(hash_hex(ab), abs);
}

TEST(BlobName, IsSubfolderSlashHexDotExtension) {
  EXPECT_EQ(blob_name(kHex, BlobKind::Png), kHex.substr(0, 2) + "/" + kHex + ".png");
  EXPECT_EQ(blob_name(kHex, BlobKind::Txt), kHex.substr(0, 2) + "/" + kHex + ".txt");
  EXPECT_EQ(blob_name(kHex, BlobKind::Html), kHex.substr(0, 2) + "/" + kHex + ".html");
  EXPECT_EQ(blob_name(kHex, BlobKind::Rtf), kHex.substr(0, 2) + "/" + kHex + ".rtf");
}

TEST(BlobPath, AcceptsEveryWellFormedNameInsideTheBlobsFolder) {
  TempDir dir;
  for (BlobKind k : {BlobKind::Png, BlobKind::Txt, BlobKind::Html, BlobKind::Rtf}) {
    auto p = blob_path(dir.path(), blob_name(kHex, k));
    ASSERT_TRUE(p.has_value());
    // The expected path is joined part by part rather than taken from blob_name, so an error
    // shared by both functions would still show.
    EXPECT_EQ(*p, dir.path() / kHex.substr(0, 2) / (kHex + "." + std::string(blob_extension(k))));
  }
}

// Most rows take the valid name and change one thing, so that a loosened check shows up in the row
// named by `why`. The same error text is expected for all of them.
TEST(BlobPath, RejectsEveryOtherName) {
  const std::string pre = kHex.substr(0, 2);
  std::string upper = kHex;
  // The cast to unsigned char is needed because toupper is undefined for negative values. The
  // uppercase row relies on kHex having letters; digits alone would leave a valid name.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Still two valid hex digits, so the name can fail only because they differ from the first
  // digits of the hash.
  std::string other_prefix = (pre == "00" ? "01" : "00");
  std::string with_nul = pre + "/" + kHex + ".png";
  // Position 10 lies among the hex digits, which start at 3. The length stays right, so a check
  // that stops at the first NUL would miss the fault.
  with_nul[10] = '\0';
  struct Case {
    const char* why;
    // A std::string, not a char pointer, so that NUL bytes stay part of the name.
    std::string name;
  };
  const Case cases[] = {
      {"empty", ""},
      {"parent folder", "../" + kHex + ".png"},
      {"parent inside", pre + "/../../" + kHex.substr(6) + ".png"},
      {"dot-dot subfolder", "../" + kHex.substr(1) + ".png"},
      {"absolute", "/" + pre + "/" + kHex + ".png"},
      {"absolute elsewhere", "/etc/passwd"},
      {"uppercase hex", upper.substr(0, 2) + "/" + upper + ".png"},
      {"uppercase extension", pre + "/" + kHex + ".PNG"},
      {"prefix not the first digits", other_prefix + "/" + kHex + ".png"},
      {"folder prefix kept", "blobs/" + pre + "/" + kHex + ".png"},
      {"unknown extension", pre + "/" + kHex + ".exe"},
      {"temporary file", pre + "/" + kHex + ".png.tmp"},
      {"no extension", pre + "/" + kHex},
      {"empty extension", pre + "/" + kHex + "."},
      {"backslash separator", pre + "\\" + kHex + ".png"},
      {"backslash in hex", pre + "/" + kHex.substr(0, 10) + "\\" + kHex.substr(11) + ".png"},
      {"nul inside", with_nul},
      {"nul after extension", pre + "/" + kHex + ".png" + std::string(1, '\0')},
      {"short hex", pre + "/" + kHex.substr(0, 63) + ".png"},
      {"long hex", pre + "/" + kHex + "0.png"},
      {"trailing slash", pre + "/" + kHex + ".png/"},
      {"non-hex digit", pre + "/" + kHex.substr(0, 63) + "g.png"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    auto p = blob_path(dir.path(), c.name);
    EXPECT_FALSE(p.has_value()) << c.why;
    // EXPECT does not stop the test, and error() must not be read when a path was returned.
    if (!p) {
      EXPECT_EQ(p.error().text(), "database: invalid blob name") << c.why;
    }
  }
}

TEST(WriteBlob, CreatesMissingFoldersAndLeavesNoTemporaryFile) {
  TempDir dir;
  fs::path blobs = dir.path() / "blobs";  // not there yet
  auto name = write_blob(blobs, kHex, BlobKind::Txt, bytes_of("payload"));
  ASSERT_TRUE(name.has_value()) << name.error().message();
  // The returned name is relative to the blobs folder, in the form blob_path takes.
  EXPECT_EQ(*name, blob_name(kHex, BlobKind::Txt));
  EXPECT_EQ(read_all(*blob_path(blobs, *name)), "payload");
  EXPECT_EQ(files_under(blobs).size(), 1u);
  EXPECT_FALSE(has_temp_file(blobs));
}

// Both payloads are 6 bytes long but differ, which shows that only the length is compared. The
// unchanged write time shows that the file was not even rewritten with its old bytes.
TEST(WriteBlob, KeepsAnExistingFileOfTheSameLengthUntouched) {
  TempDir dir;
  fs::path target = *blob_path(dir.path(), blob_name(kHex, BlobKind::Png));
  fs::create_directories(target.parent_path());
  ASSERT_TRUE(base::replace_file_atomic(target, std::string_view("OLDOLD")));
  auto before = fs::last_write_time(target);
  auto name = write_blob(dir.path(), kHex, BlobKind::Png, bytes_of("newnew"));
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(read_all(target), "OLDOLD");
  EXPECT_EQ(fs::last_write_time(target), before);
  EXPECT_EQ(files_under(dir.path()).size(), 1u);
}

TEST(WriteBlob, RewritesAnExistingTargetOfTheWrongLengthOrKind) {
  TempDir dir;
  fs::path target = *blob_path(dir.path(), blob_name(kHex, BlobKind::Png));
  fs::create_directories(target.parent_path());

  // Truncated by a crash or a copy tool.
  ASSERT_TRUE(base::replace_file_atomic(target, std::string_view("par")));
  // The file has 3 bytes and the payload 15, so the one on disk counts as incomplete and is
  // replaced.
  ASSERT_TRUE(write_blob(dir.path(), kHex, BlobKind::Png, bytes_of("partial no more")));
  EXPECT_EQ(read_all(target), "partial no more");

  // A symbolic link is replaced by a plain file, and what it pointed to is
  // untouched. (MinGW-w64's library makes no symbolic links.)
#ifndef _WIN32
  fs::path elsewhere = dir.path() / "elsewhere";
  // Six bytes, the same length as the payload written below. A check that followed the link would
  // find a matching length and keep it, so the type of the target has to be checked as well.
  ASSERT_TRUE(base::replace_file_atomic(elsewhere, std::string_view("abcdef")));
  fs::remove(target);
  fs::create_symlink(elsewhere, target);
  ASSERT_TRUE(write_blob(dir.path(), kHex, BlobKind::Png, bytes_of("ghijkl")));
  // symlink_status looks at the entry itself; status would follow a link and report a regular file
  // either way.
  EXPECT_EQ(fs::symlink_status(target).type(), fs::file_type::regular);
  EXPECT_EQ(read_all(target), "ghijkl");
  EXPECT_EQ(read_all(elsewhere), "abcdef");
  EXPECT_FALSE(has_temp_file(dir.path()));
#endif
}

TEST(WriteBlob, FailsWithoutANameWhenTheFolderCannotBeCreated) {
  TempDir dir;
  fs::path blobs = dir.path() / "blobs";
  // A plain file takes the place of the folder, so no subfolder can be made below it.
  ASSERT_TRUE(base::replace_file_atomic(blobs, std::string_view("a plain file")));
  auto name = write_blob(blobs, kHex, BlobKind::Txt, bytes_of("x"));
  EXPECT_FALSE(name.has_value());
}

TEST(WriteBlob, FailsAndLeavesNoTemporaryFileWhenADirectoryHoldsTheName) {
  TempDir dir;
  fs::path target = *blob_path(dir.path(), blob_name(kHex, BlobKind::Txt));
  // The target is a directory with something in it, which a file cannot replace. The write gets as
  // far as the final name and must then clean up after itself.
  fs::create_directories(target / "inside");
  auto name = write_blob(dir.path(), kHex, BlobKind::Txt, bytes_of("x"));
  EXPECT_FALSE(name.has_value());
  EXPECT_FALSE(has_temp_file(dir.path()));
}

TEST(WriteBlob, RefusesAHexNameOfTheWrongForm) {
  TempDir dir;
  // Two are too short, one has 64 characters but climbs out of the folder, and one has the right
  // length in uppercase.
  for (std::string bad : {std::string("ab"), kHex.substr(0, 63), std::string("../") + kHex.substr(3),
                          std::string(64, 'A')}) {
    auto name = write_blob(dir.path(), bad, BlobKind::Txt, bytes_of("x"));
    ASSERT_FALSE(name.has_value()) << bad;
    EXPECT_EQ(name.error(), std::errc::invalid_argument);
  }
  // The name is refused before any file is written.
  EXPECT_TRUE(files_under(dir.path()).empty());
}

// Eight threads write the same blob at once. Whichever finishes first, the others must also report
// success with the same name, and the file must hold the whole payload.
TEST(WriteBlob, ConcurrentWritersOfOneBlobAllSucceedWithTheWholePayload) {
  TempDir dir;
  constexpr int kThreads = 8;
  std::string payload(512 * 1024, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
  for (int round = 0; round < 10; ++round) {
    // A new name each round, so the target does not exist at the start. With one name, later
    // rounds would only find a finished file of the right length.
    std::string hex = hash_hex(blake3(fmt::format("round {}", round)));
    base::Latch start(kThreads);
    // One slot per thread, sized beforehand, so the threads need no lock. A slot starts as an
    // empty string, which the name check below would catch if it were left unset.
    std::vector<std::expected<std::string, std::error_code>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Holds each thread until all eight are running, so the writes overlap as much as
        // possible.
        start.arrive_and_wait();
        results[t] = write_blob(dir.path(), hex, BlobKind::Txt, bytes_of(payload));
      });
    }
    for (auto& th : threads) th.join();
    for (const auto& r : results) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(*r, blob_name(hex, BlobKind::Txt));
    }
    EXPECT_EQ(read_all(*blob_path(dir.path(), blob_name(hex, BlobKind::Txt))), payload);
  }
  EXPECT_FALSE(has_temp_file(dir.path()));
}

TEST(StorePayload, NoPayloadIsNeitherInlineNorBlob) {
  TempDir dir;
  // Starts at 5 and not 0, so a reset would show as well as an addition.
  int64_t counter = 5;
  auto r = store_payload(dir.path(), kHex, BlobKind::Html, std::optional<std::string>(), counter);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->inline_copy);
  EXPECT_FALSE(r->blob_name);
  EXPECT_EQ(counter, 5);
}

// A payload of exactly the limit stays inline, writes no file and leaves the counter alone. One
// byte more goes to a blob, and the counter grows by the full size, limit + 1, not by the excess.
TEST(StorePayload, InlineLimitIsInclusiveForEveryThreshold) {
  struct Case {
    BlobKind kind;
    uint64_t limit;
  };
  for (const Case& c : {Case{BlobKind::Html, kInlinePayloadMax}, Case{BlobKind::Txt, kInlineTextMax}}) {
    TempDir dir;
    int64_t counter = 0;
    std::optional<std::string> at_limit(std::in_place, c.limit, 'x');
    auto in = store_payload(dir.path(), kHex, c.kind, at_limit, counter, c.limit);
    ASSERT_TRUE(in.has_value());
    EXPECT_EQ(in->inline_copy, at_limit);
    EXPECT_FALSE(in->blob_name);
    EXPECT_EQ(counter, 0);
    EXPECT_TRUE(files_under(dir.path()).empty());

    std::optional<std::string> over(std::in_place, c.limit + 1, 'y');
    auto out = store_payload(dir.path(), kHex, c.kind, over, counter, c.limit);
    ASSERT_TRUE(out.has_value());
    EXPECT_FALSE(out->inline_copy);
    ASSERT_TRUE(out->blob_name);
    EXPECT_EQ(counter, static_cast<int64_t>(c.limit + 1));
    EXPECT_EQ(read_all(*blob_path(dir.path(), *out->blob_name)), *over);
  }
}

TEST(StorePayload, DefaultLimitIsTheHtmlAndRtfOne) {
  TempDir dir;
  int64_t counter = 0;
  std::optional<std::vector<uint8_t>> rtf(std::in_place, kInlinePayloadMax + 1, 0x7b);
  // No limit is passed. A larger default would keep this payload inline and leave blob_name empty.
  auto r = store_payload(dir.path(), kHex, BlobKind::Rtf, rtf, counter);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->blob_name);
  EXPECT_EQ(counter, static_cast<int64_t>(kInlinePayloadMax + 1));
}

// The three payloads hold the same bytes, so the names can differ only in the extension and in
// which hash they use: the clip's for text, the payload's own for the other two. Each of the three
// adds its size to the counter.
TEST(StorePayload, TextIsNamedByTheClipAndHtmlAndRtfByTheirOwnBytes) {
  TempDir dir;
  int64_t counter = 0;
  std::string big(kInlinePayloadMax + 10, 'h');
  auto text = store_payload(dir.path(), kHex, BlobKind::Txt, std::optional(big), counter);
  auto html = store_payload(dir.path(), kHex, BlobKind::Html, std::optional(big), counter);
  std::optional<std::vector<uint8_t>> rtf_bytes(std::vector<uint8_t>(big.begin(), big.end()));
  auto rtf = store_payload(dir.path(), kHex, BlobKind::Rtf, rtf_bytes, counter);
  ASSERT_TRUE(text && html && rtf);
  std::string own = hash_hex(blake3(big));
  EXPECT_EQ(text->blob_name, blob_name(kHex, BlobKind::Txt));
  EXPECT_EQ(html->blob_name, blob_name(own, BlobKind::Html));
  EXPECT_EQ(rtf->blob_name, blob_name(own, BlobKind::Rtf));
  EXPECT_EQ(counter, 3 * static_cast<int64_t>(big.size()));
}

TEST(StorePayload, ARecopyWithOtherHtmlNeverGetsTheEarlierFile) {
  // One clip (same text hash) stored twice with different HTML, as after a
  // delete and a new copy while the old row still names its file.
  TempDir dir;
  int64_t counter = 0;
  // Both have the same length. Under a shared name the second write would find a file of the right
  // size and keep it, so the second row would silently get the first HTML.
  std::string first(kInlinePayloadMax + 1, 'a');
  std::string second(kInlinePayloadMax + 1, 'b');
  auto a = store_payload(dir.path(), kHex, BlobKind::Html, std::optional(first), counter);
  auto b = store_payload(dir.path(), kHex, BlobKind::Html, std::optional(second), counter);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->blob_name, b->blob_name);
  EXPECT_EQ(read_all(*blob_path(dir.path(), *a->blob_name)), first);
  EXPECT_EQ(read_all(*blob_path(dir.path(), *b->blob_name)), second);
}

TEST(StorePayload, AWriteFailureIsAnIoErrorAndStillCounts) {
  TempDir dir;
  fs::path blobs = dir.path() / "blobs";
  ASSERT_TRUE(base::replace_file_atomic(blobs, std::string_view("a plain file")));
  int64_t counter = 0;
  std::optional<std::string> big(std::in_place, kInlinePayloadMax + 1, 'z');
  auto r = store_payload(blobs, kHex, BlobKind::Html, big, counter);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), StoreError::Kind::Io);
  // The bytes are counted although nothing was stored, so the counter measures what was to be
  // written, not what reached the disk.
  EXPECT_EQ(counter, static_cast<int64_t>(big->size()));
}

}  // namespace
}  // namespace v2uvad
