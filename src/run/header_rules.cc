/*
 * Gathers the previous run's stamp, the settings and this run's start into one HeaderRules; the
 * stamp's keys are only pointed to, while the run's are written into the rules' own arrays.
 */
#include "run/header_rules.h"

namespace veltrix {
namespace {

// The run's date as YY?MM?DD with `separator`, the form of the stamp's keys.
void put_run_key(char (&key)[9], std::int32_t run_date, char separator) {
  const auto date = static_cast<std::uint32_t>(run_date);
  // A run_date of 20260314 gives 26, 3 and 14, and with '-' the key "26-03-14": separators at 2
  // and 5, the terminator at 8.
  const std::uint32_t parts[3] = {date / 10000 % 100, date / 100 % 100, date % 100};
  for (int i = 0; i < 3; ++i) {
    key[3 * i] = static_cast<char>('0' + parts[i] / 10);
    key[3 * i + 1] = static_cast<char>('0' + parts[i] % 10);
    if (i < 2) key[3 * i + 2] = separator;
  }
  key[8] = '\0';
}

}  // namespace

HeaderRules header_rules(const LastRunStamp& stamp, const Settings& settings, std::int32_t run_date,
                         std::int32_t run_time) {
  HeaderRules rules;
  rules.dash_key = stamp.dash_key;
  rules.slash_key = stamp.slash_key;
  rules.dot_key = stamp.dot_key;
  // The stamp's year is four digit characters: "2026" gives 2000 + 0 + 20 + 6.
  rules.stamp_year = (stamp.year[0] - '0') * 1000 + (stamp.year[1] - '0') * 100 + (stamp.year[2] - '0') * 10 +
                     (stamp.year[3] - '0');
  rules.stamp_time = stamp.stamp_time;
  rules.run_year = static_cast<std::uint16_t>(run_date / 10000);
  put_run_key(rules.run_dash_key, run_date, '-');
  put_run_key(rules.run_slash_key, run_date, '/');
  put_run_key(rules.run_dot_key, run_date, '.');
  rules.run_time = run_time;
  rules.leave_out_local = leaves_out_local_sessions(settings);
  rules.bracket_limit = settings.bracket_limit_number;
  return rules;
}

}  // namespace veltrix
