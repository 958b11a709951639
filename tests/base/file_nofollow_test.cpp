/*
 * Checks that file access by path and through an open Folder acts on a link itself and not on what
 * it points at. The tests build a fresh Zoo, act on its data folder, then read back both the entry
 * and, where links were touched, the outside targets, which must be unchanged. Failures are
 * compared by exact error code, since callers can tell a link from a missing file that way. The
 * last test covers the naming scheme of temporaries, which the writing test uses to look for
 * leftovers.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "base/file_nofollow.h"
#include "test_support/files.h"
#include "test_support/temp_dir.h"

namespace base {
namespace {

namespace fs = std::filesystem;

using test_support::read_text;
using test_support::write_text;

// A view without a copy, so the text must outlive the call that uses it; the string literals
// passed here do.
std::span<const std::byte> as_bytes(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

// A folder holding one of each kind of entry, and an outside file and folder
// for the links to point at.
struct Zoo {
  // Declared first because the paths below are built from it, and destroyed last, which keeps the
  // folder until they are gone.
  test_support::TempDir tmp;
  fs::path outside_file = tmp.path() / "outside.txt";
  fs::path outside_dir = tmp.path() / "outside";
  fs::path dir = tmp.path() / "data";

  Zoo() {
    fs::create_directories(outside_dir);
    fs::create_directories(dir / "folder");
    write_text(outside_file, "outside");
    write_text(outside_dir / "inner.txt", "inner");
    write_text(dir / "file", "12345");
    fs::create_symlink(outside_file, dir / "file_link");
    fs::create_directory_symlink(outside_dir, dir / "folder_link");
    // Its target does not exist, so code that follows links would report it as missing, or create
    // the target when writing.
    fs::create_symlink(tmp.path() / "nowhere", dir / "dangling");
    ::mkfifo((dir / "fifo").c_str(), 0644);
  }
};

TEST(FileNoFollow, EntriesAreSeenAsThemselves) {
  Zoo zoo;
  // A size is given for regular files alone. A link reports 0, neither its own length nor that of
  // its target.
  const std::vector<std::pair<std::string, EntryInfo>> cases = {
      {"file", {EntryKind::File, 5}},        {"folder", {EntryKind::Folder, 0}},
      {"file_link", {EntryKind::Link, 0}},   {"folder_link", {EntryKind::Link, 0}},
      {"dangling", {EntryKind::Link, 0}},    {"fifo", {EntryKind::Other, 0}},
      {"missing", {EntryKind::Missing, 0}},
  };
  auto folder = Folder::open(zoo.dir);
  ASSERT_TRUE(folder);
  for (const auto& [name, want] : cases) {
    SCOPED_TRACE(name);
    // The same entry is looked up by full path and by name within the open folder, and both must
    // agree.
    for (auto info : {entry_info(zoo.dir / name), folder->info(name)}) {
      ASSERT_TRUE(info);
      EXPECT_EQ(info->kind, want.kind);
      EXPECT_EQ(info->size, want.size);
    }
  }
  auto entries = folder->entries();
  ASSERT_TRUE(entries);
  // "missing" has no entry on disk, so 7 cases give 6 entries.
  EXPECT_EQ(entries->size(), cases.size() - 1);
  for (const FolderEntry& e : *entries) {
    // Listing order is not fixed, so entries are matched by name.
    auto it = std::find_if(cases.begin(), cases.end(), [&](const auto& c) { return c.first == e.name; });
    ASSERT_NE(it, cases.end()) << e.name;
    EXPECT_EQ(e.kind, it->second.kind) << e.name;
  }
}

TEST(FileNoFollow, OnlyRegularFilesOpenAndLinksAreNeverFollowed) {
  Zoo zoo;
  auto folder = Folder::open(zoo.dir);
  ASSERT_TRUE(folder);
  // The dangling link fails as a link and not as a missing file, which shows that its target was
  // not looked up.
  const std::vector<std::pair<std::string, std::errc>> refused = {
      {"file_link", std::errc::too_many_symbolic_link_levels},
      {"folder_link", std::errc::too_many_symbolic_link_levels},
      {"dangling", std::errc::too_many_symbolic_link_levels},
      {"folder", std::errc::is_a_directory},
      {"fifo", std::errc::invalid_argument},  // and the open does not wait for a writer
      {"missing", std::errc::no_such_file_or_directory},
  };
  for (const auto& [name, err] : refused) {
    SCOPED_TRACE(name);
    for (OpenMode mode : {OpenMode::Read, OpenMode::ReadWrite}) {
      auto file = open_nofollow(zoo.dir / name, mode);
      ASSERT_FALSE(file);
      EXPECT_EQ(file.error(), err);
    }
    auto read = folder->read(name);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), err);
    auto whole = read_file_nofollow(zoo.dir / name);
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error(), err);
  }
  EXPECT_EQ(folder->read("file").value(), "12345");
  // The two limits differ: Folder::read takes a prefix, so 2 of "12345" gives "12", while
  // read_file_nofollow treats its limit as a cap, where 5 fits and 4 fails.
  EXPECT_EQ(folder->read("file", 2).value(), "12");
  EXPECT_EQ(read_file_nofollow(zoo.dir / "file", 5).value(), "12345");
  EXPECT_EQ(read_file_nofollow(zoo.dir / "file", 4).error(), std::errc::file_too_large);
  EXPECT_EQ(read_text(zoo.outside_file), "outside");
}

TEST(FileNoFollow, WritingWhereALinkStandsReplacesTheLinkNotItsTarget) {
  Zoo zoo;
  auto folder = Folder::open(zoo.dir);
  ASSERT_TRUE(folder);
  // Three ways to write are covered: by path, by name in an open folder, and by opening with
  // Truncate, which creates a file that is absent.
  ASSERT_TRUE(write_file_nofollow(zoo.dir / "file_link", as_bytes("new")));
  ASSERT_TRUE(folder->replace("dangling", as_bytes("fresh")));
  ASSERT_TRUE(write_file_nofollow(zoo.dir / "file", as_bytes("ab")));
  auto truncated = open_nofollow(zoo.dir / "created", OpenMode::Truncate);
  ASSERT_TRUE(truncated);

  EXPECT_EQ(entry_info(zoo.dir / "file_link")->kind, EntryKind::File);
  EXPECT_EQ(read_text(zoo.dir / "file_link"), "new");
  EXPECT_EQ(entry_info(zoo.dir / "dangling")->kind, EntryKind::File);
  EXPECT_EQ(read_text(zoo.dir / "dangling"), "fresh");
  EXPECT_EQ(read_text(zoo.dir / "file"), "ab");
  EXPECT_EQ(entry_info(zoo.dir / "created")->kind, EntryKind::File);
  EXPECT_EQ(read_text(zoo.outside_file), "outside");
  // A write through the dangling link would have created this file.
  EXPECT_FALSE(fs::exists(zoo.tmp.path() / "nowhere"));
  // No temporary file is left beside a replaced one.
  auto entries = folder->entries();
  ASSERT_TRUE(entries);
  // An empty target means the name does not have the form of a temporary.
  for (const FolderEntry& e : *entries) EXPECT_TRUE(unique_temp_target(e.name).empty()) << e.name;
}

TEST(FileNoFollow, SubfoldersMustBeRealFolders) {
  Zoo zoo;
  auto folder = Folder::open(zoo.dir);
  ASSERT_TRUE(folder);
  // The flag asks for an absent folder to be created. It does not change the answer when a link or
  // file already has the name.
  EXPECT_EQ(folder->sub("folder_link", false).error(), std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(folder->sub("folder_link", true).error(), std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(folder->sub("file", true).error(), std::errc::not_a_directory);
  EXPECT_EQ(folder->sub("missing", false).error(), std::errc::no_such_file_or_directory);
  auto made = folder->sub("made", true);
  ASSERT_TRUE(made);
  ASSERT_TRUE(made->replace("x", as_bytes("x")));
  EXPECT_EQ(read_text(zoo.dir / "made" / "x"), "x");
  EXPECT_TRUE(folder->sub("folder", false));
  EXPECT_EQ(fs::directory_iterator(zoo.outside_dir)->path().filename(), "inner.txt");
}

TEST(FileNoFollow, RemovingALinkKeepsItsTarget) {
  Zoo zoo;
  auto folder = Folder::open(zoo.dir);
  ASSERT_TRUE(folder);
  ASSERT_TRUE(folder->remove("file_link"));
  ASSERT_TRUE(folder->remove("folder_link"));
  ASSERT_TRUE(folder->remove("file"));
  // Folders are refused even when empty, as this one is.
  EXPECT_FALSE(folder->remove("folder"));
  EXPECT_EQ(folder->remove("missing").error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(read_text(zoo.outside_file), "outside");
  EXPECT_EQ(read_text(zoo.outside_dir / "inner.txt"), "inner");
  for (std::string_view name : {"file_link", "folder_link", "file"}) {
    // info looks at the entry itself, so Missing means the link is gone and says nothing of its
    // target.
    EXPECT_EQ(folder->info(name)->kind, EntryKind::Missing) << name;
  }
}

TEST(FileNoFollow, UniqueTemporaryNamesGiveBackTheirTarget) {
  const std::string made = unique_temp_path("settings.toml").string();
  EXPECT_EQ(unique_temp_target(made), "settings.toml");
  // A temporary is target, dot, number, number and eight lower-case hex digits joined by dashes,
  // then ".tmp". An empty result means no match, so a stamp with nothing before it must fail too:
  // there would be no target to return.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"settings.toml.12-0-0a1b2c3d.tmp", "settings.toml"},
      {"ab.png.1-22-ffffffff.tmp", "ab.png"},
      {"settings.toml.tmp", ""},
      {"settings.toml.12-0-0a1b2c3.tmp", ""},     // seven hex digits
      {"settings.toml.12-0-0A1B2C3D.tmp", ""},    // upper case
      {"settings.toml.12-x-0a1b2c3d.tmp", ""},
      {"settings.toml.-0-0a1b2c3d.tmp", ""},
      {"settings.toml.12-0-0a1b2c3d.tmp.tmp", ""},
      {".12-0-0a1b2c3d.tmp", ""},
      {"settings.toml.12-0-0a1b2c3d", ""},
  };
  for (const auto& [name, target] : cases) EXPECT_EQ(unique_temp_target(name), target) << name;
}

}  // namespace
}  // namespace base
