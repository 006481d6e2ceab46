#include "tally/tally_image.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/huge_pages.h"
#include "tally/user_line.h"
#include "text/text_mode.h"

namespace veltrix {
namespace {

void find_first_mark(TallyImage& image) { image.first_mark = image.bytes.find(kEndOfFileMark); }

}  // namespace

void load_tally_image(BigBytes on_disk, TallyImage& image) {
  image.bytes = std::move(on_disk);
  image_on_disk(image);
  if (!image.bytes.empty() && image.bytes.back() == kEndOfFileMark) {
    keep_disk_bytes(image, image.bytes.size() - 1, image.bytes.size());
    image.bytes.pop_back();
  }
  find_first_mark(image);
}

void image_on_disk(TallyImage& image) {
  image.disk_size = image.bytes.size();
  const std::size_t blocks = (image.disk_size + kKeptBlock - 1) / kKeptBlock;
  image.kept.assign(blocks + 1, 0);
  image.kept[blocks] = 1;
  image.kept_blocks.clear();
  image.kept_bytes.clear();
  // Room for every block at once, so that keeping them never copies those kept before;
  // only the pages of blocks kept are ever touched. On big-buffer memory: at 200k users
  // every block is kept, and of the 5 MB from operator new only the huge pages that lay
  // whole inside them were huge: 1.7% off the run there (median of per-round ratios, 21
  // alternating rounds).
  image.kept_bytes.reserve(blocks * kKeptBlock);
}

void keep_disk_range(TallyImage& image, std::size_t from, std::size_t to) {
  if (to > image.disk_size) to = image.disk_size;
  if (from >= to) return;
  for (std::size_t block = from / kKeptBlock, last = (to - 1) / kKeptBlock; block <= last; ++block) {
    if (image.kept[block] != 0) continue;
    const std::size_t at = block * kKeptBlock;
    const std::size_t size = image.disk_size - at < kKeptBlock ? image.disk_size - at : kKeptBlock;
    image.kept[block] = 1;
    image.kept_blocks.push_back(block);
    image.kept_bytes.append(image.bytes.data() + at, size);
    image.kept_bytes.resize(image.kept_blocks.size() * kKeptBlock);
  }
}

std::vector<FilePiece> disk_pieces(const TallyImage& image) {
  std::vector<FilePiece> pieces;
  pieces.reserve(image.kept_blocks.size());
  for (std::size_t i = 0; i < image.kept_blocks.size(); ++i) {
    const std::size_t at = image.kept_blocks[i] * kKeptBlock;
    const std::size_t size = image.disk_size - at < kKeptBlock ? image.disk_size - at : kKeptBlock;
    pieces.push_back(FilePiece{at, std::string_view(image.kept_bytes).substr(i * kKeptBlock, size)});
  }
  std::sort(pieces.begin(), pieces.end(),
            [](const FilePiece& a, const FilePiece& b) { return a.offset < b.offset; });
  return pieces;
}

namespace {

using tally_layout::kUserLineText;

}  // namespace

namespace {

// The read at `p`, of the `avail` bytes of input from there, when it is a line of the
// run's own kind, told without a search: the same read split_line gives. False when the
// line is of any other kind (the read is then split as any other). The map's build and
// the rankings read every line: the general split of each was a quarter of a run's fixed
// cost on a tally of 200k users.
inline bool own_kind_of_line(const char* p, std::size_t avail, Line* line) {
  const std::size_t raw = own_kind_line_size(p, avail);
  if (raw == 0) return false;
  line->text = p;
  line->slack = false;
  line->line_end = true;
  line->raw_size = raw;
  // An LF right after the 35th character makes a CR there part of the line end.
  line->length = raw == kUserLineText + 1 && p[kUserLineText - 1] == '\r' ? kUserLineText - 1 : kUserLineText;
  return true;
}

}  // namespace

bool read_image_line(const TallyImage& image, std::size_t position, std::size_t capacity, Line* line) {
  const std::size_t end = input_end(image);
  if (position >= end) return false;
  if (is_rewritten(image, position)) [[unlikely]] {
    const RewrittenRead& read = rewritten_read(image, position);
    line->text = read.text;
    line->length = kUserLineText;
    line->line_end = read.line_end;
    line->raw_size = read.raw;
    line->slack = false;
    return true;
  }
  const char* p = image.bytes.data() + position;
  // The line and its end, 37 characters at most, fit a read of this capacity.
  if (capacity >= kUserLineText + 3 && own_kind_of_line(p, end - position, line)) return true;
  return split_line(p, image.bytes.data() + end, capacity, line);
}

namespace {

std::size_t rewritten_home(const TallyImage& image, std::size_t position) {
  return static_cast<std::size_t>((position * 0x9E3779B97F4A7C15ull) >> 32) & (image.rewritten_slots.size() - 1);
}

void enter_rewritten(TallyImage& image, std::uint32_t index) {
  const std::size_t mask = image.rewritten_slots.size() - 1;
  std::size_t at = rewritten_home(image, image.rewritten[index].position);
  while (image.rewritten_slots[at] != 0) at = (at + 1) & mask;
  image.rewritten_slots[at] = index + 1;
}

}  // namespace

const RewrittenRead& rewritten_read(const TallyImage& image, std::size_t position) {
  const std::size_t mask = image.rewritten_slots.size() - 1;
  for (std::size_t at = rewritten_home(image, position);; at = (at + 1) & mask) {
    const RewrittenRead& read = image.rewritten[image.rewritten_slots[at] - 1];
    if (read.position == position) return read;
  }
}

namespace {

// The read that writing the line `line` (35 characters) over the short read `read` at
// `position` makes, held apart: the line, then the rest of the read's bytes (its line end,
// or a NUL and what follows it to the line end). False where that is not one whole read
// ending in an LF, so that the reads after it would change, or the read cannot be held
// apart at all. The byte 26 goes where the counts began, in the read's text or after it;
// the image's last byte stays what it is, for an appended line looks at it. Settling the
// image changes none of this but for a read past the positions of 32 bits, which stays
// past them.
bool read_written_over(const TallyImage& image, std::size_t position, const Line& read, const char* line,
                       RewrittenRead* written) {
  const std::size_t tail = read.raw_size - read.length;
  if (read.length < tally_layout::kNameWidth || read.length >= kUserLineText ||
      position + read.raw_size >= UINT32_MAX || position + tally_layout::kNameWidth + 1 >= image.bytes.size() ||
      kUserLineText + tail > sizeof written->text) {
    return false;
  }
  const char* const after = image.bytes.data() + position + read.length;
  const std::size_t size = kUserLineText + tail;
  std::memcpy(written->text, line, kUserLineText);
  std::memcpy(written->text + kUserLineText, after, tail);
  Line now;
  if (written->text[size - 1] != '\n' ||
      !split_line(written->text, written->text + size, tally_layout::kReadCapacity, &now) || now.raw_size != size ||
      now.length != kUserLineText) {
    return false;
  }
  written->position = static_cast<std::uint32_t>(position);
  written->raw = static_cast<std::uint8_t>(read.raw_size);
  written->size = static_cast<std::uint8_t>(size);
  written->line_end = now.line_end;
  return true;
}

}  // namespace

bool can_rewrite_apart(const TallyImage& image, std::size_t position, const Line& read) {
  if (read.length < tally_layout::kNameWidth) return false;
  // Any digits do: the test is of where the read ends.
  char line[kUserLineText];
  std::memcpy(line, read.text, tally_layout::kNameWidth);
  std::memset(line + tally_layout::kNameWidth, '0', kUserLineText - tally_layout::kNameWidth);
  RewrittenRead written;
  return read_written_over(image, position, read, line, &written);
}

bool rewrite_apart(TallyImage& image, std::size_t position, const Line& read, const char* line) {
  RewrittenRead written;
  if (!read_written_over(image, position, read, line, &written)) return false;
  keep_disk_bytes(image, position, position + read.raw_size);
  image.bytes[position + tally_layout::kNameWidth] = kEndOfFileMark;
  image.rewritten.push_back(written);
  if ((image.rewritten.size() + 1) * 2 > image.rewritten_slots.size()) {
    image.rewritten_slots.assign(image.rewritten_slots.empty() ? 16 : 2 * image.rewritten_slots.size(), 0);
    for (std::uint32_t i = 0; i < image.rewritten.size(); ++i) enter_rewritten(image, i);
  } else {
    enter_rewritten(image, static_cast<std::uint32_t>(image.rewritten.size() - 1));
  }
  return true;
}

namespace {

// Lays the reads held apart, in order of position, over the image's bytes at `data`: its
// `old_size` bytes, with room for as many more as they grow by, `growth`. From the last
// read back, each stretch after a read goes to its place, then the read.
void lay_rewritten(char* data, std::size_t old_size, std::size_t growth, const std::vector<RewrittenRead>& reads) {
  std::size_t from_end = old_size, to_end = old_size + growth;
  for (std::size_t i = reads.size(); i-- > 0;) {
    const RewrittenRead& read = reads[i];
    const std::size_t stretch = from_end - (read.position + read.raw);
    to_end -= stretch;
    std::memmove(data + to_end, data + read.position + read.raw, stretch);
    to_end -= read.size;
    std::memcpy(data + to_end, read.text, read.size);
    from_end = read.position;
  }
}

std::size_t growth_of(const std::vector<RewrittenRead>& reads) {
  std::size_t growth = 0;
  for (const RewrittenRead& read : reads) growth += std::size_t{read.size} - read.raw;
  return growth;
}

bool by_position(const RewrittenRead& a, const RewrittenRead& b) { return a.position < b.position; }

}  // namespace

std::vector<ImageShift> settle_rewritten(TallyImage& image) {
  std::vector<ImageShift> shifts;
  std::vector<RewrittenRead>& rewritten = image.rewritten;
  if (rewritten.empty()) return shifts;
  std::sort(rewritten.begin(), rewritten.end(), by_position);
  const std::size_t growth = growth_of(rewritten);
  // Every byte from the first on moves.
  keep_disk_bytes(image, rewritten.front().position, image.disk_size);
  BigBytes& bytes = image.bytes;
  const std::size_t old_size = bytes.size();
  if (old_size + growth > bytes.capacity() && !bytes.reserve(std::max(old_size + growth, 2 * bytes.capacity()))) {
    throw std::bad_alloc();
  }
  bytes.grown_by(growth);
  lay_rewritten(bytes.data(), old_size, growth, rewritten);
  if (image.first_mark != std::string::npos) image.first_mark += growth;
  shifts.reserve(rewritten.size());
  for (const RewrittenRead& read : rewritten) {
    shifts.push_back(ImageShift{read.position, std::size_t{read.size} - read.raw});
  }
  rewritten.clear();
  image.rewritten_slots.clear();
  return shifts;
}

std::string settled_bytes(const TallyImage& image) {
  std::vector<RewrittenRead> reads = image.rewritten;
  std::sort(reads.begin(), reads.end(), by_position);
  const std::size_t growth = growth_of(reads);
  std::string bytes(image.bytes);
  bytes.resize(bytes.size() + growth);
  lay_rewritten(bytes.data(), image.bytes.size(), growth, reads);
  return bytes;
}

void replace_image_bytes(TallyImage& image, std::size_t position, std::size_t size, std::string_view text) {
  // The common case, a user line rewritten in place: no line end, nothing moves.
  if (text.size() == size && text.find('\n') == std::string_view::npos) {
    keep_disk_bytes(image, position, position + size);
    std::memcpy(image.bytes.data() + position, text.data(), size);
    return;
  }
  std::string written;
  append_text_mode(written, text);
  // Text of another length moves every byte after it.
  keep_disk_bytes(image, position, written.size() == size ? position + size : image.disk_size);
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
  // Below the file's end only where its last byte, a byte 26, was dropped.
  keep_disk_bytes(image, image.bytes.size(), image.disk_size);
  // The image grows as a string would (to twice its room), its pages moved rather than
  // copied (BigBytes). The file was read with as much room again, so a run seldom gets
  // here.
  BigBytes& bytes = image.bytes;
  const std::size_t needed = bytes.size() + 2 * text.size();  // every LF may become CR LF
  if (needed > bytes.capacity() && !bytes.reserve(needed > 2 * bytes.capacity() ? needed : 2 * bytes.capacity())) {
    throw std::bad_alloc();
  }
  append_text_mode(bytes, text);
}

}  // namespace veltrix
