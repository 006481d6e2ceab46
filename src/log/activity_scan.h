// The one forward walk over the activity log.
#pragma once

#include <cstdint>

#include "tally/tally.h"

namespace veltrix {

struct RunContext;

// The last few header dots and the tally updates of their sessions, held back for a
// few headers: the tally's lines lie scattered in memory, and while the log reads on,
// the slot of each name and then its line are fetched into the cache. They are let out
// in order (a dot, then its session's update), the oldest first when the queue is full
// and all at the end of the log, so the tally and the console see the same updates in
// the same order as without the queue; nothing else reads the tally meanwhile.
struct QueuedHeader {
  bool counted = false;  // its session left messages: `name` and `count` hold them
  bool warm = false;     // the name is looked up in the map: `slot` is its home slot
  UserName name{};
  std::uint16_t count = 0;
  std::size_t slot = 0;
};

struct SessionQueue {
  static constexpr unsigned kDepth = 4;
  QueuedHeader entries[kDepth];
  unsigned oldest = 0;
  unsigned size = 0;
};

// Reads the activity log from its start to its end. Prints "." for every line after a
// separator line that holds ":", and counts every session whose header counts.
void scan_activity_log(RunContext& context);

// Reads one session, from the line after its header up to and including its log-off
// line (or to the end of the log), and hands its messages to the tally when there are
// any, through the newest header of the context's session queue. A session of more
// than 65535 message lines hands on 65535.
void count_session_messages(RunContext& context, const UserName& name);

}  // namespace veltrix
