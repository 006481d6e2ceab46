/*
 * Opens files for reading and writes whole buffers to a descriptor, starting a call again when a
 * signal interrupts it.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace veltrix {

FileHandle open_for_reading(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  FileHandle file(fd);
  if (!file.is_open()) return file;
  struct stat st;
  if (::fstat(fd, &st) != 0) return FileHandle();
  // Opening a directory read-only succeeds, so its mode has to be checked.
  if (S_ISDIR(st.st_mode)) {
    file = FileHandle();
    // Set after the close, which could itself change errno.
    errno = EISDIR;
  }
  return file;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace veltrix
