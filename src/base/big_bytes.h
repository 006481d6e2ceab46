// A run of bytes of up to a few hundred megabytes that grows at its end and is changed in
// place: the tally as a run holds it.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

namespace veltrix {

// On big-buffer memory (take_big_buffer): from operator new below a huge page, else mapped
// on huge pages. Growing a mapped buffer moves its pages to the larger one rather than
// copying them, so that the old and the new are never resident at once: a run on a tally
// of 4.9 MB that grew to 11.5 MB (a byte 26 hid its last lines) peaked at 32.5 MB when
// the growth copied it.
class BigBytes {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  BigBytes() = default;
  explicit BigBytes(std::string_view bytes) { assign(bytes); }
  BigBytes(BigBytes&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  BigBytes& operator=(BigBytes&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  BigBytes(const BigBytes&) = delete;
  BigBytes& operator=(const BigBytes&) = delete;
  ~BigBytes() { release(); }

  char* data() { return data_; }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  char& operator[](std::size_t at) { return data_[at]; }
  char operator[](std::size_t at) const { return data_[at]; }
  char back() const { return data_[size_ - 1]; }
  operator std::string_view() const { return std::string_view(data_, size_); }

  // The first `c` at or after `from`, or npos.
  std::size_t find(char c, std::size_t from = 0) const { return std::string_view(*this).find(c, from); }

  // Room for `capacity` bytes; the bytes there stay. False, with nothing changed, where
  // the memory is not there.
  bool reserve(std::size_t capacity);
  void pop_back() { --size_; }
  // The `count` bytes after the last, written into the room through data() (count at most
  // capacity() - size()), become the last: a file is read straight into the room.
  void grown_by(std::size_t count) { size_ += count; }
  void clear() { size_ = 0; }
  // Each grows the room as a string would, and throws std::bad_alloc where it cannot.
  void append(std::string_view bytes);
  void assign(std::string_view bytes);
  // The `count` bytes at `at` give way to `bytes`; those after them move.
  void replace(std::size_t at, std::size_t count, std::string_view bytes);

 private:
  void release();
  void room_for(std::size_t size);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace veltrix
