// The one forward walk over the activity log, told as the events the run acts on.
#pragma once

#include <cstdint>

#include "log/session_header.h"
#include "text/text_reader.h"
#include "text/user_name.h"

namespace veltrix {

// What the walk met next.
struct ScanEvent {
  enum Kind {
    header_candidate,  // a line after a separator line that holds ":"
    session,           // a counted session in which the user left messages
  } kind = header_candidate;
  UserName name{};          // session: the user
  std::uint16_t count = 0;  // session: the messages left, at least 1
};

// The walk's place in the log. Reads the log from where the reader stands to its end.
struct LogScan {
  LogScan(TextReader& log, const HeaderRules& rules) : log(&log), rules(&rules) {}

  TextReader* log;
  const HeaderRules* rules;
  bool session_follows = false;  // the last candidate counts: its session is read next
  UserName name{};               // the user of that session
};

// The next event, in log order: every header candidate, and after a candidate that
// counts, its session when the user left messages in it. False at the end of the log.
bool next_scan_event(LogScan& scan, ScanEvent* event);

// Reads one session, from the line after its header up to and including its log-off
// line (or to the end of the log), and returns its message lines; a session of more
// than 65535 message lines gives 65535.
std::uint16_t count_session_messages(TextReader& log);

}  // namespace veltrix
