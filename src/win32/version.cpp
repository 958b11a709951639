// Version resources of the simulated executables: the VS_VERSIONINFO block,
// its builder for tests, and VerQueryValueW over it.
//
// A block is a tree of nodes. Each node: WORD wLength (the node's bytes,
// children included), WORD wValueLength (UTF-16 units for a text value, bytes
// for a binary one), WORD wType (1 text, 0 binary), the key as UTF-16 with a
// NUL, padding to 4 bytes, the value, padding to 4 bytes, then the children.

#include <algorithm>
#include <cstring>
#include <optional>

#include "win32/state.h"

using namespace win32::detail;

namespace {

// Rounds up to the next multiple of 4: 5 becomes (5 + 3) & ~3 = 8, and 8 stays 8.
size_t align4(size_t n) { return (n + 3) & ~size_t{3}; }

// Low byte first, the order u16_at reads back: 0x1234 is stored as 34 12.
void put_u16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// Pads relative to the start of `out`. That stays right inside a larger block because append_child
// and node place children only at multiples of 4.
void pad4(std::vector<uint8_t>& out) {
  while (out.size() % 4) out.push_back(0);
}

// One node with its value and already-built children, sized in place.
std::vector<uint8_t> node(std::u16string_view key, uint16_t type, const std::vector<uint8_t>& value,
                          uint16_t value_length, const std::vector<uint8_t>& children) {
  std::vector<uint8_t> out;
  put_u16(out, 0);  // wLength, set below
  // Passed apart from `value` because text counts UTF-16 units and binary data counts bytes.
  put_u16(out, value_length);
  put_u16(out, type);
  for (char16_t c : key) put_u16(out, c);
  put_u16(out, 0);
  pad4(out);
  out.insert(out.end(), value.begin(), value.end());
  // A node without children ends right after its value, so its wLength leaves out any padding that
  // follows.
  if (!children.empty()) pad4(out);
  out.insert(out.end(), children.begin(), children.end());
  // The size is known only now, so the two zero bytes put in first are overwritten, low byte
  // first.
  out[0] = static_cast<uint8_t>(out.size());
  out[1] = static_cast<uint8_t>(out.size() >> 8);
  return out;
}

// Pads before the child, not after it, so the parent's length ends with the last child's own
// bytes. Nothing is added before the first child.
void append_child(std::vector<uint8_t>& children, const std::vector<uint8_t>& child) {
  pad4(children);
  children.insert(children.end(), child.begin(), child.end());
}

// Positions are byte offsets from the start of the block. `children` is worked out from declared
// lengths and may lie past `end`; find_child compares the two before it reads.
struct Node {
  size_t start = 0;
  size_t end = 0;  // within the limit
  // Kept apart from `end` because find_child steps to the next sibling by the declared length.
  size_t length = 0;  // as declared
  uint16_t value_length = 0;
  uint16_t type = 0;
  std::u16string key;
  size_t value = 0;
  size_t children = 0;
};

// Reads two bytes, so the caller must have checked that `at + 1` is in range.
uint16_t u16_at(const uint8_t* b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// A node at `at`, read only within `limit` bytes of the block.
std::optional<Node> parse_node(const uint8_t* b, size_t at, size_t limit) {
  if (at + 6 > limit) return std::nullopt;
  Node n;
  n.start = at;
  n.length = u16_at(b, at);
  // A length below 6 cannot cover the header. Refusing it also keeps find_child moving: a length
  // of 0 would make it parse the same child for ever.
  if (n.length < 6) return std::nullopt;
  n.end = std::min(at + n.length, limit);
  n.value_length = u16_at(b, at + 2);
  n.type = u16_at(b, at + 4);
  size_t pos = at + 6;
  for (;; pos += 2) {
    // A key whose NUL does not come before the node's end makes the whole node invalid.
    if (pos + 2 > n.end) return std::nullopt;
    const uint16_t c = u16_at(b, pos);
    if (c == 0) break;
    n.key.push_back(static_cast<char16_t>(c));
  }
  // For a root at 0 with a 15-unit key, the NUL is at 6 + 30 = 36, so the value starts at
  // align4(38) = 40; a 52-byte value then puts the children at 92.
  n.value = align4(pos + 2);
  const size_t value_bytes = n.type == 1 ? size_t{2} * n.value_length : n.value_length;
  n.children = align4(n.value + value_bytes);
  return n;
}

// Walks the siblings and compares folded keys. A child that cannot be parsed ends the search,
// since the place of the next one depends on its length.
std::optional<Node> find_child(const uint8_t* b, const Node& parent, std::u16string_view wanted) {
  const std::u16string folded = fold(wanted);
  size_t pos = parent.children;
  while (pos + 6 <= parent.end) {
    std::optional<Node> child = parse_node(b, pos, parent.end);
    if (!child) return std::nullopt;
    if (fold(std::u16string_view(child->key)) == folded) return child;
    // A child at 40 with length 30 ends at 70, so the next one starts at 72.
    pos = align4(child->start + child->length);
  }
  return std::nullopt;
}

}  // namespace

DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR filename, LPDWORD handle) {
  // Cleared before the lookup, so it is 0 on failure too.
  if (handle) *handle = 0;
  State& s = state();
  std::lock_guard lock(s.mu);
  auto it = s.executables.find(fold(filename));
  if (it == s.executables.end()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  if (!it->second.version || it->second.version->empty()) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return 0;
  }
  return static_cast<DWORD>(it->second.version->size());
}

BOOL WINAPI GetFileVersionInfoW(LPCWSTR filename, DWORD, DWORD length, LPVOID data) {
  State& s = state();
  std::lock_guard lock(s.mu);
  auto it = s.executables.find(fold(filename));
  if (it == s.executables.end()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  if (!it->second.version || it->second.version->empty()) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::vector<uint8_t>& block = *it->second.version;
  // A buffer that is too short gets the first `length` bytes, and the call still succeeds.
  const size_t n = std::min<size_t>(length, block.size());
  std::memcpy(data, block.data(), n);
  // Records the buffer's size under its address, so that VerQueryValueW can keep its reads inside
  // it.
  s.version_buffers[key(data)] = length;
  return TRUE;
}

BOOL WINAPI VerQueryValueW(LPCVOID block, LPCWSTR sub_block, LPVOID* buffer, PUINT length) {
  if (!block || !sub_block || !buffer || !length) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto* b = static_cast<const uint8_t*>(block);
  std::optional<size_t> known;
  {
    State& s = state();
    std::lock_guard lock(s.mu);
    // The last record starting at or before `block` is the only candidate. With a buffer at 1000
    // of 200 bytes and `block` at 1040, 160 bytes are known to remain.
    auto it = s.version_buffers.upper_bound(key(block));
    if (it != s.version_buffers.begin()) {
      --it;
      if (key(block) < it->first + it->second) known = it->first + it->second - key(block);
    }
  }
  if (known && *known < 6) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  // For a pointer in no recorded buffer, the root's own wLength is the only bound.
  const size_t limit = known ? std::min<size_t>(u16_at(b, 0), *known) : u16_at(b, 0);
  std::optional<Node> n = parse_node(b, 0, limit);
  std::u16string path = from_wide(sub_block);
  size_t pos = 0;
  // Goes down one level per path part and stops at the first part not found. Backslashes are
  // skipped, so "\" or an empty path leaves the root, whose value is the fixed information.
  while (n && pos < path.size()) {
    if (path[pos] == u'\\') {
      ++pos;
      continue;
    }
    const size_t next = std::min(path.find(u'\\', pos), path.size());
    n = find_child(b, *n, std::u16string_view(path).substr(pos, next - pos));
    pos = next;
  }
  if (!n) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  // The declared length, as the real call gives it; see win32/api_system.h.
  *buffer = const_cast<uint8_t*>(b + n->value);
  *length = n->value_length;
  return TRUE;
}

namespace win32::testctl {

// Builds from the innermost nodes outwards, because each node writes its final size when it is
// made.
std::vector<uint8_t> version_block(const std::vector<StringTable>& tables,
                                   const std::optional<std::vector<std::pair<WORD, WORD>>>& translations) {
  std::vector<uint8_t> fixed(52, 0);
  const uint32_t signature = 0xFEEF04BD;
  std::memcpy(fixed.data(), &signature, 4);
  fixed[5] = 1;  // structure version 1.0

  std::vector<uint8_t> children;
  std::vector<uint8_t> string_tables;
  for (const StringTable& table : tables) {
    std::vector<uint8_t> strings;
    for (const auto& [name, value] : table.strings) {
      std::vector<uint8_t> text;
      for (char16_t c : value) put_u16(text, c);
      put_u16(text, 0);
      // The length counts the NUL: "abc" gives 4 units, stored in 8 bytes.
      append_child(strings, node(name, 1, text, static_cast<uint16_t>(value.size() + 1), {}));
    }
    append_child(string_tables, node(table.key, 1, {}, 0, strings));
  }
  append_child(children, node(u"StringFileInfo", 1, {}, 0, string_tables));
  // Without translations the VarFileInfo node is left out; an empty list still gives a Translation
  // node, with no value.
  if (translations) {
    std::vector<uint8_t> pairs;
    for (auto [language, code_page] : *translations) {
      put_u16(pairs, language);
      put_u16(pairs, code_page);
    }
    // A binary value, so its length is in bytes: two pairs give 8.
    std::vector<uint8_t> var = node(u"Translation", 0, pairs, static_cast<uint16_t>(pairs.size()), {});
    append_child(children, node(u"VarFileInfo", 1, {}, 0, var));
  }
  return node(u"VS_VERSION_INFO", 0, fixed, 52, children);
}

}  // namespace win32::testctl
