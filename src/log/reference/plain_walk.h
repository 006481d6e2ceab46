// The walk over an activity log told plainly: one read of 85 after another, every phrase
// tested in every read. The block walk of the program, with every set of kernels, must
// give the same events; the tests and the fuzzer compare the two. Not part of the
// program: a reference for the tests, the fuzzers and the benchmark.
#pragma once

#include <cstring>

#include <string>
#include <string_view>
#include <vector>

#include "log/activity_scan.h"
#include "log/reference/plain_header.h"
#include "log/session_header.h"
#include "text/line.h"
#include "text/phrase.h"
#include "text/text_reader.h"

namespace veltrix::reference {

struct WalkEvent {
  bool session = false;  // false: a header candidate
  bool counts = false;   // a candidate that counts
  std::string name;      // the user, for a candidate that counts and for a session
  unsigned count = 0;    // a session's messages
  bool operator==(const WalkEvent&) const = default;
};

// The events in short: "." a candidate that does not count, "(OWL)" one that does,
// "[OWL 2]" a session of two messages (the names without their filling spaces).
inline std::string describe(const std::vector<WalkEvent>& events) {
  std::string text;
  for (const WalkEvent& e : events) {
    const std::string name = e.name.substr(0, e.name.find_last_not_of(' ') + 1);
    if (e.session) {
      text += "[" + name + " " + std::to_string(e.count) + "]";
    } else {
      text += e.counts ? "(" + name + ")" : ".";
    }
  }
  return text;
}

// The reference: the bytes of a log (a byte 26 ends them when `mark` says so), read by
// split_line and tested by contains.
inline std::vector<WalkEvent> plain_walk(std::string_view bytes, EndOfFileMark mark, const HeaderRules& rules) {
  if (mark == EndOfFileMark::ends_input) bytes = bytes.substr(0, bytes.find('\x1a'));
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  auto read = [&](Line* line) {
    if (!split_line(p, end, 85, line)) return false;
    p += line->raw_size;
    return true;
  };
  auto has = [](const Line& line, std::string_view phrase) { return contains(line.text, line.length, phrase); };
  const std::string_view log_offs[] = {"Signed off NORMALLY", "Auto LogOff", "Off by DROPPING CARRIER",
                                       "FORCED OFF", "EXCEEDED their Time"};
  std::vector<WalkEvent> events;
  Line line;
  while (read(&line)) {
    if (!has(line, "----------")) continue;
    if (!read(&line)) break;
    if (!has(line, ":")) continue;
    SessionHeader header;
    WalkEvent candidate;
    candidate.counts =
        plain_header_verdict(std::string_view(line.text, line.length), rules, &header) == HeaderVerdict::counts;
    if (candidate.counts) candidate.name = std::string(header.user_name.view());
    events.push_back(candidate);
    if (!candidate.counts) continue;
    unsigned count = 0;
    while (read(&line)) {
      if (has(line, "message left")) {
        if (count < 65535) ++count;
        continue;
      }
      bool log_off = false;
      for (std::string_view marker : log_offs) log_off = log_off || has(line, marker);
      if (log_off) break;
    }
    if (count > 0) events.push_back(WalkEvent{true, false, candidate.name, count});
  }
  return events;
}

// The program's walk over a reader, as the run drives it.
// `batch` events are taken from the walk at a time.
inline std::vector<WalkEvent> block_walk(TextReader& log, const HeaderRules& rules, const LogKernels& kernels,
                                         std::size_t batch = 1) {
  std::vector<WalkEvent> events;
  LogScan scan(log, rules, kernels);
  std::vector<ScanEvent> taken(batch);
  std::vector<ScanEvent> all;
  for (std::size_t n; (n = next_scan_events(scan, taken.data(), batch)) > 0;) {
    all.insert(all.end(), taken.begin(), taken.begin() + static_cast<std::ptrdiff_t>(n));
  }
  for (const ScanEvent& event : all) {
    WalkEvent e;
    e.session = event.kind == ScanEvent::session;
    e.counts = event.kind == ScanEvent::header_candidate && event.counts;
    if (e.session || e.counts) e.name = std::string(event.name.view());
    if (e.session) e.count = event.count;
    events.push_back(e);
  }
  return events;
}

// Rules under which the headers the tests write count: a stamp of 12 February 1994 at
// 18:30:05, local sessions counted, brackets below 1000.
inline HeaderRules walk_rules() {
  HeaderRules rules;
  rules.dash_key = "94-02-12";
  rules.slash_key = "94/02/12";
  rules.dot_key = "94.02.12";
  rules.stamp_year = 1994;
  rules.stamp_time = 183005;
  // The run: the last second of 1994, after every session of these logs.
  std::memcpy(rules.run_dash_key, "94-12-31", 9);
  std::memcpy(rules.run_slash_key, "94/12/31", 9);
  std::memcpy(rules.run_dot_key, "94.12.31", 9);
  rules.run_year = 1994;
  rules.run_time = 235959;
  rules.leave_out_local = false;
  rules.bracket_limit = 1000;
  return rules;
}

}  // namespace veltrix::reference
