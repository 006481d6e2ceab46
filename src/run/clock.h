// The run's date and time, taken once at its start.
#pragma once

#include <cstdint>

namespace veltrix {

struct RunClock {
  std::uint8_t day = 1;       // 1 to 31
  std::uint8_t month = 1;     // 1 to 12
  std::uint16_t year = 1980;  // four digits
  std::uint8_t weekday = 0;   // 0 for Sunday to 6 for Saturday
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::int32_t run_date = 0;  // year * 10000 + month * 100 + day
  std::int32_t run_time = 0;  // hour * 10000 + minute * 100 + second
  char error_date[9] = {};    // "DD-MM-YY" and a terminator
};

// Builds a clock with its derived forms filled in.
RunClock make_run_clock(int year, int month, int day, int weekday, int hour, int minute, int second);

// The local date and time of the moment `when` (seconds since 1970, in 64 bits on every
// processor: a clock of 32 bits ends in January 2038).
RunClock local_run_clock_at(std::int64_t when);

// The machine's local date and time now.
RunClock local_run_clock();

}  // namespace veltrix
