#include "base/mapped_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "test_support/temp_dir.h"

namespace base {
namespace {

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
  auto huge = MappedFile::map(path, UINT64_MAX);
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error(), std::errc::value_too_large);
  EXPECT_FALSE(MappedFile::map(dir.path() / "missing", 1).has_value());
}

}  // namespace
}  // namespace base
