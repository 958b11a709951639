/*
 * Checks mapping files into memory and giving the mappings up, at once, in steps or on a releaser
 * thread. A mapping is move-only in use: moving or releasing it leaves an empty one behind. The
 * mapping shows the file's current bytes, so the tests write and close the file first, map it, and
 * then compare.
 */
#include "base/mapped_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/mman.h>
#endif

#include "base/thread.h"

#include "test_support/temp_dir.h"

namespace base {
namespace {

// Binary mode keeps the byte count equal to the string's length on every platform. The stream
// closes on return, so the bytes are in the file before it is mapped.
void write(const std::filesystem::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << s;
}

TEST(MappedFile, MapsAPrefixAndSeesLaterWritesInPlace) {
  test_support::TempDir dir;
  auto path = dir.path() / "f";
  write(path, "hello world");
  auto m = MappedFile::map(path, 5);
  ASSERT_TRUE(m.has_value()) << m.error().message();
  EXPECT_EQ(m->chars(), "hello");
  {
    // Opening for both reading and writing keeps the contents; writing alone would truncate the
    // file under the live mapping. The scope closes the stream, which flushes the "J".
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(0);
    f << "J";
  }
  EXPECT_EQ(m->chars(), "Jello");
  // The mapping outlives a move and keeps its bytes.
  MappedFile moved = std::move(*m);
  EXPECT_TRUE(m->empty());
  EXPECT_EQ(moved.chars(), "Jello");
}

TEST(MappedFile, WholeFileAndEmptyLengths) {
  test_support::TempDir dir;
  auto path = dir.path() / "f";
  write(path, "abc");
  auto whole = MappedFile::map_whole(path);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->chars(), "abc");
  // The system call refuses a zero length, so an empty mapping has to be handled as a success of
  // its own.
  auto none = MappedFile::map(path, 0);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  write(dir.path() / "empty", "");
  auto empty = MappedFile::map_whole(dir.path() / "empty");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(MappedFile, RefusesLengthsPastTheEndOrTheAddressSpace) {
  test_support::TempDir dir;
  auto path = dir.path() / "f";
  write(path, "abc");
  auto past = MappedFile::map(path, 4);
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error(), std::errc::invalid_argument);
  // This length is past the end too, yet it gets the error for a size that cannot be addressed.
  auto huge = MappedFile::map(path, UINT64_MAX);
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error(), std::errc::value_too_large);
  EXPECT_FALSE(MappedFile::map(dir.path() / "missing", 1).has_value());
}

TEST(MappingReleaser, GivesMappingsUpOnItsOwnThreadInTheOrderHandedOver) {
  test_support::TempDir dir;
  auto path = dir.path() / "f";
  write(path, "hello world");
  std::mutex mutex;
  std::vector<std::pair<std::string, size_t>> seen;
  // Runs on the releaser's thread, hence the mutex. Assigning an empty mapping is what unmaps the
  // old one.
  MappingReleaser releaser([&](MappedFile& map) {
    std::lock_guard guard(mutex);
    seen.emplace_back(std::string(current_thread_name()), map.size());
    map = {};
  });
  auto a = MappedFile::map(path, 3);
  auto b = MappedFile::map(path, 5);
  ASSERT_TRUE(a && b);
  releaser.release(std::move(*a));
  // The callback is not run for an empty mapping, so `seen` ends with two entries, not three.
  releaser.release(MappedFile());  // nothing to give up
  releaser.release(std::move(*b));
  // Release is asynchronous; without this wait `seen` could still be incomplete.
  releaser.wait_released();
  std::lock_guard guard(mutex);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, size_t>>{{"q2-unmap", 3}, {"q2-unmap", 5}}));
}

TEST(MappedFile, ReleaseInStepsLeavesNoPageMapped) {
  test_support::TempDir dir;
  auto path = dir.path() / "f";
  // Ten bytes past three pages occupy a fourth, so the last step is a partial one.
  write(path, std::string(3 * kPageBytes + 10, 'x'));
  auto m = MappedFile::map_whole(path);
  ASSERT_TRUE(m.has_value());
  // Kept now because data() is null after the release.
  const std::byte* start = m->data();
  m->release_in_steps(kPageBytes);
  EXPECT_TRUE(m->empty());
  EXPECT_EQ(m->data(), nullptr);
#ifndef _WIN32
  // A range of which any page is unmapped fails with ENOMEM.
  for (size_t page = 0; page < 4; ++page) {
    void* at = const_cast<std::byte*>(start + page * kPageBytes);
    EXPECT_NE(::msync(at, kPageBytes, MS_ASYNC), 0) << "page " << page;
  }
#else
  (void)start;
#endif
}

}  // namespace
}  // namespace base
