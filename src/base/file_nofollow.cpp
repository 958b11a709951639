/*
 * Opens, reads, writes, lists and removes entries while treating a link at the end of a name as an
 * entry of its own, with one implementation for Windows and one for POSIX. Free functions take a
 * path, Folder methods a name inside a folder already open. Reads and in-place writes go through
 * open_file, which checks the type on the open handle before any content is read or cut, then
 * through read_open or write_open. POSIX resolves names against the folder's descriptor; Windows
 * joins them to path_ and relies on the open handle to keep the folder where it is.
 */
#include "base/file_nofollow.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace base {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Accepts an empty string, unlike is_digits; the caller checks the length itself.
bool is_lower_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Reads until `read_some` reports 0 bytes, with two meanings of `limit`. With refuse_larger a
// longer file is an error; without it the first `limit` bytes are returned and the rest is left
// unread. For a limit of 100 and a file of 101 bytes, the first mode gives file_too_large and the
// second gives 100 bytes.
template <typename ReadSome>
std::expected<std::string, std::error_code> read_all(ReadSome read_some, uint64_t limit, bool refuse_larger) {
  std::string out;
  char buf[65536];
  for (;;) {
    uint64_t want = sizeof buf;
    // The subtraction cannot wrap: in this mode no read asks for more than what remains, so
    // out.size() stays at or below limit.
    if (!refuse_larger) want = std::min<uint64_t>(want, limit - out.size());
    if (want == 0) return out;
    auto n = read_some(buf, static_cast<size_t>(want));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    // Checked before appending, so `out` does not grow past the limit. A file of exactly `limit`
    // bytes passes, and the next read finds its end.
    if (refuse_larger && out.size() + *n > limit) return std::unexpected(std::make_error_code(std::errc::file_too_large));
    out.append(buf, *n);
  }
}

}  // namespace

// Undoes the naming of unique_temp_path: "notes.txt.412-7-0a1b2c3d.tmp" gives "notes.txt". An
// empty result means the name does not have that form. The result is a view into `name`, so it
// lasts only as long as the characters behind `name`.
std::string_view unique_temp_target(std::string_view name) {
  // "<target>.<pid>-<counter>-<8 hex>.tmp"
  constexpr std::string_view kSuffix = ".tmp";
  if (!name.ends_with(kSuffix)) return {};
  std::string_view rest = name.substr(0, name.size() - kSuffix.size());
  // The stamp holds no dot, so the last dot is the one that ends the target, even when the target
  // has dots of its own. A dot at position 0 would mean an empty target, which could not be told
  // from a refusal.
  const size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string_view stamp = rest.substr(dot + 1);
  const size_t first = stamp.find('-');
  // For "412-7-0a1b2c3d" first is 3 and second is 5, leaving "412", "7" and the 8 characters after
  // the second dash. A further dash would land in the salt and fail the hex test.
  const size_t second = first == std::string_view::npos ? first : stamp.find('-', first + 1);
  if (second == std::string_view::npos) return {};
  std::string_view salt = stamp.substr(second + 1);
  if (!is_digits(stamp.substr(0, first)) || !is_digits(stamp.substr(first + 1, second - first - 1)) ||
      salt.size() != 8 || !is_lower_hex(salt)) {
    return {};
  }
  return rest.substr(0, dot);
}

File::File(File&& other) noexcept : native_(other.release()) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // Takes over the handle held so far and closes it at the end of this block, after native_ has
    // its new value.
    File dropped(release());
    native_ = other.release();
  }
  return *this;
}

// Gives up ownership without closing: the caller must close the result. The value left behind
// comes from a default File, so this code serves both platforms without naming their closed value.
File::Native File::release() {
  File closed;
  return std::exchange(native_, closed.native_);
}

#ifdef _WIN32

namespace {

std::error_code last_error() { return std::error_code(static_cast<int>(::GetLastError()), std::system_category()); }

std::error_code refused_link() { return std::make_error_code(std::errc::too_many_symbolic_link_levels); }

// Only reparse points that stand for another name, such as symbolic links and junctions, count as
// links. Other reparse points are judged by their remaining attributes.
bool is_link(const FILE_ATTRIBUTE_TAG_INFO& tag) {
  return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag.ReparseTag);
}

// The link test comes first because a junction or folder link also carries the directory attribute
// and would otherwise pass as a Folder.
EntryKind kind_of(DWORD attributes, DWORD reparse_tag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparse_tag)) {
    return EntryKind::Link;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::Folder;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::Other;
  return EntryKind::File;
}

// The entry itself, whatever it is: a reparse point is opened, not followed.
HANDLE open_entry(const std::filesystem::path& path, DWORD access, DWORD share, DWORD disposition) {
  return ::CreateFileW(path.c_str(), access, share, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Asks the open handle, not the path, so the answer describes the entry that was opened even if
// the name has since been given to another.
std::expected<FILE_ATTRIBUTE_TAG_INFO, std::error_code> tag_of(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
    return std::unexpected(last_error());
  }
  return tag;
}

bool missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Names are UTF-8 throughout; going through char8_t makes the path convert from UTF-8 and not from
// the system code page. narrow is the way back.
std::wstring wide(std::string_view name) { return std::filesystem::path(std::u8string(name.begin(), name.end())).wstring(); }

std::string narrow(const wchar_t* name) {
  std::u8string u8 = std::filesystem::path(name).u8string();
  return std::string(u8.begin(), u8.end());
}

// Opens the entry itself, then decides from the handle whether it may be used: links, folders and
// anything not on a disk are refused. Truncate creates a missing file, and it removes a link found
// in the file's place and tries again.
std::expected<File, std::error_code> open_file(const std::filesystem::path& path, OpenMode mode) {
  const DWORD access = mode == OpenMode::Read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const DWORD disposition = mode == OpenMode::Truncate ? OPEN_ALWAYS : OPEN_EXISTING;
  for (int attempt = 0;; ++attempt) {
    File file(open_entry(path, access, share, disposition));
    if (!file.is_open()) return std::unexpected(last_error());
    auto tag = tag_of(file.native());
    if (!tag) return std::unexpected(tag.error());
    if (is_link(*tag)) {
      // One removal at most: a link that is back on the second attempt is refused, so the loop
      // cannot go on for ever.
      if (mode != OpenMode::Truncate || attempt > 0) return std::unexpected(refused_link());
      // Closed before the removal, since an open handle can keep a deleted name in place and the
      // next open would then fail.
      file = File();
      // A link to a folder is itself a directory entry and needs RemoveDirectoryW; neither call
      // touches the link's target.
      BOOL removed = (tag->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(path.c_str())
                                                                      : ::DeleteFileW(path.c_str());
      if (!removed) return std::unexpected(last_error());
      continue;
    }
    if (tag->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    }
    if (::GetFileType(file.native()) != FILE_TYPE_DISK) {
      return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    // Emptied only now, through the checked handle; asking CreateFileW to truncate would act
    // before the type is known.
    if (mode == OpenMode::Truncate) {
      FILE_END_OF_FILE_INFO end{};
      if (!::SetFileInformationByHandle(file.native(), FileEndOfFileInfo, &end, sizeof end)) {
        return std::unexpected(last_error());
      }
    }
    return file;
  }
}

std::expected<std::string, std::error_code> read_open(const File& file, uint64_t limit, bool refuse_larger) {
  HANDLE h = file.native();
  return read_all(
      [h](char* buf, size_t want) -> std::expected<size_t, std::error_code> {
        DWORD got = 0;
        if (!::ReadFile(h, buf, static_cast<DWORD>(want), &got, nullptr)) return std::unexpected(last_error());
        return size_t{got};
      },
      limit, refuse_larger);
}

IoResult write_open(const File& file, std::span<const std::byte> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // WriteFile counts in a DWORD, so large buffers go out in pieces of at most 1 GiB: 2.5 GiB
    // takes at least three calls.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD put = 0;
    if (!::WriteFile(file.native(), bytes.data() + done, chunk, &put, nullptr)) return std::unexpected(last_error());
    // Success with no bytes written would repeat the same call without end.
    if (put == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    done += put;
  }
  return {};
}

}  // namespace

File::~File() {
  if (is_open()) ::CloseHandle(native_);
}

// Both values count as closed: CreateFileW fails with INVALID_HANDLE_VALUE, while other Windows
// calls use null for no handle.
bool File::is_open() const { return native_ != INVALID_HANDLE_VALUE && native_ != nullptr; }

std::expected<EntryInfo, std::error_code> entry_info(const std::filesystem::path& path) {
  // Only attributes are asked for, so no right to the content is needed.
  File file(open_entry(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       OPEN_EXISTING));
  if (!file.is_open()) {
    // An absent entry is an answer here, not an error; Folder::remove turns it into one.
    if (missing(::GetLastError())) return EntryInfo{};
    return std::unexpected(last_error());
  }
  auto tag = tag_of(file.native());
  if (!tag) return std::unexpected(tag.error());
  EntryInfo info{kind_of(tag->FileAttributes, tag->ReparseTag), 0};
  if (info.kind == EntryKind::File) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.native(), &size)) return std::unexpected(last_error());
    info.size = static_cast<uint64_t>(size.QuadPart);
  }
  return info;
}

std::expected<File, std::error_code> open_nofollow(const std::filesystem::path& path, OpenMode mode) {
  return open_file(path, mode);
}

// Reads the whole file or fails with file_too_large, whereas Folder::read cuts the content at its
// limit.
std::expected<std::string, std::error_code> read_file_nofollow(const std::filesystem::path& path,
                                                               uint64_t max_bytes) {
  auto file = open_file(path, OpenMode::Read);
  if (!file) return std::unexpected(file.error());
  return read_open(*file, max_bytes, true);
}

// Writes in place and does not force to disk, so an error midway leaves the file with part of the
// new bytes. Folder::replace swaps in a complete file instead.
IoResult write_file_nofollow(const std::filesystem::path& path, std::span<const std::byte> bytes) {
  auto file = open_file(path, OpenMode::Truncate);
  if (!file) return std::unexpected(file.error());
  return write_open(*file, bytes);
}

std::expected<Folder, std::error_code> Folder::open(const std::filesystem::path& path) {
  // Without delete sharing, nobody can rename or remove the folder while it
  // is open (promise 2).
  Folder folder;
  // Backup semantics are what lets CreateFileW open a folder. Without the reparse flag a link
  // given as `path` is followed here; sub refuses one.
  folder.handle_ = File(::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder.handle_.is_open()) return std::unexpected(last_error());
  folder.path_ = path;
  return folder;
}

std::expected<Folder, std::error_code> Folder::sub(std::string_view name, bool create) const {
  const std::filesystem::path path = path_ / wide(name);
  // An existing entry is accepted whatever its type, because the checks on the opened handle below
  // decide whether it is a real folder.
  if (create && !::CreateDirectoryW(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return std::unexpected(last_error());
  }
  Folder folder;
  // Opened without delete sharing before its type is checked, so the entry that passes cannot be
  // swapped for another while the Folder lives.
  folder.handle_ = File(open_entry(path, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
  if (!folder.handle_.is_open()) return std::unexpected(last_error());
  auto tag = tag_of(folder.handle_.native());
  if (!tag) return std::unexpected(tag.error());
  if (is_link(*tag)) return std::unexpected(refused_link());
  if (!(tag->FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  }
  folder.path_ = path;
  return folder;
}

std::expected<EntryInfo, std::error_code> Folder::info(std::string_view name) const {
  return entry_info(path_ / wide(name));
}

std::expected<std::string, std::error_code> Folder::read(std::string_view name, uint64_t limit) const {
  auto file = open_file(path_ / wide(name), OpenMode::Read);
  if (!file) return std::unexpected(file.error());
  return read_open(*file, limit, false);
}

IoResult Folder::replace(std::string_view name, std::span<const std::byte> bytes) const {
  const std::filesystem::path target = path_ / wide(name);
  const std::filesystem::path tmp = unique_temp_path(target);
  {
    // CREATE_NEW fails if the name exists, and a share mode of 0 keeps others out while the
    // content is incomplete. The surrounding block closes the handle before the rename, which
    // would otherwise be refused.
    File file(::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.is_open()) return std::unexpected(last_error());
    IoResult written = write_open(file, bytes);
    // Flushed before the rename, so that the target's name cannot reach the disk ahead of the
    // content.
    if (written && !::FlushFileBuffers(file.native())) written = std::unexpected(last_error());
    if (!written) {
      // The handle shares nothing, so the file can be deleted only once it is closed.
      file = File();
      ::DeleteFileW(tmp.c_str());
      return written;
    }
  }
  // The rename replaces a link at the target itself, never what it points to.
  if (auto renamed = rename_replacing(tmp, target); !renamed) {
    ::DeleteFileW(tmp.c_str());
    return renamed;
  }
  return {};
}

IoResult Folder::remove(std::string_view name) const {
  const std::filesystem::path path = path_ / wide(name);
  auto info = entry_info(path);
  if (!info) return std::unexpected(info.error());
  if (info->kind == EntryKind::Missing) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  if (info->kind == EntryKind::Folder) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  // A junction is a folder link: removing the directory entry removes only the link.
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  // If the attributes cannot be read, the entry is tried as a file and DeleteFileW supplies the
  // error.
  BOOL removed = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
                     ? ::RemoveDirectoryW(path.c_str())
                     : ::DeleteFileW(path.c_str());
  if (!removed) return std::unexpected(last_error());
  return {};
}

std::expected<std::vector<FolderEntry>, std::error_code> Folder::entries() const {
  std::vector<FolderEntry> out;
  WIN32_FIND_DATAW data{};
  const std::filesystem::path pattern = path_ / L"*";
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    // A folder normally lists "." at least, but the root of a drive has no such entry, so an empty
    // one ends up here with an empty list.
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return out;
    return std::unexpected(last_error());
  }
  do {
    std::wstring_view n = data.cFileName;
    // In a do-while loop `continue` jumps to the condition, so FindNextFileW still moves on.
    if (n == L"." || n == L"..") continue;
    // dwReserved0 holds the reparse tag when the entry is a reparse point.
    out.push_back({narrow(data.cFileName), kind_of(data.dwFileAttributes, data.dwReserved0)});
  } while (::FindNextFileW(find, &data));
  // Taken before FindClose can change it; the loop also ends on a real error, and only
  // ERROR_NO_MORE_FILES means the list is complete.
  auto err = ::GetLastError();
  ::FindClose(find);
  if (err != ERROR_NO_MORE_FILES) return std::unexpected(std::error_code(static_cast<int>(err), std::system_category()));
  return out;
}

// Nothing to force here: on Windows rename_replacing writes the rename through itself.
IoResult Folder::sync() const { return {}; }

#else

namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// Reports Link only for a mode obtained without following links, as info_at does.
EntryKind kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return EntryKind::Link;
  if (S_ISDIR(mode)) return EntryKind::Folder;
  if (S_ISREG(mode)) return EntryKind::File;
  return EntryKind::Other;
}

// Adds O_CLOEXEC to every open, so no descriptor leaks into a program started later. `mode`
// matters only together with O_CREAT.
int retry_open(int dir, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dir, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// `name` relative to `dir` (AT_FDCWD for a path) by (1) and (3).
std::expected<File, std::error_code> open_file(int dir, const char* name, OpenMode mode) {
  // O_NONBLOCK keeps the open of a FIFO without a writer from hanging before fstat can refuse it.
  // O_NOFOLLOW guards only the last part of the name; links in earlier folders of a path are
  // followed.
  int flags = (mode == OpenMode::Read ? O_RDONLY : O_RDWR) | O_NOFOLLOW | O_NONBLOCK;
  if (mode == OpenMode::Truncate) flags |= O_CREAT;
  for (int attempt = 0;; ++attempt) {
    File file(retry_open(dir, name, flags, 0644));
    if (!file.is_open()) {
      // O_NOFOLLOW reports a link as ELOOP. Only Truncate may remove it, and only once: attempt 0
      // unlinks, attempt 1 creates the file, and a link that is back by then is returned as the
      // error.
      if (errno == ELOOP && mode == OpenMode::Truncate && attempt == 0) {
        // A link stands where the file belongs: the link goes, its target stays.
        if (::unlinkat(dir, name, 0) != 0) return std::unexpected(last_error());
        continue;
      }
      return std::unexpected(last_error());
    }
    struct stat st {};
    if (::fstat(file.native(), &st) != 0) return std::unexpected(last_error());
    if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    // The flag was needed only for the open; later reads and writes get an ordinary blocking
    // descriptor.
    if (::fcntl(file.native(), F_SETFL, ::fcntl(file.native(), F_GETFL) & ~O_NONBLOCK) != 0) {
      return std::unexpected(last_error());
    }
    // Cut after the type check rather than by O_TRUNC in the open, so that only a regular file is
    // emptied.
    if (mode == OpenMode::Truncate) {
      while (::ftruncate(file.native(), 0) != 0) {
        if (errno != EINTR) return std::unexpected(last_error());
      }
    }
    return file;
  }
}

std::expected<std::string, std::error_code> read_open(const File& file, uint64_t limit, bool refuse_larger) {
  int fd = file.native();
  return read_all(
      [fd](char* buf, size_t want) -> std::expected<size_t, std::error_code> {
        for (;;) {
          ssize_t n = ::read(fd, buf, want);
          // 0 is passed on as the end of the file, which stops read_all.
          if (n >= 0) return static_cast<size_t>(n);
          if (errno != EINTR) return std::unexpected(last_error());
        }
      },
      limit, refuse_larger);
}

IoResult write_open(const File& file, std::span<const std::byte> bytes) {
  const std::byte* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    // A write may take fewer bytes than asked, so p and left move by what was really written.
    ssize_t n = ::write(file.native(), p, std::min<size_t>(left, 1u << 30));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    p += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

std::expected<EntryInfo, std::error_code> info_at(int dir, const char* name) {
  struct stat st {};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // ENOTDIR counts as missing too: for "a/b" where "a" is a plain file, no entry "b" can exist.
    if (errno == ENOENT || errno == ENOTDIR) return EntryInfo{};
    return std::unexpected(last_error());
  }
  EntryInfo info{kind_of(st.st_mode), 0};
  if (info.kind == EntryKind::File) info.size = static_cast<uint64_t>(st.st_size);
  return info;
}

}  // namespace

File::~File() {
  if (is_open()) ::close(native_);
}

// Descriptor 0 is a valid one, so the test is for negative values and not for zero.
bool File::is_open() const { return native_ >= 0; }

std::expected<EntryInfo, std::error_code> entry_info(const std::filesystem::path& path) {
  return info_at(AT_FDCWD, path.c_str());
}

std::expected<File, std::error_code> open_nofollow(const std::filesystem::path& path, OpenMode mode) {
  return open_file(AT_FDCWD, path.c_str(), mode);
}

std::expected<std::string, std::error_code> read_file_nofollow(const std::filesystem::path& path,
                                                               uint64_t max_bytes) {
  auto file = open_file(AT_FDCWD, path.c_str(), OpenMode::Read);
  if (!file) return std::unexpected(file.error());
  return read_open(*file, max_bytes, true);
}

IoResult write_file_nofollow(const std::filesystem::path& path, std::span<const std::byte> bytes) {
  auto file = open_file(AT_FDCWD, path.c_str(), OpenMode::Truncate);
  if (!file) return std::unexpected(file.error());
  return write_open(*file, bytes);
}

std::expected<Folder, std::error_code> Folder::open(const std::filesystem::path& path) {
  Folder folder;
  // A link given as `path` is followed here, as no O_NOFOLLOW is passed; sub passes it.
  folder.handle_ = File(retry_open(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY));
  if (!folder.handle_.is_open()) return std::unexpected(last_error());
  folder.path_ = path;
  return folder;
}

std::expected<Folder, std::error_code> Folder::sub(std::string_view name, bool create) const {
  const std::string n(name);
  // EEXIST is let through whatever stands there; the open below accepts only a real folder. Both
  // calls start from the parent's descriptor, so they reach the same parent even if it has been
  // renamed.
  if (create && ::mkdirat(handle_.native(), n.c_str(), 0755) != 0 && errno != EEXIST) {
    return std::unexpected(last_error());
  }
  Folder folder;
  folder.handle_ = File(retry_open(handle_.native(), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  if (!folder.handle_.is_open()) {
    // Saved at once, because info_at below may change errno.
    auto err = last_error();
    // Linux reports a link as ENOTDIR when O_DIRECTORY is given too.
    if (err == std::errc::not_a_directory) {
      if (auto info = info_at(handle_.native(), n.c_str()); info && info->kind == EntryKind::Link) {
        return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
      }
    }
    return std::unexpected(err);
  }
  folder.path_ = path_ / n;
  return folder;
}

std::expected<EntryInfo, std::error_code> Folder::info(std::string_view name) const {
  return info_at(handle_.native(), std::string(name).c_str());
}

std::expected<std::string, std::error_code> Folder::read(std::string_view name, uint64_t limit) const {
  auto file = open_file(handle_.native(), std::string(name).c_str(), OpenMode::Read);
  if (!file) return std::unexpected(file.error());
  return read_open(*file, limit, false);
}

IoResult Folder::replace(std::string_view name, std::span<const std::byte> bytes) const {
  const std::string target(name);
  // Built from the bare name, so the temporary name is also relative to `dir` and the rename stays
  // inside one folder.
  const std::string tmp = unique_temp_path(target).string();
  const int dir = handle_.native();
  {
    // O_EXCL makes the open fail if the name exists already, be it a file or a link.
    File file(retry_open(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644));
    if (!file.is_open()) return std::unexpected(last_error());
    IoResult written = write_open(file, bytes);
    // The content is forced to disk before the rename; in the other order a crash could leave the
    // target's name on an incomplete file.
    if (written && ::fsync(file.native()) != 0) written = std::unexpected(last_error());
    // Closed by hand because close can report a late write error, which the destructor would drop.
    // release() first empties `file`, so the descriptor is not closed twice.
    if (written && ::close(file.release()) != 0) written = std::unexpected(last_error());
    if (!written) {
      file = File();
      ::unlinkat(dir, tmp.c_str(), 0);
      return written;
    }
  }
  // The rename replaces a link at the target itself, never what it points to.
  if (::renameat(dir, tmp.c_str(), dir, target.c_str()) != 0) {
    auto err = last_error();
    ::unlinkat(dir, tmp.c_str(), 0);
    return std::unexpected(err);
  }
  // Forces the renamed entry itself to disk. An error from this step comes after the rename, when
  // the name already leads to the new content.
  return sync();
}

IoResult Folder::remove(std::string_view name) const {
  // unlinkat removes a link itself and refuses a folder (no AT_REMOVEDIR).
  if (::unlinkat(handle_.native(), std::string(name).c_str(), 0) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<std::vector<FolderEntry>, std::error_code> Folder::entries() const {
  // closedir closes the descriptor its stream was given, so the stream gets a duplicate and
  // handle_ stays open.
  int fd = ::dup(handle_.native());
  if (fd < 0) return std::unexpected(last_error());
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    auto err = last_error();
    ::close(fd);
    return std::unexpected(err);
  }
  ::rewinddir(dir);  // the duplicate shares its position with the folder's own descriptor
  std::vector<FolderEntry> out;
  // readdir returns null both at the end and on an error; only errno tells them apart, so it must
  // be 0 before each call.
  errno = 0;
  while (dirent* e = ::readdir(dir)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    auto info = info_at(handle_.native(), e->d_name);
    // An entry removed since the listing began is left out.
    if (info && info->kind != EntryKind::Missing) out.push_back({std::string(n), info->kind});
    // Cleared again because info_at may have set it for an entry that has vanished.
    errno = 0;
  }
  // Read before closedir; it is 0, and so no error, when the listing simply ended.
  auto err = last_error();
  ::closedir(dir);
  if (err) return std::unexpected(err);
  return out;
}

IoResult Folder::sync() const {
  // EINVAL is how a file system says it cannot sync a folder, so it is not treated as a failure.
  if (::fsync(handle_.native()) != 0 && errno != EINVAL) return std::unexpected(last_error());
  return {};
}

#endif

}  // namespace base
