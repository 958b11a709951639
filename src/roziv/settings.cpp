/*
 * Reads and writes the settings record as a TOML file. A load passes the text through a
 * size-capped read, a UTF-8 check, a hazard check and the TOML parser, then hands each top-level
 * entry to read_key; a failure on the way yields the defaults with an error text. A save writes
 * the whole file anew from the record, so comments and unknown keys in the old file are not
 * carried over. Both share a mutex-guarded set of paths whose last load failed, and save refuses
 * such a path while its file exists, so the guard works only if the load comes first.
 */
#include "roziv/settings.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "base/file.h"
#include "base/file_nofollow.h"
#include "base/log.h"
#include "roziv/settings_precheck.h"

namespace roziv {
namespace {

constexpr std::string_view kTarget = "roziv::settings";

// A settings file is a few hundred bytes; anything near this is no settings
// file, and reading it whole would only waste memory.
constexpr uint64_t kMaxFileBytes = 4u << 20;

// Indexed by the numeric value of KeepHistory, and parse_keep_history casts the index back, so the
// order here must follow the enum's.
constexpr std::array<std::string_view, 5> kKeepNames = {"day", "week", "month", "year", "forever"};

struct KeyDoc {
  std::string_view key;
  std::string_view description;
};
// Used only for the comment block at the top of the file. read_key and settings_file_text name the
// keys themselves, so a new key has to be added in all three places.
constexpr std::array<KeyDoc, 10> kKeys = {{
    {"hotkey", R"(global shortcut, e.g. "Ctrl+Shift+V", "Win+Alt+V", "Ctrl+F12")"},
    {"start_with_windows", "start hidden at login"},
    {"keep_history", "day | week | month | year | forever (pinned items are never removed)"},
    {"paste_to_active_app", "true = Enter pastes into the app you came from; false = Enter only copies"},
    {"always_paste_plain_text", "strip formatting on every paste (Shift+Enter does it once)"},
    {"ignore_apps", "executables whose copies are never recorded"},
    {"capture_images", "record copied images"},
    {"capture_files", "record copied files (paths only)"},
    {"hide_from_screen_capture", "keep the history window out of screenshots and screen sharing"},
    {"shift_insert_apps", "apps that paste with Shift+Insert instead of Ctrl+V"},
}};

std::string file_header() {
  std::string out =
      "# Roziv settings. Edit and save; changes apply the next time the history window opens.\n"
      "#\n";
  // Names are padded to 24 columns, the length of "hide_from_screen_capture"; a longer key would
  // push its description out of line.
  for (const KeyDoc& k : kKeys) out += fmt::format("# {:<24} {}\n", k.key, k.description);
  out += '\n';
  return out;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned c = b(i);
    size_t len;
    unsigned lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      // Lands here for a stray continuation byte (0x80 to 0xBF), for 0xC0 and 0xC1, which could
      // only start overlong forms, and for 0xF5 and above.
      return false;
    }
    // Must come before the reads at i + 1 and beyond. The euro sign is E2 82 AC; cut after two
    // bytes, 2 < 3 rejects it. The subtraction cannot wrap, because i is below the size here.
    if (s.size() - i < len) return false;
    if (b(i + 1) < lo || b(i + 1) > hi) return false;
    for (size_t k = 2; k < len; ++k) {
      if ((b(i + k) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

// The cast matters where char is signed: a UTF-8 byte such as 0xE2 would be negative there, and so
// compare below 0x20.
bool is_control(char ch) {
  auto c = static_cast<unsigned char>(ch);
  return c < 0x20 || c == 0x7F;
}

// The plainest TOML form that holds `s`: basic, then literal (so Windows
// paths stay readable), then basic with escapes.
std::string toml_string(std::string_view s) {
  bool plain = std::none_of(s.begin(), s.end(), [](char c) { return c == '"' || c == '\\' || is_control(c); });
  if (plain) return fmt::format("\"{}\"", s);
  // A TOML literal string has no escapes, so it cannot hold a single quote. C:\Tools\a.exe comes
  // out as 'C:\Tools\a.exe', while the same path with an apostrophe in it needs the escaped form
  // below.
  bool literal = std::none_of(s.begin(), s.end(), [](char c) { return c == '\'' || is_control(c); });
  if (literal) return fmt::format("'{}'", s);
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (is_control(c)) {
          out += fmt::format("\\u{:04X}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// Two or more items go one to a line, each with a comma after it; TOML allows the one after the
// last item.
std::string toml_list(const std::vector<std::string>& items) {
  if (items.empty()) return "[]";
  if (items.size() == 1) return fmt::format("[{}]", toml_string(items[0]));
  std::string out = "[\n";
  for (const std::string& item : items) out += fmt::format("    {},\n", toml_string(item));
  out += ']';
  return out;
}

std::string_view toml_bool(bool b) { return b ? "true" : "false"; }

// Paths whose last load failed, in normal form. A save to one of them is
// refused while the file exists (see the header).
struct FailedLoads {
  std::mutex mutex;
  std::set<std::filesystem::path> paths;
};
FailedLoads& failed_loads() {
  static FailedLoads f;
  return f;
}
// Works on the text of the path, so "a/../s.toml" and "s.toml" share a key but a symbolic link and
// its target do not. A relative path is keyed against the current folder of the moment, so
// changing folder between load and save would miss the mark.
std::filesystem::path guard_key(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  return (ec ? path : abs).lexically_normal();
}
void mark_load(const std::filesystem::path& path, bool failed) {
  FailedLoads& f = failed_loads();
  std::lock_guard lock(f.mutex);
  if (failed) {
    f.paths.insert(guard_key(path));
  } else {
    f.paths.erase(guard_key(path));
  }
}

// ---- reading -------------------------------------------------------------

// "TOML parse error at line L, column C", the line with a caret marker under
// the offending span, then the cause.
std::string toml_error(std::string_view text, const toml::source_region& where, std::string_view cause) {
  // A region without a position has line and column 0. Raising them to 1 keeps column - 1 below
  // from wrapping round to a huge count of spaces.
  const uint32_t line_no = std::max<uint32_t>(where.begin.line, 1);
  const uint32_t column = std::max<uint32_t>(where.begin.column, 1);
  uint32_t width = 1;
  // The end column is exclusive: a span from column 12 to 15 gets three carets. A span over
  // several lines gets one caret at its start.
  if (where.end.line == where.begin.line && where.end.column > where.begin.column) {
    width = where.end.column - where.begin.column;
  }
  std::string_view line;
  size_t start = 0;
  // The <= lets an empty last line after the final line feed be found. A line number past the end
  // leaves the quoted line empty.
  for (uint32_t n = 1; start <= text.size(); ++n) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (n == line_no) {
      line = text.substr(start, end - start);
      break;
    }
    start = end + 1;
  }
  if (line_no == 1 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::string number = fmt::format("{}", line_no);
  std::string gutter(number.size(), ' ');
  // For the file "hotkey = 5" the value sits at column 10, so nine spaces go before a single
  // caret, and the cause reads: invalid type: integer `5`, expected a string.
  return fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}{}\n{}", line_no, column,
                     gutter, number, line, gutter, std::string(column - 1, ' '), std::string(width, '^'),
                     cause);
}

std::string describe(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string: return fmt::format("string \"{}\"", node.value_or<std::string_view>(""));
    case toml::node_type::integer: return fmt::format("integer `{}`", node.value_or<int64_t>(0));
    case toml::node_type::floating_point: return fmt::format("floating point `{}`", node.value_or<double>(0));
    case toml::node_type::boolean: return fmt::format("boolean `{}`", node.value_or<bool>(false));
    case toml::node_type::array: return "sequence";
    case toml::node_type::table: return "map";
    default: return "datetime";
  }
}

// Borrows the node from the parsed table, so it must not outlive that table. The node is the exact
// value at fault, which for a list may be one element, and its source region places the carets.
struct BadValue {
  const toml::node* node;
  std::string cause;
};

// Returns the optional type so that a reader can return it directly; in all the read_ functions an
// empty result means success.
std::optional<BadValue> invalid_type(const toml::node& node, std::string_view expected) {
  return BadValue{&node, fmt::format("invalid type: {}, expected {}", describe(node), expected)};
}

std::optional<BadValue> read_string(const toml::node& node, std::string& out) {
  if (!node.is_string()) return invalid_type(node, "a string");
  out = *node.value<std::string>();
  return std::nullopt;
}

std::optional<BadValue> read_bool(const toml::node& node, bool& out) {
  if (!node.is_boolean()) return invalid_type(node, "a boolean");
  out = *node.value<bool>();
  return std::nullopt;
}

std::optional<BadValue> read_list(const toml::node& node, std::vector<std::string>& out) {
  const toml::array* array = node.as_array();
  if (!array) return invalid_type(node, "a sequence");
  // Collected aside and moved out only when every element is a string, so a bad element leaves
  // `out` untouched. In ["a.exe", 5] the error points at the 5. An empty array is valid and
  // replaces the default list with an empty one.
  std::vector<std::string> items;
  items.reserve(array->size());
  for (const toml::node& item : *array) {
    if (!item.is_string()) return invalid_type(item, "a string");
    items.push_back(*item.value<std::string>());
  }
  out = std::move(items);
  return std::nullopt;
}

// Names match exactly, with case: "day" is accepted, "Day" is reported as an unknown variant.
std::optional<BadValue> read_keep(const toml::node& node, KeepHistory& out) {
  if (!node.is_string()) return invalid_type(node, "a string");
  std::string_view name = node.value_or<std::string_view>("");
  if (std::optional<KeepHistory> keep = parse_keep_history(name)) {
    out = *keep;
    return std::nullopt;
  }
  return BadValue{&node, fmt::format("unknown variant `{}`, expected one of `day`, `week`, `month`, `year`, "
                                     "`forever`",
                                     name)};
}

// Called only for keys present in the file, so an absent key keeps the default already in `s`. A
// misspelt key is skipped without an error.
std::optional<BadValue> read_key(std::string_view key, const toml::node& node, Settings& s) {
  if (key == "hotkey") return read_string(node, s.hotkey);
  if (key == "start_with_windows") return read_bool(node, s.start_with_windows);
  if (key == "keep_history") return read_keep(node, s.keep_history);
  if (key == "paste_to_active_app") return read_bool(node, s.paste_to_active_app);
  if (key == "always_paste_plain_text") return read_bool(node, s.always_paste_plain_text);
  if (key == "ignore_apps") return read_list(node, s.ignore_apps);
  if (key == "capture_images") return read_bool(node, s.capture_images);
  if (key == "capture_files") return read_bool(node, s.capture_files);
  if (key == "hide_from_screen_capture") return read_bool(node, s.hide_from_screen_capture);
  if (key == "shift_insert_apps") return read_list(node, s.shift_insert_apps);
  return std::nullopt;  // not one of ours: skipped
}

bool before(const toml::source_position& a, const toml::source_position& b) {
  return a.line != b.line ? a.line < b.line : a.column < b.column;
}

std::string reader_error(std::string_view text, const toml::parse_error& e) {
  // The reader's description may quote a line break it met; keep the cause on one line.
  std::string cause(e.description());
  // Two characters replace one, so the search resumes two further on.
  for (size_t at = 0; (at = cause.find('\n', at)) != std::string::npos; at += 2) cause.replace(at, 1, "\\n");
  return toml_error(text, e.source(), cause);
}

// The error for text the reader must not see (settings_precheck.h). The
// reader stops at a file's first error, so one it finds before the hazard is
// the one to show: the text up to the hazard (or up to the value that holds
// it) is safe to give it. Its complaint about the end of that shortened text
// is no error of the file.
std::string hazard_error(std::string_view text, const TomlHazard& hazard) {
  // Only an error that begins before the hazard may take its place in the report.
  const toml::source_position at{hazard.line, hazard.column};
  try {
    (void)toml::parse(text.substr(0, hazard.safe_prefix));
  } catch (const toml::parse_error& e) {
    // The second test goes by the wording of the parser's message: an error that mentions
    // end-of-file is taken as caused by the cut, and the hazard is reported instead.
    if (before(e.source().begin, at) && e.description().find("end-of-file") == std::string_view::npos) {
      return reader_error(text, e);
    }
  }
  // The region is one column wide, which gives a single caret under the hazard.
  return toml_error(text, toml::source_region{at, {hazard.line, hazard.column + 1}, nullptr}, hazard.cause);
}

// The record of a parsed document, or the error text without the path.
std::expected<Settings, std::string> read_document(std::string_view text) {
  // Has to run before toml::parse below, since the parser must not be given text with a hazard in
  // it.
  if (std::optional<TomlHazard> hazard = find_toml_hazard(text)) return std::unexpected(hazard_error(text, *hazard));
  toml::table table;
  try {
    table = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return std::unexpected(reader_error(text, e));
  }
  // The table iterates in key order; errors are reported for the first bad
  // value in the file.
  Settings settings;
  std::optional<BadValue> first;
  for (auto&& [key, node] : table) {
    std::optional<BadValue> bad = read_key(key.str(), node, settings);
    if (bad && (!first || before(bad->node->source().begin, first->node->source().begin))) first = bad;
  }
  if (first) return std::unexpected(toml_error(text, first->node->source(), first->cause));
  return settings;
}

}  // namespace

std::string_view keep_history_name(KeepHistory keep) {
  auto i = static_cast<size_t>(keep);
  // A number outside the enum is written as "forever", the choice that sets no time limit.
  return i < kKeepNames.size() ? kKeepNames[i] : "forever";
}

std::optional<KeepHistory> parse_keep_history(std::string_view name) {
  for (size_t i = 0; i < kKeepNames.size(); ++i) {
    if (kKeepNames[i] == name) return static_cast<KeepHistory>(i);
  }
  return std::nullopt;
}

// Month and year take their longest lengths, so an item is not past its window before a full
// calendar month or year has gone by. 31 days are 2,678,400,000 ms, more than a signed 32-bit
// integer holds, hence the 64-bit type.
std::optional<int64_t> keep_history_window_ms(KeepHistory keep) {
  constexpr int64_t kDay = 86'400'000;
  switch (keep) {
    case KeepHistory::Day: return kDay;
    case KeepHistory::Week: return 7 * kDay;
    case KeepHistory::Month: return 31 * kDay;
    case KeepHistory::Year: return 366 * kDay;
    case KeepHistory::Forever: return std::nullopt;
  }
  return std::nullopt;
}

Settings settings_default() { return Settings{}; }

std::expected<std::string, std::error_code> settings_file_text(const Settings& s) {
  auto all_valid = [](const std::vector<std::string>& list) {
    return std::all_of(list.begin(), list.end(), [](const std::string& v) { return valid_utf8(v); });
  };
  // Checked before anything is built, because load rejects a file that is not valid UTF-8. The
  // other values are fixed ASCII words and need no check.
  if (!valid_utf8(s.hotkey) || !all_valid(s.ignore_apps) || !all_valid(s.shift_insert_apps)) {
    return std::unexpected(make_error_code(SettingsErrc::InvalidUtf8));
  }
  std::string out = file_header();
  out += fmt::format("hotkey = {}\n", toml_string(s.hotkey));
  out += fmt::format("start_with_windows = {}\n", toml_bool(s.start_with_windows));
  out += fmt::format("keep_history = {}\n", toml_string(keep_history_name(s.keep_history)));
  out += fmt::format("paste_to_active_app = {}\n", toml_bool(s.paste_to_active_app));
  out += fmt::format("always_paste_plain_text = {}\n", toml_bool(s.always_paste_plain_text));
  out += fmt::format("ignore_apps = {}\n", toml_list(s.ignore_apps));
  out += fmt::format("capture_images = {}\n", toml_bool(s.capture_images));
  out += fmt::format("capture_files = {}\n", toml_bool(s.capture_files));
  out += fmt::format("hide_from_screen_capture = {}\n", toml_bool(s.hide_from_screen_capture));
  out += fmt::format("shift_insert_apps = {}\n", toml_list(s.shift_insert_apps));
  return out;
}

SettingsLoad Settings::load(const std::filesystem::path& path) {
  // Ends each failing path the same way: the file is marked so that save keeps it, the caller gets
  // the defaults, and the cause is given twice, whole with the path before it and cut to its first
  // line. For a parse error that line is "TOML parse error at line L, column C"; a cause without a
  // line feed is kept whole.
  auto failed = [&](std::string cause) {
    mark_load(path, true);
    std::string line = cause.substr(0, cause.find('\n'));
    return SettingsLoad{settings_default(), fmt::format("{}: {}", path.string(), cause), std::move(line)};
  };
  std::expected<std::string, std::error_code> text = base::read_file(path, kMaxFileBytes);
  if (!text) {
    // A missing file is no failure: there is nothing to protect, so the mark is cleared and the
    // first save may create it. Any other read error marks the path, since the file may hold
    // settings that could not be read this time.
    if (text.error() == std::errc::no_such_file_or_directory) {
      mark_load(path, false);
      return SettingsLoad{settings_default(), std::nullopt, {}};
    }
    return failed(text.error().message());
  }
  if (!valid_utf8(*text)) return failed("stream did not contain valid UTF-8");
  std::expected<Settings, std::string> settings = read_document(*text);
  if (!settings) return failed(std::move(settings.error()));
  // Clears an earlier failure, so once the user has repaired the file and it loads, saving works
  // again.
  mark_load(path, false);
  return SettingsLoad{std::move(*settings), std::nullopt, {}};
}

std::expected<void, std::error_code> Settings::save(const Settings& settings, const std::filesystem::path& path) {
  {
    FailedLoads& f = failed_loads();
    // Held for the check only and released at the end of this block, before the file is written.
    std::lock_guard lock(f.mutex);
    auto it = f.paths.find(guard_key(path));
    if (it != f.paths.end()) {
      std::error_code ec;
      // Counts as missing only when the system says so without an error. If the check itself
      // fails, for example for lack of access, the file is taken to exist and the save is refused.
      bool missing = !std::filesystem::exists(path, ec) && !ec;
      if (!missing) {
        base::log_warn(kTarget, "not saving {}: the file did not load, so it is kept as it is", path.string());
        return std::unexpected(make_error_code(SettingsErrc::LastLoadFailed));
      }
      f.paths.erase(it);  // the user removed the broken file: nothing left to protect
    }
  }
  // The text is complete before the file is touched, so a string that is not valid UTF-8 leaves
  // the old file as it was.
  std::expected<std::string, std::error_code> text = settings_file_text(settings);
  if (!text) return std::unexpected(text.error());
  return base::replace_file_atomic(path, *text);
}

// Goes by name and kind, not by age, so the temporary of a save still under way to this path would
// be removed too; call it before any save can run. A folder that cannot be opened or listed counts
// as nothing removed.
size_t remove_stale_settings_temporaries(const std::filesystem::path& path) {
  const std::string target = path.filename().string();
  // A bare file name has an empty parent path, which stands for the current folder.
  auto folder = base::Folder::open(path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path());
  if (!folder) return 0;
  auto entries = folder->entries();
  if (!entries) return 0;
  size_t removed = 0;
  for (const base::FolderEntry& e : *entries) {
    // Our own unique names, and the plain "<name>.tmp" of a fixed-name save.
    const bool ours = base::unique_temp_target(e.name) == target || e.name == target + ".tmp";
    if (e.kind != base::EntryKind::File || !ours) continue;
    // An entry that cannot be removed is left out of the count and does not stop the loop.
    if (folder->remove(e.name)) ++removed;
  }
  return removed;
}

// The order matters: leftovers go before this function's own save can make a new temporary, and
// the load comes before the save so that a broken file is already marked.
SettingsLoad load_settings_at_start(const std::filesystem::path& path) {
  if (size_t removed = remove_stale_settings_temporaries(path); removed > 0) {
    base::log_info(kTarget, "removed {} temporary settings files left by an interrupted save", removed);
  }
  SettingsLoad loaded = Settings::load(path);
  std::error_code ec;
  std::filesystem::file_status st = std::filesystem::status(path, ec);
  // Writes the defaults on a first start, so the user finds a file to edit. An error from status
  // leads here too, but save's own check still protects a file that did not load. A failed write
  // is only logged, and the loaded settings are returned either way.
  if (ec || !std::filesystem::exists(st)) {
    if (auto saved = Settings::save(loaded.settings, path); !saved) {
      base::log_warn(kTarget, "could not write {}: {}", path.string(), saved.error().message());
    }
  }
  return loaded;
}

const std::error_category& settings_category() {
  struct Category final : std::error_category {
    const char* name() const noexcept override { return "settings"; }
    std::string message(int code) const override {
      switch (static_cast<SettingsErrc>(code)) {
        case SettingsErrc::InvalidUtf8: return "a string is not valid UTF-8";
        case SettingsErrc::LastLoadFailed: return "the settings file did not load; it is kept until it loads again";
      }
      return "settings error";
    }
  };
  // One object for the whole program: error codes compare their categories by address, so a second
  // instance would make equal codes differ.
  static const Category category;
  return category;
}

// std::error_code treats the value 0 as success, so no SettingsErrc enumerator may be 0.
std::error_code make_error_code(SettingsErrc e) { return {static_cast<int>(e), settings_category()}; }

}  // namespace roziv
