// VELTRIX.DAT held in memory for the length of a run. Every read, in-place write and
// append of the run goes to this image with the semantics of a DOS text stream; the
// file on disk changes only when the run hands the image's bytes to the commit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "text/line.h"

namespace veltrix {

struct TallyImage {
  std::string bytes;                            // the file as this run has changed it
  std::size_t first_mark = std::string::npos;  // first byte 26: the input ends there
};

// Takes the file's bytes as the image, dropping one byte 26 that is the file's last byte
// (as opening a DOS file for update does).
void load_tally_image(std::string_view on_disk, TallyImage& image);

// Where the input of the image ends: its first byte 26, or its end.
inline std::size_t input_end(const TallyImage& image) {
  return image.first_mark < image.bytes.size() ? image.first_mark : image.bytes.size();
}

// One read of `capacity` at byte offset `position`. False at the end of the input.
bool read_image_line(const TallyImage& image, std::size_t position, std::size_t capacity,
                     Line* line);

// Replaces the `size` bytes at `position` with `text`, written in text mode. The file
// grows or shrinks by the difference.
void replace_image_bytes(TallyImage& image, std::size_t position, std::size_t size,
                         std::string_view text);

// Writes `text` in text mode at the end of the file.
void append_image_text(TallyImage& image, std::string_view text);

}  // namespace veltrix
