// VELTRIX.DAT held in memory for the length of a run. Every read, in-place write and
// append of the run goes to this image with the semantics of a DOS text stream; the
// file on disk changes only when the run hands the image's bytes to the commit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "text/board_dir.h"
#include "text/line.h"

namespace veltrix {

// The image is the file's bytes as read, changed in place: what the file still holds is
// kept only where the run changes it, block by block, before the change, for the commit
// to compare and journal. Without a whole copy of the file to compare with, a run on a
// tally of 200k users (5 MB) and a tiny log took 17.4 ms against 23.9 ms, median of 25
// alternating rounds, for only 3% fewer instructions: the copy's cost was mostly the
// kernel's work on its fresh pages.
constexpr std::size_t kKeptBlock = 4096;

struct TallyImage {
  std::string bytes;                            // the file as this run has changed it
  std::size_t first_mark = std::string::npos;  // first byte 26: the input ends there
  std::size_t disk_size = 0;                    // the file's length on disk
  std::vector<unsigned char> kept;              // by block: 1 when its bytes on disk are kept
  std::vector<std::size_t> kept_blocks;         // those blocks, in the order kept
  std::string kept_bytes;                       // their bytes on disk, kKeptBlock each
};

// Takes the file's bytes as the image, dropping one byte 26 that is the file's last byte
// (as opening a DOS file for update does).
void load_tally_image(std::string on_disk, TallyImage& image);

// Keeps the bytes on disk of [from, to) before the image changes them there; those past
// the file's end were never there. Every change of the image's bytes comes after this.
// Inline, with the blocks past the first two kept out of line: it runs for every
// counted session, whose ten digits lie in one block or two.
void keep_disk_blocks(TallyImage& image, std::size_t first, std::size_t last);
inline void keep_disk_bytes(TallyImage& image, std::size_t from, std::size_t to) {
  if (to > image.disk_size) to = image.disk_size;
  if (from >= to) return;
  const std::size_t first = from / kKeptBlock, last = (to - 1) / kKeptBlock;
  if (image.kept[first] != 0 && image.kept[last] != 0 && last - first < 2) return;
  keep_disk_blocks(image, first, last);
}

// The file's bytes on disk where the image may differ from them: each kept block, in
// order of offset. The image's bytes with these laid over them, up to `disk_size`, are
// the file on disk.
std::vector<FilePiece> disk_pieces(const TallyImage& image);

// Records that the image's bytes are now the file's on disk.
void image_on_disk(TallyImage& image);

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
