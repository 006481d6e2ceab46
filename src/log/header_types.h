// What a session header is judged against, what is read from it and the verdict: the
// types every judge of a header shares (session_header.h, header_judge.h, kernels/).
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/user_name.h"

namespace veltrix {

// Capacity of every read of the activity log.
constexpr std::size_t kLogReadCapacity = 85;

// What a header is judged against: the previous run's stamp, this run's own start and
// the settings. A session counts once: in the first run that starts in or after the
// minute it began.
struct HeaderRules {
  const char* dash_key = "";        // the stamp's date as YY-MM-DD
  const char* slash_key = "";       // YY/MM/DD
  const char* dot_key = "";         // YY.MM.DD
  int stamp_year = 0;               // the stamp's four-digit year
  std::int32_t stamp_time = 0;      // HHMMSS of the previous run
  std::uint16_t run_year = 0;       // this run's four-digit year; two-digit years are read in
                                    // the century that ends the year after this one
  char run_dash_key[9] = {};        // this run's date as YY-MM-DD
  char run_slash_key[9] = {};       // YY/MM/DD
  char run_dot_key[9] = {};         // YY.MM.DD
  std::int32_t run_time = 0;        // HHMMSS of this run's start
  bool leave_out_local = false;     // sessions logged on locally do not count
  std::uint16_t bracket_limit = 0;  // a session counts when its bracketed number is below this
};

struct SessionHeader {
  std::uint16_t start_hour = 0;
  std::uint16_t start_minute = 0;
  char date_separator = 0;  // '-', '/' or '.'
  char date_key[9] = {};    // the date as YY?MM?DD, so that dates compare as text
  UserName user_name{};
  bool is_local = false;
  std::uint16_t bracket_number = 0;
};

// Why a header counts or is passed over: the first test it fails.
enum class HeaderVerdict {
  counts,
  event_entry,        // a "Schedule Event" entry
  no_date,            // no date the header test can read
  older_than_stamp,   // dated before the previous run
  time_out_of_range,  // hour above 24 or minute above 60
  not_after_stamp,    // the previous run's date, at or before its minute
  after_run,          // began after this run started: a later run counts it
  no_bracket,         // no "[" after the name
  end_mark_in_name,   // a byte 26 in the name, which would end the tally's input
  local_session,      // logged on locally, and local sessions are left out
  bracket_too_far,    // the "[" stands past column 79
  bracket_too_high,   // the bracketed number is not below the limit
};
// How many verdicts there are, for tables indexed by one: the last above, plus one.
inline constexpr std::size_t kHeaderVerdictCount = static_cast<std::size_t>(HeaderVerdict::bracket_too_high) + 1;

// The rules' dates and minutes as numbers that a header's date and minute are compared
// with at once: a header's date and minute become one number of the same kind (its two-
// digit year as its place in the run's century window, then its month and day as text,
// then its minute), so that each of the test's three questions of order (before the
// stamp's date, at or before the stamp's minute, after the run's start) is one compare.
// Made from the rules, once for a walk; they give the same order as the rules' years,
// keys and times for any rules.
struct HeaderBounds {
  std::uint8_t year_place[100] = {};  // by two-digit year: 1 for the window's first, to 100
  // By separator less '-' ('-', '.', '/'): the stamp's date, the stamp's minute and this
  // run's start, as the number of a header with that separator would be.
  std::uint64_t stamp_day[3] = {};
  std::uint64_t stamp_minute[3] = {};
  std::uint64_t run_minute[3] = {};
};

}  // namespace veltrix
