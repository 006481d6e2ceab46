// Journals as the released version before this one wrote them, and journals cut short or
// changed by a bit. That version's journal records no new bytes, so nothing ties it to
// the files: a complete one is set aside, never applied; one whose checksum does not
// agree is taken for incomplete and discarded, as is this version's. The journals this
// program writes are pinned byte for byte by the fault tests, which kill its runs in
// their commits, and met by the next run in the table of journals.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "base/board_dir.h"
#include "board_fixture.h"
#include "commit/journal.h"
#include "journal_craft.h"

namespace veltrix::testing {
namespace {

namespace jn = journal;

// A journal of the released version before this one (veltrix 1.0.0's) for one file: its
// name, old length and one old range, and no new bytes.
std::string released_journal(const std::string& name, std::uint64_t old_size, std::uint64_t offset,
                             const std::string& old_bytes) {
  std::string out = "VXJ2";
  jn::put(out, 1);
  jn::put(out, name.size());
  out += name;
  jn::put(out, old_size);
  jn::put(out, 1);
  jn::put(out, offset);
  jn::put(out, old_bytes.size());
  out += old_bytes;
  return jn::sealed(out);
}

TEST_F(Board, JournalsOfEarlierFormsAreSetAsideAndIncompleteOnesDiscarded) {
  const std::string before = "19940212183005\r\nOWL                      0000300003\r\n";
  const std::string after = "19940213183005\r\nOWL                      0000500003\r\nHAWK";
  const std::string form_2 = released_journal("VELTRIX.DAT", before.size(), 0, before.substr(0, 48));
  const std::string form_3 = jn::journal_of({jn::entry("VELTRIX.DAT", before, after)});
  auto flipped = [](std::string j) {
    j.back() ^= 1;
    return j;
  };
  const struct {
    const char* what;
    std::string journal;
    RecoveryResult result;
    std::string tally_after;
  } cases[] = {
      {"the released form, complete", form_2, RecoveryResult::set_aside, after},
      {"the released form, its checksum off by one bit", flipped(form_2), RecoveryResult::discarded, after},
      {"the released form, cut short", form_2.substr(0, form_2.size() - 3), RecoveryResult::discarded, after},
      {"this form, complete", form_3, RecoveryResult::restored, before},
      {"this form, its checksum off by one bit", flipped(form_3), RecoveryResult::discarded, after},
      {"this form, cut short", form_3.substr(0, 30), RecoveryResult::discarded, after},
      {"empty: created, not yet written", "", RecoveryResult::discarded, after},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    write("VELTRIX.DAT", after);
    write("VELTRIX.JNL", c.journal);
    BoardDir board;
    ASSERT_TRUE(open_board_dir(dir, board));
    JournalFailure failure;
    std::vector<RestoredFile> predicted;
    EXPECT_EQ(look_at_journal(board, &predicted, &failure), c.result);
    EXPECT_EQ(recover_journal(board, &failure), c.result);
    EXPECT_EQ(read("VELTRIX.DAT"), c.tally_after);
    if (c.result == RecoveryResult::restored) {
      ASSERT_EQ(predicted.size(), 1u);
      EXPECT_EQ(predicted[0].bytes, before);
    }
    EXPECT_FALSE(exists("VELTRIX.JNL"));
    EXPECT_EQ(exists("VELTRIX.JNX"), c.result == RecoveryResult::set_aside);
  }
}

// The commit journals only the run's own files: any other name fails it before a byte is
// written.
TEST_F(Board, ACommitOfAnotherFileFailsBeforeItWritesAnything) {
  write("VELTRIX.ERR", "the error log");
  BoardDir board;
  ASSERT_TRUE(open_board_dir(dir, board));
  FileHandle file = open_in_board(board, "VELTRIX.ERR", O_RDWR);
  ASSERT_TRUE(file.is_open());
  const FilePiece old{0, "the error log"};
  const CommitFile commit{"VELTRIX.ERR", file.get(), 13, {&old, 1}, ""};
  JournalFailure failure;
  EXPECT_EQ(commit_files(board, {&commit, 1}, &failure), CommitResult::rolled_back);
  EXPECT_STREQ(failure.file, "VELTRIX.ERR");
  EXPECT_EQ(read("VELTRIX.ERR"), "the error log");
  EXPECT_FALSE(exists("VELTRIX.JNL"));
}

// A leftover VELTRIX.NEW is never trusted: one with a second link, to a file outside the
// board, is removed by the next run, and the file behind it keeps its bytes.
TEST_F(Board, ALeftoverNewTallyWithASecondLinkIsRemovedUnread) {
  const std::string board = dir + "/board";
  ASSERT_EQ(::mkdir(board.c_str(), 0755), 0);
  write("outside", "outside the board");
  ASSERT_EQ(::link(path("outside").c_str(), (board + "/VELTRIX.NEW").c_str()), 0);
  write("board/ACTIVITY.LOG", "");
  write("board/VELTRIX.INI", settings_file());
  Console console;
  ASSERT_EQ(run_board(board, fixed_clock(), console), FailureCode::complete) << console.errors;
  EXPECT_EQ(read("outside"), "outside the board");
  EXPECT_FALSE(exists("board/VELTRIX.NEW"));
  EXPECT_EQ(read("board/VELTRIX.DAT"), "19940212183005\r\n");
}

}  // namespace
}  // namespace veltrix::testing
