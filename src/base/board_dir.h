// The board directory, opened once: every file of the run is found, opened, created and
// removed relative to it, and each name is resolved once, when it is opened.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/big_bytes.h"
#include "base/file_handle.h"
#include "base/huge_pages.h"

namespace veltrix {

struct BoardDir {
  FileHandle dir;       // the directory itself
  bool shared = false;  // someone other than the running user may write in it
  uid_t owner = 0;      // the board's owner: the directory's
  gid_t group = 0;      // the directory's group
  mode_t mode = 0;      // the directory's mode bits
};

// Opens the directory at `path`. False with errno set when it cannot be opened.
bool open_board_dir(const std::string& path, BoardDir& board);

// Judges `shared` anew for the running user, once the run has taken the board owner's ids.
void judge_board_dir(BoardDir& board);

// How a board file is opened.
enum class OpenMode {
  read,    // reading
  write,   // reading and writing, created if absent, never emptied
  append,  // appending, created if absent
  update,  // reading and writing an existing file
};

// A name of a shared board directory that the run will not open, whoever may open it.
enum class Refusal {
  none,
  foreign_link,   // a symbolic link owned by another user
  shared_target,  // the running user's link to a file in a directory others can write
  linked_target,  // the running user's link to a path with a symbolic link in it
  hard_link,      // a file of another user's with more than one link
  root_owned,     // in a board that is not root's, a file of root's the run would write
};

// A file that could not be opened: the errno, or a name the run refuses.
struct OpenFailure {
  int error = 0;  // errno; ELOOP or EPERM with a refusal
  Refusal refusal = Refusal::none;
  bool refused() const { return refusal != Refusal::none; }
};

// Opens the board file `name` in `mode`. Only a regular file counts: a directory, a
// FIFO or a device is refused (EISDIR or EINVAL) without ever blocking. Each name is
// looked up once.
//
// In a shared directory a symbolic link is followed only when the running user or root
// owns it: the link is opened itself, its target read from it, and the target opened
// with no symbolic link anywhere in its path, in a directory only the running user or
// root can write. A file of another user's with more than one link there is refused.
// Elsewhere the sysop's links are followed as they are. In a board that is not root's, a
// file of root's is not opened to be written. On failure the handle is closed and
// `failure` says why.
FileHandle open_board_file(const BoardDir& board, const char* name, OpenMode mode, OpenFailure* failure);

// Whether the running user may create and remove names in the board directory; errno
// says why not.
bool may_create_in(const BoardDir& board);

// For a run that changes nothing: whether open_board_file would open `name` in `mode`,
// found without creating, emptying or writing anything. True when it would; `*file` is
// then the file opened for reading, or a closed handle when the file is absent (and
// `mode` would create it) or may be written but not read. False with `failure` set as
// open_board_file would set it.
bool look_at_board_file(const BoardDir& board, const char* name, OpenMode mode, FileHandle* file,
                        OpenFailure* failure);

// Opens the directory `path` (relative to `dir`, or absolute) as an O_PATH descriptor,
// with no symbolic link in any part of it: by openat2(2) where the kernel has it, else
// (or with `walk`) one part at a time. A closed handle with errno set, ELOOP for a link.
FileHandle open_dir_without_links(int dir, const std::string& path, bool walk = false);

// openat(2) of `name` in `board`, tried again when a signal interrupts it. Returns the
// descriptor, or a closed handle with errno set.
FileHandle open_in_board(const BoardDir& board, const char* name, int flags, mode_t mode = 0);

// The board directory's absolute path, for messages: `path` resolved, or as given when
// it cannot be.
std::string board_dir_path(const std::string& path);

// A name in the board directory that differs from `name` in letter case alone, or "":
// for the sysop whose board keeps its files in small letters.
std::string name_in_other_case(const BoardDir& board, std::string_view name);

// The most a file read whole may hold: 4 GiB, and a quarter of the address space on a
// 32-bit processor, where more could not be held at once. A tally, a period file or a
// journal of the board is far below it; a larger one is refused, not read into memory.
inline constexpr std::uint64_t kMostBytesReadWhole = std::min<std::uint64_t>(std::uint64_t{4} << 30, SIZE_MAX / 4);

// Reads the whole file behind `fd` from its start. False with errno set on a read error,
// EFBIG for a file longer than kMostBytesReadWhole, ENOMEM when its bytes cannot be held.
bool read_whole_file(int fd, std::string& bytes);
// The same into big-buffer memory, with room taken for as many bytes again as the file
// holds, for what the run will append: room never touched costs no memory.
bool read_whole_file_with_room(int fd, BigBytes& bytes);

// Bytes of a file at an offset in it.
struct FilePiece {
  std::size_t offset = 0;
  std::string_view bytes;
};

// Writes all of [data, data + size) at `offset`, going on after short writes and
// interruptions. False with errno set on any failure.
bool pwrite_all(int fd, const char* data, std::size_t size, off_t offset);

// Flushes the file behind `fd` to the disk, tried again when a signal interrupts it.
// False with errno set.
bool sync_file(int fd);

// Flushes the board directory's entries to the disk. False with errno set.
inline bool sync_board_dir(const BoardDir& board) { return sync_file(board.dir.get()); }

}  // namespace veltrix
