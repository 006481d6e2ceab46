#include "run/header_rules.h"

namespace veltrix {

HeaderRules header_rules(const LastRunStamp& stamp, const Settings& settings,
                         std::uint16_t run_year) {
  HeaderRules rules;
  rules.dash_key = stamp.dash_key;
  rules.slash_key = stamp.slash_key;
  rules.dot_key = stamp.dot_key;
  rules.stamp_year = (stamp.year[0] - '0') * 1000 + (stamp.year[1] - '0') * 100 +
                     (stamp.year[2] - '0') * 10 + (stamp.year[3] - '0');
  rules.stamp_time = stamp.stamp_time;
  rules.run_year = run_year;
  rules.leave_out_local = leaves_out_local_sessions(settings);
  rules.bracket_limit = settings.bracket_limit_number;
  return rules;
}

}  // namespace veltrix
