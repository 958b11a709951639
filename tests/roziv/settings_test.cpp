/*
 * Tests how settings are read from and written to a TOML file, mostly at one temporary path per
 * test. Text goes in through write(), and Settings::load turns it into a full record plus an
 * optional error; a load that fails gives back the default record. load_settings_at_start does
 * that load and also creates a missing file and clears leftovers of interrupted saves.
 * Settings::save writes a whole record, and read() and folder_names() show what is then on disk.
 * Calls depend on each other: a failed load of a path blocks saves to it until a load succeeds or
 * the file is gone.
 */
#include "roziv/settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/log.h"
#include "test_support/temp_dir.h"

namespace roziv {
namespace {

namespace fs = std::filesystem;

// Compared byte for byte, so a change to the header that save writes needs the same change here
// and in the size check below. It ends with a blank line, and each other line starts with '#',
// which lets it also serve as a file that sets nothing.
constexpr std::string_view kDefaultHeader =
    "# Roziv settings. Edit and save; changes apply the next time the history window opens.\n"
    "#\n"
    "# hotkey                   global shortcut, e.g. \"Ctrl+Shift+V\", \"Win+Alt+V\", \"Ctrl+F12\"\n"
    "# start_with_windows       start hidden at login\n"
    "# keep_history             day | week | month | year | forever (pinned items are never removed)\n"
    "# paste_to_active_app      true = Enter pastes into the app you came from; false = Enter only copies\n"
    "# always_paste_plain_text  strip formatting on every paste (Shift+Enter does it once)\n"
    "# ignore_apps              executables whose copies are never recorded\n"
    "# capture_images           record copied images\n"
    "# capture_files            record copied files (paths only)\n"
    "# hide_from_screen_capture keep the history window out of screenshots and screen sharing\n"
    "# shift_insert_apps        apps that paste with Shift+Insert instead of Ctrl+V\n"
    "\n";

// The default record as it is saved: this key order, and lists of several entries with one entry
// per line, an indent of four spaces and a comma after the last. The header and this text together
// make the whole default file.
constexpr std::string_view kDefaultBody =
    "hotkey = \"Ctrl+Shift+V\"\n"
    "start_with_windows = true\n"
    "keep_history = \"forever\"\n"
    "paste_to_active_app = true\n"
    "always_paste_plain_text = false\n"
    "ignore_apps = [\n"
    "    \"keepass.exe\",\n"
    "    \"keepassxc.exe\",\n"
    "    \"1password.exe\",\n"
    "    \"bitwarden.exe\",\n"
    "    \"enpass.exe\",\n"
    "    \"nordpass.exe\",\n"
    "    \"proton pass.exe\",\n"
    "]\n"
    "capture_images = true\n"
    "capture_files = true\n"
    "hide_from_screen_capture = false\n"
    "shift_insert_apps = [\n"
    "    \"mintty.exe\",\n"
    "    \"putty.exe\",\n"
    "]\n";

// Gives a marker text when the file can't be read, so a comparison fails with a readable
// difference instead of dereferencing an empty result.
std::string read(const fs::path& path) {
  auto bytes = base::read_file(path);
  return bytes ? *bytes : std::string("<missing>");
}

// Binary mode keeps "\n" a single byte on Windows too, which the byte comparisons and the error
// columns rely on. The old content is dropped, and the stream is flushed and closed on return, so
// a load may follow at once.
void write(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Sorted because a directory iterator gives names in no set order. Tests compare the whole list,
// so a temporary file left behind by a save shows up as an extra name.
std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Gives each test its own folder, since the test framework builds a new fixture object per test.
// The settings file doesn't exist until a test writes it.
class SettingsFile : public ::testing::Test {
 protected:
  // Must stay declared before path_: members are initialised in order of declaration, and path_ is
  // built from this folder.
  test_support::TempDir dir_;
  fs::path path_ = dir_.path() / "settings.toml";
};

TEST(KeepHistory, NamesAndRetentionWindows) {
  struct Case {
    KeepHistory keep;
    std::string_view name;
    std::optional<int64_t> window;
  };
  // Windows are the longest form of each period in milliseconds: a month is 31 days (31 *
  // 86,400,000 = 2,678,400,000) and a year 366 days, so nothing goes early in a long month or leap
  // year. The month already exceeds a 32-bit signed integer, hence int64_t. Forever has no window
  // at all rather than a very large one.
  const Case cases[] = {
      {KeepHistory::Day, "day", 86'400'000},
      {KeepHistory::Week, "week", 604'800'000},
      {KeepHistory::Month, "month", 2'678'400'000},
      {KeepHistory::Year, "year", 31'622'400'000},
      {KeepHistory::Forever, "forever", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keep_history_name(c.keep), c.name);
    EXPECT_EQ(parse_keep_history(c.name), c.keep);
    EXPECT_EQ(keep_history_window_ms(c.keep), c.window);
  }
  // Names must match exactly, in case and in full; a near miss gives no value instead of the
  // closest one.
  EXPECT_EQ(parse_keep_history("Day"), std::nullopt);
  EXPECT_EQ(parse_keep_history("days"), std::nullopt);
}

TEST_F(SettingsFile, StartUpWritesTheDefaultFileByteForByteWhenMissing) {
  // Checks the expected text itself first, so a slip in the literal above stops the test here and
  // isn't taken for an error in the writer.
  ASSERT_EQ(kDefaultHeader.size(), 858u);
  SettingsLoad loaded = load_settings_at_start(path_);
  EXPECT_EQ(loaded.error, std::nullopt);
  EXPECT_EQ(loaded.settings, settings_default());
  EXPECT_EQ(read(path_), std::string(kDefaultHeader) + std::string(kDefaultBody));
  EXPECT_EQ(folder_names(dir_.path()), std::vector<std::string>{"settings.toml"});

  // Reads the file just written with the plain load, which shows that the default text parses back
  // to the default record.
  SettingsLoad again = Settings::load(path_);
  EXPECT_EQ(again.error, std::nullopt);
  EXPECT_EQ(again.settings, settings_default());
}

TEST_F(SettingsFile, MissingEmptyOrCommentOnlyFileGivesDefaultsWithoutError) {
  SettingsLoad missing = Settings::load(path_);
  EXPECT_EQ(missing.error, std::nullopt);
  EXPECT_EQ(missing.settings, settings_default());
  // None of these texts sets a key: no bytes at all, comments with a blank line between them, and
  // the header without the body.
  const std::string_view texts[] = {"", "# only a comment\n\n#another\n", kDefaultHeader};
  for (std::string_view text : texts) {
    write(path_, text);
    SettingsLoad loaded = Settings::load(path_);
    EXPECT_EQ(loaded.error, std::nullopt) << text;
    EXPECT_EQ(loaded.settings, settings_default());
  }
}

TEST_F(SettingsFile, ReadsEveryKeyAndTakesDefaultsForKeysNotInTheFile) {
  // The keys stand in another order than save uses, and both string forms appear. A single-quoted
  // TOML string takes backslashes as they are, so the path in the list needs no escaping in the
  // file.
  write(path_,
        "hotkey = 'Win+Alt+V'\n"
        "keep_history = \"month\"\n"
        "always_paste_plain_text = true\n"
        "ignore_apps = [\"a.exe\", 'C:\\Tools\\b.exe']\n"
        "capture_images = false\n"
        "capture_files = false\n"
        "hide_from_screen_capture = true\n"
        "shift_insert_apps = []\n"
        "paste_to_active_app = false\n");
  SettingsLoad loaded = Settings::load(path_);
  ASSERT_EQ(loaded.error, std::nullopt);
  Settings expected = settings_default();
  expected.hotkey = "Win+Alt+V";
  expected.keep_history = KeepHistory::Month;
  expected.always_paste_plain_text = true;
  expected.ignore_apps = {"a.exe", "C:\\Tools\\b.exe"};
  expected.capture_images = false;
  expected.capture_files = false;
  expected.hide_from_screen_capture = true;
  // An empty list in the file is a value of its own. It replaces the two default apps, whereas
  // leaving the key out would keep them.
  expected.shift_insert_apps = {};
  expected.paste_to_active_app = false;
  EXPECT_EQ(loaded.settings, expected);  // start_with_windows kept its default
}

TEST_F(SettingsFile, UnknownKeysAreSkippedWhateverTheirValue) {
  // Key names are case-sensitive, so "Hotkey" is as unknown as "colour" and the hotkey keeps its
  // default. The [window] table has to come last, because TOML puts each key after such a header
  // into that table; start_with_windows below it would no longer be a setting.
  write(path_,
        "Hotkey = \"Ctrl+F12\"\n"
        "colour = 5\n"
        "start_with_windows = false\n"
        "[window]\n"
        "width = \"wide\"\n");
  SettingsLoad loaded = Settings::load(path_);
  EXPECT_EQ(loaded.error, std::nullopt);
  Settings expected = settings_default();
  expected.start_with_windows = false;
  EXPECT_EQ(loaded.settings, expected);
}

TEST_F(SettingsFile, FileWithByteOrderMarkLoadsNormally) {
  // The three bytes EF BB BF are the UTF-8 byte order mark that some editors put first. If they
  // weren't skipped, they would stand in front of the first key and break its name.
  write(path_, "\xEF\xBB\xBFkeep_history = \"week\"\n");
  SettingsLoad loaded = Settings::load(path_);
  EXPECT_EQ(loaded.error, std::nullopt);
  EXPECT_EQ(loaded.settings.keep_history, KeepHistory::Week);
}

TEST_F(SettingsFile, BadValueGivesTheWholeDefaultRecordAndAPositionedError) {
  struct Case {
    std::string_view line;  // written as the file's second line
    std::string_view cause;
    int column;
  };
  // Columns count from 1 and point at the value: in "hotkey = 5" the key takes 1 to 6 and the 5
  // stands at 10. For a bad list entry it is the entry, so `true` in shift_insert_apps is at 31
  // and not the bracket at 21. A dotted key makes hotkey a table, and there the column is that of
  // the key.
  const Case cases[] = {
      {"hotkey = 5", "invalid type: integer `5`, expected a string", 10},
      {"start_with_windows = \"true\"", "invalid type: string \"true\", expected a boolean", 22},
      {"paste_to_active_app = 1", "invalid type: integer `1`, expected a boolean", 23},
      {"capture_images = 1.5", "invalid type: floating point `1.5`, expected a boolean", 18},
      {"keep_history = \"Forever\"",
       "unknown variant `Forever`, expected one of `day`, `week`, `month`, `year`, `forever`", 16},
      {"keep_history = \"fortnight\"",
       "unknown variant `fortnight`, expected one of `day`, `week`, `month`, `year`, `forever`", 16},
      {"keep_history = 7", "invalid type: integer `7`, expected a string", 16},
      {"ignore_apps = \"keepass.exe\"", "invalid type: string \"keepass.exe\", expected a sequence", 15},
      {"shift_insert_apps = [\"a.exe\", true]", "invalid type: boolean `true`, expected a string", 31},
      {"hotkey.key = \"V\"", "invalid type: map, expected a string", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    write(path_, fmt::format("capture_files = false\n{}\n", c.line));
    SettingsLoad loaded = Settings::load(path_);
    EXPECT_EQ(loaded.settings, settings_default());
    ASSERT_TRUE(loaded.error.has_value());
    // The first line and the last are checked apart, which leaves out the drawing of the source
    // line between them; the next test pins that for one case.
    EXPECT_TRUE(loaded.error->starts_with(
        fmt::format("{}: TOML parse error at line 2, column {}\n", path_.string(), c.column)))
        << *loaded.error;
    EXPECT_TRUE(loaded.error->ends_with(fmt::format("\n{}", c.cause))) << *loaded.error;
    // error_line is the position line alone, without the path, the drawing or the cause.
    EXPECT_EQ(loaded.error_line, fmt::format("TOML parse error at line 2, column {}", c.column));
  }
}

TEST_F(SettingsFile, ErrorShowsTheOffendingLineWithACaret) {
  write(path_, "hotkey = \"Ctrl+V\"\nkeep_history = \"Forever\"\n");
  // The caret row starts under column 16 and is as wide as the value with its quotes: seven
  // letters and two quotes make nine carets.
  EXPECT_EQ(Settings::load(path_).error,
            path_.string() +
                ": TOML parse error at line 2, column 16\n"
                "  |\n"
                "2 | keep_history = \"Forever\"\n"
                "  |                ^^^^^^^^^\n"
                "unknown variant `Forever`, expected one of `day`, `week`, `month`, `year`, `forever`");
}

TEST_F(SettingsFile, SyntaxErrorAndDuplicateKeyFailTheWholeLoad) {
  const std::string_view texts[] = {
      "capture_files = false\ncapture_images = tru\n",
      "capture_files = false\ncapture_files = true\n",
      "capture_files = false\nhotkey = \"Ctrl+V\n",
  };
  for (std::string_view text : texts) {
    write(path_, text);
    SettingsLoad loaded = Settings::load(path_);
    EXPECT_EQ(loaded.settings, settings_default()) << text;
    ASSERT_TRUE(loaded.error.has_value());
    EXPECT_TRUE(loaded.error->starts_with(path_.string() + ": TOML parse error at line 2, column "))
        << *loaded.error;
  }
  write(path_, "capture_files = false\ncapture_files = true\n");
  EXPECT_NE(Settings::load(path_).error->find("cannot redefine existing boolean 'capture_files'"),
            std::string::npos);
}

// Text on which the TOML reader would reach undefined behaviour or an
// assertion is refused before it reads it, with a positioned parse error.
TEST_F(SettingsFile, TextTheReaderCannotTakeIsAPositionedErrorAndUnicodeElsewhereLoads) {
  struct Case {
    // An owning string, because the stretched dates further down are put together at run time from
    // temporaries. The causes can be views, as they refer to string literals.
    std::string text;
    int line;
    int column;
    std::string_view cause;  // the start of the cause
  };
  // The code point in a message is decoded from the bytes: C8 8F gives 8 * 64 + 15 = 527, which is
  // U+020F. For a refused date the column is the character after the 'T': in "hotkey =
  // 1979-05-27T:" the date fills 10 to 19, the T is at 20 and the ':' at 21. With 1979-02-29, a
  // day that doesn't exist, the error stays at 20, just past the date. An empty cause checks the
  // position alone.
  std::vector<Case> refused = {
      {"\xC8\x8F", 1, 1, "unexpected character '\xC8\x8F' (U+020F) outside a string or comment"},
      {"[=", 1, 2, "expected bare key starting character or string delimiter, saw '='"},
      {"[[ =]]", 1, 4, "expected bare key starting character or string delimiter, saw '='"},
      {"[[[", 1, 3, "expected bare key starting character or string delimiter, saw '['"},
      {"shift_insert_apps = [}", 1, 22, "expected a value or closing ']', saw '}'"},
      {"shift_insert_apps = [\"a\",\n  }", 2, 3, "expected a value or closing ']', saw '}'"},
      {"capture_files = true\n  [\n", 2, 4, "expected bare key starting character or string delimiter, saw '\\n'"},
      {"hotkey =\xC3\xA9", 1, 9, "unexpected character '\xC3\xA9' (U+00E9)"},                // é
      {"hotkey = \"V\"\xD0\xB4", 1, 13, "unexpected character '\xD0\xB4' (U+0434)"},        // д
      {"hotkey\xE3\x80\x81= \"V\"", 1, 7, "unexpected character '\xE3\x80\x81' (U+3001)"},  // 、
      {"[a \xEF\xBC\xA1]", 1, 4, "unexpected character '\xEF\xBC\xA1' (U+FF21)"},
      {"\"hotkey\"\xD0\x96 = 1", 1, 9, "unexpected character '\xD0\x96'"},
      {"hotkey = \"\"\"a\\\n   \xC3\xA9\"\"\"", 2, 4, "the settings reader cannot take '\xC3\xA9'"},
      {"hotkey = \"\"\"a\\  \xC3\xA9\n\"\"\"", 1, 17, "line-ending backslashes must be the last"},
      {"hotkey = \"\"\"a\\\xC3\xA9\"\"\"", 1, 15, "unknown escape sequence '\\\xC3\xA9"},
      // The reader reads a bare value on to a value terminator, over quotes
      // too; it never reaches the é, and its error on what comes before is shown.
      {"ignore_apps = [4\"caf\xC3\xA9.exe\"]", 1, 17, "Error while parsing decimal integer: expected digit"},
      {"hotkey = 1979-05-27 07\"\xC3\xA9\"", 1, 10, "Error while parsing value: could not determine value type"},
      {"hotkey = 7\xC3\xA9", 1, 11, "unexpected character '\xC3\xA9' (U+00E9)"},
      // An error the reader finds earlier in the file is the one shown.
      {"hotkey = = 1\n\xC3\xA9", 1, 10, ""},
      // A date and 'T' with no digit next, and a date, a space and a lone
      // digit, in any place a value stands; the reader would assert on each.
      {"hotkey = 1979-05-27T:", 1, 21, "expected 2-digit hour after the date and 'T', saw ':'"},
      {"hotkey = [1980-02-29t_00:00]", 1, 22, "expected 2-digit hour after the date and 't', saw '_'"},
      {"extra = { a = 1979-05-27TZ: }", 1, 26, "expected 2-digit hour after the date and 'T', saw 'Z'"},
      {"hotkey = 1979-05-27 0\n", 1, 21,
       "expected a time HH:MM:SS after the date and the space, saw '0' and then '\\n'"},
      {"ignore_apps = [\n  1_979-05-27 7]", 2, 15, "expected a time HH:MM:SS after the date and the space, saw '7'"},
      {"extra = 1979--5-27 0,", 1, 20, "expected a time HH:MM:SS after the date and the space"},
      // The near misses are the reader's own errors.
      {"hotkey = 1979-02-29T:", 1, 20, "Error while parsing date: expected day between 1 and 28"},
      {"hotkey = 1979-05-27T0:", 1, 22, "Error while parsing time: expected 2-digit hour, saw ':'"},
      {"hotkey = 1979-05-27 0", 1, 21, "Error while parsing key-value pair: expected a comment or whitespace, saw '0'"},
      {"hotkey = 1979-05-27  0\n", 1, 22, "Error while parsing key-value pair: expected a comment or whitespace"},
  };
  // Such a date stretched by underscores until the reader, stepping back
  // over the value, would need more than the 127 characters it keeps: the
  // first underscore is shown. One underscore fewer, or so many that the
  // reader stops reading the value before the space, is its own error.
  struct Stretched {
    size_t underscores;
    std::string_view rest;
    int column;
    std::string_view cause;
  };
  // In the " 0" rows the date has 7 + 116 + 3 characters, and the space and digit bring that to
  // 128, one over the 127; with 115 underscores the sum is 127 and the reader reports its own
  // error. With 118 the date alone reaches 128, so the reader stops before the space, while 117
  // gives exactly 127.
  const Stretched stretched[] = {
      {115, " 07:32:0999 }\n", 13, "expected a date without underscores, saw '_'"},
      {117, " 07:32:00]", 13, "expected a date without underscores, saw '_'"},
      {116, " 0", 13, "expected a date without underscores, saw '_'"},  // the text ends after the digit
      {114, " 07:32:0999 }\n", 6, "Error while parsing value: could not determine value type"},
      {115, " 0", 13, "Error while parsing date: expected '-', saw '_'"},
      {118, " 07:32:00]", 13, "Error while parsing date: expected '-', saw '_'"},
  };
  for (const Stretched& c : stretched) {
    refused.push_back({"f = [1979-05" + std::string(c.underscores, '_') + "-27" + std::string(c.rest), 1, c.column,
                       c.cause});
  }
  for (const Case& c : refused) {
    SCOPED_TRACE(c.text);
    write(path_, c.text);
    SettingsLoad loaded = Settings::load(path_);
    EXPECT_EQ(loaded.settings, settings_default());
    ASSERT_TRUE(loaded.error.has_value());
    EXPECT_TRUE(loaded.error->starts_with(
        fmt::format("{}: TOML parse error at line {}, column {}\n", path_.string(), c.line, c.column)))
        << *loaded.error;
    // The leading line feed ties the cause to the start of a line, so a match in the middle of
    // another sentence doesn't count. What follows the cause is left open, since the table holds
    // only its beginning.
    EXPECT_NE(loaded.error->find(fmt::format("\n{}", c.cause)), std::string::npos) << *loaded.error;
  }

  // Line ends other than a line feed end a bare value too (the check once
  // stood still on them).
  write(path_, "capture_files = 1\x0c (\n");
  // Neither the position nor the cause is asked for. A number is no boolean, so an error is due in
  // any case; what counts is that the load returns at all.
  EXPECT_TRUE(Settings::load(path_).error.has_value());

  // Dates and date-times that are whole load as they always did.
  write(path_,
        "hotkey = \"V\"\nd = 1979-05-27T07:32:00Z\ne = 1979-05-27t07:32:00.5+01:00\nf = 1979-05-27 07:32:00\n"
        "g = [1979-05-27, 1979-05-27 07:32:00]\nh = { i = 1979-05-27T07:32:00 }\n");
  EXPECT_EQ(Settings::load(path_).error, std::nullopt);

  // Non-ASCII text inside strings and comments, and lines that start with a
  // bracket inside a value, are what they always were.
  const std::string unicode =
      "# R\xC3\xA9glages \xD0\xB4\xE3\x80\x81\n"
      "hotkey = \"Strg+\xC3\x84\" # \xC3\xA9\n"
      "shift_insert_apps = [\n"
      "    '\xD0\xB4.exe', \"\"\"\xE3\x80\x81\\\n    b\xC3\xA9.exe\"\"\",\n"
      "]\n";
  // The line that starts with a bracket is inside a list and must not be taken for a table header.
  // The error asked for is about the type of the entry, which shows that the text passed as TOML.
  write(path_, unicode + "ignore_apps = [\n[\"a\"],\n]\n");
  SettingsLoad nested = Settings::load(path_);
  ASSERT_TRUE(nested.error.has_value());  // a nested list is no list of strings
  EXPECT_NE(nested.error->find("invalid type: sequence, expected a string"), std::string::npos) << *nested.error;
  write(path_, unicode);
  SettingsLoad loaded = Settings::load(path_);
  EXPECT_EQ(loaded.error, std::nullopt);
  EXPECT_EQ(loaded.settings.hotkey, "Strg+\xC3\x84");
  // A backslash at the end of a line in a triple-quoted string removes the line break and the
  // indent after it, so the second name comes out joined. The C++ literal is split before the b
  // because b is a hex digit and would otherwise be read as part of \x81.
  EXPECT_EQ(loaded.settings.shift_insert_apps,
            (std::vector<std::string>{"\xD0\xB4.exe", "\xE3\x80\x81" "b\xC3\xA9.exe"}));
}

TEST_F(SettingsFile, InvalidUtf8IsAnErrorAndStartUpKeepsTheFile) {
  // C4 opens a two-byte sequence in UTF-8, but the next byte is the closing quote, so the text is
  // invalid.
  const std::string latin1 = "hotkey = \"Strg+\xC4\"\n";
  write(path_, latin1);
  SettingsLoad loaded = load_settings_at_start(path_);
  EXPECT_EQ(loaded.settings, settings_default());
  // This error has no line or column, only the path and the reason. The start-up load creates a
  // file when there is none; one that exists but can't be decoded must keep its bytes, as the
  // user's settings are still in it.
  EXPECT_EQ(loaded.error, path_.string() + ": stream did not contain valid UTF-8");
  EXPECT_EQ(read(path_), latin1);
}

TEST_F(SettingsFile, UnreadableExistingFileIsNotReplacedAtStartUp) {
  // A folder under the settings name makes reading fail on an existing path. If start-up took each
  // failed read for a missing file, it would try to write defaults here.
  fs::create_directory(path_);  // exists, but cannot be read as a file
  SettingsLoad loaded = load_settings_at_start(path_);
  EXPECT_EQ(loaded.settings, settings_default());
  ASSERT_TRUE(loaded.error.has_value());
  // Only the path is pinned, because the reason after it comes from the system and differs between
  // platforms.
  EXPECT_TRUE(loaded.error->starts_with(path_.string() + ": ")) << *loaded.error;
  EXPECT_TRUE(fs::is_directory(path_));
}

TEST_F(SettingsFile, SaveRewritesTheWholeFileInTheFixedLayout) {
  // The note and the unknown key load without error, yet the save below drops both: the file is
  // written anew from the record, not edited in place.
  write(path_, "# my notes\nstart_with_windows = true\nextra = 1\n");
  ASSERT_EQ(Settings::load(path_).error, std::nullopt);
  Settings s = settings_default();
  s.start_with_windows = false;
  s.keep_history = KeepHistory::Day;
  // Holds both kinds of quote and a backslash, so it can't be a single-quoted TOML string and
  // comes out double-quoted with escapes. The path below has backslashes but no quote, and is
  // written single-quoted with nothing escaped. A list of one entry stays on its line, unlike the
  // longer default lists.
  s.hotkey = "it's \"odd\"\\";
  s.ignore_apps = {};
  s.shift_insert_apps = {"C:\\Program Files\\PuTTY\\putty.exe"};
  ASSERT_TRUE(Settings::save(s, path_).has_value());
  EXPECT_EQ(read(path_), std::string(kDefaultHeader) +
                             "hotkey = \"it's \\\"odd\\\"\\\\\"\n"
                             "start_with_windows = false\n"
                             "keep_history = \"day\"\n"
                             "paste_to_active_app = true\n"
                             "always_paste_plain_text = false\n"
                             "ignore_apps = []\n"
                             "capture_images = true\n"
                             "capture_files = true\n"
                             "hide_from_screen_capture = false\n"
                             "shift_insert_apps = ['C:\\Program Files\\PuTTY\\putty.exe']\n");
  EXPECT_EQ(folder_names(dir_.path()), std::vector<std::string>{"settings.toml"});
  SettingsLoad back = Settings::load(path_);
  EXPECT_EQ(back.error, std::nullopt);
  EXPECT_EQ(back.settings, s);
}

TEST_F(SettingsFile, StringsWithControlCharactersReadBackUnchanged) {
  Settings s = settings_default();
  // TOML allows no raw control character but the tab inside a one-line string, so the line feed,
  // 01 and 7F have to be escaped on saving. With both quotes in the text as well, the
  // single-quoted form isn't open to the writer.
  s.hotkey = "a\nb\tc\x01\x7F'\"";
  s.ignore_apps = {"one.exe", "tab\there.exe", "caf\xC3\xA9.exe"};
  ASSERT_TRUE(Settings::save(s, path_).has_value());
  SettingsLoad back = Settings::load(path_);
  EXPECT_EQ(back.error, std::nullopt);
  EXPECT_EQ(back.settings, s);
}

TEST_F(SettingsFile, SaveOfInvalidUtf8WritesNothing) {
  Settings s = settings_default();
  // The byte FF occurs nowhere in valid UTF-8. The save must refuse the whole record for one bad
  // list entry, before a file appears under the settings name; a file with that byte would fail
  // its next load.
  s.ignore_apps.push_back("bad\xFF.exe");
  auto saved = Settings::save(s, path_);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), SettingsErrc::InvalidUtf8);
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(SettingsFile, FailedSaveLeavesNoTemporaryFileAndStartUpLogsIt) {
  std::vector<std::string> warnings;
  // The sink holds a reference to the local vector, so the old one is put back before the first
  // check: a failing ASSERT leaves the test at once, and later log lines would then go to a vector
  // that no longer exists.
  auto old = base::set_log_sink([&](base::Level level, std::string_view target, std::string_view msg) {
    if (level == base::Level::Warn) warnings.push_back(fmt::format("{} {}", target, msg));
  });
  // The parent folder doesn't exist, so the defaults can't be written. A missing file is no load
  // error, which leaves the log as the one place where this failure is told.
  fs::path missing = dir_.path() / "gone" / "settings.toml";
  SettingsLoad loaded = load_settings_at_start(missing);
  base::set_log_sink(std::move(old));
  EXPECT_EQ(loaded.error, std::nullopt);
  EXPECT_EQ(loaded.settings, settings_default());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("roziv::settings could not write " + missing.string() + ": "))
      << warnings[0];

  // Here the folder can be written to, but the new file can't take a name held by a non-empty
  // folder. The save fails late, and the listing checks that it removed its temporary file.
  fs::create_directories(path_ / "in the way");  // a non-empty folder holds the name
  EXPECT_FALSE(Settings::save(settings_default(), path_).has_value());
  EXPECT_EQ(folder_names(dir_.path()), std::vector<std::string>{"settings.toml"});
}

TEST_F(SettingsFile, StartUpRemovesTemporaryFilesOfKilledSavesAndNothingElse) {
#ifdef _WIN32
  GTEST_SKIP() << "it plants a symbolic link, which MinGW-w64's C++ library cannot make";
#endif
  const fs::path outside = dir_.path() / "outside";
  const fs::path data = dir_.path() / "data";
  fs::create_directories(data);
  write(outside, "outside");
  const fs::path path = data / "settings.toml";
  write(path, std::string(kDefaultHeader) + std::string(kDefaultBody));
  // Two names have the full form, number-number-eight hex digits, and one is the plain ".tmp". The
  // kept names are near misses: another file's prefix, seven hex digits in place of eight, and
  // another ending. Loosening the match would delete files that belong to something else.
  const std::vector<std::string> stale = {"settings.toml.4242-0-0a1b2c3d.tmp", "settings.toml.1-17-ffffffff.tmp",
                                          "settings.toml.tmp"};
  const std::vector<std::string> kept = {"other.toml.4242-0-0a1b2c3d.tmp", "settings.toml.4242-0-0a1b2c3.tmp",
                                         "settings.toml.bak", "roziv.db"};
  for (const std::string& n : stale) write(data / n, "half a save");
  for (const std::string& n : kept) write(data / n, "kept");
  fs::create_symlink(outside, data / "settings.toml.7-7-0a1b2c3d.tmp");  // a link stays, and its target
  fs::create_directories(data / "settings.toml.8-8-0a1b2c3d.tmp");       // so does a folder

  std::vector<std::string> infos;
  auto old = base::set_log_sink([&](base::Level level, std::string_view target, std::string_view msg) {
    if (level == base::Level::Info) infos.push_back(fmt::format("{} {}", target, msg));
  });
  SettingsLoad loaded = load_settings_at_start(path);
  base::set_log_sink(std::move(old));
  EXPECT_EQ(loaded.error, std::nullopt);
  std::vector<std::string> left = kept;
  left.insert(left.end(), {"settings.toml", "settings.toml.7-7-0a1b2c3d.tmp", "settings.toml.8-8-0a1b2c3d.tmp"});
  std::sort(left.begin(), left.end());
  EXPECT_EQ(folder_names(data), left);
  EXPECT_EQ(read(outside), "outside");
  // A single line is logged for the whole clean-up. The 3 counts the stale files; the link and the
  // folder have matching names but aren't removed, so they don't count.
  EXPECT_EQ(infos, std::vector<std::string>{
                       "roziv::settings removed 3 temporary settings files left by an interrupted save"});
}

TEST_F(SettingsFile, FileThatFailedToLoadIsNotOverwrittenUntilItLoadsAgain) {
  // The capital W makes the load fail, so the program holds defaults and knows nothing of the
  // Ctrl+F9 in the file. Saving a toggled setting at that point would overwrite the user's hotkey
  // with the default one.
  const std::string broken = "# mine\nkeep_history = \"Week\"\nhotkey = \"Ctrl+F9\"\n";
  write(path_, broken);
  ASSERT_TRUE(Settings::load(path_).error.has_value());

  Settings toggled = settings_default();
  toggled.start_with_windows = false;
  auto saved = Settings::save(toggled, path_);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), SettingsErrc::LastLoadFailed);
  EXPECT_EQ(read(path_), broken);
  EXPECT_TRUE(Settings::save(toggled, dir_.path() / "other.toml").has_value()) << "only that file is kept";

  // Once the user mends the file and it loads, saving works again.
  write(path_, "keep_history = \"week\"\n");
  ASSERT_EQ(Settings::load(path_).error, std::nullopt);
  EXPECT_TRUE(Settings::save(toggled, path_).has_value());
  // The file said "week" and the record says forever, so equality shows that the save replaced the
  // mended text completely.
  EXPECT_EQ(Settings::load(path_).settings, toggled);

  // A broken file the user then deletes is nothing to protect.
  write(path_, broken);
  ASSERT_TRUE(Settings::load(path_).error.has_value());
  // No load comes between the deletion and the save, so the save itself has to notice that the
  // file is gone.
  fs::remove(path_);
  EXPECT_TRUE(Settings::save(toggled, path_).has_value());
}

}  // namespace
}  // namespace roziv
