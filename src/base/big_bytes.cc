#include "base/big_bytes.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "base/huge_pages.h"

namespace veltrix {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t in_huge_pages(std::size_t size) { return (size + kHugePage - 1) / kHugePage * kHugePage; }

// The mapped buffer at `p` (`from` bytes of room) moved to one of `to` bytes that starts on
// a huge page, its pages taken along; nullptr, with the old one as it was, where that
// fails.
void* grow_mapping(void* p, std::size_t from, std::size_t to) {
#if defined(MREMAP_MAYMOVE) && defined(MREMAP_FIXED)
  const std::size_t old_size = in_huge_pages(from), new_size = in_huge_pages(to);
  if (new_size > static_cast<std::size_t>(-1) - kHugePage) return nullptr;
  // A place for it first, a huge page longer, so that its start can lie on one.
  void* place =
      ::mmap(nullptr, new_size + kHugePage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (place == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(place);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
  void* moved = ::mremap(p, old_size, new_size, MREMAP_MAYMOVE | MREMAP_FIXED, reinterpret_cast<void*>(aligned));
  if (moved == MAP_FAILED) {
    ::munmap(place, new_size + kHugePage);
    return nullptr;
  }
  if (aligned > start) ::munmap(place, aligned - start);
  const std::uintptr_t tail = aligned + new_size;
  if (start + new_size + kHugePage > tail)
    ::munmap(reinterpret_cast<void*>(tail), start + new_size + kHugePage - tail);
  prefer_huge_pages(moved, new_size);
  return moved;
#else
  (void)p;
  (void)from;
  (void)to;
  return nullptr;
#endif
}

}  // namespace

bool BigBytes::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return true;
  // Both mapped: the pages move. Else the bytes are copied, as few as they are.
  if (data_ != nullptr && capacity_ >= kHugePage) {
    if (void* moved = grow_mapping(data_, capacity_, capacity)) {
      data_ = static_cast<char*>(moved);
      capacity_ = in_huge_pages(capacity);
      return true;
    }
  }
  char* room = static_cast<char*>(take_big_buffer(capacity));
  if (room == nullptr) return false;
  if (size_ > 0) std::memcpy(room, data_, size_);
  release_big_buffer(data_, capacity_);
  data_ = room;
  capacity_ = capacity;
  return true;
}

void BigBytes::release() {
  release_big_buffer(data_, capacity_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

void BigBytes::room_for(std::size_t size) {
  if (size <= capacity_) return;
  if (size > static_cast<std::size_t>(-1) / 2) throw std::bad_alloc();
  if (!reserve(size > 2 * capacity_ ? size : 2 * capacity_)) throw std::bad_alloc();
}

void BigBytes::append(std::string_view bytes) {
  room_for(size_ + bytes.size());
  if (!bytes.empty()) std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void BigBytes::assign(std::string_view bytes) {
  size_ = 0;
  append(bytes);
}

void BigBytes::replace(std::size_t at, std::size_t count, std::string_view bytes) {
  const std::size_t after = size_ - at - count;
  if (bytes.size() > count) room_for(size_ - count + bytes.size());
  // `bytes` never lies in this buffer: the image's writes come from text of their own.
  std::memmove(data_ + at + bytes.size(), data_ + at + count, after);
  if (!bytes.empty()) std::memcpy(data_ + at, bytes.data(), bytes.size());
  size_ = size_ - count + bytes.size();
}

}  // namespace veltrix
