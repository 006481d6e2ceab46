#include "base/board_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "base/huge_pages.h"

namespace veltrix {
namespace {

int open_flags(OpenMode mode) {
  switch (mode) {
    case OpenMode::read: return O_RDONLY;
    case OpenMode::write: return O_RDWR | O_CREAT;
    case OpenMode::append: return O_WRONLY | O_CREAT | O_APPEND;
    case OpenMode::update: return O_RDWR;
  }
  return O_RDONLY;
}

bool trusted_owner(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

// Opens without blocking (a FIFO without a reader, a device), then keeps only a
// regular file and puts the descriptor back into blocking mode. `st` gets its status.
FileHandle open_regular(int dir, const char* name, int flags, int* error, struct stat* st) {
  int fd;
  do {
    fd = ::openat(dir, name, flags | O_CLOEXEC | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  FileHandle file(fd);
  if (!file.is_open()) {
    *error = errno;
    return file;
  }
  if (::fstat(fd, st) != 0) {
    *error = errno;
    return FileHandle();
  }
  if (!S_ISREG(st->st_mode)) {
    *error = S_ISDIR(st->st_mode) ? EISDIR : EINVAL;
    return FileHandle();
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) < 0) {
    *error = errno;
    return FileHandle();
  }
  return file;
}

FileHandle refuse(OpenFailure* failure, Refusal refusal, int error) {
  failure->error = error;
  failure->refusal = refusal;
  return FileHandle();
}

int open_path(int dir, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(dir, name, flags | O_PATH | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The walk for a kernel without openat2: each part opened by itself, never through a link.
FileHandle walk_to_dir(int dir, const std::string& path) {
  FileHandle at(open_path(path.starts_with('/') ? AT_FDCWD : dir, path.starts_with('/') ? "/" : ".", O_DIRECTORY));
  std::size_t begin = 0;
  while (at.is_open() && begin < path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(begin, end - begin);
    begin = end + 1;
    if (part.empty() || part == ".") continue;
    FileHandle next(open_path(at.get(), part.c_str(), O_NOFOLLOW));
    struct stat st;
    if (!next.is_open()) return next;
    if (::fstat(next.get(), &st) != 0) return FileHandle();
    if (!S_ISDIR(st.st_mode)) {
      errno = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
      return FileHandle();
    }
    at = std::move(next);
  }
  return at;
}

// Opens the file a trusted link names, as its text `target` says, from the board
// directory: no link in its path, and not in a directory others can write.
FileHandle open_link_target(int dir, const std::string& target, int flags, OpenFailure* failure) {
  const std::size_t slash = target.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    failure->error = EISDIR;
    return FileHandle();
  }
  FileHandle parent_dir = open_dir_without_links(dir, parent);
  struct stat st;
  if (!parent_dir.is_open()) {
    if (errno == ELOOP) return refuse(failure, Refusal::linked_target, ELOOP);
    failure->error = errno;
    return FileHandle();
  }
  if (::fstat(parent_dir.get(), &st) != 0) {
    failure->error = errno;
    return FileHandle();
  }
  if (!trusted_owner(st.st_uid) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return refuse(failure, Refusal::shared_target, EPERM);
  }
  failure->error = 0;
  FileHandle file = open_regular(parent_dir.get(), name.c_str(), flags | O_NOFOLLOW, &failure->error, &st);
  if (!file.is_open() && failure->error == ELOOP) return refuse(failure, Refusal::linked_target, ELOOP);
  return file;
}

// Opens `name` as open_board_file does; `writes` tells whether the run would write it.
FileHandle open_checked(const BoardDir& board, const char* name, int flags, bool writes, OpenFailure* failure) {
  *failure = OpenFailure{};
  const int dir = board.dir.get();
  struct stat st;
  FileHandle file;
  if (!board.shared) {
    file = open_regular(dir, name, flags, &failure->error, &st);
  } else {
    // A shared directory: the name itself first, without following a link.
    file = open_regular(dir, name, flags | O_NOFOLLOW, &failure->error, &st);
    if (file.is_open()) {
      // A second name for a file of someone else's may be a name she gave it.
      if (st.st_nlink > 1 && st.st_uid != ::geteuid()) return refuse(failure, Refusal::hard_link, EPERM);
    } else if (failure->error == ELOOP) {
      // A symbolic link: opened as the link itself, its owner and its target read from
      // that descriptor, and never looked up by its name again.
      FileHandle link(open_path(dir, name, O_NOFOLLOW));
      if (!link.is_open() || ::fstat(link.get(), &st) != 0) {
        failure->error = errno;
        return FileHandle();
      }
      if (!S_ISLNK(st.st_mode) || !trusted_owner(st.st_uid)) return refuse(failure, Refusal::foreign_link, ELOOP);
      char target[4096];
      const ssize_t size = ::readlinkat(link.get(), "", target, sizeof target);
      if (size <= 0 || static_cast<std::size_t>(size) == sizeof target) {
        failure->error = size < 0 ? errno : ENAMETOOLONG;
        return FileHandle();
      }
      return open_link_target(dir, std::string(target, static_cast<std::size_t>(size)), flags, failure);
    }
  }
  // A tally or a bulletin that root's runs left behind, in a board of a user's: the run
  // may not write it, or should not. (One the run may not open is looked at once more,
  // only to tell so.)
  if (!writes || board.owner == 0 || ::geteuid() == 0) return file;
  if (!file.is_open()) {
    if (failure->error != EACCES) return file;
    FileHandle look(open_path(dir, name, O_NOFOLLOW));
    if (!look.is_open() || ::fstat(look.get(), &st) != 0 || !S_ISREG(st.st_mode)) return file;
  }
  if (st.st_uid != 0) return file;
  // A second name of a file of root's is no file to hand over.
  return refuse(failure, st.st_nlink == 1 ? Refusal::root_owned : Refusal::hard_link, EPERM);
}

}  // namespace

FileHandle open_dir_without_links(int dir, const std::string& path, bool walk) {
  if (!walk) {
    struct open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    long fd;
    do {
      fd = ::syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return FileHandle(static_cast<int>(fd));
  }
  return walk_to_dir(dir, path);
}

FileHandle open_in_board(const BoardDir& board, const char* name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(board.dir.get(), name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return FileHandle(fd);
}

bool open_board_dir(const std::string& path, BoardDir& board) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  board.dir = FileHandle(fd);
  if (!board.dir.is_open()) return false;
  struct stat st;
  if (::fstat(board.dir.get(), &st) != 0) return false;
  board.owner = st.st_uid;
  board.group = st.st_gid;
  board.mode = st.st_mode & 07777;
  judge_board_dir(board);
  return true;
}

void judge_board_dir(BoardDir& board) {
  // With an access list on the directory, its group bits are the list's mask: a named
  // user or group that may write shows as group write here too.
  board.shared = board.owner != ::geteuid() || (board.mode & (S_IWGRP | S_IWOTH)) != 0;
}

FileHandle open_board_file(const BoardDir& board, const char* name, OpenMode mode, OpenFailure* failure) {
  return open_checked(board, name, open_flags(mode), mode != OpenMode::read, failure);
}

bool may_create_in(const BoardDir& board) {
  return ::faccessat(board.dir.get(), ".", W_OK | X_OK, AT_EACCESS) == 0;
}

bool look_at_board_file(const BoardDir& board, const char* name, OpenMode mode, FileHandle* file,
                        OpenFailure* failure) {
  *file = open_checked(board, name, O_RDONLY, mode != OpenMode::read, failure);
  const int dir = board.dir.get();
  const bool creates = mode == OpenMode::write || mode == OpenMode::append;
  if (!file->is_open()) {
    if (failure->refused()) return false;
    if (failure->error == ENOENT && creates) {
      if (may_create_in(board)) {
        *failure = OpenFailure{};
        return true;
      }
      failure->error = errno;
      return false;
    }
    // An error log the run may append to but not read (mode 0200).
    if (failure->error == EACCES && mode == OpenMode::append && ::faccessat(dir, name, W_OK, AT_EACCESS) == 0) {
      *failure = OpenFailure{};
      return true;
    }
    return false;
  }
  if (mode != OpenMode::read && ::faccessat(dir, name, W_OK, AT_EACCESS) != 0) {
    failure->error = errno;
    (void)file->close();
    return false;
  }
  return true;
}

namespace {

// Room for `size` bytes, or false with ENOMEM where the memory is not there: a failure
// the run reports for the file, not an end of the program.
template <typename String>
bool reserve_or_fail(String& bytes, std::size_t size) {
  if (size <= bytes.capacity()) return true;
  try {
    bytes.reserve(size);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return false;
  } catch (const std::length_error&) {
    errno = ENOMEM;
    return false;
  }
  return true;
}

bool reserve_or_fail(BigBytes& bytes, std::size_t size) {
  if (bytes.reserve(size)) return true;
  errno = ENOMEM;
  return false;
}

template <typename String>
bool read_whole_file_into(int fd, String& bytes, std::size_t room_per_byte) {
  bytes.clear();
  // Room for the file as it stands, taken once: grown a block at a time, a tally of 5 MB
  // was copied into ever larger strings and held up to 8 MB. A file that grows meanwhile
  // is still read whole.
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    if (size > kMostBytesReadWhole) {
      errno = EFBIG;
      return false;
    }
    // Within the bound the room cannot overflow: twice a quarter of the address space.
    if (!reserve_or_fail(bytes, static_cast<std::size_t>(size) * (1 + room_per_byte))) return false;
    prefer_huge_pages(bytes.data(), bytes.capacity());
  }
  // Big-buffer bytes are read straight into their room: read through a block and copied
  // on, a tally of 37 MB took a second pass over its bytes, 2 to 4 ms of a 60 ms run.
  constexpr bool kIntoRoom = std::is_same_v<String, BigBytes>;
  constexpr std::size_t kBlock = 64 * 1024;
  char block[kIntoRoom ? 1 : kBlock];
  for (;;) {
    char* into = block;
    std::size_t room = sizeof block;
    if constexpr (kIntoRoom) {
      // More room only once the room is full: the end of a file read whole is found by a
      // read into what is left of it.
      if (bytes.capacity() == bytes.size() &&
          !reserve_or_fail(bytes, std::max(bytes.size() + kBlock, 2 * bytes.capacity()))) {
        return false;
      }
      into = bytes.data() + bytes.size();
      room = bytes.capacity() - bytes.size();
    }
    const ssize_t n = ::pread(fd, into, room, static_cast<off_t>(bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    // A file that grows while it is read is still bounded.
    if (bytes.size() + static_cast<std::size_t>(n) > kMostBytesReadWhole) {
      errno = EFBIG;
      return false;
    }
    if constexpr (kIntoRoom) {
      bytes.grown_by(static_cast<std::size_t>(n));
    } else {
      if (!reserve_or_fail(bytes, bytes.size() + static_cast<std::size_t>(n))) return false;
      bytes.append(std::string_view(block, static_cast<std::size_t>(n)));
    }
  }
}

}  // namespace

bool read_whole_file(int fd, std::string& bytes) { return read_whole_file_into(fd, bytes, 0); }

bool read_whole_file_with_room(int fd, BigBytes& bytes) { return read_whole_file_into(fd, bytes, 1); }

bool pwrite_all(int fd, const char* data, std::size_t size, off_t offset) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

bool sync_file(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

std::string board_dir_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string text(resolved);
  std::free(resolved);
  return text;
}

std::string name_in_other_case(const BoardDir& board, std::string_view name) {
  // A descriptor of its own: the listing moves its offset, and closedir closes it.
  const int fd = ::openat(board.dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return {};
  }
  std::string found;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view other(entry->d_name);
    if (other.size() != name.size() || other == name) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      same =
          std::tolower(static_cast<unsigned char>(other[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (same) {
      found = other;
      break;
    }
  }
  ::closedir(listing);
  return found;
}

}  // namespace veltrix
