#include "log/activity_scan.h"

#include <string_view>

#include "text/phrase.h"

namespace veltrix {
namespace {

constexpr std::string_view kSeparator = "----------";
constexpr std::string_view kMessageLeft = "message left";
constexpr std::string_view kLogOffMarkers[] = {
    "Signed off NORMALLY", "Auto LogOff", "Off by DROPPING CARRIER", "FORCED OFF",
    "EXCEEDED their Time",
};

bool holds(const Line& line, std::string_view phrase) {
  return contains(line.text, line.length, phrase);
}

enum class SessionLine { other, message, log_off };

// What one line of a session is: a message line when it holds "message left" (whatever
// else it holds), else a log-off line when it holds a marker.
SessionLine classify(const Line& line) {
  if (holds(line, kMessageLeft)) return SessionLine::message;
  for (std::string_view marker : kLogOffMarkers) {
    if (holds(line, marker)) return SessionLine::log_off;
  }
  return SessionLine::other;
}

}  // namespace

bool next_scan_event(LogScan& scan, ScanEvent* event) {
  if (scan.session_follows) {
    scan.session_follows = false;
    const std::uint16_t count = count_session_messages(*scan.log);
    if (count > 0) {
      event->kind = ScanEvent::session;
      event->name = scan.name;
      event->count = count;
      return true;
    }
  }
  Line line;
  while (scan.log->read_line(kLogReadCapacity, &line)) {
    if (!holds(line, kSeparator)) continue;
    // The line after a separator line is the header candidate; it is never itself taken
    // as a separator line.
    if (!scan.log->read_line(kLogReadCapacity, &line)) return false;
    if (!holds(line, ":")) continue;
    SessionHeader header;
    if (parse_session_header(line, *scan.rules, &header) == HeaderVerdict::counts) {
      scan.session_follows = true;
      scan.name = header.user_name;
    }
    event->kind = ScanEvent::header_candidate;
    return true;
  }
  return false;
}

std::uint16_t count_session_messages(TextReader& log) {
  std::uint32_t count = 0;
  Line line;
  while (log.read_line(kLogReadCapacity, &line)) {
    SessionLine kind = classify(line);
    if (kind == SessionLine::message) {
      if (count < 65535) ++count;
    } else if (kind == SessionLine::log_off) {
      break;
    }
  }
  return static_cast<std::uint16_t>(count);
}

}  // namespace veltrix
