// Opening the board's files in the modes a run uses. Every function takes a path and
// returns the open file, or a closed handle with errno set when the file cannot be
// opened in that mode. A directory standing where a file should be never counts as an
// open file (errno EISDIR).
#pragma once

#include <cstddef>
#include <string>

#include "text/file_handle.h"

namespace veltrix {

FileHandle open_for_reading(const std::string& path);
FileHandle open_for_writing(const std::string& path);    // created, or emptied if it exists
FileHandle open_for_appending(const std::string& path);  // created if absent
FileHandle open_for_update(const std::string& path);     // an existing file, read and written

// True when something exists at `path` (access rights are not tested).
bool file_exists(const std::string& path);

// Writes all of [data, data + size) to `fd`, going on after short writes and
// interruptions; false on any failure, with errno set.
bool write_all(int fd, const char* data, std::size_t size);

}  // namespace veltrix
