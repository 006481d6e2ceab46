#include "run/board_access.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "run/reasons.h"

namespace veltrix {
namespace {

// How often a run that waits for another tries the lock again.
constexpr std::chrono::milliseconds kLockPoll{100};

// A user's or a group's name, or its number where the database has none.
std::string user_name(uid_t uid) {
  const passwd* pw = ::getpwuid(uid);
  return pw != nullptr ? std::string(pw->pw_name) : std::to_string(uid);
}

std::string group_name(gid_t gid) {
  const group* gr = ::getgrgid(gid);
  return gr != nullptr ? std::string(gr->gr_name) : std::to_string(gid);
}

LockResult result(LockResult::Kind kind, std::string reason) { return LockResult{kind, std::move(reason)}; }

// What makes a lock file fit for the board: a regular file of the board's owner that no
// one else can open, under one name. Empty when it is fit.
std::string unfit_lock(const BoardDir& board, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return file_reason(kLockName, "refusing a lock that is not a regular file");
  if (st.st_uid != board.owner) {
    return file_reason(kLockName, "refusing a lock that belongs to " + user_name(st.st_uid) +
                                      ", not to the board's owner " + user_name(board.owner) + ": remove it");
  }
  if ((st.st_mode & 077) != 0) {
    return file_reason(kLockName,
                       "refusing a lock that others may open: only the board's owner may (chmod 600 VELTRIX.LCK)");
  }
  if (st.st_nlink != 1) return file_reason(kLockName, "refusing a lock with more than one link: remove it");
  return {};
}

// Opens the lock file without following a link or blocking on a FIFO. The errno of a
// failed opening is left in `*error`.
LockResult open_lock(const BoardDir& board, int flags, FileHandle* lock, int* error) {
  *lock = open_in_board(board, kLockName, flags | O_NOFOLLOW | O_NONBLOCK, 0600);
  *error = lock->is_open() ? 0 : errno;
  struct stat st;
  if (*error == EACCES) {
    // One the running user may not open: a lock of the owner's, for a look, or one
    // that a run would refuse. Looked at once more, only to tell which.
    FileHandle name = open_in_board(board, kLockName, O_PATH | O_NOFOLLOW);
    if (name.is_open() && ::fstat(name.get(), &st) == 0) {
      std::string unfit = unfit_lock(board, st);
      if (!unfit.empty()) {
        *error = 0;
        return result(LockResult::refused, std::move(unfit));
      }
    }
  }
  if (!lock->is_open()) {
    if (*error == ELOOP)
      return result(LockResult::refused, file_reason(kLockName, "refusing a lock that is a symbolic link"));
    return result(LockResult::refused, file_reason(kLockName, "cannot open the board's lock", *error));
  }
  if (::fstat(lock->get(), &st) != 0)
    return result(LockResult::refused, file_reason(kLockName, "cannot examine", errno));
  std::string unfit = unfit_lock(board, st);
  if (!unfit.empty()) {
    (void)lock->close();
    return result(LockResult::refused, std::move(unfit));
  }
  return {};
}

// Sleeps for `time`, all of it, whatever signals arrive.
void sleep_for(std::chrono::milliseconds time) {
  struct timespec left {
    static_cast<time_t>(time.count() / 1000), static_cast<long>(time.count() % 1000) * 1000000
  };
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

std::string wait_text(std::chrono::milliseconds wait) {
  if (wait.count() % 60000 == 0) {
    const long long minutes = wait.count() / 60000;
    return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
  }
  return std::to_string(wait.count()) + " ms";
}

}  // namespace

std::string whose_board(const BoardDir& board) {
  const std::string owner = user_name(board.owner);
  if (board.owner == 0) return "board belongs to root: only root makes its runs";
  return "board belongs to " + owner + ": only " + owner + ", or root acting as " + owner + ", makes its runs";
}

bool act_as_board_owner(BoardDir& board, std::string* reason) {
  if (::geteuid() != 0 || board.owner == 0) return true;
  const uid_t uid = board.owner;
  const passwd* pw = ::getpwuid(uid);
  if (pw == nullptr) {
    *reason = "the board directory belongs to user " + std::to_string(uid) +
              ", who has no entry in the user database: root does not run a board as a user it cannot name";
    return false;
  }
  const std::string name = pw->pw_name;
  const gid_t gid = pw->pw_gid;
  const auto fail = [&](const char* what) {
    *reason = std::string("cannot act as the board's owner ") + name + ": " + what + ": " + std::strerror(errno);
    return false;
  };
  // The groups first, then the group, then the user: each step but the last needs root.
  if (::initgroups(name.c_str(), gid) != 0) return fail("initgroups");
  if (::setresgid(gid, gid, gid) != 0) return fail("setresgid");
  if (::setresuid(uid, uid, uid) != 0) return fail("setresuid");
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  if (::getresuid(&ruid, &euid, &suid) != 0 || ::getresgid(&rgid, &egid, &sgid) != 0) return fail("getresuid");
  if (ruid != uid || euid != uid || suid != uid || rgid != gid || egid != gid || sgid != gid) {
    errno = EPERM;
    return fail("the ids did not all change");
  }
  if (::setuid(0) == 0 || ::seteuid(0) == 0) {
    errno = EPERM;
    return fail("root could be taken back");
  }
  judge_board_dir(board);
  return true;
}

std::string chown_command(const BoardDir& board, const std::string& board_path,
                          const std::vector<std::string>& names) {
  // A directory with the set-group-ID bit gives its new files its own group.
  gid_t gid = board.group;
  if ((board.mode & S_ISGID) == 0) {
    const passwd* pw = ::getpwuid(board.owner);
    if (pw != nullptr) gid = pw->pw_gid;
  }
  // -h: should the name be swapped for a link meanwhile, the link changes hands, not
  // what it points to.
  std::string command = "chown -h " + user_name(board.owner) + ":" + group_name(gid);
  for (const std::string& name : names) command += " " + board_path + "/" + name;
  return command;
}

LockResult lock_board_for_run(const BoardDir& board, std::chrono::milliseconds wait,
                              const std::function<void()>& waiting, FileHandle* lock) {
  if (board.owner != ::geteuid()) {
    return result(LockResult::refused,
                  "this " + whose_board(board) + "; --check and --preview are open to every user");
  }
  int error = 0;
  LockResult opened = open_lock(board, O_RDWR | O_CREAT, lock, &error);
  if (opened.kind != LockResult::locked) return opened;
  // The wait is counted in polls, not read from a clock that may be set meanwhile.
  const long long polls = (wait.count() + kLockPoll.count() - 1) / kLockPoll.count();
  for (long long poll = 0;; ++poll) {
    if (::flock(lock->get(), LOCK_EX | LOCK_NB) == 0) return {};
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      return result(LockResult::unlocked,
                    file_reason(kLockName, "cannot lock the board; going on without the lock", errno));
    }
    if (poll == polls) {
      return result(
          LockResult::gave_up,
          file_reason(kLockName, wait.count() == 0 ? "a run in progress holds the board, and --wait=0 does not wait"
                                                   : "a run in progress still holds the board after " +
                                                         wait_text(wait) + ": giving up"));
    }
    if (poll == 0) waiting();
    sleep_for(kLockPoll);
  }
}

LockResult share_board_lock(const BoardDir& board, FileHandle* lock) {
  int error = 0;
  LockResult opened = open_lock(board, O_RDONLY, lock, &error);
  if (opened.kind != LockResult::locked) {
    // No lock yet, or the owner's: nothing to share, and nothing wrong.
    if (error == ENOENT || error == EACCES) return result(LockResult::unlocked, {});
    return opened;
  }
  while (::flock(lock->get(), LOCK_SH | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const bool held = errno == EWOULDBLOCK;
    (void)lock->close();
    if (held) {
      return result(LockResult::busy, file_reason(kLockName,
                                                  "a run holds the board: its files are read as they stand now, "
                                                  "and the run may change them"));
    }
    return result(LockResult::unlocked, {});
  }
  return {};
}

}  // namespace veltrix
