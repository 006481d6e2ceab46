// The one forward walk over the activity log.
#pragma once

#include <cstdint>

#include "tally/tally.h"

namespace veltrix {

struct RunContext;

// Reads the activity log from its start to its end. Prints "." for every line after a
// separator line that holds ":", and counts every session whose header counts.
void scan_activity_log(RunContext& context);

// Reads one session, from the line after its header up to and including its log-off
// line (or to the end of the log), and hands its messages to the tally when there are
// any. A session of more than 65535 message lines hands on 65535.
void count_session_messages(RunContext& context, const UserName& name);

}  // namespace veltrix
