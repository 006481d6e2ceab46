// VELTRIX.DAT held in memory for the length of a run. Every read, in-place write and
// append of the run goes to this image with the semantics of a DOS text stream; the
// file on disk changes only when the run hands the image's bytes to the commit.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/big_bytes.h"
#include "base/board_dir.h"
#include "base/huge_pages.h"
#include "tally/line_kernels.h"
#include "tally/user_line.h"
#include "text/line.h"

namespace veltrix {

// The image is the file's bytes as read, changed in place: what the file still holds is
// kept only where the run changes it, block by block, before the change, for the commit
// to compare and journal. Without a whole copy of the file to compare with, a run on a
// tally of 200k users (5 MB) and a tiny log took 17.4 ms against 23.9 ms, median of 25
// alternating rounds: the copy's cost was mostly the
// kernel's work on its fresh pages. Blocks of 512 bytes rather than 4096: a session
// changes ten bytes, and on a tally of 1M lines with 10k sessions the run's peak went
// from 62 to 56 MB (113 to 109 MB with 1M sessions) in the same time.
constexpr std::size_t kKeptBlock = 512;

// The byte that ends a DOS file's input where it stands.
constexpr char kEndOfFileMark = 26;

// A short read that a session's whole line was written over, held apart from the image's
// bytes until they are settled (settle_rewritten): a line written over a short read moves
// every byte after it, and on a tally of 20k lines cut short, each rewritten once, moving
// them (and every place the map keeps past them) took the run 6.7 s, 32 s at 40k. In the
// image the read keeps its name, and a byte 26 stands where its counts began: before the
// input's end no read holds one, so a read whose character 25 is a byte 26 is one of
// these.
struct RewrittenRead {
  std::uint32_t position;  // where the read begins
  std::uint8_t raw;        // the bytes it took in the image
  std::uint8_t size;       // of `text`: the line written, then the rest of the read
  bool line_end;           // the line's text ends in a line end, not a NUL
  char text[tally_layout::kReadCapacity];
};

struct TallyImage {
  BigBytes bytes;                              // the file as this run has changed it
  std::size_t first_mark = std::string::npos;  // first byte 26: the input ends there
  std::size_t disk_size = 0;                   // the file's length on disk
  std::vector<unsigned char> kept;             // by block: 1 when its bytes on disk are kept,
                                               // then a 1 for the bytes past the file's end
  std::vector<std::size_t> kept_blocks;        // those blocks, in the order kept
  BigBufferString kept_bytes;                  // their bytes on disk, kKeptBlock each
  std::vector<RewrittenRead> rewritten;        // in the order written
  // Open addressing: each read of `rewritten` by its position, as its index + 1; 0 free.
  std::vector<std::uint32_t> rewritten_slots;
};

// Takes the file's bytes as the image, dropping one byte 26 that is the file's last byte
// (as opening a DOS file for update does).
void load_tally_image(BigBytes on_disk, TallyImage& image);
inline void load_tally_image(std::string_view on_disk, TallyImage& image) {
  load_tally_image(BigBytes(on_disk), image);
}

// Keeps the bytes on disk of [from, to) before the image changes them there; those past
// the file's end were never there. Every change of the image's bytes comes after this.
// Inline, with anything to keep done out of line: it runs for every counted session,
// whose ten digits lie in one block or two, nearly always kept already. The inline test
// looks at the flags of the range's first and last block without a branch for the
// file's end: a block past it is read as the flag after the last, which is always set,
// and the exact test is the out-of-line one's. A third of the sessions on the default
// benchmark board meet a line the run appended, which a branch for the file's end
// could not foresee.
void keep_disk_range(TallyImage& image, std::size_t from, std::size_t to);
[[gnu::always_inline]] inline void keep_disk_bytes(TallyImage& image, std::size_t from, std::size_t to) {
  const std::size_t past_end = image.kept.size() - 1;
  const std::size_t first = std::min(from / kKeptBlock, past_end);
  const std::size_t last = std::min((to - 1) / kKeptBlock, past_end);
  if ((image.kept[first] & image.kept[last]) != 0 && last - first < 2) return;
  keep_disk_range(image, from, to);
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

// Whether the read that begins at `position` is held apart (RewrittenRead).
inline bool is_rewritten(const TallyImage& image, std::size_t position) {
  const std::size_t at = position + tally_layout::kNameWidth;
  return at < input_end(image) && image.bytes[at] == kEndOfFileMark;
}

// The read held apart that begins at `position` (is_rewritten).
const RewrittenRead& rewritten_read(const TallyImage& image, std::size_t position);

// The 35 characters of the counted read at `position` (a name and two counts of digits):
// in the image, or held apart. Inline: every update and every look-up at a shifted column
// reads them.
inline const char* counted_text(const TallyImage& image, std::size_t position) {
  const char* const p = image.bytes.data() + position;
  if (p[tally_layout::kNameWidth] != kEndOfFileMark) [[likely]]
    return p;
  return rewritten_read(image, position).text;
}
inline char* counted_text(TallyImage& image, std::size_t position) {
  return const_cast<char*>(counted_text(static_cast<const TallyImage&>(image), position));
}

// Whether a line can be written over the short read `read` at `position` held apart from
// the bytes: the read holds a name, the line and the rest of the read (its line end, or a
// NUL and what follows to the line end) are one read that ends in an LF, as the read was,
// and its place in the image is neither its last 26 bytes nor past the positions of 32
// bits. Where it cannot, the caller settles the image and writes the line in its bytes.
bool can_rewrite_apart(const TallyImage& image, std::size_t position, const Line& read);

// Writes the line `line` (35 characters) over the short read `read` at `position`, held
// apart from the bytes: nothing moves. False, with nothing changed, where it cannot be
// (can_rewrite_apart).
bool rewrite_apart(TallyImage& image, std::size_t position, const Line& read, const char* line);

// Where the bytes after a read held apart moved when it was settled: `delta` bytes on,
// from the read at `position` (as it stood before the settling) on.
struct ImageShift {
  std::size_t position;
  std::size_t delta;
};

// Puts every read held apart in its place in the bytes, in one pass: the bytes after each
// move by what it grew. Returns the moves in order of position.
std::vector<ImageShift> settle_rewritten(TallyImage& image);

// A copy of the image's bytes with the reads held apart in their places: what the file
// would hold were the image settled now.
std::string settled_bytes(const TallyImage& image);

// One read of `capacity` at byte offset `position`. False at the end of the input.
bool read_image_line(const TallyImage& image, std::size_t position, std::size_t capacity, Line* line);

// Replaces the `size` bytes at `position` with `text`, written in text mode. The file
// grows or shrinks by the difference.
void replace_image_bytes(TallyImage& image, std::size_t position, std::size_t size, std::string_view text);

// The bytes a line of the run's own kind at `p` takes, of the `avail` bytes of input from
// there, told by its line end alone: CR LF after 35 characters (37) or a lone LF (36);
// else 0. The step of a regular line (regular_line_step), where that line end is there.
inline std::size_t own_kind_line_end(const char* p, std::size_t avail) {
  using tally_layout::kUserLineText;
  if (avail < kUserLineText + 1) return 0;
  const std::size_t step = tally_layout::regular_line_step(p);
  return step <= avail && p[step - 1] == '\n' ? step : 0;
}

// The bytes of the read at `p`, of the `avail` bytes of input from there, when it is a line
// of the run's own kind: 35 characters without an LF or a NUL, then CR LF (37) or a lone
// LF (36); else 0. Told without the general line split. Inline: the map's build and the
// reads of the tally run it for every line.
inline std::size_t own_kind_line_size(const char* p, std::size_t avail) {
  using tally_layout::kUserLineText;
  static_assert(kUserLineText == 35);
  const std::size_t raw = own_kind_line_end(p, avail);
  if (raw == 0) return 0;
  // No LF and no NUL among the 35 characters.
  if (!tally_kernels::no_break(p)) return 0;
  return raw;
}

// Writes `text` in text mode at the end of the file.
void append_image_text(TallyImage& image, std::string_view text);

}  // namespace veltrix
