#include "v2uvad/index/item_table.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace v2uvad {

void ItemTable::grow_to(size_t n) {
  if (n > SIZE_MAX / 4 / sizeof(ItemRecord)) throw std::bad_alloc();
#ifdef __linux__
  if (n <= reserved_) {
    capacity_ = n;
    return;
  }
  // Four times the room asked for: the pages past what is written are never
  // given, so the range costs addresses only.
  const size_t reserve = n * 4;
  void* range = ::mmap(nullptr, reserve * sizeof(ItemRecord), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (range == MAP_FAILED) throw std::bad_alloc();
  if (size_ > 0) std::memcpy(range, data_, size_ * sizeof(ItemRecord));
  release();
  data_ = static_cast<ItemRecord*>(range);
  reserved_ = reserve;
  capacity_ = n;
#else
  void* grown = std::realloc(data_, n * sizeof(ItemRecord));
  if (grown == nullptr) throw std::bad_alloc();
  data_ = static_cast<ItemRecord*>(grown);
  capacity_ = n;
#endif
}

void ItemTable::release() {
  if (data_ == nullptr) return;
#ifdef __linux__
  ::munmap(data_, reserved_ * sizeof(ItemRecord));
#else
  std::free(data_);
#endif
  data_ = nullptr;
  reserved_ = 0;
}

}  // namespace v2uvad
