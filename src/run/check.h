// What `veltrix --check` gathers while it makes a run that changes nothing, and the
// report it prints: one finding a line, "FILE:LINE: finding".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/board_dir.h"
#include "base/finding.h"
#include "log/activity_scan.h"
#include "run/failure.h"
#include "tally/tally.h"
#include "text/text_reader.h"
#include "text/user_name.h"

namespace veltrix {

// How many lines of each kind a report names; the rest are counted.
inline constexpr std::size_t kLinesNamed = 10;

// The status of a check that finds the run would go through, but something looks wrong.
inline constexpr int kStatusDataSuspect = 65;

// Header candidates by the verdict of the header test (HeaderVerdict), as a run counts them.
using VerdictCounts = std::array<std::uint64_t, kHeaderVerdictCount>;

struct CheckReport {
  std::vector<Finding> findings;  // the journal, the settings and the tally, in order

  // The log, as the walk judged it.
  struct Kind {
    std::uint64_t seen = 0;
    std::vector<std::uint64_t> lines;  // the first kLinesNamed, when the kind names lines
  };
  std::array<Kind, kHeaderVerdictCount> verdicts{};  // by HeaderVerdict
  Kind later_month;                                  // of those after the run, the ones dated in a later month
  std::vector<std::uint64_t> counted_headers;        // where each header that counts begins
  std::uint64_t sessions_with_messages = 0;
  std::uint64_t messages = 0;
  NameSet new_users;
  NameSet existing_users;
  bool log_read = false;  // the walk reached the end of the log

  // The failure the run would meet, or complete.
  FailureCode failure = FailureCode::complete;
  std::string reason;  // "FILE: why"
};

// What a check says of who owns the board: a run as root in a board directory another
// user owns (files root's runs left there are refused when they are opened, with the
// chown that gives them back). `path` names the directory in the findings and must
// outlive them.
std::vector<Finding> ownership_findings(const BoardDir& board, const char* path);

// Takes a header candidate into the report; `log` gives its line number. `later_month`:
// it is dated after the run, in a later month than the run's own.
void note_header(CheckReport& report, TextReader& log, const ScanEvent& event, bool later_month = false);

// What only a reading of the counted sessions' own lines shows: a session without a
// log-off line, which runs on through the sessions after it; a phrase that the run's
// reads of 84 characters cut in two; two names that are one user once cut to 25
// characters. `log` is the log read again from its start, up to `end`, where the walk
// ended.
std::vector<Finding> session_findings(TextReader& log, const std::vector<std::uint64_t>& counted_headers,
                                      std::uint64_t end);

// Takes a recorded session into the report.
void note_session(CheckReport& report, const TallyOutcome& outcome);

// The warnings of a run that is no check, from the headers it passed over: a finding
// for each kind that looks wrong, with the count of its sessions, in the report's order.
void add_passed_over_warnings(const VerdictCounts& seen, std::vector<Finding>& warnings);

// Standard error's lines for a run's warnings: "warning: FILE:LINE: text" for the first
// kLinesNamed, then how many more there are. Empty when there are none.
std::vector<std::string> warning_lines(const std::vector<Finding>& warnings);

// The report as printed.
std::string check_text(const CheckReport& report);

// The exit status: the run's failure, else 65 where something looks wrong, else 0.
int check_status(const CheckReport& report);

}  // namespace veltrix
