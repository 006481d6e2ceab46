// The real program under injected faults: every file-system call of a run, one at a time,
// fails (ENOSPC, EIO), comes up short, is interrupted or kills the run; then pairs, a
// failed write followed by a failed rollback. Whatever happens, the tally and both
// bulletins are as the run found them or as the complete run leaves them, all three
// alike, and the next run puts everything right.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fault_fixture.h"
#include "journal_craft.h"
#include "log_fixture.h"
#include "text/cp437.h"

namespace veltrix::testing {
namespace {

// The log of every board: two sessions of a known user, one of a new one, one old.
std::string fault_log() {
  return session("10:00", "NIGHT OWL", "12-21-26", 3) + session("11:00", "HAWK", "12-21-26", 2) +
         session("12:00", "NIGHT OWL", "12-21-26", 1) + session("09:00", "OLD", "12-01-26", 4);
}

struct BoardKind {
  const char* what;
  std::optional<std::string> tally, plain, colour;
  bool short_reads = false;
};

std::vector<BoardKind> board_kinds() {
  const std::string tally = "20261215030000\r\n" + user_line("NIGHT OWL", 10, 4) + user_line("ORAN VESK", 7, 7);
  return {
      {"an existing tally", tally, std::string("old plain"), std::string("old colour")},
      {"no tally, no bulletins", std::nullopt, std::nullopt, std::nullopt},
      {"an empty tally", std::string(), std::string("old plain"), std::nullopt},
      {"a log read in short pieces", tally, std::string("old plain"), std::string("old colour"), true},
  };
}

void set_up_board(Faults& t, const BoardKind& kind) {
  t.fresh();
  t.write("ACTIVITY.LOG", fault_log());
  t.write("VELTRIX.INI", settings_file());
  if (kind.tally) t.write("VELTRIX.DAT", *kind.tally);
  if (kind.plain) t.write("VELTRIX.BBS", *kind.plain);
  if (kind.colour) t.write("VELTRIX.SCR", *kind.colour);
}

// A board of `kind`, as it was and as a clean run leaves it, and how many calls that
// run made.
struct Baseline {
  Snapshot before, complete;
  long calls = 0;
};

void take_baseline(Faults& t, const BoardKind& kind, Baseline* b) {
  set_up_board(t, kind);
  b->before = t.snapshot();
  const Outcome clean = t.run_program("", kind.short_reads, t.scratch + "/calls");
  ASSERT_EQ(clean.status, 0) << clean.err;
  b->complete = t.snapshot();
  b->calls = std::stol(read_file(t.scratch + "/calls"));
  ASSERT_GT(b->calls, 10);
}

TEST_F(Faults, EveryCallFailingAloneLeavesBeforeOrAfter) {
  // Outcomes by kind of fault: "kind status" -> runs.
  std::map<std::string, int> table;
  int log_read_errors = 0;  // reads of the log that failed: each a failure 1, nothing changed
  for (const BoardKind& kind : board_kinds()) {
    SCOPED_TRACE(kind.what);
    Baseline base;
    ASSERT_NO_FATAL_FAILURE(take_baseline(*this, kind, &base));
    const Snapshot& before = base.before;
    const Snapshot& complete = base.complete;
    const long calls = base.calls;

    for (const char* fault : {"enospc", "eio", "short", "eintr"}) {
      for (long call = 1; call <= calls; ++call) {
        restore(before);
        const std::string faults = std::to_string(call) + ":" + fault;
        const Outcome run = run_program(faults, kind.short_reads);
        const Snapshot now = snapshot();
        ++table[std::string(fault) + " -> status " + std::to_string(run.status)];
        if (run.status == 1 && run.err.find("ACTIVITY.LOG: cannot read") != std::string::npos) {
          ++log_read_errors;
          // After the dots so far, the message stands on a line of its own.
          const std::size_t message = run.out.find("Cannot find ACTIVITY.LOG\n");
          ASSERT_NE(message, std::string::npos) << faults << "\n" << run.out;
          ASSERT_EQ(run.out[message - 1], '\n') << faults << "\n" << run.out;
        }
        if (run.status == 0) {
          ASSERT_EQ(now, complete) << faults << "\n" << run.err;
        } else {
          ASSERT_LT(run.status, 8) << faults;
          ASSERT_TRUE(as_before(before, now)) << faults << "\n" << run.err;
          ASSERT_TRUE(names_a_file(run.err)) << faults << "\n" << run.err;
          // Only a journal that could not be removed stays.
          if (run.err.find("cannot remove") == std::string::npos) {
            ASSERT_FALSE(leftovers()) << faults << "\n" << run.err;
          }
        }
        const Outcome again = run_program("", kind.short_reads);
        ASSERT_EQ(again.status, 0) << faults << " then a clean run\n" << again.err;
        ASSERT_EQ(snapshot(), complete) << faults << " then a clean run";
        ASSERT_FALSE(leftovers()) << faults << " then a clean run";
      }
    }
  }
  for (const auto& [what, runs] : table) std::printf("%-24s %5d runs\n", what.c_str(), runs);
  EXPECT_GT(log_read_errors, 4);
}

TEST_F(Faults, AFailedRollbackKeepsTheJournalForTheNextRun) {
  Baseline base;
  ASSERT_NO_FATAL_FAILURE(take_baseline(*this, board_kinds()[0], &base));
  const Snapshot& before = base.before;
  const Snapshot& complete = base.complete;
  // Only a failure in the commit starts a rollback for the second one to fail.
  restore(before);
  trace_file = scratch + "/trace";
  ASSERT_EQ(run_program("").status, 0);
  trace_file.clear();
  const Window commit = journal_window(read_trace(scratch + "/trace"), -1);
  ASSERT_GT(commit.first, 0);
  int kept = 0;
  for (long first = commit.first; first <= commit.last; ++first) {
    for (long second = first + 1; second <= first + 16; ++second) {
      restore(before);
      const std::string faults = std::to_string(first) + ":eio," + std::to_string(second) + ":eio";
      const Outcome run = run_program(faults);
      if (run.status == 0) {
        ASSERT_EQ(snapshot(), complete) << faults;
      } else if (run.err.find("VELTRIX.JNL is kept") != std::string::npos) {
        ++kept;
        ASSERT_TRUE(exists("VELTRIX.JNL")) << faults;
      } else {
        ASSERT_TRUE(as_before(before, snapshot())) << faults << "\n" << run.err;
      }
      const Outcome again = run_program("");
      ASSERT_EQ(again.status, 0) << faults << "\n" << again.err;
      ASSERT_EQ(snapshot(), complete) << faults << " then a clean run";
      ASSERT_FALSE(leftovers()) << faults;
    }
  }
  std::printf("%d pairs failed their rollback and left the journal\n", kept);
  EXPECT_GT(kept, 0);
}

TEST_F(Faults, KillsAtEveryCallAreRepairedByTheNextRun) {
  for (const BoardKind& kind : board_kinds()) {
    SCOPED_TRACE(kind.what);
    Baseline base;
    ASSERT_NO_FATAL_FAILURE(take_baseline(*this, kind, &base));
    const Snapshot& before = base.before;
    const Snapshot& complete = base.complete;
    const long calls = base.calls;
    int restored = 0;
    for (long call = 1; call <= calls; ++call) {
      restore(before);
      const std::string faults = std::to_string(call) + ":kill";
      ASSERT_EQ(run_program(faults, kind.short_reads).status, 128 + SIGKILL) << faults;
      // The next run repairs before it reads anything: with the log gone it stops right
      // after, and leaves the files as the killed run found them or as it committed them.
      std::rename(path("ACTIVITY.LOG").c_str(), path("LOG.AWAY").c_str());
      const Outcome repair = run_program("");
      std::rename(path("LOG.AWAY").c_str(), path("ACTIVITY.LOG").c_str());
      ASSERT_EQ(repair.status, 1) << faults << "\n" << repair.err;
      if (repair.err.find("rolled back") != std::string::npos) ++restored;
      const Snapshot now = snapshot();
      ASSERT_TRUE(now == complete || as_before(before, now)) << faults;
      ASSERT_FALSE(leftovers()) << faults;
      ASSERT_EQ(run_program("").status, 0) << faults;
      ASSERT_EQ(snapshot(), complete) << faults;
    }
    std::printf("%s: %ld kills, %d rolled back from the journal\n", kind.what, calls, restored);
  }
}

// The journal a run leaves when it is killed between writing it and removing it, on the
// journal tests' board at a fixed clock, pinned byte for byte in the reviewed file
// tests/data/golden/killed-commit.JNL (VELTRIX_UPDATE_GOLDEN=1 writes it afresh, for
// review). A kill while it is written leaves a part of it; the journals the tests put
// together from the same files are the same bytes, so every crafted row of their table
// stands for a journal the program writes.
TEST_F(Faults, AKilledRunLeavesThePinnedJournal) {
  for (const auto& [name, bytes] : journal::board_files()) write(name, bytes);
  const Snapshot before = snapshot();
  trace_file = scratch + "/trace";
  ASSERT_EQ(run_program("").status, 0);
  trace_file.clear();
  const Snapshot complete = snapshot();
  const Window commit = journal_window(read_trace(scratch + "/trace"), -1);
  ASSERT_GT(commit.first, 0);
  const std::string golden = std::string(VELTRIX_TEST_DATA) + "/golden/killed-commit.JNL";
  std::string pinned = read_file(golden);
  int complete_journals = 0;
  for (long call = commit.first; call <= commit.last; ++call) {
    restore(before);
    const std::string faults = std::to_string(call) + ":kill";
    ASSERT_EQ(run_program(faults).status, 128 + SIGKILL) << faults;
    if (!exists("VELTRIX.JNL")) continue;
    const std::string left = read("VELTRIX.JNL");
    std::vector<journal::File> parts;
    if (!journal::take_apart(left, &parts)) {
      EXPECT_EQ(left, pinned.substr(0, left.size())) << faults;  // cut short while written
      continue;
    }
    if (complete_journals++ == 0 && std::getenv("VELTRIX_UPDATE_GOLDEN")) {
      std::ofstream(golden, std::ios::binary) << left;
      pinned = left;
    }
    EXPECT_EQ(left, pinned) << faults;
  }
  std::printf("%d kills left the complete journal\n", complete_journals);
  EXPECT_GT(complete_journals, 3);
  std::vector<journal::File> files;
  for (const char* name : kBoardFiles) files.push_back(journal::entry(name, *before.at(name), *complete.at(name)));
  EXPECT_EQ(journal::journal_of(files), pinned);
}

// A journal of many blocks goes out in several writes, its pieces split across them: a
// run killed anywhere in its commit leaves the bytes the crafter puts together from the
// files before and after (or the start of them), and the next run finishes the commit.
TEST_F(Faults, AKilledRunsJournalOfManyBlocksIsTheCraftedOne) {
  fresh();
  // 30,000 users (1.1 MB); a session of every 300th lands in a block of its own, about a
  // hundred blocks of 4 KiB, so the journal is longer than its writer's buffer.
  std::string tally = "20261215030000\r\n", log;
  for (int user = 0; user < 30'000; ++user) {
    const std::string name = "USER " + std::to_string(100'000 + user);
    tally += user_line(name, 5, 2);
    if (user % 300 == 7) log += session("10:00", name, "12-21-26", 3);
  }
  write("ACTIVITY.LOG", log);
  write("VELTRIX.INI", settings_file());
  write("VELTRIX.DAT", tally);
  write("VELTRIX.BBS", "old plain");
  write("VELTRIX.SCR", "old colour");
  const Snapshot before = snapshot();
  trace_file = scratch + "/trace";
  ASSERT_EQ(run_program("").status, 0);
  trace_file.clear();
  const Snapshot complete = snapshot();
  std::vector<journal::File> files;
  for (const char* name : kBoardFiles) files.push_back(journal::entry(name, *before.at(name), *complete.at(name)));
  const std::string crafted = journal::journal_of(files);
  ASSERT_GT(crafted.size(), std::size_t{1} << 18);
  const Window commit = journal_window(read_trace(scratch + "/trace"), -1);
  ASSERT_GT(commit.first, 0);
  int complete_journals = 0, cut_short = 0;
  for (long call = commit.first; call <= commit.last; ++call) {
    restore(before);
    const std::string faults = std::to_string(call) + ":kill";
    ASSERT_EQ(run_program(faults).status, 128 + SIGKILL) << faults;
    if (exists("VELTRIX.JNL")) {
      const std::string left = read("VELTRIX.JNL");
      if (left.size() == crafted.size()) {
        ++complete_journals;
        ASSERT_EQ(left, crafted) << faults;
      } else {
        ++cut_short;
        ASSERT_EQ(left, crafted.substr(0, left.size())) << faults;
      }
    }
    ASSERT_EQ(run_program("").status, 0) << faults;
    ASSERT_EQ(snapshot(), complete) << faults;
  }
  EXPECT_GT(complete_journals, 50);  // one a tally write, at least
  EXPECT_GT(cut_short, 1);           // between the journal's writes
}

// A killed run's journal, met by a check and a preview: they say so, read the files as
// the next run's rollback leaves them, and leave the journal and everything else as it is.
TEST_F(Faults, CheckAndPreviewReadAKilledRunsFilesAsItsRollbackLeavesThem) {
  Baseline base;
  ASSERT_NO_FATAL_FAILURE(take_baseline(*this, board_kinds()[0], &base));
  std::string complete_plain;
  append_cp437_as_utf8(complete_plain, *base.complete.at("VELTRIX.BBS"));
  int journals = 0;
  for (long call = 1; call <= base.calls; ++call) {
    restore(base.before);
    const std::string faults = std::to_string(call) + ":kill";
    ASSERT_EQ(run_program(faults).status, 128 + SIGKILL) << faults;
    if (!exists("VELTRIX.JNL")) continue;
    ++journals;
    const auto left = Board::snapshot();
    const Outcome check = run_program("", false, "", {"--check"});
    const Outcome preview = run_program("", false, "", {"--preview=plain"});
    ASSERT_EQ(Board::snapshot(), left) << faults;
    ASSERT_EQ(check.status, 0) << faults << "\n" << check.out;
    const bool rolled_back =
        check.out.find("VELTRIX.JNL:0: a run that did not complete left this journal") != std::string::npos;
    const bool discarded = check.out.find(
                               "VELTRIX.JNL:0: an incomplete journal of a run killed before it changed "
                               "any file") != std::string::npos;
    ASSERT_TRUE(rolled_back || discarded) << faults << "\n" << check.out;
    // The killed run's stamp never shows: the stamp is the one the rollback puts back.
    ASSERT_NE(check.out.find("VELTRIX.DAT:1: stamp 20261215030000:"), std::string::npos) << faults << "\n"
                                                                                         << check.out;
    ASSERT_NE(check.out.find("the run counts 3 sessions, 3 of them with messages left: 6 "
                             "messages of 2 users, 1 new and 1 in the tally"),
              std::string::npos)
        << faults << "\n"
        << check.out;
    ASSERT_EQ(preview.status, 0) << faults << "\n" << preview.err;
    ASSERT_EQ(preview.out, complete_plain) << faults;
  }
  std::printf("%d kills left a journal\n", journals);
  EXPECT_GT(journals, 0);
}

// A board that keeps both periods and leaves a user out: its ten period files join the
// tally and the bulletins in the one commit, so every call failing, or killing the run in
// its commit, leaves all thirteen as they were or all as the complete run leaves them.
TEST_F(Faults, PeriodFilesAreCommittedWithTheTally) {
  const char* const kFiles[] = {"VELTRIX.DAT", "VELTRIX.BBS",  "VELTRIX.SCR",  "VXMONTH.DAT", "VXMONTH.BBS",
                                "VXMONTH.SCR", "VXLMONTH.BBS", "VXLMONTH.SCR", "VXYEAR.DAT",  "VXYEAR.BBS",
                                "VXYEAR.SCR",  "VXLYEAR.BBS",  "VXLYEAR.SCR"};
  auto take = [&] {
    Snapshot s;
    for (const char* name : kFiles) s[name] = exists(name) ? std::optional<std::string>(read(name)) : std::nullopt;
    return s;
  };
  // As before, but that a file the run makes may now be there, empty (or the tally with
  // its first stamp).
  auto as_found = [&](const Snapshot& before, const Snapshot& now) {
    for (const char* name : kFiles) {
      const auto& was = before.at(name);
      const auto& is = now.at(name);
      if (was == is) continue;
      if (std::string(name) == "VELTRIX.DAT") {
        if ((!was || was->empty()) && is == std::string("19800101000000\r\n")) continue;
      } else if (!was && is && is->empty()) {
        continue;
      }
      return false;
    }
    return true;
  };
  auto put_back = [&](const Snapshot& s) {
    for (const auto& [name, bytes] : s) {
      std::remove(path(name).c_str());
      if (bytes) write(name, *bytes);
    }
    std::remove(path("VELTRIX.JNL").c_str());
    std::remove(path("VELTRIX.NEW").c_str());
  };
  const std::string month =
      "[2026-12]\r\n" + user_line("NIGHT OWL", 4, 4) + "[2026-11]\r\n" + user_line("HAWK", 9, 9);
  for (const bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "a board with last night's files" : "a board of no tally, bulletin or period file");
    fresh();
    write("ACTIVITY.LOG", fault_log());
    write("VELTRIX.INI", settings_file());
    write("VELTRIX.CFG", "periods = both\r\nexclude = hawk\r\n");
    if (existing) {
      write("VELTRIX.DAT", "20261215030000\r\n" + user_line("NIGHT OWL", 10, 4) + user_line("HAWK", 9, 9));
      for (const char* name : kFiles) {
        if (std::string(name) != "VELTRIX.DAT") write(name, std::string("last night's ") + name);
      }
      write("VXMONTH.DAT", month);
      write("VXYEAR.DAT", "[2026]\r\n" + user_line("NIGHT OWL", 10, 4) + user_line("HAWK", 9, 9) + "[2025]\r\n");
    }
    const Snapshot before = take();
    trace_file = scratch + "/trace";
    ASSERT_EQ(run_program("", false, scratch + "/calls").status, 0);
    trace_file.clear();
    const Snapshot complete = take();
    const long calls = std::stol(read_file(scratch + "/calls"));
    const Window commit = journal_window(read_trace(scratch + "/trace"), -1);
    ASSERT_GT(commit.first, 0);
    if (existing) {
      EXPECT_EQ(*complete.at("VXMONTH.DAT"), "[2026-12]\r\n" + user_line("NIGHT OWL", 8, 4) +
                                                 user_line("HAWK", 2, 2) + "[2026-11]\r\n" +
                                                 user_line("HAWK", 9, 9));
    }
    int failed = 0, killed_after = 0;
    for (const char* fault : {"enospc", "eio", "kill"}) {
      // A kill before the commit changes nothing; its calls are killed one by one.
      const bool kill = std::string(fault) == "kill";
      for (long call = kill ? commit.first : 1; call <= (kill ? commit.last : calls); ++call) {
        put_back(before);
        const std::string faults = std::to_string(call) + ":" + fault;
        const Outcome run = run_program(faults);
        if (std::string(fault) == "kill") {
          ASSERT_EQ(run.status, 128 + SIGKILL) << faults;
          std::rename(path("ACTIVITY.LOG").c_str(), path("LOG.AWAY").c_str());
          const Outcome repair = run_program("");
          std::rename(path("LOG.AWAY").c_str(), path("ACTIVITY.LOG").c_str());
          ASSERT_EQ(repair.status, 1) << faults << "\n" << repair.err;
          const Snapshot now = take();
          if (now == complete) ++killed_after;
          ASSERT_TRUE(now == complete || as_found(before, now)) << faults;
        } else if (run.status == 0) {
          ASSERT_EQ(take(), complete) << faults << "\n" << run.err;
        } else {
          ++failed;
          ASSERT_LT(run.status, 8) << faults;
          ASSERT_TRUE(as_found(before, take())) << faults << "\n" << run.err;
          ASSERT_TRUE(names_a_file(run.err)) << faults << "\n" << run.err;
          ASSERT_FALSE(leftovers() && run.err.find("cannot remove") == std::string::npos) << faults << "\n"
                                                                                          << run.err;
        }
        const Outcome again = run_program("");
        ASSERT_EQ(again.status, 0) << faults << " then a clean run\n" << again.err;
        ASSERT_EQ(take(), complete) << faults << " then a clean run";
        ASSERT_FALSE(leftovers()) << faults << " then a clean run";
      }
    }
    std::printf("%ld calls: %d runs failed and left every file as it was; %d kills came after the commit\n", calls,
                failed, killed_after);
    EXPECT_GT(failed, 0);
    EXPECT_GT(killed_after, 0);
  }
}

}  // namespace
}  // namespace veltrix::testing
