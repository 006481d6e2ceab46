#include "tally/tally_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "text/files.h"
#include "text/text_writer.h"

namespace veltrix {
namespace {

constexpr char kEndOfFileMark = 26;

void find_first_mark(TallyFile& tally) {
  std::size_t at = tally.image.find(kEndOfFileMark);
  tally.first_mark = at;
}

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

bool load_tally_image(TallyFile& tally) {
  tally.image.clear();
  char block[64 * 1024];
  for (;;) {
    ssize_t n = ::pread(tally.fd, block, sizeof block, static_cast<off_t>(tally.image.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    tally.image.append(block, static_cast<std::size_t>(n));
  }
  if (!tally.image.empty() && tally.image.back() == kEndOfFileMark) tally.image.pop_back();
  find_first_mark(tally);
  return true;
}

bool read_tally_line(const TallyFile& tally, std::size_t position, std::size_t capacity,
                     Line* line) {
  std::size_t end = tally_input_end(tally);
  if (position >= end) return false;
  return split_line(tally.image.data() + position, tally.image.data() + end, capacity, line);
}

void replace_tally_bytes(TallyFile& tally, std::size_t position, std::size_t size,
                         std::string_view text) {
  // The common case, a user line rewritten in place: no line end, nothing moves.
  if (text.size() == size && text.find('\n') == std::string_view::npos) {
    std::memcpy(tally.image.data() + position, text.data(), size);
    return;
  }
  std::string bytes;
  append_text_mode(bytes, text);
  tally.image.replace(position, size, bytes);
  if (tally.first_mark == std::string::npos || tally.first_mark < position) return;
  if (tally.first_mark >= position + size) {
    // The written text holds no byte 26: a mark after it only moves with it.
    tally.first_mark = tally.first_mark - size + bytes.size();
  } else {
    find_first_mark(tally);
  }
}

void append_tally_text(TallyFile& tally, std::string_view text) {
  append_text_mode(tally.image, text);
}

bool commit_tally(TallyFile& tally) {
  const std::string target = commit_target(tally.path);
  std::string temp = target + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = true;
  struct stat st;
  if (::fstat(tally.fd, &st) == 0) {
    ok = ::fchmod(fd, st.st_mode & 07777) == 0;
    // Keeps the owner when the run is made by another user (root, say); where that is
    // not allowed the file simply belongs to the one who ran it.
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) errno = 0;
  }
  ok = ok && write_all(fd, tally.image.data(), tally.image.size());
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // The rename is durable once the directory that holds it is on disk.
  int dir = ::open(directory_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

void close_tally(TallyFile& tally) {
  if (tally.fd >= 0) ::close(tally.fd);
  tally.fd = -1;
}

}  // namespace veltrix
