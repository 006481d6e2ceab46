// The two steps the journal guards, one call at a time: the commit of a run's files and
// the rollback of the journal a killed run left. The interposer traces a clean run's calls
// to find each step, then kills the run at each of its calls, or fails the call (EIO,
// ENOSPC, a short write), and the runs after it go over what is left. Every case ends
// with every file byte for byte as the killed run found it or as the complete run leaves
// it, all of them alike, and each session counted once.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "commit/journal.h"
#include "fault_fixture.h"
#include "journal_craft.h"
#include "log_fixture.h"

namespace veltrix::testing {
namespace {

namespace jn = journal;

struct Shape {
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;  // every file of the board
};

// A tally of 3000 users with a hand-edited last line, which the run reads line by line
// and rewrites whole, over 28 blocks; bulletins of the night before.
Shape hand_edited_board() {
  std::string tally = "20261215030000\r\n", log;
  for (int i = 0; i < 3000; ++i) tally += user_line("CALLER " + std::to_string(10000 + 7 * i), 20 + i % 50, 9);
  tally += "SHORT LINE\r\n";
  for (int i = 0; i < 120; ++i) {
    const std::string name =
        i % 4 == 3 ? "NEWCOMER " + std::to_string(i) : "CALLER " + std::to_string(10000 + 7 * 25 * i);
    char at[6];
    std::snprintf(at, sizeof at, "%02d:%02d", 8 + i / 60, i % 60);
    log += session(at, name, "12-21-26", 1 + i % 5);
  }
  return {"a hand-edited tally of 3000 users",
          {{"ACTIVITY.LOG", log},
           {"VELTRIX.INI", settings_file()},
           {"VELTRIX.DAT", tally},
           {"VELTRIX.BBS", "the last night's plain bulletin"},
           {"VELTRIX.SCR", "and its colour one"}}};
}

std::vector<Shape> shapes() {
  return {{"the journal tests' board, a tally over three blocks", jn::board_files()}, hand_edited_board()};
}

class Durability : public Faults {
 public:
  // Lays a board of `shape` and takes it as it is and as a clean run leaves it.
  void set_up(const Shape& shape) {
    fresh();
    names = {kJournalName};
    for (const auto& [name, bytes] : shape.files) {
      write(name, bytes);
      if (std::find(std::begin(kJournaledNames), std::end(kJournaledNames), name) != std::end(kJournaledNames)) {
        names.push_back(name);
      }
    }
    before = take();
    trace_file = scratch + "/trace";
    const Outcome clean = run_program("");
    trace_file.clear();
    ASSERT_EQ(clean.status, 0) << clean.err;
    complete = take();
    ASSERT_NE(complete, before);
    commit = journal_window(read_trace(scratch + "/trace"), -1);
    ASSERT_GT(commit.first, 0);
  }

  // The files a run changes, and the journal.
  Snapshot take() const { return snapshot_of(names); }

  // A run that finds no log: it rolls back or removes what it finds, and stops there.
  Outcome run_without_log(const std::string& faults) {
    std::rename(path("ACTIVITY.LOG").c_str(), path("LOG.AWAY").c_str());
    const Outcome outcome = run_program(faults);
    std::rename(path("LOG.AWAY").c_str(), path("ACTIVITY.LOG").c_str());
    return outcome;
  }

  // What every case ends with: the next run's rollback leaves the files as the killed
  // run found them, or finds the commit done; a complete run after it leaves them as one
  // uninterrupted run does.
  void expect_repaired(const std::string& what, bool* rolled_back = nullptr) {
    const Outcome repair = run_without_log("");
    ASSERT_EQ(repair.status, 1) << what << "\n" << repair.err;
    const Snapshot now = take();
    ASSERT_TRUE(now == before || now == complete) << what << "\n" << repair.err;
    if (rolled_back != nullptr) *rolled_back = now == before;
    const Outcome again = run_program("");
    ASSERT_EQ(again.status, 0) << what << " then a complete run\n" << again.err;
    ASSERT_EQ(take(), complete) << what << " then a complete run";
  }

  std::vector<std::string> names;  // the files a run changes, and VELTRIX.JNL
  Snapshot before, complete;
  Window commit;  // the commit of a clean run from `before`
};

TEST_F(Durability, ARunKilledAtEachCallOfItsCommitIsRolledBackOrFoundDone) {
  for (const Shape& shape : shapes()) {
    SCOPED_TRACE(shape.what);
    ASSERT_NO_FATAL_FAILURE(set_up(shape));
    int rolled_back = 0, done = 0;
    for (long call = commit.first; call <= commit.last; ++call) {
      lay(before);
      const std::string faults = std::to_string(call) + ":kill";
      ASSERT_EQ(run_program(faults).status, 128 + SIGKILL) << faults;
      bool back = false;
      ASSERT_NO_FATAL_FAILURE(expect_repaired(faults, &back));
      ++(back ? rolled_back : done);
    }
    std::printf("%s: %ld kills in the commit, %d rolled back, %d found done\n", shape.what,
                commit.last - commit.first + 1, rolled_back, done);
    EXPECT_GT(rolled_back, 3);
    EXPECT_GT(done, 0);
  }
}

// The journal a killed run leaves, from three points of its commit: no file written yet,
// about half of them, and every one. From each, the run that rolls it back is killed at
// each of the rollback's calls; from the middle one, each call fails in turn. The next
// run finishes the rollback: the files as the killed run found them.
TEST_F(Durability, ARollbackKilledOrFailingAtEachCallIsFinishedByTheNextRun) {
  for (const Shape& shape : shapes()) {
    SCOPED_TRACE(shape.what);
    ASSERT_NO_FATAL_FAILURE(set_up(shape));
    std::vector<Snapshot> left;  // each killed commit's files and complete journal
    for (long call = commit.first; call <= commit.last; ++call) {
      lay(before);
      ASSERT_EQ(run_program(std::to_string(call) + ":kill").status, 128 + SIGKILL);
      const Snapshot now = take();
      trace_file = scratch + "/trace";
      const Outcome probe = run_without_log("");
      trace_file.clear();
      if (probe.err.find("was rolled back") != std::string::npos) left.push_back(now);
    }
    ASSERT_GT(left.size(), 3u);
    std::set<std::string> outcomes;
    const Snapshot* middle = &left[left.size() / 2];
    for (const Snapshot* from : std::vector<const Snapshot*>{&left.front(), middle, &left.back()}) {
      lay(*from);
      trace_file = scratch + "/trace";
      ASSERT_EQ(run_without_log("").status, 1);
      trace_file.clear();
      const Window rollback = journal_window(read_trace(scratch + "/trace"), 0);
      ASSERT_GT(rollback.first, 0);
      for (long call = rollback.first; call <= rollback.last; ++call) {
        for (const char* fault : {"kill", "eio", "enospc"}) {
          if (from != middle && std::string(fault) != "kill") continue;
          lay(*from);
          const std::string faults = std::to_string(call) + ":" + fault;
          const Outcome run = run_without_log(faults);
          if (std::string(fault) == "kill") {
            ASSERT_EQ(run.status, 128 + SIGKILL) << faults;
          } else {
            // Rolled back, and stopped for want of the log; or the rollback failed and
            // the run with it, before it read anything.
            ASSERT_TRUE(run.status == 1 || run.status == 7) << faults << "\n" << run.err;
            ASSERT_TRUE(names_a_file(run.err)) << faults << "\n" << run.err;
            // Until the journal is gone, the files are as the journal can restore them.
            if (!exists(kJournalName)) {
              ASSERT_EQ(take(), before) << faults << "\n" << run.err;
            }
          }
          outcomes.insert(std::string(fault) + (exists(kJournalName) ? ", journal kept" : ", journal gone"));
          const Outcome repair = run_without_log("");
          ASSERT_EQ(repair.status, 1) << faults << "\n" << repair.err;
          ASSERT_EQ(take(), before) << faults << "\n" << repair.err;
        }
      }
    }
    // Faults at every call reach both ends: the journal kept, and gone.
    for (const char* fault : {"kill", "eio", "enospc"}) {
      EXPECT_EQ(outcomes.count(std::string(fault) + ", journal kept"), 1u) << fault;
      EXPECT_EQ(outcomes.count(std::string(fault) + ", journal gone"), 1u) << fault;
    }
  }
}

}  // namespace
}  // namespace veltrix::testing
