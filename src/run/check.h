// What `veltrix --check` gathers while it makes a run that changes nothing, and the
// report it prints: one finding a line, "FILE:LINE: finding".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "log/activity_scan.h"
#include "run/failure.h"
#include "tally/tally.h"
#include "text/finding.h"
#include "text/text_reader.h"
#include "text/user_name.h"

namespace veltrix {

// How many lines of each kind a report names; the rest are counted.
inline constexpr std::size_t kLinesNamed = 10;

// The status of a check that finds the run would go through, but something looks wrong.
inline constexpr int kStatusDataSuspect = 65;

// A set of names by their 25 characters, without a copy on the heap for each look-up.
struct NameHash {
  std::size_t operator()(const UserName& name) const {
    return std::hash<std::string_view>{}(name.view());
  }
};
struct SameName {
  bool operator()(const UserName& a, const UserName& b) const { return a.view() == b.view(); }
};
using NameSet = std::unordered_set<UserName, NameHash, SameName>;

struct CheckReport {
  std::vector<Finding> findings;  // the journal, the settings and the tally, in order

  // The log, as the walk judged it.
  struct Kind {
    std::uint64_t seen = 0;
    std::vector<std::uint64_t> lines;  // the first kLinesNamed, when the kind names lines
  };
  std::array<Kind, kHeaderVerdictCount> verdicts{};  // by HeaderVerdict
  std::uint64_t sessions_with_messages = 0;
  std::uint64_t messages = 0;
  NameSet new_users;
  NameSet existing_users;
  bool log_read = false;  // the walk reached the end of the log

  // The failure the run would meet, or complete.
  FailureCode failure = FailureCode::complete;
  std::string reason;  // "FILE: why"
};

// Takes a header candidate into the report; `log` gives its line number.
void note_header(CheckReport& report, TextReader& log, const ScanEvent& event);

// Takes a recorded session into the report.
void note_session(CheckReport& report, const TallyOutcome& outcome);

// The report as printed.
std::string check_text(const CheckReport& report);

// The exit status: the run's failure, else 65 where something looks wrong, else 0.
int check_status(const CheckReport& report);

}  // namespace veltrix
