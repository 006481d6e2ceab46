#include "commit/commit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "text/file_handle.h"
#include "text/files.h"

namespace veltrix {
namespace {

std::string directory_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file that a commit must replace: the target of a symbolic link, else the path.
std::string commit_target(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
  }
  return path;
}

}  // namespace

bool write_whole_file(int fd, std::string_view bytes) {
  return write_all(fd, bytes.data(), bytes.size());
}

bool replace_file(const std::string& path, int current_fd, std::string_view bytes) {
  const std::string target = commit_target(path);
  std::string temp = target + ".XXXXXX";
  FileHandle file(::mkstemp(temp.data()));
  if (!file.is_open()) return false;
  bool ok = true;
  struct stat st;
  if (::fstat(current_fd, &st) == 0) {
    ok = ::fchmod(file.get(), st.st_mode & 07777) == 0;
    // Keeps the owner when the run is made by another user (root, say); where that is
    // not allowed the file simply belongs to the one who ran it.
    if (::fchown(file.get(), st.st_uid, st.st_gid) != 0) errno = 0;
  }
  ok = ok && write_all(file.get(), bytes.data(), bytes.size());
  ok = ok && ::fsync(file.get()) == 0;
  ok = file.close() && ok;
  ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // The rename is durable once the directory that holds it is on disk.
  FileHandle dir(::open(directory_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.is_open()) ::fsync(dir.get());
  return true;
}

}  // namespace veltrix
