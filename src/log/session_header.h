// Judging the line that follows a separator line in the activity log.
#pragma once

#include <cstdint>

#include "settings/settings.h"
#include "tally/tally.h"
#include "text/line.h"

namespace veltrix {

// Capacity of every read of the activity log.
constexpr std::size_t kLogReadCapacity = 85;

struct SessionHeader {
  std::uint16_t start_hour = 0;
  std::uint16_t start_minute = 0;
  char date_separator = 0;   // '-', '/' or '.'
  char date_key[9] = {};     // the date as YY?MM?DD, so that dates compare as text
  UserName user_name{};
  bool is_local = false;
  std::uint16_t bracket_number = 0;
};

// Judges one header candidate (a line that holds ":") against the previous run's stamp
// and the settings. Returns true when the session counts; `header` then holds its
// parse. Two-digit years are read in the century window that ends the year after
// `run_year`. Changes nothing and prints nothing.
bool parse_session_header(const Line& line, const LastRunStamp& stamp,
                          const Settings& settings, std::uint16_t run_year,
                          SessionHeader* header);

}  // namespace veltrix
