// A board in a fresh temporary directory, for whole runs with a fixed clock.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "run/run_context.h"

namespace veltrix::testing {

// Saturday, 12 February 1994, 18:30:05.
RunClock fixed_clock();

// A settings file: two titles, the local flag, the bracket limit and the rank rows.
std::string settings_file(const std::string& local_flag = "Y",
                          const std::string& bracket_limit = "1000",
                          const std::string& rank_rows = "10");

// The 16 bytes of a stamp line.
std::string stamp(const std::string& fourteen_digits);

// A tally user line of 37 bytes: the name filled to 25, the counts in five digits.
std::string user_line(const std::string& name, unsigned total, unsigned best);

class Board : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  std::string path(const std::string& name) const;
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;

  // A whole run; its console output is left in `console_output`.
  FailureCode run(const RunClock& clock = fixed_clock());

  std::string dir;
  std::string console_output;
};

// The console of a run whose start-up failed with `message`.
std::string failed_console(const std::string& message);

}  // namespace veltrix::testing
