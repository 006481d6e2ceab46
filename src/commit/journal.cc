#include "commit/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "text/files.h"
#include "text/huge_pages.h"

namespace veltrix {
namespace {

// Files are compared, journaled and rewritten in blocks of this size: a tally update
// rewrites one line, so most of a large tally's blocks stay as they are.
constexpr std::size_t kBlock = 4096;

// The journal's first bytes say how its checksum is taken: this program writes the second
// form, and reads both, so that a journal an earlier version left is still restored.
constexpr char kMagic[4] = {'V', 'X', 'J', '2'};
constexpr char kFirstMagic[4] = {'V', 'X', 'J', '1'};
constexpr char kTrailer[4] = {'V', 'X', 'J', 'E'};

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
  for (Pieces::iterator piece = first_piece_past(file, at);
       piece != file.old_pieces.end() && piece->offset < end; ++piece) {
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
void append_old_bytes(BigBufferString& out, const CommitFile& file, std::size_t at, std::size_t size) {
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

// The first form: FNV-1a over the bytes, one at a time.
std::uint64_t byte_checksum(std::string_view bytes) {
  std::uint64_t h = kFnvBasis;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= kFnvPrime;
  }
  return h;
}

// The second form: FNV-1a over 8-byte words (little-endian) in four lanes, one word of
// each 32 bytes to a lane, the bytes after the last 32 one at a time into the first lane,
// the lanes then folded into one with the length. One multiply a byte in a chain made
// the checksum of a journal of 5 MB (200k users) about 3% of the run; the lanes take a
// multiply for 8 bytes, four at once.
std::uint64_t word_checksum(std::string_view bytes) {
  std::uint64_t lanes[4] = {kFnvBasis, kFnvBasis ^ 1, kFnvBasis ^ 2, kFnvBasis ^ 3};
  std::size_t at = 0;
  for (; bytes.size() - at >= 32; at += 32) {
    for (std::size_t lane = 0; lane < 4; ++lane) {
      // One load of the word: put together byte by byte, it took a dozen instructions
      // for each byte (about 3% of a run at 200k users, whose journal is 5 MB).
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + at + 8 * lane, 8);
      if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
      lanes[lane] = (lanes[lane] ^ word) * kFnvPrime;
    }
  }
  for (; at < bytes.size(); ++at) lanes[0] = (lanes[0] ^ static_cast<unsigned char>(bytes[at])) * kFnvPrime;
  std::uint64_t h = kFnvBasis ^ bytes.size();
  for (std::uint64_t lane : lanes) {
    h = (h ^ lane) * kFnvPrime;
    h ^= h >> 29;
  }
  return h;
}

void put_u64(BigBufferString& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// The journal's bytes: magic, file count, then per file its name, old length and the
// old bytes of each changed range, then the trailer with the checksum of all before it.
// On big-buffer memory: at 200k users the journal holds the tally's 5 MB, faulted in on
// 4 KiB pages a page at a time. There the run's page faults went from about 2700 to
// 1500 and its time down 4% (median of per-round ratios, 15 alternating rounds).
BigBufferString journal_bytes(std::span<const CommitFile> files, const Changes& changes) {
  // Its size first, so that the bytes are put together in one allocation.
  std::size_t size = sizeof kMagic + 8 + sizeof kTrailer + 8;
  for (std::size_t i = 0; i < files.size(); ++i) {
    size += 3 * 8 + std::strlen(files[i].name);
    for (const Range& r : changes[i]) size += 2 * 8 + r.size;
  }
  BigBufferString out;
  out.reserve(size);
  out.append(kMagic, sizeof kMagic);
  put_u64(out, files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const CommitFile& file = files[i];
    const std::size_t name_size = std::strlen(file.name);
    put_u64(out, name_size);
    out.append(file.name, name_size);
    put_u64(out, file.old_size);
    const std::vector<Range>& ranges = changes[i];
    put_u64(out, ranges.size());
    for (const Range& r : ranges) {
      put_u64(out, r.offset);
      put_u64(out, r.size);
      append_old_bytes(out, file, r.offset, r.size);
    }
  }
  const std::uint64_t sum = word_checksum(out);
  out.append(kTrailer, sizeof kTrailer);
  put_u64(out, sum);
  return out;
}

// A journal read back: each file's name, old length and old ranges.
struct JournalEntry {
  std::string name;
  std::uint64_t old_size = 0;
  std::vector<std::pair<std::uint64_t, std::string>> ranges;
};

class Parser {
 public:
  explicit Parser(std::string_view bytes) : bytes_(bytes) {}
  bool u64(std::uint64_t* v) {
    if (bytes_.size() - at_ < 8) return false;
    *v = 0;
    for (int i = 0; i < 8; ++i) *v |= std::uint64_t{static_cast<unsigned char>(bytes_[at_ + i])} << (8 * i);
    at_ += 8;
    return true;
  }
  bool text(std::uint64_t size, std::string* out) {
    if (bytes_.size() - at_ < size) return false;
    out->assign(bytes_.substr(at_, size));
    at_ += size;
    return true;
  }
  std::size_t at() const { return at_; }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// Parses a complete journal; false for one that was never completely written.
bool parse_journal(std::string_view bytes, std::vector<JournalEntry>* entries) {
  constexpr std::size_t kTrailerSize = sizeof kTrailer + 8;
  if (bytes.size() < sizeof kMagic + kTrailerSize) return false;
  const bool first_form = std::memcmp(bytes.data(), kFirstMagic, sizeof kFirstMagic) == 0;
  if (!first_form && std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return false;
  const std::string_view body = bytes.substr(0, bytes.size() - kTrailerSize);
  const std::string_view trailer = bytes.substr(body.size());
  if (std::memcmp(trailer.data(), kTrailer, sizeof kTrailer) != 0) return false;
  Parser sum_parser(trailer.substr(sizeof kTrailer));
  std::uint64_t sum = 0;
  if (!sum_parser.u64(&sum) || sum != (first_form ? byte_checksum(body) : word_checksum(body))) {
    return false;
  }

  Parser p(body.substr(sizeof kMagic));
  std::uint64_t count = 0;
  if (!p.u64(&count) || count > 16) return false;
  for (std::uint64_t i = 0; i < count; ++i) {
    JournalEntry entry;
    std::uint64_t name_size = 0, range_count = 0;
    if (!p.u64(&name_size) || name_size > 64 || !p.text(name_size, &entry.name)) return false;
    if (entry.name.find('/') != std::string::npos || entry.name.empty()) return false;
    if (!p.u64(&entry.old_size) || !p.u64(&range_count)) return false;
    for (std::uint64_t r = 0; r < range_count; ++r) {
      std::uint64_t offset = 0, size = 0;
      std::string old;
      if (!p.u64(&offset) || !p.u64(&size) || !p.text(size, &old)) return false;
      entry.ranges.emplace_back(offset, std::move(old));
    }
    entries->push_back(std::move(entry));
  }
  return p.at() == body.size() - sizeof kMagic;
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
bool write_journal(const BoardDir& board, std::string_view bytes, JournalFailure* failure,
                   bool* created) {
  FileHandle file = open_in_board(board, kJournalName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  *created = file.is_open();
  if (!file.is_open()) return fail(failure, kJournalName, "cannot create the journal");
  if (!write_all(file.get(), bytes.data(), bytes.size())) {
    return fail(failure, kJournalName, "cannot write the journal");
  }
  if (!sync_file(file.get())) return fail(failure, kJournalName, "cannot flush the journal");
  if (!file.close()) return fail(failure, kJournalName, "cannot close the journal");
  if (!sync_board_dir(board)) return fail(failure, "board directory", "cannot flush");
  return true;
}

// Writes the run's bytes into one file: its changed blocks and its new tail.
bool write_new_bytes(const CommitFile& file, const std::vector<Range>& ranges,
                     JournalFailure* failure) {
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

CommitResult roll_back(const BoardDir& board, std::span<const CommitFile> files,
                       const Changes& changes) {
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

bool restore_entry(const BoardDir& board, const JournalEntry& entry, JournalFailure* failure) {
  OpenFailure open_failure;
  FileHandle file = open_board_file(board, entry.name.c_str(), OpenMode::update, &open_failure);
  // A file removed since the kill has nothing left to put back.
  if (!file.is_open() && open_failure.error == ENOENT) return true;
  if (!file.is_open()) {
    errno = open_failure.error;
    return fail(failure, kJournalName, "cannot open a file to restore it from the journal");
  }
  for (const auto& [offset, old] : entry.ranges) {
    if (!pwrite_all(file.get(), old.data(), old.size(), static_cast<off_t>(offset))) {
      return fail(failure, kJournalName, "cannot restore a file from the journal");
    }
  }
  if (!set_size(file.get(), entry.old_size) || !sync_file(file.get())) {
    return fail(failure, kJournalName, "cannot restore a file from the journal");
  }
  if (!file.close()) return fail(failure, kJournalName, "cannot restore a file from the journal");
  return true;
}

}  // namespace

CommitResult commit_files(const BoardDir& board, std::span<const CommitFile> files,
                          JournalFailure* failure) {
  bool created = false;
  Changes changes;
  for (const CommitFile& file : files) changes.push_back(changed_ranges(file));
  if (!write_journal(board, journal_bytes(files, changes), failure, &created)) {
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

// Opens and reads a journal the run may trust. `nothing_to_do` when there is none,
// `refused` with `failure` set when it may not be trusted or read, else `restored` with
// its bytes in `bytes`.
RecoveryResult read_journal(const BoardDir& board, std::string& bytes, JournalFailure* failure) {
  FileHandle file = open_in_board(board, kJournalName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!file.is_open()) {
    if (errno == ENOENT) return RecoveryResult::nothing_to_do;
    if (errno == ELOOP) {
      fail(failure, kJournalName, "refusing a journal that is a symbolic link");
      return RecoveryResult::refused;
    }
    fail(failure, kJournalName, "cannot open the journal");
    return RecoveryResult::refused;
  }
  struct stat st;
  if (::fstat(file.get(), &st) != 0) {
    fail(failure, kJournalName, "cannot examine the journal");
    return RecoveryResult::refused;
  }
  if (!S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != ::geteuid())) {
    errno = EPERM;
    fail(failure, kJournalName, "refusing a journal that is not a file of this user's or root's");
    return RecoveryResult::refused;
  }
  if (!read_whole_file(file.get(), bytes)) {
    fail(failure, kJournalName, "cannot read the journal");
    return RecoveryResult::refused;
  }
  return RecoveryResult::restored;
}

}  // namespace

RecoveryResult recover_journal(const BoardDir& board, JournalFailure* failure) {
  std::string bytes;
  const RecoveryResult read = read_journal(board, bytes, failure);
  if (read != RecoveryResult::restored) return read;
  std::vector<JournalEntry> entries;
  const bool complete = parse_journal(bytes, &entries);
  if (complete) {
    for (const JournalEntry& entry : entries) {
      if (!restore_entry(board, entry, failure)) return RecoveryResult::refused;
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
  return complete ? RecoveryResult::restored : RecoveryResult::discarded;
}

RecoveryResult look_at_journal(const BoardDir& board, std::vector<RestoredFile>* restored,
                               JournalFailure* failure) {
  std::string bytes;
  const RecoveryResult read = read_journal(board, bytes, failure);
  if (read != RecoveryResult::restored) return read;
  std::vector<JournalEntry> entries;
  if (!parse_journal(bytes, &entries)) return RecoveryResult::discarded;
  for (const JournalEntry& entry : entries) {
    OpenFailure open_failure;
    FileHandle file = open_board_file(board, entry.name.c_str(), OpenMode::read, &open_failure);
    if (!file.is_open() && open_failure.error == ENOENT) continue;
    RestoredFile result{entry.name, {}};
    if (!file.is_open() || !read_whole_file(file.get(), result.bytes)) {
      if (!file.is_open()) errno = open_failure.error;
      fail(failure, kJournalName, "cannot read a file the journal would restore");
      return RecoveryResult::refused;
    }
    for (const auto& [offset, old] : entry.ranges) {
      if (result.bytes.size() < offset + old.size()) result.bytes.resize(offset + old.size(), '\0');
      result.bytes.replace(offset, old.size(), old);
    }
    result.bytes.resize(entry.old_size, '\0');
    restored->push_back(std::move(result));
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
