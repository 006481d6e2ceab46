// The one forward walk over the activity log, told as the events the run acts on.
#pragma once

#include <cstdint>
#include <memory>

#include "log/kernels/log_kernels.h"
#include "log/phrase_marks.h"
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
  bool counts = false;                            // header_candidate: the header counts; its session follows
  HeaderVerdict verdict = HeaderVerdict::counts;  // header_candidate: why it counts or not
  std::uint64_t offset = 0;                       // header_candidate: where its line begins in the log
  UserName name{};                                // a header that counts, and session: the user
  std::uint16_t count = 0;                        // session: the messages left, at least 1
  // session: its header's date, the two characters of its year and the two of its month
  // as they stand (YY?MM?DD), in one word in memory order.
  std::uint32_t year_month = 0;
};

// The walk's place in the log. Reads the log from where the reader stands to its end;
// while it walks, it alone moves the reader on, and the reader stands at the walk's place
// only once the walk has met the end of the log.
struct LogScan {
  // Gives a reader whose buffer is below the walk's reach (see activity_scan.cc) a
  // larger one; a reader made for a run has far more.
  LogScan(TextReader& log, const HeaderRules& rules, const LogKernels& kernels = chosen_log_kernels());

  TextReader* log;
  const HeaderRules* rules;
  HeaderBounds bounds;           // of *rules, made when the walk begins
  const LogKernels* kernels;     // mark the phrases and judge the headers
  bool session_follows = false;  // the last candidate counts: its session is read next
  // The last candidate's header, as far as its test read it: its user is that session's.
  // One for the whole walk, so a candidate costs no fresh one.
  SessionHeader header{};

  // The bytes the reader holds, as the walk sees them (activity_scan.cc).
  std::uint64_t fill = ~std::uint64_t{0};  // the reader's fill they belong to
  std::uint64_t begin_offset = 0;          // where `begin` lies in the log
  const char* begin = nullptr;
  const char* end = nullptr;
  const char* safe = nullptr;       // marks from here on wait for more input
  bool last = false;                // nothing follows `end`
  const char* cursor = nullptr;     // where the next read begins
  const char* search = nullptr;     // every mark before it has been judged
  const char* nul = nullptr;        // the first NUL at or after the last place asked about,
                                    // or `marked_to` when there is none before it
  const char* marked_to = nullptr;  // the bytes before it are marked
  const char* judge_to = nullptr;   // marks before it may be judged
  // A bit for every byte held: where a phrase may begin, where an LF and a NUL stand.
  // Each array has a word before its first block and two after the last that hold no
  // marks, so that a look at the blocks next to a mark needs no test of where it is.
  std::size_t mark_blocks = 0;
  std::unique_ptr<std::uint64_t[]> mark_store;  // the three arrays, one after another
  std::uint64_t* phrase_marks = nullptr;
  std::uint64_t* line_feeds = nullptr;
  std::uint64_t* nuls = nullptr;
};

// The next event, in log order: every header candidate, and after a candidate that
// counts, its session when the user left messages in it. False at the end of the log.
bool next_scan_event(LogScan& scan, ScanEvent* event);

// The next events, as next_scan_event gives them one by one, up to `capacity` of them
// into `events`: fewer only at the end of the log, 0 once it is reached. An event's
// offset may then lie in bytes the reader has already moved past (see
// TextReader::line_number): a caller that asks the reader about an event takes one at a
// time. A batch spares a call and the walk's setting out for every event.
std::size_t next_scan_events(LogScan& scan, ScanEvent* events, std::size_t capacity);

}  // namespace veltrix
