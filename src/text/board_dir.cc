#include "text/board_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "text/huge_pages.h"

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
// regular file and puts the descriptor back into blocking mode.
FileHandle open_regular(int dir, const char* name, int flags, int* error) {
  int fd;
  do {
    fd = ::openat(dir, name, flags | O_CLOEXEC | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  FileHandle file(fd);
  if (!file.is_open()) {
    *error = errno;
    return file;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *error = errno;
    return FileHandle();
  }
  if (!S_ISREG(st.st_mode)) {
    *error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return FileHandle();
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) < 0) {
    *error = errno;
    return FileHandle();
  }
  return file;
}

}  // namespace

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
  // With an access list on the directory, its group bits are the list's mask: a named
  // user or group that may write shows as group write here too.
  board.shared = st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  return true;
}

FileHandle open_board_file(const BoardDir& board, const char* name, OpenMode mode,
                           OpenFailure* failure) {
  *failure = OpenFailure{};
  const int dir = board.dir.get();
  const int flags = open_flags(mode);
  if (!board.shared) return open_regular(dir, name, flags, &failure->error);

  // A shared directory: the name itself first, without following a link.
  FileHandle file = open_regular(dir, name, flags | O_NOFOLLOW, &failure->error);
  if (file.is_open() || failure->error != ELOOP) return file;

  // A symbolic link: followed only when its owner is trusted, and only if the name still
  // is that link once the file behind it is open.
  FileHandle link = open_in_board(board, name, O_PATH | O_NOFOLLOW);
  struct stat link_st;
  if (!link.is_open() || ::fstat(link.get(), &link_st) != 0) {
    failure->error = errno;
    return FileHandle();
  }
  if (!S_ISLNK(link_st.st_mode) || !trusted_owner(link_st.st_uid)) {
    failure->error = ELOOP;
    failure->foreign_link = true;
    return FileHandle();
  }
  file = open_regular(dir, name, flags, &failure->error);
  if (!file.is_open()) return file;
  struct stat now;
  if (::fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_ino != link_st.st_ino ||
      now.st_dev != link_st.st_dev) {
    failure->error = ELOOP;
    failure->foreign_link = true;
    return FileHandle();
  }
  return file;
}

bool may_create_in(const BoardDir& board) {
  return ::faccessat(board.dir.get(), ".", W_OK | X_OK, AT_EACCESS) == 0;
}

bool look_at_board_file(const BoardDir& board, const char* name, OpenMode mode,
                        FileHandle* file, OpenFailure* failure) {
  *file = open_board_file(board, name, OpenMode::read, failure);
  const int dir = board.dir.get();
  const bool creates = mode == OpenMode::write || mode == OpenMode::append;
  if (!file->is_open()) {
    if (failure->foreign_link) return false;
    if (failure->error == ENOENT && creates) {
      if (may_create_in(board)) {
        *failure = OpenFailure{};
        return true;
      }
      failure->error = errno;
      return false;
    }
    // An error log the run may append to but not read (mode 0200).
    if (failure->error == EACCES && mode == OpenMode::append &&
        ::faccessat(dir, name, W_OK, AT_EACCESS) == 0) {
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

template <typename String>
bool read_whole_file_into(int fd, String& bytes, std::size_t room_per_byte) {
  bytes.clear();
  // Room for the file as it stands, taken once: grown a block at a time, a tally of 5 MB
  // was copied into ever larger strings and held up to 8 MB. A file that grows meanwhile
  // is still read whole.
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    bytes.reserve(static_cast<std::size_t>(st.st_size) * (1 + room_per_byte));
    prefer_huge_pages(bytes.data(), bytes.capacity());
  }
  char block[64 * 1024];
  for (;;) {
    ssize_t n = ::pread(fd, block, sizeof block, static_cast<off_t>(bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    bytes.append(block, static_cast<std::size_t>(n));
  }
}

}  // namespace

bool read_whole_file(int fd, std::string& bytes) { return read_whole_file_into(fd, bytes, 0); }

bool read_whole_file_with_room(int fd, BigBufferString& bytes) { return read_whole_file_into(fd, bytes, 1); }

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
      same = std::tolower(static_cast<unsigned char>(other[i])) == std::tolower(static_cast<unsigned char>(name[i]));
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
