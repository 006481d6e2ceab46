// Big buffers that a run reads at random: a large tally and its map.
#pragma once

#include <cstddef>
#include <new>
#include <string>

namespace veltrix {

// Asks the kernel to back the whole huge pages (2 MiB) that lie inside [p, p + size) with
// huge pages, where the system offers them on request; a hint only, and nothing happens
// where it does not. For a buffer of megabytes whose bytes are met in no order: on 4 KiB
// pages nearly every look-up there missed the processor's page tables. Called before the
// buffer's bytes are first touched, so that its pages are huge from the start.
void prefer_huge_pages(const void* p, std::size_t size);

// Memory of `size` bytes that starts on a huge page when it is at least one huge page
// long, with prefer_huge_pages asked for all of it; else from operator new. nullptr when
// there is none. Given back with release_big_buffer and the same size.
void* take_big_buffer(std::size_t size);
void release_big_buffer(void* p, std::size_t size);

// An allocator for standard containers on such memory.
template <typename T>
struct BigBufferAllocator {
  using value_type = T;
  BigBufferAllocator() = default;
  template <typename U>
  BigBufferAllocator(const BigBufferAllocator<U>&) {}
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    void* p = take_big_buffer(n * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) { release_big_buffer(p, n * sizeof(T)); }
  friend bool operator==(const BigBufferAllocator&, const BigBufferAllocator&) { return true; }
};

// Bytes of a few megabytes written once, front to back, on such memory. Where the same
// bytes on operator new's memory would be mapped on 4 KiB pages, each faulted in on its
// own: about 3 us a page here, 0.7 ms a megabyte.
using BigBufferString = std::basic_string<char, std::char_traits<char>, BigBufferAllocator<char>>;

}  // namespace veltrix
