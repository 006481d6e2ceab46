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

enum class SessionLine { other, message, log_off };

// What one line of a session is: a message line when it holds "message left" (whatever
// else it holds), else a log-off line when it holds a marker.
SessionLine classify(const Line& line) {
  if (contains(line, kMessageLeft)) return SessionLine::message;
  for (std::string_view marker : kLogOffMarkers) {
    if (contains(line, marker)) return SessionLine::log_off;
  }
  return SessionLine::other;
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
  const TallyFile& tally = context.tally_file;
  // The name's slot is fetched while the first lines are read, and the line it points
  // to from the second line on, so that the look-up at the end finds both in the cache.
  const bool warm = index_applies(tally.index, name.view());
  const std::size_t slot = warm ? home_slot(tally.index, name.view()) : 0;
  std::uint32_t count = 0;
  std::uint32_t lines = 0;
  Line line;
  while (read_line(context.activity_log, kLogReadCapacity, &line)) {
    if (++lines == 2 && warm) prefetch_line(tally, tally.index, slot);
    SessionLine kind = classify(line);
    if (kind == SessionLine::message) {
      if (count < 65535) ++count;
    } else if (kind == SessionLine::log_off) {
      break;
    }
  }
  if (count > 0) tally_session(context, name, static_cast<std::uint16_t>(count));
}

}  // namespace veltrix
