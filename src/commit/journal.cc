#include "commit/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "base/files.h"
#include "base/huge_pages.h"

namespace veltrix {
namespace {

// Files are compared, journaled and rewritten in blocks of this size: a tally update
// rewrites one line, so most of a large tally's blocks stay as they are.
constexpr std::size_t kBlock = 4096;
// A power loss in the middle of a block's write can leave some of its sectors written and
// the others not; each sector's new bytes are checksummed on their own.
constexpr std::size_t kSector = 512;

// The journal's first bytes: this version's, and those of the released version before
// it, whose journals record no new bytes and so cannot be matched to the files.
constexpr char kMagic[4] = {'V', 'X', 'J', '3'};
constexpr char kEarlierMagic[4] = {'V', 'X', 'J', '2'};
constexpr char kTrailer[4] = {'V', 'X', 'J', 'E'};
constexpr std::size_t kTrailerSize = sizeof kTrailer + 8;

// A journal can hold no more than the old bytes of every file it names, their sectors'
// checksums and a little more: a longer one is no journal of this program's, and is not
// read into memory.
constexpr std::uint64_t kMaxJournalBytes = std::size(kJournaledNames) * 2 * kMaxJournaledSize + 4096;

// Why a journal is set aside.
constexpr const char* kNotAJournal = "it is no journal this version writes, or it does not parse";
constexpr const char* kEarlierVersion =
    "it was left by an earlier version, which records too little to tell whether it belongs to these files";
constexpr const char* kOtherFile = "it names a file that is not one of those a run writes through its journal";
constexpr const char* kImpossibleSize = "it gives a length or an offset no file of the board can have held";
constexpr const char* kNotTheseFiles =
    "the files hold neither the bytes it was written for nor the ones before them: it is another "
    "board's journal, or older than the files";
constexpr const char* kLinked = "it has more than one link, and another name may have written it";

bool journaled_name(std::string_view name) {
  return std::find(std::begin(kJournaledNames), std::end(kJournaledNames), name) != std::end(kJournaledNames);
}

struct Range {
  std::size_t offset;
  std::size_t size;
};

using Changes = std::vector<std::vector<Range>>;  // the changed ranges of each file

using Pieces = std::span<const FilePiece>;

// The first of the file's pieces that ends past `at`.
Pieces::iterator first_piece_past(const CommitFile& file, std::size_t at) {
  return std::partition_point(file.old_pieces.begin(), file.old_pieces.end(),
                              [at](const FilePiece& piece) { return piece.offset + piece.bytes.size() <= at; });
}

// True when the old and the new bytes of [at, at + size), a range both hold, agree. Only
// where a piece lies can they differ.
bool same_bytes(const CommitFile& file, std::size_t at, std::size_t size) {
  const std::size_t end = at + size;
  for (Pieces::iterator piece = first_piece_past(file, at); piece != file.old_pieces.end() && piece->offset < end;
       ++piece) {
    const std::size_t from = std::max(at, piece->offset);
    const std::size_t to = std::min(end, piece->offset + piece->bytes.size());
    if (std::memcmp(piece->bytes.data() + (from - piece->offset), file.new_bytes.data() + from, to - from) != 0) {
      return false;
    }
  }
  return true;
}

// Appends the old bytes of [at, at + size), below the old length, to `out`: a piece's
// where one lies, else the new bytes.
template <class Out>
void append_old_bytes(Out& out, const CommitFile& file, std::size_t at, std::size_t size) {
  const std::size_t end = at + size;
  Pieces::iterator piece = first_piece_past(file, at);
  while (at < end) {
    if (piece != file.old_pieces.end() && piece->offset <= at) {
      const std::size_t to = std::min(end, piece->offset + piece->bytes.size());
      out.append(piece->bytes.substr(at - piece->offset, to - at));
      at = to;
      ++piece;
    } else {
      const std::size_t to = piece != file.old_pieces.end() ? std::min(end, piece->offset) : end;
      out.append(file.new_bytes.substr(at, to - at));
      at = to;
    }
  }
}

// The ranges of the old bytes that the new bytes overwrite or cut off: the blocks that
// differ, and the old bytes past the new end. A block no piece reaches is the same in
// both.
std::vector<Range> changed_ranges(const CommitFile& file) {
  std::vector<Range> ranges;
  const std::size_t common = std::min(file.old_size, file.new_bytes.size());
  std::size_t next = 0;  // the first block not yet compared
  for (const FilePiece& piece : file.old_pieces) {
    const std::size_t piece_end = std::min(common, piece.offset + piece.bytes.size());
    for (std::size_t at = std::max(next, piece.offset / kBlock * kBlock); at < piece_end; at += kBlock) {
      const std::size_t size = common - at < kBlock ? common - at : kBlock;
      next = at + kBlock;
      if (same_bytes(file, at, size)) continue;
      if (!ranges.empty() && ranges.back().offset + ranges.back().size == at) {
        ranges.back().size += size;
      } else {
        ranges.push_back({at, size});
      }
    }
  }
  if (file.old_size > common) ranges.push_back({common, file.old_size - common});
  return ranges;
}

constexpr std::uint64_t kFnvBasis = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

// FNV-1a over 8-byte words (little-endian) in four lanes, one word of
// each 32 bytes to a lane, the bytes after the last 32 one at a time into the first lane,
// the lanes then folded into one with the length. One multiply a byte in a chain made
// the checksum of a journal of 5 MB (200k users) about 3% of the run; the lanes take a
// multiply for 8 bytes, four at once. Taken over bytes that come in pieces, as the
// journal's do while it is written: the same checksum as over the pieces put together.
class WordChecksum {
 public:
  void add(std::string_view bytes) {
    total_ += bytes.size();
    if (carried_ > 0) {
      const std::size_t take = std::min(bytes.size(), kGroup - carried_);
      std::memcpy(carry_ + carried_, bytes.data(), take);
      carried_ += take;
      bytes.remove_prefix(take);
      if (carried_ < kGroup) return;
      mix(carry_);
      carried_ = 0;
    }
    const char* p = bytes.data();
    const char* const end = p + bytes.size() / kGroup * kGroup;
    for (; p != end; p += kGroup) mix(p);
    carried_ = bytes.size() % kGroup;
    std::memcpy(carry_, p, carried_);
  }

  // The checksum of the bytes added so far.
  std::uint64_t value() const {
    std::uint64_t first = lanes_[0];
    for (std::size_t i = 0; i < carried_; ++i) first = (first ^ static_cast<unsigned char>(carry_[i])) * kFnvPrime;
    std::uint64_t h = kFnvBasis ^ total_;
    for (std::uint64_t lane : {first, lanes_[1], lanes_[2], lanes_[3]}) {
      h = (h ^ lane) * kFnvPrime;
      h ^= h >> 29;
    }
    return h;
  }

 private:
  static constexpr std::size_t kGroup = 32;

  void mix(const char* group) {
    for (std::size_t lane = 0; lane < 4; ++lane) {
      // One load of the word: put together byte by byte, it cost about 3% of a run at
      // 200k users, whose journal is 5 MB.
      std::uint64_t word;
      std::memcpy(&word, group + 8 * lane, 8);
      if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
      lanes_[lane] = (lanes_[lane] ^ word) * kFnvPrime;
    }
  }

  std::uint64_t lanes_[4] = {kFnvBasis, kFnvBasis ^ 1, kFnvBasis ^ 2, kFnvBasis ^ 3};
  std::uint64_t total_ = 0;
  char carry_[kGroup];
  std::size_t carried_ = 0;
};

std::uint64_t word_checksum(std::string_view bytes) {
  WordChecksum sum;
  sum.add(bytes);
  return sum.value();
}

// The journal's bytes on their way into its file, through a buffer of at most 256 KiB, the
// checksum of all before the trailer taken as they pass. The journal is never whole in
// memory: at 200k users it holds the tally's 7 MB, and on a tally of 1M lines with 10k
// sessions 8 MB, each a buffer of fresh memory the run filled and copied once more.
// After a failed write nothing more is written, and errno tells why.
class JournalOut {
 public:
  // `size`: the journal's length, so that a short one takes a buffer of its own length,
  // not 256 KiB of fresh pages: a run on a board of three users took about a sixth longer.
  JournalOut(int fd, std::size_t size)
      : fd_(fd), capacity_(std::min(size, kBufferSize)), buffer_(new char[capacity_]) {}

  void append(std::string_view bytes) {
    sum_.add(bytes);
    put(bytes);
  }
  void append(const char* bytes, std::size_t size) { append(std::string_view(bytes, size)); }
  void put_u64(std::uint64_t v) {
    char word[8];
    append(little_endian(v, word), sizeof word);
  }
  // The trailer, with the checksum of every byte before it; then the last bytes go out.
  // False when a write failed.
  bool finish(const char (&trailer)[4]) {
    char sum[8];
    little_endian(sum_.value(), sum);
    put(std::string_view(trailer, sizeof trailer));
    put(std::string_view(sum, sizeof sum));
    flush();
    return written_;
  }

 private:
  // 256 KiB: a journal of a few MB goes out in a few dozen writes.
  static constexpr std::size_t kBufferSize = std::size_t{256} << 10;

  static const char* little_endian(std::uint64_t v, char (&word)[8]) {
    for (int i = 0; i < 8; ++i) word[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return word;
  }

  void put(std::string_view bytes) {
    if (!written_) return;
    if (bytes.size() > capacity_ - used_) {
      flush();
      if (bytes.size() >= capacity_) {
        written_ = written_ && write_all(fd_, bytes.data(), bytes.size());
        return;
      }
    }
    std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }
  void flush() {
    if (written_ && used_ > 0) written_ = write_all(fd_, buffer_.get(), used_);
    used_ = 0;
  }

  int fd_;
  std::size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  bool written_ = true;
  WordChecksum sum_;
};

// The sectors of [from, to), cut at every multiple of kSector, one call of `each` a
// sector: the pieces whose new bytes a journal checksums one by one.
template <typename Each>
void for_each_sector(std::uint64_t from, std::uint64_t to, Each each) {
  while (from < to) {
    const std::uint64_t end = std::min(to, (from / kSector + 1) * kSector);
    each(from, end);
    from = end;
  }
}

// How many sectors of the range [offset, offset + size) the new bytes reach, below
// `common`, the shorter of the old and the new length.
std::uint64_t sector_count(std::uint64_t offset, std::uint64_t size, std::uint64_t common) {
  if (offset >= common) return 0;
  const std::uint64_t end = std::min(offset + size, common);
  return (end - 1) / kSector - offset / kSector + 1;
}

// A checksum of the bytes no range holds below `common`, which the run leaves as they
// were: the same of the new bytes when the journal is written and of the disk when it is
// applied. Taken over each stretch between two ranges, in order.
template <typename Ranges>
std::uint64_t unchanged_checksum(std::string_view bytes, std::uint64_t common, const Ranges& ranges) {
  std::uint64_t h = kFnvBasis ^ common;
  auto stretch = [&](std::uint64_t from, std::uint64_t to) {
    if (to <= from) return;
    h = (h ^ word_checksum(bytes.substr(from, to - from))) * kFnvPrime;
    h ^= h >> 29;
  };
  std::uint64_t at = 0;
  for (const auto& r : ranges) {
    if (r.offset >= common) break;
    stretch(at, r.offset);
    at = r.offset + r.size;
  }
  stretch(at, common);
  return h;
}

// The journal's length in bytes.
std::size_t journal_size(std::span<const CommitFile> files, const Changes& changes) {
  std::size_t size = sizeof kMagic + 8 + kTrailerSize;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::size_t common = std::min(files[i].old_size, files[i].new_bytes.size());
    size += 5 * 8 + std::strlen(files[i].name);
    for (const Range& r : changes[i]) size += 2 * 8 + 8 * sector_count(r.offset, r.size, common) + r.size;
  }
  return size;
}

// Puts the journal's bytes into `out`: magic, file count, then per file its name, old and
// new length, the checksum of its unchanged bytes and its changed ranges, each with its
// offset, its size, the checksum of every sector of its new bytes and its old bytes; then
// the trailer with the checksum of all before it. False when a write failed. The
// checksums of the new bytes take the whole tally once: on a board of 200k users (4.9 MB)
// and 2,000 sessions, about 1 ms of a 24 ms run; with 1M sessions no difference shows in
// a run of 0.25 s.
bool put_journal(JournalOut& out, std::span<const CommitFile> files, const Changes& changes) {
  out.append(kMagic, sizeof kMagic);
  out.put_u64(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const CommitFile& file = files[i];
    const std::string_view new_bytes = file.new_bytes;
    const std::size_t common = std::min(file.old_size, new_bytes.size());
    const std::size_t name_size = std::strlen(file.name);
    out.put_u64(name_size);
    out.append(file.name, name_size);
    out.put_u64(file.old_size);
    out.put_u64(new_bytes.size());
    const std::vector<Range>& ranges = changes[i];
    out.put_u64(unchanged_checksum(new_bytes, common, ranges));
    out.put_u64(ranges.size());
    for (const Range& r : ranges) {
      out.put_u64(r.offset);
      out.put_u64(r.size);
      for_each_sector(r.offset, std::min<std::uint64_t>(r.offset + r.size, common),
                      [&](std::uint64_t from, std::uint64_t to) {
                        out.put_u64(word_checksum(new_bytes.substr(from, to - from)));
                      });
      append_old_bytes(out, file, r.offset, r.size);
    }
  }
  return out.finish(kTrailer);
}

// A changed range of a journal read back; its bytes are views of the journal's.
struct JournalRange {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::string_view sums;  // 8 bytes for each sector of its new bytes
  std::string_view old;   // its old bytes, `size` of them
};

// A file of a journal read back.
struct JournalEntry {
  std::string_view name;
  std::uint64_t old_size = 0;
  std::uint64_t new_size = 0;
  std::uint64_t unchanged_sum = 0;
  std::vector<JournalRange> ranges;

  std::uint64_t common() const { return std::min(old_size, new_size); }
};

std::uint64_t get_u64(std::string_view bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  return v;
}

class Parser {
 public:
  explicit Parser(std::string_view bytes) : bytes_(bytes) {}
  bool u64(std::uint64_t* v) {
    if (bytes_.size() - at_ < 8) return false;
    *v = get_u64(bytes_.substr(at_, 8));
    at_ += 8;
    return true;
  }
  // The next `size` bytes, where the journal holds them: no size it gives is taken on
  // trust.
  bool view(std::uint64_t size, std::string_view* out) {
    if (bytes_.size() - at_ < size) return false;
    *out = bytes_.substr(at_, size);
    at_ += size;
    return true;
  }
  bool done() const { return at_ == bytes_.size(); }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// What a journal's bytes turned out to be. `complete` and `incomplete` aside, each is a
// reason to set it aside.
struct Parsed {
  bool complete = false;
  bool incomplete = false;  // cut short, or its checksum is off: never complete
  const char* set_aside = nullptr;
};

// One file's entry; a reason to set the journal aside, or nullptr.
const char* parse_entry(Parser& p, JournalEntry& entry) {
  std::uint64_t name_size = 0, range_count = 0;
  if (!p.u64(&name_size) || !p.view(name_size, &entry.name)) return kNotAJournal;
  if (!journaled_name(entry.name)) return kOtherFile;
  if (!p.u64(&entry.old_size) || !p.u64(&entry.new_size) || !p.u64(&entry.unchanged_sum) || !p.u64(&range_count)) {
    return kNotAJournal;
  }
  if (entry.old_size > kMaxJournaledSize || entry.new_size > kMaxJournaledSize) return kImpossibleSize;
  const std::uint64_t common = entry.common();
  std::uint64_t end = 0;                // where the last range ended
  std::uint64_t tail = entry.new_size;  // the first old byte past the new end not yet held
  for (std::uint64_t r = 0; r < range_count; ++r) {
    JournalRange range;
    if (!p.u64(&range.offset) || !p.u64(&range.size)) return kNotAJournal;
    // In order, apart, and within the old bytes.
    if (range.size == 0 || range.offset < end) return kNotAJournal;
    if (range.offset > entry.old_size || range.size > entry.old_size - range.offset) return kImpossibleSize;
    end = range.offset + range.size;
    if (!p.view(8 * sector_count(range.offset, range.size, common), &range.sums) ||
        !p.view(range.size, &range.old)) {
      return kNotAJournal;
    }
    if (range.offset <= tail && end > tail) tail = end;
    entry.ranges.push_back(range);
  }
  // Every old byte past the new end must be there to be put back.
  if (tail < entry.old_size) return kImpossibleSize;
  return nullptr;
}

Parsed parse_journal(std::string_view bytes, std::vector<JournalEntry>* entries) {
  Parsed parsed;
  // An incomplete journal of this version or the earlier one begins with its magic, or
  // with a part of it, or is empty.
  const std::size_t head = std::min(bytes.size(), sizeof kMagic);
  const bool ours = std::memcmp(bytes.data(), kMagic, head) == 0;
  if (!ours && std::memcmp(bytes.data(), kEarlierMagic, head) != 0) {
    parsed.set_aside = kNotAJournal;
    return parsed;
  }
  const std::string_view body = bytes.substr(0, bytes.size() - std::min(bytes.size(), kTrailerSize));
  if (bytes.size() < sizeof kMagic + kTrailerSize ||
      std::memcmp(bytes.data() + body.size(), kTrailer, sizeof kTrailer) != 0 ||
      get_u64(bytes.substr(body.size() + sizeof kTrailer)) != word_checksum(body)) {
    parsed.incomplete = true;
    return parsed;
  }
  if (!ours) {
    parsed.set_aside = kEarlierVersion;
    return parsed;
  }
  Parser p(body.substr(sizeof kMagic));
  std::uint64_t count = 0;
  if (!p.u64(&count) || count == 0 || count > std::size(kJournaledNames)) {
    parsed.set_aside = kNotAJournal;
    return parsed;
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    JournalEntry entry;
    parsed.set_aside = parse_entry(p, entry);
    if (parsed.set_aside != nullptr) return parsed;
    for (const JournalEntry& earlier : *entries) {
      if (earlier.name == entry.name) {
        parsed.set_aside = kNotAJournal;
        return parsed;
      }
    }
    entries->push_back(std::move(entry));
  }
  if (!p.done()) {
    parsed.set_aside = kNotAJournal;
    return parsed;
  }
  parsed.complete = true;
  return parsed;
}

// True when `disk`, a file's bytes now, is what a commit through `entry` can have left:
// its length between the old and the new one, its unchanged bytes as they were, and
// each sector of a changed range either its old bytes or its new ones. A kill in the
// middle of a write can leave a file grown to any length on the way, and the bytes past
// its old length are cut off on the way back, whatever they hold.
bool written_for(const JournalEntry& entry, std::string_view disk) {
  const std::uint64_t common = entry.common(), size = disk.size();
  if (size < common || size > std::max(entry.old_size, entry.new_size)) return false;
  if (unchanged_checksum(disk, common, entry.ranges) != entry.unchanged_sum) return false;
  for (const JournalRange& r : entry.ranges) {
    std::size_t sum = 0;
    bool matches = true;
    for_each_sector(r.offset, std::min(r.offset + r.size, common), [&](std::uint64_t from, std::uint64_t to) {
      const std::string_view now = disk.substr(from, to - from);
      matches = matches && (now == r.old.substr(from - r.offset, to - from) ||
                            word_checksum(now) == get_u64(r.sums.substr(8 * sum, 8)));
      ++sum;
    });
    if (!matches) return false;
    // Old bytes past the new end that the file still holds: its length not yet set.
    const std::uint64_t from = std::max(r.offset, common), to = std::min(r.offset + r.size, size);
    if (from < to && disk.substr(from, to - from) != r.old.substr(from - r.offset, to - from)) return false;
  }
  return true;
}

bool fail(JournalFailure* failure, const char* file, const char* step) {
  failure->file = file;
  failure->step = step;
  failure->error = errno;
  return false;
}

bool set_size(int fd, std::size_t size) {
  while (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Writes the journal and flushes it and the directory. `created` tells whether the file
// came to exist, whatever happened next.
bool write_journal(const BoardDir& board, std::span<const CommitFile> files, const Changes& changes,
                   JournalFailure* failure, bool* created) {
  FileHandle file = open_in_board(board, kJournalName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  *created = file.is_open();
  if (!file.is_open()) return fail(failure, kJournalName, "cannot create the journal");
  JournalOut out(file.get(), journal_size(files, changes));
  if (!put_journal(out, files, changes)) return fail(failure, kJournalName, "cannot write the journal");
  if (!sync_file(file.get())) return fail(failure, kJournalName, "cannot flush the journal");
  if (!file.close()) return fail(failure, kJournalName, "cannot close the journal");
  if (!sync_board_dir(board)) return fail(failure, "board directory", "cannot flush");
  return true;
}

// Writes the run's bytes into one file: its changed blocks and its new tail.
bool write_new_bytes(const CommitFile& file, const std::vector<Range>& ranges, JournalFailure* failure) {
  const std::string_view new_bytes = file.new_bytes;
  for (const Range& r : ranges) {
    if (r.offset >= new_bytes.size()) break;  // the cut-off tail of the old bytes
    if (!pwrite_all(file.fd, new_bytes.data() + r.offset, r.size, static_cast<off_t>(r.offset))) {
      return fail(failure, file.name, "cannot write");
    }
  }
  if (new_bytes.size() > file.old_size) {
    const std::size_t at = file.old_size;
    if (!pwrite_all(file.fd, new_bytes.data() + at, new_bytes.size() - at, static_cast<off_t>(at))) {
      return fail(failure, file.name, "cannot write");
    }
  }
  if (new_bytes.size() != file.old_size && !set_size(file.fd, new_bytes.size())) {
    return fail(failure, file.name, "cannot set the length of");
  }
  if (!sync_file(file.fd)) return fail(failure, file.name, "cannot flush");
  return true;
}

// Puts one file back: the old bytes of its changed blocks and its old length.
bool restore_old_bytes(const CommitFile& file, const std::vector<Range>& ranges) {
  BigBufferString old;
  for (const Range& r : ranges) {
    old.clear();
    append_old_bytes(old, file, r.offset, r.size);
    if (!pwrite_all(file.fd, old.data(), r.size, static_cast<off_t>(r.offset))) return false;
  }
  return set_size(file.fd, file.old_size) && sync_file(file.fd);
}

bool remove_journal(const BoardDir& board) {
  return ::unlinkat(board.dir.get(), kJournalName, 0) == 0 || errno == ENOENT;
}

CommitResult roll_back(const BoardDir& board, std::span<const CommitFile> files, const Changes& changes) {
  const int error = errno;
  bool restored = true;
  for (std::size_t i = 0; i < files.size(); ++i) {
    restored = restore_old_bytes(files[i], changes[i]) && restored;
  }
  // Once the journal is gone the files are back: a directory flush that fails now only
  // risks the journal coming back after a power loss, and restoring them once more.
  if (restored && remove_journal(board)) {
    (void)sync_board_dir(board);
    errno = error;
    return CommitResult::rolled_back;
  }
  errno = error;
  return CommitResult::journal_kept;
}

// Puts one file back from its entry: the old bytes of its ranges and its old length.
bool restore_entry(int fd, const JournalEntry& entry, JournalFailure* failure) {
  for (const JournalRange& r : entry.ranges) {
    if (!pwrite_all(fd, r.old.data(), r.old.size(), static_cast<off_t>(r.offset))) {
      return fail(failure, kJournalName, "cannot restore a file from the journal");
    }
  }
  if (!set_size(fd, entry.old_size) || !sync_file(fd)) {
    return fail(failure, kJournalName, "cannot restore a file from the journal");
  }
  return true;
}

// Whether commit_files can journal the file: one of the run's own, no longer than a
// journal may hold.
bool may_journal(const CommitFile& file, JournalFailure* failure) {
  if (!journaled_name(file.name)) {
    errno = EINVAL;
    return fail(failure, file.name, "cannot journal a file that is not one of the run's own");
  }
  if (file.old_size > kMaxJournaledSize || file.new_bytes.size() > kMaxJournaledSize) {
    errno = EFBIG;
    return fail(failure, file.name, "cannot journal a file longer than 1 GiB");
  }
  return true;
}

}  // namespace

CommitResult commit_files(const BoardDir& board, std::span<const CommitFile> files, JournalFailure* failure) {
  for (const CommitFile& file : files) {
    if (!may_journal(file, failure)) return CommitResult::rolled_back;
  }
  bool created = false;
  Changes changes;
  for (const CommitFile& file : files) changes.push_back(changed_ranges(file));
  if (!write_journal(board, files, changes, failure, &created)) {
    // No file was touched: only the journal, complete or not, has to go.
    const int error = errno;
    const bool removed = !created || remove_journal(board);
    errno = error;
    return removed ? CommitResult::rolled_back : CommitResult::journal_kept;
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!write_new_bytes(files[i], changes[i], failure)) return roll_back(board, files, changes);
  }
  if (::unlinkat(board.dir.get(), kJournalName, 0) != 0) {
    fail(failure, kJournalName, "cannot remove the journal");
    return roll_back(board, files, changes);
  }
  if (!sync_board_dir(board)) {
    fail(failure, "board directory", "cannot flush");
    return CommitResult::committed_unsynced;
  }
  return CommitResult::committed;
}

namespace {

RecoveryResult refuse(JournalFailure* failure, int error, const char* step) {
  errno = error;
  fail(failure, kJournalName, step);
  return RecoveryResult::refused;
}

RecoveryResult set_aside(JournalFailure* failure, const char* why) {
  failure->file = kJournalName;
  failure->step = why;
  failure->error = 0;
  return RecoveryResult::set_aside;
}

// Opens and reads a journal the run may trust. `nothing_to_do` when there is none,
// `refused` with `failure` set when the run will not touch it or cannot read it,
// `set_aside` when it must not be read, else `restored` with its bytes in `bytes`.
RecoveryResult read_journal(const BoardDir& board, std::string& bytes, JournalFailure* failure) {
  FileHandle file = open_in_board(board, kJournalName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (!file.is_open()) {
    if (errno == ENOENT) return RecoveryResult::nothing_to_do;
    if (errno == ELOOP) {
      return refuse(failure, ELOOP,
                    "refusing a journal that is a symbolic link: no run restores through one; "
                    "remove it and the next run goes on");
    }
    return refuse(failure, errno, "cannot open the journal");
  }
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return refuse(failure, errno, "cannot examine the journal");
  if (S_ISDIR(st.st_mode)) {
    return refuse(failure, EISDIR, "refusing a journal that is a directory; remove it and the next run goes on");
  }
  if (!S_ISREG(st.st_mode)) {
    return refuse(failure, EINVAL,
                  "refusing a journal that is no regular file (a FIFO or a device); remove it and "
                  "the next run goes on");
  }
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
    return refuse(failure, EPERM,
                  "refusing a journal that belongs to another user, not to this one or root: "
                  "whoever owns it may have written it; remove it and the next run goes on");
  }
  // Another name of the same file may be anyone's who could write it.
  if (st.st_nlink > 1) return set_aside(failure, kLinked);
  // Longer than any journal of this board's files, or than this machine reads whole.
  if (static_cast<std::uint64_t>(st.st_size) > std::min(kMaxJournalBytes, kMostBytesReadWhole)) {
    return set_aside(failure, kImpossibleSize);
  }
  if (!read_whole_file(file.get(), bytes)) return refuse(failure, errno, "cannot read the journal");
  return RecoveryResult::restored;
}

// A journal read and judged, with the files it names, each open in the mode asked for
// (closed when absent) and its bytes as they are now.
struct Examined {
  std::string bytes;
  std::vector<JournalEntry> entries;
  std::vector<FileHandle> files;
  std::vector<std::string> disk;
};

// What recovery will do with the journal: `restored` when every file it names (that
// exists) is one it was written for, and the rest as RecoveryResult says. The same for a
// run and for a look: `mode` is how the files are opened, for updating or only reading.
RecoveryResult examine_journal(const BoardDir& board, OpenMode mode, Examined& j, JournalFailure* failure) {
  const RecoveryResult read = read_journal(board, j.bytes, failure);
  if (read != RecoveryResult::restored) return read;
  const Parsed parsed = parse_journal(j.bytes, &j.entries);
  if (parsed.incomplete) return RecoveryResult::discarded;
  if (!parsed.complete) return set_aside(failure, parsed.set_aside);
  const char* cannot = mode == OpenMode::read ? "cannot read a file the journal would restore"
                                              : "cannot open a file to restore it from the journal";
  for (const JournalEntry& entry : j.entries) {
    // The name is one of kJournaledNames, which hold no NUL.
    const std::string name(entry.name);
    OpenFailure open_failure;
    FileHandle file;
    // A look opens the file for reading where the recovery would write it, and fails
    // where that would fail.
    if (mode == OpenMode::read) {
      if (!look_at_board_file(board, name.c_str(), OpenMode::update, &file, &open_failure)) file = FileHandle();
    } else {
      file = open_board_file(board, name.c_str(), mode, &open_failure);
    }
    std::string disk;
    if (file.is_open()) {
      struct stat st;
      if (::fstat(file.get(), &st) != 0) return refuse(failure, errno, cannot);
      // Its length first: a file of a terabyte is never read to be compared.
      const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
      if (size < entry.common() || size > std::max(entry.old_size, entry.new_size)) {
        return set_aside(failure, kNotTheseFiles);
      }
      if (!read_whole_file(file.get(), disk)) return refuse(failure, errno, cannot);
      if (!written_for(entry, disk)) return set_aside(failure, kNotTheseFiles);
    } else if (open_failure.error != ENOENT) {
      // A file removed since the kill has nothing left to put back; any other is an error.
      return refuse(failure, open_failure.error, cannot);
    }
    j.files.push_back(std::move(file));
    j.disk.push_back(std::move(disk));
  }
  return RecoveryResult::restored;
}

}  // namespace

RecoveryResult recover_journal(const BoardDir& board, JournalFailure* failure) {
  Examined j;
  const RecoveryResult result = examine_journal(board, OpenMode::update, j, failure);
  if (result == RecoveryResult::nothing_to_do || result == RecoveryResult::refused) return result;
  if (result == RecoveryResult::set_aside) {
    // The files stay as they are; the journal is kept under a name no run restores from.
    if (::renameat(board.dir.get(), kJournalName, board.dir.get(), kJournalAsideName) != 0) {
      return refuse(failure, errno, "cannot set the journal aside as VELTRIX.JNX");
    }
    if (!sync_board_dir(board)) return refuse(failure, errno, "cannot set the journal aside as VELTRIX.JNX");
    return RecoveryResult::set_aside;
  }
  if (result == RecoveryResult::restored) {
    for (std::size_t i = 0; i < j.entries.size(); ++i) {
      if (j.files[i].is_open() && !restore_entry(j.files[i].get(), j.entries[i], failure)) {
        return RecoveryResult::refused;
      }
      if (!j.files[i].close()) {
        fail(failure, kJournalName, "cannot restore a file from the journal");
        return RecoveryResult::refused;
      }
    }
  }
  if (!remove_journal(board)) {
    fail(failure, kJournalName, "cannot remove the journal");
    return RecoveryResult::refused;
  }
  if (!sync_board_dir(board)) {
    fail(failure, "board directory", "cannot flush");
    return RecoveryResult::refused;
  }
  return result;
}

RecoveryResult look_at_journal(const BoardDir& board, std::vector<RestoredFile>* restored,
                               JournalFailure* failure) {
  Examined j;
  const RecoveryResult result = examine_journal(board, OpenMode::read, j, failure);
  if (result == RecoveryResult::set_aside) {
    // The rename fails where a directory stands in the way, and so would the run.
    struct stat st;
    if (::fstatat(board.dir.get(), kJournalAsideName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      return refuse(failure, EISDIR, "cannot set the journal aside as VELTRIX.JNX");
    }
  }
  if (result != RecoveryResult::restored) return result;
  for (std::size_t i = 0; i < j.entries.size(); ++i) {
    if (!j.files[i].is_open()) continue;
    const JournalEntry& entry = j.entries[i];
    // The ranges hold every old byte past what the file holds now (written_for).
    std::string& bytes = j.disk[i];
    bytes.resize(std::max<std::uint64_t>(bytes.size(), entry.old_size), '\0');
    for (const JournalRange& r : entry.ranges) bytes.replace(r.offset, r.size, r.old);
    bytes.resize(entry.old_size);
    restored->push_back(RestoredFile{std::string(entry.name), std::move(bytes)});
  }
  return RecoveryResult::restored;
}

bool journal_can_be_created(const BoardDir& board, JournalFailure* failure) {
  FileHandle file = open_in_board(board, kJournalName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!file.is_open()) return fail(failure, kJournalName, "cannot create the journal");
  (void)file.close();
  if (!remove_journal(board)) return fail(failure, kJournalName, "cannot remove the journal");
  return true;
}

bool journal_could_be_created(const BoardDir& board, JournalFailure* failure) {
  if (!may_create_in(board)) {
    return fail(failure, kJournalName, "cannot create the journal");
  }
  return true;
}

}  // namespace veltrix
