// Putting a run's new file contents on disk at the end of a complete run.
#pragma once

#include <string>
#include <string_view>

namespace veltrix {

// Writes `bytes` as the whole content of the file open on `fd`, from its start.
// False when a write fails.
bool write_whole_file(int fd, std::string_view bytes);

// Puts `bytes` on disk in place of the file at `path` (open on `current_fd`),
// atomically: a temporary file in the same directory, flushed to the disk, renamed over
// the file (over the file a symbolic link points to), with the file's permission bits.
// False when that cannot be done; the file on disk is then as it was.
bool replace_file(const std::string& path, int current_fd, std::string_view bytes);

}  // namespace veltrix
