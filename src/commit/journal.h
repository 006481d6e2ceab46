// The run's one transaction: the files a run changes reach the disk together at the end
// of a complete run, or not at all, through a rollback journal.
//
// The journal, VELTRIX.JNL in the board directory, holds what is needed to put every
// file back as it was, and what tells that it belongs to the files it finds: for each
// file its name, old and new length, a checksum of the bytes the run leaves as they
// are, and for every block the run changes its old bytes and a checksum of each
// 512-byte sector of its new ones. A commit goes:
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
//
// A complete journal is applied only to the files it was written for: every file it
// names is one of the run's own (kJournaledNames), no longer than kMaxJournaledSize,
// its length on disk lies between its old and its new one, its unchanged bytes are
// unchanged, and each sector of every changed block holds its old bytes or its new
// ones, which is all that a kill or a power loss in step 2 can leave. Any other
// journal (another board's, one put back after later runs, one naming another file,
// one of an earlier version, which records no new bytes) is renamed VELTRIX.JNX,
// replacing an earlier one, and the files are used as they are.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/board_dir.h"
#include "base/period_names.h"

namespace veltrix {

inline constexpr const char* kJournalName = "VELTRIX.JNL";
// Where a journal that is not applied is kept, for the sysop to look at.
inline constexpr const char* kJournalAsideName = "VELTRIX.JNX";

// The only files a journal may name, exactly as written here: the tally and its bulletins,
// and the files of the periods that VELTRIX.CFG may ask for.
inline constexpr std::string_view kJournaledNames[] = {
    "VELTRIX.DAT",      "VELTRIX.BBS",      "VELTRIX.SCR",      kMonthFileNames[0], kMonthFileNames[1],
    kMonthFileNames[2], kMonthFileNames[3], kMonthFileNames[4], kYearFileNames[0],  kYearFileNames[1],
    kYearFileNames[2],  kYearFileNames[3],  kYearFileNames[4]};

// No file is journaled, nor restored, past this length: a tally of 1 GiB holds some 29
// million users. A journal that gives a longer one cannot be this board's.
inline constexpr std::uint64_t kMaxJournaledSize = std::uint64_t{1} << 30;

// One file of a commit. What it holds now is told by where that differs from what the
// run leaves in it: its old bytes are the new ones with the pieces laid over them, up to
// its old length. The pieces stand in order of offset, apart, and hold every old byte
// past the new bytes' end; a file read whole is one piece at 0. A tally of which a run
// changed a few lines is compared and journaled there only, not copied whole.
struct CommitFile {
  const char* name = "";                  // its name in the board directory
  int fd = -1;                            // open for reading and writing
  std::size_t old_size = 0;               // its length now
  std::span<const FilePiece> old_pieces;  // its old bytes where they may differ from the new
  std::string_view new_bytes;             // what the run leaves in it
};

// Where a commit, a recovery or a check went wrong.
struct JournalFailure {
  const char* file = "";  // the file whose call failed
  const char* step = "";  // what was being done, in words; why a journal was set aside
  int error = 0;          // errno, or 0
};

enum class CommitResult {
  committed,           // every file holds its new bytes
  committed_unsynced,  // committed, but the last directory flush failed: `failure` says so
  rolled_back,         // failed; every file is as it was and the journal is gone
  journal_kept,        // failed, and so did the rollback: the journal is left for the next run
};

// Commits `files` through the journal. `failure` is set for every result but committed.
CommitResult commit_files(const BoardDir& board, std::span<const CommitFile> files, JournalFailure* failure);

enum class RecoveryResult {
  nothing_to_do,  // no journal
  discarded,      // an incomplete journal: removed, no file had been touched
  restored,       // every file put back as the journal holds it, and the journal removed
  set_aside,      // a journal not written for these files: renamed kJournalAsideName,
                  // no file touched; `failure->step` says why
  refused,        // a journal the run will not touch (a link, a directory, a FIFO,
                  // another user's), or an error
};

// Looks for a journal left by a killed run and restores the files from it when it was
// written for them (above); one with more than one link is set aside unread. Refuses a
// journal that is a symbolic link, no regular file, or owned by someone other than the
// running user or root. `failure` is set when the result is `set_aside` or `refused`.
RecoveryResult recover_journal(const BoardDir& board, JournalFailure* failure);

// A file as a recovery from the journal would leave it.
struct RestoredFile {
  std::string name;
  std::string bytes;
};

// What recover_journal would do, found without changing anything and by the same tests:
// its result, and when it would restore, the bytes it would leave in each file that
// exists (in `restored`). `failure` is set when the result is `set_aside` or `refused`.
RecoveryResult look_at_journal(const BoardDir& board, std::vector<RestoredFile>* restored, JournalFailure* failure);

// True when the board directory lets the journal be created (and removed again).
bool journal_can_be_created(const BoardDir& board, JournalFailure* failure);

// The same, found without creating anything: the directory lets the running user create
// and remove names in it.
bool journal_could_be_created(const BoardDir& board, JournalFailure* failure);

}  // namespace veltrix
