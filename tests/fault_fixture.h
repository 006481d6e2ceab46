// The real program under an interposing library that counts its file-system calls and
// fails, interrupts or kills it at the one a test names (fault/interposer.cc), with a
// fixed clock, and the board's files taken and laid back between runs.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "board_fixture.h"

namespace veltrix::testing {

// 22 December 2026, 03:00:00 UTC.
inline constexpr const char* kFixedTime = "1797908400";
inline const char* const kBoardFiles[] = {"VELTRIX.DAT", "VELTRIX.BBS", "VELTRIX.SCR"};

using Snapshot = std::map<std::string, std::optional<std::string>>;

struct Outcome {
  int status = -1;  // the exit status, or 128 + the signal
  std::string out, err;
};

// One call of a traced run.
struct Call {
  long number = 0;
  std::string name, what;  // the call, and the file name or descriptor it was made on
};

inline std::vector<Call> read_trace(const std::string& file) {
  std::vector<Call> calls;
  std::istringstream in(read_file(file));
  for (Call call; in >> call.number >> call.name >> call.what;) calls.push_back(call);
  return calls;
}

// The calls [first, last] of one step of a run.
struct Window {
  long first = 0, last = 0;
};

// From the call that opens VELTRIX.JNL the `nth` time (counted from 0, or from the end
// when negative) to the directory flush after its removal, and one call more: a kill there
// finds the step done.
inline Window journal_window(const std::vector<Call>& calls, int nth) {
  std::vector<std::size_t> opens;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].name == "openat" && calls[i].what == "VELTRIX.JNL") opens.push_back(i);
  }
  if (opens.empty()) return {};
  const std::size_t open = nth >= 0 ? opens.at(nth) : opens.at(opens.size() + nth);
  for (std::size_t i = open; i < calls.size(); ++i) {
    if (calls[i].name == "unlinkat" && calls[i].what == "VELTRIX.JNL" && i + 2 < calls.size()) {
      return {calls[open].number, calls[i + 2].number};
    }
  }
  return {};
}

class Faults : public Board {
 public:
  // One run of the program with the interposer and `faults` ("N:kind,..."), or none.
  Outcome run_program(const std::string& faults, bool short_reads = false, const std::string& calls_file = "",
                      const std::vector<std::string>& arguments = {}) {
    std::vector<char*> argv{const_cast<char*>(VELTRIX_BINARY)};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const std::string out_file = scratch + "/out", err_file = scratch + "/err";
    pid_t child = fork();
    if (child == 0) {
      int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(dir.c_str()) != 0) {
        _exit(126);
      }
      setenv("LD_PRELOAD", VELTRIX_INTERPOSER, 1);
      setenv("TZ", "UTC0", 1);
      setenv("VELTRIX_FIXED_TIME", kFixedTime, 1);
      setenv("VELTRIX_NO_SYNC", "1", 1);
      if (!faults.empty()) setenv("VELTRIX_FAULTS", faults.c_str(), 1);
      if (short_reads) setenv("VELTRIX_SHORT_READS", "1", 1);
      if (!calls_file.empty()) setenv("VELTRIX_CALLS_FILE", calls_file.c_str(), 1);
      if (!trace_file.empty()) setenv("VELTRIX_TRACE_FILE", trace_file.c_str(), 1);
      execv(VELTRIX_BINARY, argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    Outcome outcome;
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.out = read_file(out_file);
    outcome.err = read_file(err_file);
    return outcome;
  }

  // The files of `names` as they are, absent ones as absent.
  template <class Names>
  Snapshot snapshot_of(const Names& names) const {
    Snapshot s;
    for (const auto& name : names) {
      s[name] = exists(name) ? std::optional<std::string>(read(name)) : std::nullopt;
    }
    return s;
  }
  Snapshot snapshot() const { return snapshot_of(kBoardFiles); }

  // Puts back the files of a snapshot, each as it was taken.
  void lay(const Snapshot& s) {
    for (const auto& [name, bytes] : s) {
      std::remove(path(name).c_str());
      if (bytes) write(name, *bytes);
    }
  }

  void restore(const Snapshot& s) {
    lay(s);
    std::remove(path("VELTRIX.JNL").c_str());
    std::remove(path("VELTRIX.NEW").c_str());
  }

  bool leftovers() const { return exists("VELTRIX.JNL") || exists("VELTRIX.NEW"); }

  // Files of a failed run: as they were, but that an absent bulletin may now be empty and
  // an absent or empty tally may hold its first stamp.
  static bool as_before(const Snapshot& before, const Snapshot& now) {
    for (const char* name : kBoardFiles) {
      const auto& was = before.at(name);
      const auto& is = now.at(name);
      if (was == is) continue;
      const bool bulletin = std::string(name) != "VELTRIX.DAT";
      if (bulletin && !was && is && is->empty()) continue;
      if (!bulletin && (!was || was->empty()) && is == std::string("19800101000000\r\n")) continue;
      return false;
    }
    return true;
  }

  static bool names_a_file(const std::string& err) {
    for (const char* name : {"ACTIVITY.LOG", "VELTRIX.INI", "VELTRIX.BBS", "VELTRIX.SCR", "VELTRIX.DAT",
                             "VELTRIX.ERR", "VELTRIX.JNL", "VELTRIX.NEW", "VELTRIX.LCK", "VELTRIX.CFG", "VXMONTH.",
                             "VXLMONTH.", "VXYEAR.", "VXLYEAR.", "board directory"}) {
      if (err.find(std::string("veltrix: ") + name) != std::string::npos) return true;
    }
    return false;
  }

  void SetUp() override {
    Board::SetUp();
    char templ[] = "/tmp/veltrix-fault-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    scratch = templ;
  }
  void TearDown() override {
    std::filesystem::remove_all(scratch);
    Board::TearDown();
  }

  std::string scratch;     // the console files and the call count, outside the board
  std::string trace_file;  // where the runs trace their calls, when set
};

}  // namespace veltrix::testing
