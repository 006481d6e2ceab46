#include "log/activity_scan.h"

#include <cstring>

#include "log/session_header.h"
#include "run/run_context.h"

namespace veltrix {
namespace {

constexpr std::string_view kSeparator = "----------";
constexpr std::string_view kMessageLeft = "message left";
// The log-off markers; no two begin with the same character.
constexpr std::string_view kLogOffMarkers[] = {
    "Signed off NORMALLY", "Auto LogOff", "Off by DROPPING CARRIER", "FORCED OFF",
    "EXCEEDED their Time",
};

enum class SessionLine { other, message, log_off };

// For every byte value: 1 when "message left" begins with it, 2 + i when log-off marker
// i does, else 0.
struct PhraseStarts {
  unsigned char of[256] = {};
  constexpr PhraseStarts() {
    of[static_cast<unsigned char>(kMessageLeft[0])] = 1;
    for (unsigned i = 0; i < 5; ++i) {
      of[static_cast<unsigned char>(kLogOffMarkers[i][0])] = static_cast<unsigned char>(2 + i);
    }
  }
};
constexpr PhraseStarts kPhraseStarts;

bool matches_at(const char* text, std::size_t length, std::size_t at, std::string_view phrase) {
  return length - at >= phrase.size() && std::memcmp(text + at, phrase.data(), phrase.size()) == 0;
}

// What one line of a session is, in one pass over it: a message line when it holds
// "message left" (whatever else it holds), else a log-off line when it holds a marker.
SessionLine classify(const Line& line) {
  bool log_off = false;
  const auto* text = reinterpret_cast<const unsigned char*>(line.text);
  for (std::size_t i = 0; i < line.length; ++i) {
    unsigned kind = kPhraseStarts.of[text[i]];
    if (kind == 0) continue;
    if (kind == 1) {
      if (matches_at(line.text, line.length, i, kMessageLeft)) return SessionLine::message;
    } else if (!log_off && matches_at(line.text, line.length, i, kLogOffMarkers[kind - 2])) {
      log_off = true;
    }
  }
  return log_off ? SessionLine::log_off : SessionLine::other;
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
