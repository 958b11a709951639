#pragma once
// The index's table of item records, in one block of memory that grows
// without copying where it can. On Linux the block is a range of addresses
// reserved four times larger than asked, whose pages the kernel gives only
// as they are first written: growing within it changes a number, with no
// call that maps memory, which waits for the process's mapping lock and,
// when memory is short, for the kernel to free some (120-140 ms at a
// million clips, as long as a vector's copy of its 40 MB). Elsewhere it
// grows with realloc.
//
// The subset of std::vector that the index and its readers use. Not
// thread-safe: the index's locks guard it.

#include <cassert>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "v2uvad/index/arena_format.h"

namespace v2uvad {

class ItemTable {
 public:
  using value_type = ItemRecord;
  using size_type = size_t;
  using iterator = ItemRecord*;
  using const_iterator = const ItemRecord*;
  using reference = ItemRecord&;
  using const_reference = const ItemRecord&;

  ItemTable() = default;
  ~ItemTable() { release(); }
  ItemTable(ItemTable&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)),
        reserved_(std::exchange(other.reserved_, 0)) {}
  ItemTable& operator=(ItemTable&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
      reserved_ = std::exchange(other.reserved_, 0);
    }
    return *this;
  }
  ItemTable(const ItemTable&) = delete;
  ItemTable& operator=(const ItemTable&) = delete;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return capacity_; }
  ItemRecord* data() { return data_; }
  const ItemRecord* data() const { return data_; }
  ItemRecord& operator[](size_t i) { return data_[i]; }
  const ItemRecord& operator[](size_t i) const { return data_[i]; }
  ItemRecord& back() { return data_[size_ - 1]; }
  const ItemRecord& back() const { return data_[size_ - 1]; }
  iterator begin() { return data_; }
  iterator end() { return data_ + size_; }
  const_iterator begin() const { return data_; }
  const_iterator end() const { return data_ + size_; }

  void reserve(size_t n) {
    if (n > capacity_) grow_to(n);
  }
  void push_back(const ItemRecord& r) {
    if (size_ == capacity_) grow_to(capacity_ < 16 ? 16 : capacity_ * 2);
    data_[size_++] = r;
  }
  // Shortens the table, or lengthens it with default records.
  void resize(size_t n) {
    reserve(n);
    for (size_t i = size_; i < n; ++i) data_[i] = ItemRecord{};
    size_ = n;
  }
  // Appends [first, last). REQUIRES: `at` is end().
  void insert(const_iterator at, const ItemRecord* first, const ItemRecord* last) {
    assert(at == end());
    (void)at;
    const auto n = static_cast<size_t>(last - first);
    if (size_ + n > capacity_) grow_to(size_ + n > 2 * capacity_ ? size_ + n : 2 * capacity_);
    for (size_t i = 0; i < n; ++i) data_[size_ + i] = first[i];
    size_ += n;
  }
  void clear() { size_ = 0; }

 private:
  static_assert(std::is_trivially_copyable_v<ItemRecord>, "records move with their bytes");

  // Room for `n` records, the first size_ kept. Throws std::bad_alloc.
  void grow_to(size_t n);
  void release();

  ItemRecord* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;  // records the table may hold before it grows again
  size_t reserved_ = 0;  // records the block's range holds (Linux), 0 for a realloc block
};

}  // namespace v2uvad
