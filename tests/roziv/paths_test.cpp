/*
 * Checks how a command line and LOCALAPPDATA lead to a data folder, and how that folder leads to
 * the names that mark one running instance. The folder is made absolute, links are followed, the
 * result is lower-cased into a key, and the key's hash goes into the names unless the folder is
 * the default one. Different spellings of one folder must therefore end in equal names, and
 * different folders in different ones. Several tests change the environment or the working
 * directory, which belong to the whole process, so guard objects put both back when a test ends.
 */
#include "roziv/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support/temp_dir.h"

namespace roziv {
namespace {

namespace fs = std::filesystem;

// Sets (or, with none, unsets) an environment variable for one test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied because the pointer from getenv need not stay valid once the
    // variable is changed. If there was none, `old_` stays empty and the destructor unsets the
    // variable instead of setting it to "".
    if (const char* old = std::getenv(name)) old_ = old;
    // Null removes the variable while "" sets it to an empty value; the fallback test needs both.
    // setenv copies the value, so a pointer into a temporary path is fine here.
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept and the destructor uses it again, so the name must outlive the guard.
  // The tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Runs a test inside `dir` and goes back afterwards.
class ScopedCwd {
 public:
  // The old directory is saved by the initialiser, before the body changes it. Tests declare this
  // guard after their TempDir, so the process leaves the folder before that object is destroyed.
  explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(old_); }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  fs::path old_;
};

TEST(Fnv1a64, MatchesTheReferenceVectors) {
  // An empty input leaves the hash at its starting value, so this line checks the start and the
  // other two check the step for each byte.
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ull);
}

TEST(LexicalFullPath, ResolvesDotsAgainstTheBaseWithoutTheFileSystem) {
  struct Case {
    const char* path;
    const char* want;
  };
  // A path ending in "." or ".." names a folder and keeps a trailing slash: in "D//x/./y/.." the
  // ".." removes "y" and leaves "/base/dir/D/x/". Climbing above the root stays there, so four
  // ".." from the two levels of "/base/dir" give "/".
  const Case cases[] = {
      {"D", "/base/dir/D"},
      {"D/", "/base/dir/D/"},
      {"./D", "/base/dir/D"},
      {"D/../D", "/base/dir/D"},
      {"D//x/./y/..", "/base/dir/D/x/"},
      {"../../../..", "/"},
      {".", "/base/dir/"},
      {"/abs/./a/../b", "/abs/b"},
      {"//abs", "/abs"},
      {"/..", "/"},
  };
  for (const Case& c : cases) {
    // Compared as strings because path equality works element by element and would let a doubled
    // separator pass.
    EXPECT_EQ(lexical_full_path(c.path, "/base/dir").string(), c.want) << c.path;
  }
}

TEST(InstanceKey, IsTheAbsolutePathWithoutTrailingSeparatorsInLowerCase) {
  EXPECT_EQ(instance_key("/srv/Data/Clips"), "/srv/data/clips");
  EXPECT_EQ(instance_key("/SRV/DATA/CLIPS//"), "/srv/data/clips");
  // A trailing backslash is dropped as a separator too, although it is an ordinary name character
  // to the file system these tests run on.
  EXPECT_EQ(instance_key("/srv/Data/Clips\\"), "/srv/data/clips");
  // Full Unicode lower case, not ASCII only: U+0130 becomes "i" and U+0307.
  EXPECT_EQ(instance_key("/srv/ZAŻÓŁĆ İ"), "/srv/zażółć i\u0307");
  // A name that is not UTF-8 keys with U+FFFD in place of the bad byte.
  EXPECT_EQ(instance_key("/a\xff"), "/a\uFFFD");
  // The root is nothing but a trailing separator, so its key is empty.
  EXPECT_EQ(instance_key("/"), "");
}

TEST(InstanceNames, DefaultFolderInAnySpellingKeepsThePlainNames) {
  test_support::TempDir dir;
  const fs::path appdata = dir.path() / "AppData";
  // Only the spelling "Roziv" is created. On a case-sensitive file system "ROZIV" and "roziv" do
  // not exist, so their match has to come from the lower-cased key and not from the disk.
  fs::create_directories(appdata / "Roziv");
  ScopedEnv env("LOCALAPPDATA", appdata.c_str());
  const InstanceNames plain{"roziv-single-instance", "roziv.shell"};

  EXPECT_EQ(instance_names(default_data_dir()), plain);
  EXPECT_EQ(instance_names(appdata / "ROZIV"), plain);
  EXPECT_EQ(instance_names(appdata / "Roziv/"), plain);
  // Joined as a string so that the doubled slashes reach the function as written.
  EXPECT_EQ(instance_names(appdata.string() + "/Roziv//"), plain);
  EXPECT_EQ(instance_names(appdata / "x" / ".." / "Roziv"), plain);
  {
    ScopedCwd cwd(appdata);
    EXPECT_EQ(instance_names("Roziv"), plain);
    EXPECT_EQ(instance_names("./roziv/"), plain);
  }
  // A longer name that merely begins like the default folder must not get the plain names.
  EXPECT_NE(instance_names(appdata / "Roziv2"), plain);
}

TEST(InstanceNames, OtherFoldersCarryTheHashOfTheirKey) {
  test_support::TempDir dir;
  // Moves the default folder into the temporary one, so none of the folders below can be taken for
  // it.
  ScopedEnv env("LOCALAPPDATA", dir.path().c_str());
  // Hashes of "/srv/data/clips" and "/srv/zażółć gęślą", computed apart.
  EXPECT_EQ(instance_names("/srv/Data/Clips"),
            (InstanceNames{"roziv-single-instance-64156a19ca922ea4", "roziv.shell.64156a19ca922ea4"}));
  // Differs from its key in case, in non-ASCII letters and in the trailing slash, and its hash
  // begins with a zero that must not be dropped.
  EXPECT_EQ(instance_names("/srv/ZAŻÓŁĆ GĘŚLĄ/"),
            (InstanceNames{"roziv-single-instance-02101dbddbc36691", "roziv.shell.02101dbddbc36691"}));
  // Leading zeros are kept: sixteen digits always.
  for (const char* folder : {"/a", "/b", "/c", "/d", "/e", "/f", "/g", "/h"}) {
    // The prefix has 22 characters, so each name must be 38 long.
    EXPECT_EQ(instance_names(folder).mutex.size(), std::string("roziv-single-instance-").size() + 16) << folder;
  }
}

TEST(InstanceNames, RelativeAndDottedFormsOfOneFolderShareOneInstance) {
  test_support::TempDir dir;
  ScopedEnv env("LOCALAPPDATA", (dir.path() / "AppData").c_str());
  fs::create_directories(dir.path() / "D");
  ScopedCwd cwd(dir.path());
  const InstanceNames want = instance_names(dir.path() / "D");
  // Makes sure "D" is not taken for the default folder; otherwise the forms below could agree
  // merely by all getting the plain names.
  EXPECT_NE(want.mutex, "roziv-single-instance");
  for (const char* form : {"D", "D/", "./D", "D/../D", "D/.", "./D//"}) {
    EXPECT_EQ(instance_names(form), want) << form;
  }
  // Neither a sibling sharing the first letter nor a folder of the same name inside "D" may share
  // its instance.
  EXPECT_NE(instance_names("D2"), want);
  EXPECT_NE(instance_names("D/D"), want);
}

TEST(InstanceNames, LinksToTheFolderOrAboveItShareItsInstance) {
  test_support::TempDir dir;
  ScopedEnv env("LOCALAPPDATA", (dir.path() / "AppData").c_str());
  const fs::path root = dir.path() / "root";
  fs::create_directories(root / "D");
  fs::create_directories(root / "sub");
  fs::create_directory_symlink(root / "D", dir.path() / "to-D");
  fs::create_directory_symlink(root, dir.path() / "to-root");
  // The file system takes ".." after a link beside the link's target: "sub/L/.." is root.
  fs::create_directory_symlink("../D", root / "sub" / "L");
  const InstanceNames want = instance_names(root / "D");
  ScopedCwd cwd(dir.path());
  for (const char* form : {"to-D", "to-D/", "to-root/D", "to-root/D/../D", "to-D/../D", "root/sub/L",
                           "root/sub/L/../D"}) {
    EXPECT_EQ(instance_names(form), want) << form;
  }
  // A folder not made yet keys by the real path of the part that exists.
  EXPECT_EQ(instance_names("to-D/new"), instance_names(root / "D" / "new"));
  // Step by step: "to-root" is root, "sub/L" leads to root/D, and ".." from there is root again.
  // "new" does not exist, so the rest is resolved as text, where "x/.." cancels out and root/new
  // remains.
  EXPECT_EQ(instance_names("to-root/sub/L/../new/x/.."), instance_names(root / "new"));
  EXPECT_NE(instance_names("root/sub"), want);
}

TEST(Folders, LocalAppDataFallsBackToTheTemporaryFolderWhenUnsetOrEmpty) {
  // The folder the fallback must produce, asked for before any guard changes the environment.
  const fs::path temp = fs::temp_directory_path();
  {
    ScopedEnv env("LOCALAPPDATA", "/home/u/AppData/Local");
    EXPECT_EQ(local_app_data(), fs::path("/home/u/AppData/Local"));
    EXPECT_EQ(default_data_dir(), fs::path("/home/u/AppData/Local/Roziv"));
    EXPECT_EQ(installed_exe_path(), fs::path("/home/u/AppData/Local/Programs/Roziv/roziv.exe"));
  }
  // The cast gives both list elements the type const char*; a bare nullptr beside a string literal
  // would leave the loop without a common element type.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv env("LOCALAPPDATA", value);
    EXPECT_EQ(local_app_data(), temp);
    EXPECT_EQ(default_data_dir(), temp / "Roziv");
    // The autostart entry must never point into the temporary folder.
    EXPECT_EQ(installed_exe_path(), std::nullopt);
  }
}

TEST(PathText, ReplacesBytesThatAreNotUtf8) {
  // The two bytes are the start of a three-byte sequence cut short, and together they become one
  // U+FFFD, not two.
  EXPECT_EQ(path_text("/données/\xe2\x82"), "/données/\uFFFD");
  EXPECT_EQ(path_from_utf8("/données").native(), "/données");
}

// The diagnostics a parse writes, read back from a temporary file.
struct Parsed {
  CommandLine command_line;
  std::string diagnostics;
};
// Runs the parser against a real stream, because it writes its diagnostics to a FILE*.
Parsed parse(std::vector<std::string> args) {
  std::FILE* file = std::tmpfile();
  Parsed out{parse_command_line(args, file), {}};
  // Goes back to the start for reading; C also requires a repositioning or a flush between writing
  // to a stream and reading from it.
  std::rewind(file);
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) out.diagnostics.append(buf, n);
  // Closing a tmpfile also deletes it.
  std::fclose(file);
  return out;
}

TEST(CommandLineParse, OptionsRepeatAndTheLastDataDirWins) {
  struct Case {
    std::vector<std::string> args;
    CommandLine want;
    std::string diagnostics;
  };
  // Takes the help flag last so that most rows can leave it out. CommandLine itself has it before
  // the data folder, so the order changes in the initialiser below.
  auto flags = [](bool quit, bool show, bool background, bool no_capture, bool headless,
                  std::optional<fs::path> data_dir = std::nullopt, bool help = false) {
    return CommandLine{quit, show, background, no_capture, headless, help, std::move(data_dir)};
  };
  const CommandLine help_only = flags(false, false, false, false, false, std::nullopt, true);
  // Unknown arguments are reported one a line, in the order given, and do not stop the parse:
  // "--quit" after three of them still counts. The help forms are a fixed set, so "/?" is accepted
  // while "-?" and "/h" are reported.
  const Case cases[] = {
      {{}, flags(false, false, false, false, false), ""},
      {{"--show", "--headless", "--show"}, flags(false, true, false, false, true), ""},
      {{"--quit", "--background", "--no-capture"}, flags(true, false, true, true, false), ""},
      {{"--data-dir", "a", "--data-dir", "b c"}, flags(false, false, false, false, false, "b c"), ""},
      {{"--data-dir", "./x/"}, flags(false, false, false, false, false, "./x/"), ""},
      // The next argument is the value, even when it looks like an option.
      {{"--data-dir", "--show"}, flags(false, false, false, false, false, "--show"), ""},
      // Without a value, or with an empty one, the choice is cleared.
      {{"--data-dir", "a", "--data-dir"}, flags(false, false, false, false, false), ""},
      {{"--data-dir", "a", "--data-dir", "", "--show"}, flags(false, true, false, false, false), ""},
      // Exact and with case: no abbreviation, no joined value.
      {{"--Show", "--data-dir=x", "-q", "--quit"},
       flags(true, false, false, false, false),
       "ignoring unknown argument --Show\nignoring unknown argument --data-dir=x\n"
       "ignoring unknown argument -q\n"},
      {{"zażółć"}, flags(false, false, false, false, false), "ignoring unknown argument zażółć\n"},
      {{"--help"}, help_only, ""},
      {{"-h"}, help_only, ""},
      {{"/?"}, help_only, ""},
      {{"--HELP", "-?", "/h"},
       flags(false, false, false, false, false),
       "ignoring unknown argument --HELP\nignoring unknown argument -?\nignoring unknown argument /h\n"},
  };
  for (const Case& c : cases) {
    Parsed got = parse(c.args);
    std::string name = c.args.empty() ? "(none)" : c.args.front();
    EXPECT_EQ(got.command_line, c.want) << name;
    EXPECT_EQ(got.diagnostics, c.diagnostics) << name;
  }
}

TEST(CommandLineParse, DataFolderIsTheValueAsWrittenOrTheDefault) {
  ScopedEnv env("LOCALAPPDATA", "/home/u/AppData/Local");
  // A relative value comes back relative; making it absolute is left to the instance names. An
  // empty value counts as no choice and gives the default folder, as the last line shows.
  EXPECT_EQ(data_folder(parse({"--data-dir", "rel/dir"}).command_line), fs::path("rel/dir"));
  EXPECT_EQ(data_folder(parse({"--show"}).command_line), fs::path("/home/u/AppData/Local/Roziv"));
  EXPECT_EQ(data_folder(parse({"--data-dir", ""}).command_line), fs::path("/home/u/AppData/Local/Roziv"));
}

}  // namespace
}  // namespace roziv
