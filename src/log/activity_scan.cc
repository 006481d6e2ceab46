#include "log/activity_scan.h"

#include "log/session_header.h"
#include "run/run_context.h"

namespace veltrix {
namespace {

constexpr std::string_view kSeparator = "----------";
constexpr std::string_view kMessageLeft = "message left";
constexpr std::string_view kLogOffMarkers[] = {
    "Signed off NORMALLY", "Auto LogOff", "Off by DROPPING CARRIER", "FORCED OFF",
    "EXCEEDED their Time",
};

bool is_log_off(const Line& line) {
  for (std::string_view marker : kLogOffMarkers) {
    if (contains(line, marker)) return true;
  }
  return false;
}

}  // namespace

void scan_activity_log(RunContext& context) {
  Line line;
  while (read_line(context.activity_log, kLogReadCapacity, &line)) {
    if (!contains(line, kSeparator)) continue;
    if (!read_line(context.activity_log, kLogReadCapacity, &line)) return;
    if (!contains(line, ":")) continue;
    console_write(context.console, ".");
    SessionHeader header;
    if (!parse_session_header(line, context.stamp, context.settings, context.clock.year,
                              &header)) {
      continue;
    }
    count_session_messages(context, header.user_name);
  }
}

void count_session_messages(RunContext& context, const UserName& name) {
  std::uint32_t count = 0;
  Line line;
  while (read_line(context.activity_log, kLogReadCapacity, &line)) {
    if (contains(line, kMessageLeft)) {
      if (count < 65535) ++count;
      continue;
    }
    if (is_log_off(line)) break;
  }
  if (count > 0) tally_session(context, name, static_cast<std::uint16_t>(count));
}

}  // namespace veltrix
