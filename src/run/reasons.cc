#include "run/reasons.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "run/board_access.h"
#include "tally/tally.h"

namespace veltrix {
namespace {

// The board files a run writes, in the order it opens them.
constexpr const char* kWrittenFiles[] = {"VELTRIX.ERR", "VELTRIX.BBS", "VELTRIX.SCR", kTallyName};

// "NAME belongs to root: run 'chown ...'", with every file the run writes that root's
// runs left behind, so that one command hands them all to the board's owner. (Only the
// advice looks the names up again; the refusal was made on the file opened.)
std::string why_root_owned(const BoardDir& board, const std::string& board_path, const char* file) {
  std::vector<std::string> names;
  for (const char* name : kWrittenFiles) {
    struct stat st;
    if (name == std::string_view(file) || (::fstatat(board.dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                                           S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_nlink == 1)) {
      names.push_back(name);
    }
  }
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += i == 0 ? "" : i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  text += names.size() == 1 ? " belongs to root: run '" : " belong to root: run '";
  return text + chown_command(board, board_path, names) + "'";
}

}  // namespace

std::string file_reason(std::string_view file, std::string_view what, int error) {
  std::string text(file);
  text += ": ";
  text += what;
  if (error != 0) {
    text += ": ";
    text += std::strerror(error);
  }
  return text;
}

std::string why_not_opened(const BoardDir& board, const std::string& board_path, const char* file,
                           const OpenFailure& failure) {
  switch (failure.refusal) {
    case Refusal::none: break;
    case Refusal::foreign_link:
      return file_reason(file, "refusing a symbolic link of another user's in a board directory others can write",
                         0);
    case Refusal::shared_target:
      return file_reason(file, "refusing a symbolic link to a file in a directory others can write", 0);
    case Refusal::linked_target:
      return file_reason(file, "refusing a symbolic link to a path with another symbolic link in it", 0);
    case Refusal::hard_link:
      return file_reason(
          file, "refusing another user's file with more than one link in a board directory others can write", 0);
    case Refusal::root_owned: return why_root_owned(board, board_path, file);
  }
  std::string text = file_reason(file, "cannot open", failure.error);
  if (failure.error != ENOENT) return text;
  // Not there: where it was looked for, and whether it is there in other letters.
  text += " (looked in " + board_path;
  if (board.dir.is_open()) {
    if (const std::string other = name_in_other_case(board, file); !other.empty()) {
      text += "; " + other + " is there: the board's files are named in capitals";
    }
  }
  return text + ")";
}

}  // namespace veltrix
