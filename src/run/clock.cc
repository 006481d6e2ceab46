#include "run/clock.h"

#include <cstdio>
#include <ctime>

namespace veltrix {

RunClock make_run_clock(int year, int month, int day, int weekday, int hour, int minute, int second) {
  RunClock c;
  c.year = static_cast<std::uint16_t>(year);
  c.month = static_cast<std::uint8_t>(month);
  c.day = static_cast<std::uint8_t>(day);
  c.weekday = static_cast<std::uint8_t>(weekday);
  c.hour = static_cast<std::uint8_t>(hour);
  c.minute = static_cast<std::uint8_t>(minute);
  c.second = static_cast<std::uint8_t>(second);
  c.run_date = c.year * 10000 + c.month * 100 + c.day;
  c.run_time = c.hour * 10000 + c.minute * 100 + c.second;
  std::snprintf(c.error_date, sizeof c.error_date, "%02u-%02u-%02u", unsigned{c.day} % 100u,
                unsigned{c.month} % 100u, unsigned{c.year} % 100u);
  return c;
}

// The build asks the C library for a 64-bit time_t (_TIME_BITS=64) where it is 32 bits
// by default; a library without one would stop the run's clock in January 2038.
static_assert(sizeof(std::time_t) >= 8, "the run's clock needs a 64-bit time_t");

RunClock local_run_clock_at(std::int64_t when) {
  const std::time_t moment = static_cast<std::time_t>(when);
  std::tm local{};
  localtime_r(&moment, &local);
  // A leap second shows as 60; the stamp keeps seconds to 59.
  int second = local.tm_sec > 59 ? 59 : local.tm_sec;
  return make_run_clock(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_wday, local.tm_hour,
                        local.tm_min, second);
}

RunClock local_run_clock() { return local_run_clock_at(std::time(nullptr)); }

}  // namespace veltrix
