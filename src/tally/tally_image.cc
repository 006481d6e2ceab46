#include "tally/tally_image.h"

#include <cstring>

#include "text/text_mode.h"

namespace veltrix {
namespace {

constexpr char kEndOfFileMark = 26;

void find_first_mark(TallyImage& image) { image.first_mark = image.bytes.find(kEndOfFileMark); }

}  // namespace

void load_tally_image(std::string_view on_disk, TallyImage& image) {
  image.bytes.assign(on_disk);
  if (!image.bytes.empty() && image.bytes.back() == kEndOfFileMark) image.bytes.pop_back();
  find_first_mark(image);
}

bool read_image_line(const TallyImage& image, std::size_t position, std::size_t capacity,
                     Line* line) {
  const std::size_t end = input_end(image);
  if (position >= end) return false;
  return split_line(image.bytes.data() + position, image.bytes.data() + end, capacity, line);
}

void replace_image_bytes(TallyImage& image, std::size_t position, std::size_t size,
                         std::string_view text) {
  // The common case, a user line rewritten in place: no line end, nothing moves.
  if (text.size() == size && text.find('\n') == std::string_view::npos) {
    std::memcpy(image.bytes.data() + position, text.data(), size);
    return;
  }
  std::string written;
  append_text_mode(written, text);
  image.bytes.replace(position, size, written);
  if (image.first_mark == std::string::npos || image.first_mark < position) return;
  if (image.first_mark >= position + size) {
    // The written text holds no byte 26: a mark after it only moves with it.
    image.first_mark = image.first_mark - size + written.size();
  } else {
    find_first_mark(image);
  }
}

void append_image_text(TallyImage& image, std::string_view text) {
  append_text_mode(image.bytes, text);
}

}  // namespace veltrix
