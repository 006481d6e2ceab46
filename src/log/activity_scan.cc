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

// Lets out the oldest header: its dot, then its session's tally update.
void let_out_oldest(RunContext& context) {
  SessionQueue& queue = context.session_queue;
  QueuedHeader& header = queue.entries[queue.oldest];
  queue.oldest = (queue.oldest + 1) % SessionQueue::kDepth;
  --queue.size;
  console_write(context.console, ".");
  if (header.counted) tally_session(context, header.name, header.count);
}

// Queues a header's dot, letting the oldest out when the queue is full, and fetches the
// tally line of the session two headers back, whose slot has arrived by now.
void queue_header(RunContext& context) {
  SessionQueue& queue = context.session_queue;
  if (queue.size == SessionQueue::kDepth) let_out_oldest(context);
  if (queue.size >= 2) {
    const QueuedHeader& earlier =
        queue.entries[(queue.oldest + queue.size - 2) % SessionQueue::kDepth];
    if (earlier.counted && earlier.warm) {
      prefetch_line(context.tally_file, context.tally_file.index, earlier.slot);
    }
  }
  queue.entries[(queue.oldest + queue.size) % SessionQueue::kDepth] = QueuedHeader{};
  ++queue.size;
}

}  // namespace

void scan_activity_log(RunContext& context) {
  Line line;
  while (read_line(context.activity_log, kLogReadCapacity, &line)) {
    if (!contains(line, kSeparator)) continue;
    if (!read_line(context.activity_log, kLogReadCapacity, &line)) break;
    if (!contains(line, ":")) continue;
    queue_header(context);
    SessionHeader header;
    if (parse_session_header(line, context.stamp, context.settings, context.clock.year,
                             &header)) {
      count_session_messages(context, header.user_name);
    }
  }
  while (context.session_queue.size > 0) let_out_oldest(context);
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
  if (count == 0) return;
  SessionQueue& queue = context.session_queue;
  if (queue.size == 0) {  // called outside the walk: nothing to hold it back behind
    tally_session(context, name, static_cast<std::uint16_t>(count));
    return;
  }
  QueuedHeader& header = queue.entries[(queue.oldest + queue.size - 1) % SessionQueue::kDepth];
  header.counted = true;
  header.name = name;
  header.count = static_cast<std::uint16_t>(count);
  const TallyIndex& index = context.tally_file.index;
  header.warm = index_applies(index, name.view());
  if (header.warm) header.slot = home_slot(index, name.view());
}

}  // namespace veltrix
