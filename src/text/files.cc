/*
 * Opens files by path and writes whole buffers through POSIX calls. The four open functions differ
 * only in the flags they hand to one helper, which retries interrupted opens and turns directories
 * away. Failures are reported through errno.
 */
#include "text/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace veltrix {
namespace {

FileHandle open_file(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  FileHandle file(fd);
  if (!file.is_open()) return file;
  struct stat st;
  if (::fstat(fd, &st) != 0) return FileHandle();
  // Opening a directory read-only succeeds, so the type has to be tested afterwards.
  if (S_ISDIR(st.st_mode)) {
    file = FileHandle();
    // Set after the handle is replaced, so that closing the descriptor cannot overwrite it.
    errno = EISDIR;
  }
  return file;
}

}  // namespace

FileHandle open_for_reading(const std::string& path) { return open_file(path, O_RDONLY); }

FileHandle open_for_writing(const std::string& path) {
  return open_file(path, O_WRONLY | O_CREAT | O_TRUNC);
}

FileHandle open_for_appending(const std::string& path) {
  return open_file(path, O_WRONLY | O_CREAT | O_APPEND);
}

FileHandle open_for_update(const std::string& path) { return open_file(path, O_RDWR); }

bool file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      // Nothing was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace veltrix
