// A board in a fresh temporary directory, for whole runs with a fixed clock.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "run/banner.h"
#include "run/run.h"
#include "tally/tally.h"

namespace veltrix::testing {

// Saturday, 12 February 1994, 18:30:05.
RunClock fixed_clock();

// A settings file: two titles, the local flag, the bracket limit and the rank rows.
std::string settings_file(const std::string& local_flag = "Y", const std::string& bracket_limit = "1000",
                          const std::string& rank_rows = "10");

// The 16 bytes of a stamp line.
std::string stamp(const std::string& fourteen_digits);

// A tally user line of 37 bytes: the name filled to 25, the counts in five digits.
std::string user_line(const std::string& name, unsigned total, unsigned best);

class Board : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  // Empties the board directory, for the next row of a table of whole runs.
  void fresh();

  std::string path(const std::string& name) const;
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;

  // A whole run; its console output is left in `console_output`.
  FailureCode run(const RunClock& clock = fixed_clock());

  // The board's VELTRIX.DAT opened as a run opens it, into `store`, its map built or left
  // out by `use_index` (and the test failed when it is not opened so).
  void open_board_tally(bool use_index, TallyStore& store) const;

  // Every entry of the board directory, by name, with its bytes and its mode.
  std::map<std::string, std::string> snapshot() const;

  std::string dir;
  std::string console_output;
  std::string console_errors;  // what the last run said on standard error
};

// Starts the program itself in `dir`, with `argument` (or none), its standard output
// going to `stdout_fd` (or /dev/null when -1), and, when `seconds` is not 0, an alarm
// that ends a run that hangs. Returns the child's pid.
pid_t start_program(const std::string& dir, const char* argument = nullptr, int stdout_fd = -1,
                    unsigned seconds = 0);

// How the program itself ended, with what it wrote on each stream.
struct ProgramOutcome {
  int status = -1;  // the exit status, or -1 when it did not exit
  std::string out;
  std::string err;
};

// Runs the program itself in `dir` with `arguments` and waits for it to end.
ProgramOutcome run_program(const std::string& dir, const std::vector<std::string>& arguments);

// The same with the program at `binary`, and `prepare` called in the child before it
// starts (another user's ids, the environment): when it returns false, status 125.
ProgramOutcome run_program(const std::string& dir, const std::vector<std::string>& arguments,
                           const std::string& binary, const std::function<bool()>& prepare);

// The bytes of the file at `path`, or "" when it cannot be read.
std::string read_file(const std::string& path);

// Reads `fd` to its end and closes it.
std::string drain(int fd);

// The console of a run whose start-up failed with `message`.
std::string failed_console(const std::string& message);

}  // namespace veltrix::testing
