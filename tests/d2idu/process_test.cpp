// Process image paths, elevation and display names, with the tests playing
// the other programs' processes and executables.

#include "d2idu/process.h"

#include <gtest/gtest.h>

#include <cstring>

#include "test_support/stand_in.h"
#include "win32/testctl.h"
#include "win32/windows.h"

namespace d2idu {
namespace {

namespace ctl = win32::testctl;
using Translations = std::vector<std::pair<WORD, WORD>>;

class Process : public test_support::StandInTest {
 protected:
  void TearDown() override {
    // Every test here checks for leaks as well: the count of open kernel handles must be back
    // where it began, after failed queries too. It is read before the base class tears down.
    EXPECT_EQ(ctl::live_handles().kernel, kernel_before_) << "a process or token handle leaked";
    StandInTest::TearDown();
  }
  // Read while the fixture is constructed, before the test body can open anything.
  size_t kernel_before_ = ctl::live_handles().kernel;
};

TEST_F(Process, ImagePathIsReadForRunningProcessesOnly) {
  // The path comes to 3 + 2000 + 8 = 2011 units, far beyond the 260 of MAX_PATH.
  const std::u16string long_path = u"C:\\" + std::u16string(2000, u'd') + u"\\app.exe";
  ctl::add_process(101, {.image_path = u"C:\\Program Files\\Editor\\editor.exe"});
  ctl::add_process(102, {.image_path = long_path});
  // The lone high surrogate has no UTF-8 form. It becomes U+FFFD, the bytes EF BF BD, and the rest
  // of the path is kept.
  ctl::add_process(103, {.image_path = u"C:\\bad\\\xD800x.exe"});
  ctl::add_process(104, {.image_path = u"C:\\system.exe", .open_denied = true});
  ctl::add_process(105, {.image_path = u"C:\\gone.exe"});
  // The process was added like the others and has ended since, so its path may no longer be
  // reported.
  ctl::exit_process(105);

  struct Case {
    uint32_t pid;
    std::optional<std::string> path;
  };
  // A process that may not be opened, one that has ended and a pid that never existed all give no
  // path.
  const Case cases[] = {
      {101, "C:\\Program Files\\Editor\\editor.exe"},
      // Longer than the first buffer: read again with room for the longest path.
      {102, "C:\\" + std::string(2000, 'd') + "\\app.exe"},
      {103, "C:\\bad\\\xEF\xBF\xBDx.exe"},
      {104, std::nullopt},
      {105, std::nullopt},
      {999, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(process_image_path(c.pid), c.path) << "pid " << c.pid;
  }
}

TEST_F(Process, ElevationComesFromTheTokenAndAnUnreadableTokenCountsAsElevated) {
  ctl::add_process(201, {.image_path = u"C:\\a.exe", .elevated = true});
  ctl::add_process(202, {.image_path = u"C:\\b.exe"});
  ctl::add_process(203, {.image_path = u"C:\\c.exe", .token_denied = true});
  ctl::add_process(204, {.image_path = u"C:\\d.exe", .open_denied = true});
  // Process 203 opens but its token does not, which counts as elevated. Process 204 cannot be
  // opened at all, so nothing is known and the answer is empty, as for the unknown pid 999.
  const std::pair<uint32_t, std::optional<bool>> cases[] = {
      {201, true}, {202, false}, {203, true}, {204, std::nullopt}, {999, std::nullopt},
  };
  for (auto [pid, expected] : cases) EXPECT_EQ(is_elevated(pid), expected) << "pid " << pid;
  EXPECT_EQ(is_elevated(GetCurrentProcessId()), false);
}

// The offset of the node whose key is `key` in a version block.
size_t node_offset(const std::vector<uint8_t>& block, std::u16string_view key) {
  // Keys are stored as UTF-16 with the low byte first, so the text is turned into those bytes
  // before the search.
  std::vector<uint8_t> pattern;
  for (char16_t c : key) {
    pattern.push_back(static_cast<uint8_t>(c));
    pattern.push_back(static_cast<uint8_t>(c >> 8));
  }
  auto it = std::search(block.begin(), block.end(), pattern.begin(), pattern.end());
  EXPECT_NE(it, block.end());
  // Three 16-bit fields, the node's length, its value's length and its type, stand before the key.
  // A key found at byte 46 thus belongs to the node at byte 40.
  return static_cast<size_t>(it - block.begin()) - 6;
}

void set_value_length(std::vector<uint8_t>& block, std::u16string_view key, uint16_t length) {
  // The value's length is the second field, at bytes 2 and 3 of the node with the low byte first:
  // 0x7FFF is written as FF 7F. Nothing else in the block is adjusted.
  const size_t at = node_offset(block, key);
  block[at + 2] = static_cast<uint8_t>(length);
  block[at + 3] = static_cast<uint8_t>(length >> 8);
}

TEST_F(Process, DisplayNameComesFromTheVersionResourceThenTheFileName) {
  // Builds one string table. Its key is the language and the code page as eight hex digits, so
  // 040904b0 answers to the translation pair 0x0409, 0x04b0. The company name comes first, so the
  // description cannot be found by taking the first string.
  const auto described = [](std::u16string key, std::u16string text) {
    return ctl::StringTable{std::move(key), {{u"CompanyName", u"Someone"}, {u"FileDescription", std::move(text)}}};
  };
  struct Case {
    const char* name;
    std::optional<std::vector<uint8_t>> version;  // none: no version resource
    std::string path;
    std::string expected;
  };
  std::vector<uint8_t> cut_description = ctl::version_block({described(u"040904b0", u"Cut Short")}, std::nullopt);
  // The description claims far more units than the block holds; the last
  // node ends the block, so an unclamped read would leave it.
  set_value_length(cut_description, u"FileDescription", 0x7FFF);
  std::vector<uint8_t> cut_translation = ctl::version_block({described(u"040904b0", u"Still Read")}, Translations{{0x0409, 0x04b0}});
  // The table holds one pair of 4 bytes but now claims 65520 bytes, room for 16380 pairs.
  set_value_length(cut_translation, u"Translation", 0xFFF0);
  // The listed translations are tried in their own order, then a few common tables, then the file
  // name. In the fall-through case the listed 040704b0 has only a company name, so 040904e4
  // supplies "Western". Swedish is neither listed nor among the common tables, so that file is
  // called "sv".
  const Case cases[] = {
      {"the resource's own language", ctl::version_block({described(u"040704b0", u"Texteditor")}, Translations{{0x0407, 0x04b0}}),
       "C:\\x\\edit.exe", "Texteditor"},
      {"translation order wins",
       ctl::version_block({described(u"040904b0", u"English"), described(u"041104b0", u"Japanese")},
                          Translations{{0x0411, 0x04b0}, {0x0409, 0x04b0}}),
       "C:\\x\\app.exe", "Japanese"},
      {"a listed language without a description falls through",
       ctl::version_block({{u"040704b0", {{u"CompanyName", u"X"}}}, described(u"040904e4", u"Western")},
                          Translations{{0x0407, 0x04b0}}),
       "C:\\x\\app.exe", "Western"},
      {"no translation table: English Unicode", ctl::version_block({described(u"040904b0", u"Notepad")}, std::nullopt),
       "C:\\Windows\\notepad.exe", "Notepad"},
      {"no translation table: neutral", ctl::version_block({described(u"000004b0", u"Neutral")}, std::nullopt),
       "C:\\x\\n.exe", "Neutral"},
      {"surrounding blanks trimmed", ctl::version_block({described(u"040904b0", u" \t Paint\u3000 ")}, std::nullopt),
       "C:\\x\\p.exe", "Paint"},
      {"text stops at its NUL", ctl::version_block({described(u"040904b0", std::u16string(u"Calc\0junk", 9))}, std::nullopt),
       "C:\\x\\c.exe", "Calc"},
      {"only blanks: the file name", ctl::version_block({described(u"040904b0", u"   ")}, std::nullopt),
       "C:\\x\\blank.exe", "blank"},
      {"empty description: the file name", ctl::version_block({described(u"040904b0", u"")}, std::nullopt),
       "C:\\x\\empty.tool.exe", "empty.tool"},
      {"a language nobody asks for", ctl::version_block({described(u"041d04b0", u"Swedish")}, std::nullopt),
       "C:\\x\\sv.exe", "sv"},
      {"description longer than the block", cut_description, "C:\\x\\cut.exe", "Cut Short"},
      {"translation table longer than the block", cut_translation, "C:\\x\\t.exe", "Still Read"},
      {"no version resource", std::nullopt, "C:\\Tools\\grep.exe", "grep"},
      {"leading dot only", std::nullopt, "C:\\home\\.hidden", ".hidden"},
  };
  for (const Case& c : cases) {
    // Widening each char on its own is enough because all these paths are ASCII. Two cases share
    // C:\x\app.exe, so the second must replace the first and its name must be read anew.
    ctl::add_executable(std::u16string(c.path.begin(), c.path.end()), {.version = c.version, .icons = {}});
    EXPECT_EQ(app_display_name(c.path), c.expected) << c.name;
  }
  // Files the system does not know are named by their path alone.
  EXPECT_EQ(app_display_name("D:\\Games\\play.exe"), "play");
  // A bare drive has no last component to name it by, so the path itself is returned, and an empty
  // path stays empty.
  EXPECT_EQ(app_display_name("C:\\"), "C:\\");
  EXPECT_EQ(app_display_name(""), "");
}

// This works on the text of the path alone, so it needs no fixture.
TEST(FileStem, IsTheLastComponentWithoutItsLastExtension) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"C:\\Windows\\notepad.exe", "notepad"},
      {"C:/Program Files/App/app.tar.gz", "app.tar"},
      {"C:\\dir\\name.", "name"},
      {"C:\\dir\\.bashrc", ".bashrc"},
      {"C:\\dir\\..", ".."},
      {"C:\\dir\\sub\\", "sub"},
      {"C:\\dir\\.\\", "dir"},
      {"plain", "plain"},
      {"C:tool.exe", "tool"},
      {"C:\\", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [path, stem] : cases) EXPECT_EQ(file_stem(path), stem) << path;
}

}  // namespace
}  // namespace d2idu
