// Opening the board's files in the modes a run uses. Every function takes a path and
// returns an open descriptor, or -1 when the file cannot be opened in that mode. A
// directory standing where a file should be never counts as an open file.
#pragma once

#include <string>

namespace veltrix {

int open_for_reading(const std::string& path);
int open_for_writing(const std::string& path);    // created, or emptied if it exists
int open_for_appending(const std::string& path);  // created if absent
int open_for_update(const std::string& path);     // an existing file, read and written

// True when something exists at `path` (access rights are not tested).
bool file_exists(const std::string& path);

// Writes all of [data, data + size) to `fd`; false on any failure.
bool write_all(int fd, const char* data, std::size_t size);

}  // namespace veltrix
