// The run's one transaction: the files a run changes reach the disk together at the end
// of a complete run, or not at all, through a rollback journal.
//
// The journal, VELTRIX.JNL in the board directory, holds what is needed to put every
// file back as it was: each file's name and old length, and the old bytes of the
// blocks the run changes. A commit goes:
//
//   1. write the journal, closed by a checksum, flush it and the directory;
//   2. write each file in place (only its changed blocks and its new tail), set its
//      length, flush it;
//   3. remove the journal: the commit point;
//   4. flush the directory.
//
// A kill or a power loss before step 1 is done leaves an incomplete journal (no valid
// checksum), which the next run discards: no file was touched. Between 1 and 3 the
// journal is complete and the next run restores every file from it, whatever step 2
// had reached. After 3 the run is committed; if a power loss brings the journal back
// (the directory not yet flushed), the next run rolls the whole run back, and counts
// it again, once. Writing in place keeps each file's inode, links, owner, mode,
// access lists and extended attributes, and writes through a link into the file it
// pointed to when the run opened it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/board_dir.h"

namespace veltrix {

inline constexpr const char* kJournalName = "VELTRIX.JNL";

// One file of a commit. What it holds now is told by where that differs from what the
// run leaves in it: its old bytes are the new ones with the pieces laid over them, up to
// its old length. The pieces stand in order of offset, apart, and hold every old byte
// past the new bytes' end; a file read whole is one piece at 0. A tally of which a run
// changed a few lines is compared and journaled there only, not copied whole.
struct CommitFile {
  const char* name = "";                // its name in the board directory
  int fd = -1;                          // open for reading and writing
  std::size_t old_size = 0;             // its length now
  std::span<const FilePiece> old_pieces;  // its old bytes where they may differ from the new
  std::string_view new_bytes;           // what the run leaves in it
};

// Where a commit, a recovery or a check went wrong.
struct JournalFailure {
  const char* file = "";   // the file whose call failed
  const char* step = "";   // what was being done, in words
  int error = 0;           // errno
};

enum class CommitResult {
  committed,          // every file holds its new bytes
  committed_unsynced, // committed, but the last directory flush failed: `failure` says so
  rolled_back,        // failed; every file is as it was and the journal is gone
  journal_kept,       // failed, and so did the rollback: the journal is left for the next run
};

// Commits `files` through the journal. `failure` is set for every result but committed.
CommitResult commit_files(const BoardDir& board, std::span<const CommitFile> files,
                          JournalFailure* failure);

enum class RecoveryResult {
  nothing_to_do,  // no journal
  discarded,      // an incomplete journal: removed, no file had been touched
  restored,       // every file put back as the journal holds it, and the journal removed
  refused,        // a journal the run will not trust (a link, another owner), or an error
};

// Looks for a journal left by a killed run and restores the files from it. Refuses a
// journal that is a symbolic link or is owned by someone other than the running user
// or root. `failure` is set when the result is `refused`.
RecoveryResult recover_journal(const BoardDir& board, JournalFailure* failure);

// A file as a recovery from the journal would leave it.
struct RestoredFile {
  std::string name;
  std::string bytes;
};

// What recover_journal would do, found without changing anything: its result, and for a
// complete journal the bytes it would put back into each file that exists (in
// `restored`). `failure` is set when the result is `refused`.
RecoveryResult look_at_journal(const BoardDir& board, std::vector<RestoredFile>* restored,
                               JournalFailure* failure);

// True when the board directory lets the journal be created (and removed again).
bool journal_can_be_created(const BoardDir& board, JournalFailure* failure);

// The same, found without creating anything: the directory lets the running user create
// and remove names in it.
bool journal_could_be_created(const BoardDir& board, JournalFailure* failure);

}  // namespace veltrix
