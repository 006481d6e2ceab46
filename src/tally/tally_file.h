// VELTRIX.DAT held in memory for the length of a run. Every read, in-place write and
// append of the run goes to this image with the file semantics of a DOS text stream;
// the image reaches the disk in one atomic commit at the end of a complete run, so a
// run that dies half-way leaves the file exactly as it was.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tally/tally_index.h"
#include "text/line.h"

namespace veltrix {

struct TallyFile {
  std::string path;    // VELTRIX.DAT in the board directory
  int fd = -1;         // the file opened for update at start-up
  std::string image;   // the file's bytes as this run has changed them
  std::size_t first_mark = std::string::npos;  // first byte 26: the input ends there
  TallyIndex index;    // user lines by name, when the tally allows it
};

// Loads the file behind the open `fd` into the image, dropping one byte 26 that is the
// file's last byte (as opening for update does). False when the file cannot be read.
bool load_tally_image(TallyFile& tally);

// Where the input of the image ends: its first byte 26, or its end.
inline std::size_t tally_input_end(const TallyFile& tally) {
  return tally.first_mark < tally.image.size() ? tally.first_mark : tally.image.size();
}

// One read of `capacity` at byte offset `position`. False at the end of the input.
bool read_tally_line(const TallyFile& tally, std::size_t position, std::size_t capacity,
                     Line* line);

// Replaces the `size` bytes at `position` with `text`, written in text mode. The file
// grows or shrinks by the difference.
void replace_tally_bytes(TallyFile& tally, std::size_t position, std::size_t size,
                         std::string_view text);

// Writes `text` in text mode at the end of the file.
void append_tally_text(TallyFile& tally, std::string_view text);

// Puts the image on disk in place of VELTRIX.DAT, atomically: a temporary file in the
// same directory, flushed to the disk, renamed over the file (over the file a symbolic
// link points to), with the file's permission bits. False when that cannot be done; the
// file on disk is then as it was.
bool commit_tally(TallyFile& tally);

// Closes the update handle; the image is dropped without being written.
void close_tally(TallyFile& tally);

}  // namespace veltrix
