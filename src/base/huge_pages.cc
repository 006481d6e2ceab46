#include "base/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace veltrix {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

void prefer_huge_pages(const void* p, std::size_t size) {
#if defined(MADV_HUGEPAGE)
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (start + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
  const std::uintptr_t end = (start + size) & ~std::uintptr_t{kHugePage - 1};
  if (first >= end) return;
  // A refusal (no huge pages here, or none to spare) leaves the buffer as it was.
  (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)p;
  (void)size;
#endif
}

void* take_big_buffer(std::size_t size) {
  if (size < kHugePage) return ::operator new(size, std::nothrow);
  const std::size_t mapped = (size + kHugePage - 1) / kHugePage * kHugePage;
  // A huge page more than asked for, so that a start on a huge page lies inside; the
  // parts before and after it go back at once.
  if (mapped > static_cast<std::size_t>(-1) - kHugePage) return nullptr;
  void* p = ::mmap(nullptr, mapped + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
  if (aligned > start) ::munmap(p, aligned - start);
  const std::uintptr_t tail = aligned + mapped;
  if (start + mapped + kHugePage > tail) ::munmap(reinterpret_cast<void*>(tail), start + mapped + kHugePage - tail);
  prefer_huge_pages(reinterpret_cast<void*>(aligned), mapped);
  return reinterpret_cast<void*>(aligned);
}

void release_big_buffer(void* p, std::size_t size) {
  if (p == nullptr) return;
  if (size < kHugePage) {
    ::operator delete(p);
    return;
  }
  ::munmap(p, (size + kHugePage - 1) / kHugePage * kHugePage);
}

}  // namespace veltrix
