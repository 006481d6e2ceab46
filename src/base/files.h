// A file by its path, for reading, and writing whole buffers. The run itself opens the
// board's files through BoardDir; this serves the tools and tests that read a file by
// its path.
#pragma once

#include <cstddef>
#include <string>

#include "base/file_handle.h"

namespace veltrix {

// Opens the file at `path` for reading. A closed handle with errno set when it cannot be
// opened; a directory standing where the file should be never counts (errno EISDIR).
FileHandle open_for_reading(const std::string& path);

// Writes all of [data, data + size) to `fd`, going on after short writes and
// interruptions; false on any failure, with errno set.
bool write_all(int fd, const char* data, std::size_t size);

}  // namespace veltrix
