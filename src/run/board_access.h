// Who acts on a board: root takes the board owner's ids before it opens a file of the
// board, and the lock that only the owner can take lets one run at a time change it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/board_dir.h"
#include "base/file_handle.h"

namespace veltrix {

// The board's lock: a file that only the board's owner can open.
inline constexpr const char* kLockName = "VELTRIX.LCK";

// "board belongs to USER: only USER, or root acting as USER, makes its runs".
std::string whose_board(const BoardDir& board);

// For a run by root in a board directory of another user's: takes that user's groups,
// group id and user id for the rest of the process, and makes sure that root cannot be
// taken back. Else nothing. True when done or nothing to do; false with `reason` set.
bool act_as_board_owner(BoardDir& board, std::string* reason);

// "chown -h USER:GROUP PATH..." that hands the board files `names` to the board's owner,
// with the group its new files get. `board_path` is the directory's absolute path.
std::string chown_command(const BoardDir& board, const std::string& board_path,
                          const std::vector<std::string>& names);

struct LockResult {
  enum Kind {
    locked,    // held by this run
    busy,      // a run holds it (a look only: going on without it)
    gave_up,   // a run still held it when the wait ran out
    refused,   // a lock file the run will not use, or a user who may not run the board
    unlocked,  // no lock to be had (a file system without locks): going on without it
  } kind = locked;
  std::string reason;  // "FILE: why", for every kind but locked
};

// For a run that changes the board: opens VELTRIX.LCK (created with mode 0600 when
// absent) and takes it whole. When a run holds it, calls `waiting` once and tries again
// every 100 ms, for at most `wait`. The lock goes with `lock`, or with the process.
LockResult lock_board_for_run(const BoardDir& board, std::chrono::milliseconds wait,
                              const std::function<void()>& waiting, FileHandle* lock);

// For a run that changes nothing: shares the lock when the running user can open it,
// without waiting and without creating it; `busy` when a run holds it.
LockResult share_board_lock(const BoardDir& board, FileHandle* lock);

}  // namespace veltrix
