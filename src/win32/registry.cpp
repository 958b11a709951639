// The registry of the stand-in: keys and values of HKEY_CURRENT_USER in a
// file of the session folder, so that every process of the session sees the
// same values.
//
// Every call reads the whole file under a shared lock of "registry.lock"; a
// call that changes something holds the exclusive lock across its read, its
// change and the rewrite (a temporary file renamed over the old one). The
// file is text, one line per key ("K" and the key path) followed by one line
// per value ("V", name, type and data); paths, names and data are written as
// hexadecimal bytes, names and paths as UTF-16LE.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include "win32/state.h"

using namespace win32::detail;

namespace {

// `name` keeps the spelling of the last write; lookups go through the folded name that is the map
// key in `Key::values`.
struct Value {
  std::u16string name;
  DWORD type = REG_NONE;
  std::vector<uint8_t> data;
};

struct Key {
  std::u16string path;                    // as first created
  std::map<std::u16string, Value> values;  // folded names
};

using Hive = std::map<std::u16string, Key>;  // folded paths; the root "HKCU" is implicit

// Prefix of every stored path. It counts as existing even when the hive has no entry for it, so
// code that passes `exists` must still be ready for `hive.find` to fail.
const std::u16string kRoot = u"HKCU";

// Two lowercase digits per byte, high half first. Empty input becomes "-", because read_hive
// splits lines at blanks and an empty field would shift or lose the ones after it.
std::string hex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out.empty() ? "-" : out;
}

// Low byte first: u"A" (0x0041) becomes "4100". The order must match unhex16.
std::string hex16(std::u16string_view s) {
  std::vector<uint8_t> bytes;
  for (char16_t c : s) {
    bytes.push_back(static_cast<uint8_t>(c));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  return hex(bytes.data(), bytes.size());
}

// Accepts just what `hex` writes: lowercase digits, or "-" for nothing. A last odd digit is
// dropped.
std::vector<uint8_t> unhex(const std::string& s) {
  std::vector<uint8_t> out;
  if (s == "-") return out;
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<uint8_t>(nibble(s[i]) << 4 | nibble(s[i + 1])));
  return out;
}

std::u16string unhex16(const std::string& s) {
  std::vector<uint8_t> b = unhex(s);
  std::u16string out;
  for (size_t i = 0; i + 1 < b.size(); i += 2) out.push_back(static_cast<char16_t>(b[i] | (b[i + 1] << 8)));
  return out;
}

// A missing file gives an empty hive, which is how a new session starts. Keys and values are
// stored under folded names, so a later value line for the same key and name replaces the earlier
// one.
Hive read_hive(const std::string& file) {
  Hive hive;
  std::ifstream in(file);
  std::string line;
  Key* current = nullptr;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string tag, a, b, c;
    fields >> tag >> a;
    if (tag == "K") {
      std::u16string path = unhex16(a);
      // `current` stays valid while more keys are added, since std::map does not move its
      // elements.
      current = &hive[fold(std::u16string_view(path))];
      current->path = path;
    } else if (tag == "V" && current) {
      fields >> b >> c;
      Value v;
      v.name = unhex16(a);
      v.type = static_cast<DWORD>(std::stoul(b));
      v.data = unhex(c);
      current->values[fold(std::u16string_view(v.name))] = std::move(v);
    }
  }
  return hive;
}

// Needs the exclusive lock: the temporary name is the same for all writers. On failure the old
// file stays in place, because the rename comes last.
bool write_hive(const std::string& file, const Hive& hive) {
  const std::string tmp = file + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    for (const auto& [folded, k] : hive) {
      out << "K " << hex16(k.path) << "\n";
      for (const auto& [n, v] : k.values) {
        out << "V " << hex16(v.name) << " " << v.type << " " << hex(v.data.data(), v.data.size()) << "\n";
      }
    }
    // Flushing first brings out write errors such as a full disk, so an incomplete file is not
    // renamed over the good one. The block then closes the stream before the rename.
    out.flush();
    if (!out) return false;
  }
  return std::rename(tmp.c_str(), file.c_str()) == 0;
}

// Runs `body` on the hive under the session's registry lock; a body that
// returns ERROR_SUCCESS and sets `changed` has its hive written back.
LSTATUS with_hive(bool write, const std::function<LSTATUS(Hive&, bool& changed)>& body) {
  const std::string dir = session_dir();
  if (dir.empty()) return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
  // The lock has a file of its own because write_hive replaces the registry file; a lock on that
  // would stay with the old file while newcomers locked the new one.
  const std::string lock_path = dir + "/registry.lock";
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
  struct flock fl {};
  fl.l_type = write ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  // An open-file-description lock belongs to this `open`, not to the process, so two threads of
  // one process exclude each other as well. With start and length zero it covers the whole file. A
  // wait broken by a signal is resumed.
  while (::fcntl(fd, F_OFD_SETLKW, &fl) != 0) {
    if (errno != EINTR) {
      ::close(fd);
      return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
    }
  }
  const std::string file = dir + "/registry";
  Hive hive = read_hive(file);
  bool changed = false;
  LSTATUS status = body(hive, changed);
  // A body that fails is not written back even if it altered its copy of the hive. A failed write
  // replaces the body's success with ERROR_ACCESS_DENIED.
  if (status == ERROR_SUCCESS && changed && !write_hive(file, hive)) status = static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
  ::close(fd);  // releases the lock
  return status;
}

struct OpenedKey {
  std::u16string path;
  REGSAM access = 0;
};

// The path and access of a handle; none for an unknown handle.
std::optional<OpenedKey> opened(HKEY key) {
  // The predefined root is not in the handle table and passes every access test, having all bits
  // set. The lock below is released on return, so s.mu is not held while with_hive waits for the
  // file.
  if (key == HKEY_CURRENT_USER) return OpenedKey{kRoot, ~REGSAM{0}};
  State& s = state();
  std::lock_guard lock(s.mu);
  auto it = s.reg_keys.find(win32::detail::key(key));
  if (it == s.reg_keys.end()) return std::nullopt;
  return OpenedKey{it->second.first, it->second.second};
}

// `base` joined with the components of `sub` (empty components skipped).
std::u16string join(const std::u16string& base, LPCWSTR sub) {
  // From base HKCU, the sub key `\Software\\App\` gives `HKCU\Software\App`. A null or empty `sub`
  // gives the base itself, so opening it yields a second handle to the same key.
  std::u16string out = base;
  std::u16string part;
  for (const WCHAR* p = sub; p && *p; ++p) {
    if (*p == u'\\') {
      if (!part.empty()) out += u'\\' + part;
      part.clear();
    } else {
      part.push_back(*p);
    }
  }
  if (!part.empty()) out += u'\\' + part;
  return out;
}

// Compares folded paths, so spelling that differs only in case finds the same key.
bool exists(const Hive& hive, const std::u16string& path) {
  return fold(std::u16string_view(path)) == fold(std::u16string_view(kRoot)) ||
         hive.contains(fold(std::u16string_view(path)));
}

// Each call makes a new entry, so two handles to one key have their own access and are closed
// separately. The handle holds a path and no link to the hive, which is read afresh by every call.
HKEY new_key_handle(const std::u16string& path, REGSAM access) {
  State& s = state();
  std::lock_guard lock(s.mu);
  uintptr_t h = new_handle(s);
  s.reg_keys[h] = {path, access};
  return reinterpret_cast<HKEY>(h);
}

constexpr LSTATUS ok = ERROR_SUCCESS;
// Casting the codes to LSTATUS gives all returns of a lambda the same type, which its deduced
// return type requires.
constexpr auto status(DWORD code) { return static_cast<LSTATUS>(code); }
constexpr LSTATUS kKeyDeleted = 1018;  // ERROR_KEY_DELETED

// Copies a value out as RegQueryValueExW and RegGetValueW do.
LSTATUS copy_out(const Value& v, LPDWORD type, void* data, LPDWORD data_bytes) {
  if (type) *type = v.type;
  if (!data) {
    if (data_bytes) *data_bytes = static_cast<DWORD>(v.data.size());
    return ok;
  }
  if (!data_bytes) return status(ERROR_INVALID_PARAMETER);
  const DWORD room = *data_bytes;
  *data_bytes = static_cast<DWORD>(v.data.size());
  if (room < v.data.size()) return status(ERROR_MORE_DATA);
  std::copy(v.data.begin(), v.data.end(), static_cast<uint8_t*>(data));
  return ok;
}

// The bit RegGetValueW tests against the caller's flags. Types not listed give 0, so that function
// refuses them whatever flags are passed, while RegQueryValueExW still returns them.
DWORD type_flag(DWORD type) {
  switch (type) {
    case REG_NONE: return 0x01;
    case REG_SZ: return RRF_RT_REG_SZ;
    case REG_EXPAND_SZ: return 0x04;
    case REG_BINARY: return 0x08;
    case REG_DWORD: return RRF_RT_REG_DWORD;
    case 7: return 0x20;   // REG_MULTI_SZ
    case 11: return 0x40;  // REG_QWORD
    default: return 0;
  }
}

}  // namespace

LSTATUS WINAPI RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD, REGSAM desired, PHKEY result) {
  if (!result) return status(ERROR_INVALID_PARAMETER);
  *result = nullptr;
  std::optional<OpenedKey> base = opened(key);
  if (!base) return status(ERROR_INVALID_HANDLE);
  const std::u16string path = join(base->path, sub_key);
  LSTATUS st = with_hive(false, [&](Hive& hive, bool&) {
    return exists(hive, path) ? ok : status(ERROR_FILE_NOT_FOUND);
  });
  // The handle is made once the registry lock is gone, with the desired access stored as asked;
  // the later calls on the handle test it.
  if (st == ok) *result = new_key_handle(path, desired);
  return st;
}

LSTATUS WINAPI RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD, LPWSTR, DWORD, REGSAM desired,
                               const LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
  if (!result) return status(ERROR_INVALID_PARAMETER);
  *result = nullptr;
  std::optional<OpenedKey> base = opened(key);
  if (!base) return status(ERROR_INVALID_HANDLE);
  const std::u16string path = join(base->path, sub_key);
  bool created = false;
  // Takes the exclusive lock even if the key turns out to exist, so that no other process can
  // create it between the test and the change. An existing key leaves `changed` false and the file
  // is not rewritten.
  LSTATUS st = with_hive(true, [&](Hive& hive, bool& changed) {
    // A handle is only a path, so each call checks that its key is still in the hive.
    if (!exists(hive, base->path)) return kKeyDeleted;
    if (exists(hive, path)) return ok;
    // The right to create is asked only when something is missing; opening an existing key this
    // way does not need it.
    if (!(base->access & KEY_CREATE_SUB_KEY)) return status(ERROR_ACCESS_DENIED);
    // Every missing key on the way is created.
    std::u16string prefix = base->path;
    std::u16string rest = path.substr(base->path.size());
    size_t pos = 0;
    while (pos < rest.size()) {
      // Searching from `pos + 1` skips the backslash that starts each component. For a rest of
      // `\A\B`, the first round ends at 2 and adds `\A`, the second finds no more and adds `\B`,
      // so HKCU\A is created before HKCU\A\B.
      size_t next = rest.find(u'\\', pos + 1);
      if (next == std::u16string::npos) next = rest.size();
      prefix += rest.substr(pos, next - pos);
      std::u16string folded = fold(std::u16string_view(prefix));
      // Keys already on the way keep their first spelling and their values.
      if (!hive.contains(folded)) hive[folded].path = prefix;
      pos = next;
    }
    created = changed = true;
    return ok;
  });
  if (st != ok) return st;
  *result = new_key_handle(path, desired);
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ok;
}

// Drops just the handle; the key stays in the file. Closing the predefined root does nothing and
// succeeds, while closing another handle twice fails the second time.
LSTATUS WINAPI RegCloseKey(HKEY key) {
  if (key == HKEY_CURRENT_USER) return ok;
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.reg_keys.erase(win32::detail::key(key)) ? ok : status(ERROR_INVALID_HANDLE);
}

LSTATUS WINAPI RegQueryValueExW(HKEY key, LPCWSTR value_name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                LPDWORD data_bytes) {
  if (reserved) return status(ERROR_INVALID_PARAMETER);
  std::optional<OpenedKey> k = opened(key);
  if (!k) return status(ERROR_INVALID_HANDLE);
  if (!(k->access & KEY_QUERY_VALUE)) return status(ERROR_ACCESS_DENIED);
  if (data && !data_bytes) return status(ERROR_INVALID_PARAMETER);
  const std::u16string name = fold(value_name);
  return with_hive(false, [&](Hive& hive, bool&) {
    if (!exists(hive, k->path)) return kKeyDeleted;
    auto it = hive.find(fold(std::u16string_view(k->path)));
    // Reached for the root before anything was stored directly in it: it exists but has no entry.
    if (it == hive.end()) return status(ERROR_FILE_NOT_FOUND);
    auto v = it->second.values.find(name);
    if (v == it->second.values.end()) return status(ERROR_FILE_NOT_FOUND);
    return copy_out(v->second, type, data, data_bytes);
  });
}

LSTATUS WINAPI RegSetValueExW(HKEY key, LPCWSTR value_name, DWORD reserved, DWORD type, const BYTE* data,
                              DWORD data_bytes) {
  if (reserved != 0 || (!data && data_bytes > 0)) return status(ERROR_INVALID_PARAMETER);
  std::optional<OpenedKey> k = opened(key);
  if (!k) return status(ERROR_INVALID_HANDLE);
  if (!(k->access & KEY_SET_VALUE)) return status(ERROR_ACCESS_DENIED);
  return with_hive(true, [&](Hive& hive, bool& changed) {
    if (!exists(hive, k->path)) return kKeyDeleted;
    Key& stored = hive[fold(std::u16string_view(k->path))];
    // The root may get its entry here, and without a path it would be written as a key with an
    // empty name, so its values would not be found again.
    if (stored.path.empty()) stored.path = k->path;
    // Writing under a name that differs only in case replaces the value and its stored spelling.
    Value& v = stored.values[fold(value_name)];
    v.name = from_wide(value_name);
    v.type = type;
    // The bytes are kept exactly as given, with no terminator added to strings. Null data with
    // size 0 stores an empty value.
    v.data.assign(data, data + data_bytes);
    changed = true;
    return ok;
  });
}

LSTATUS WINAPI RegDeleteValueW(HKEY key, LPCWSTR value_name) {
  std::optional<OpenedKey> k = opened(key);
  if (!k) return status(ERROR_INVALID_HANDLE);
  if (!(k->access & KEY_SET_VALUE)) return status(ERROR_ACCESS_DENIED);
  return with_hive(true, [&](Hive& hive, bool& changed) {
    if (!exists(hive, k->path)) return kKeyDeleted;
    auto it = hive.find(fold(std::u16string_view(k->path)));
    // The key itself remains after its last value is gone.
    if (it == hive.end() || it->second.values.erase(fold(value_name)) == 0) return status(ERROR_FILE_NOT_FOUND);
    changed = true;
    return ok;
  });
}

LSTATUS WINAPI RegGetValueW(HKEY key, LPCWSTR sub_key, LPCWSTR value_name, DWORD flags, LPDWORD type, PVOID data,
                            LPDWORD data_bytes) {
  std::optional<OpenedKey> base = opened(key);
  if (!base) return status(ERROR_INVALID_HANDLE);
  // At least one type must be allowed, since without a type bit no value could match.
  if ((flags & RRF_RT_ANY) == 0 || (data && !data_bytes)) return status(ERROR_INVALID_PARAMETER);
  const bool same_key = !sub_key || !*sub_key;
  // The handle's query right matters only when the value is in its own key; with a sub key the
  // handle just supplies the start of the path.
  if (same_key && !(base->access & KEY_QUERY_VALUE)) return status(ERROR_ACCESS_DENIED);
  const std::u16string path = join(base->path, sub_key);
  const std::u16string name = fold(value_name);
  return with_hive(false, [&](Hive& hive, bool&) {
    if (!exists(hive, path)) return status(ERROR_FILE_NOT_FOUND);
    auto it = hive.find(fold(std::u16string_view(path)));
    if (it == hive.end()) return status(ERROR_FILE_NOT_FOUND);
    auto v = it->second.values.find(name);
    if (v == it->second.values.end()) return status(ERROR_FILE_NOT_FOUND);
    // Tested before copy_out, so on a type mismatch neither `type` nor `data_bytes` is touched.
    if (!(type_flag(v->second.type) & flags)) return status(ERROR_UNSUPPORTED_TYPE);
    return copy_out(v->second, type, data, data_bytes);
  });
}
