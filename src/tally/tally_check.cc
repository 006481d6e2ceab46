// What a check of the board says of VELTRIX.DAT.
#include <string>
#include <string_view>
#include <unordered_map>

#include "tally/tally.h"
#include "tally/user_line.h"
#include "text/cp437.h"

namespace veltrix {
namespace {

using namespace tally_layout;

// Findings of one kind: the first `most` are named, the rest counted.
struct Kind {
  std::size_t seen = 0;
  std::string rest;  // how the count of the rest is told
};

}  // namespace

std::vector<Finding> tally_findings(const TallyStore& store, std::size_t most) {
  std::vector<Finding> findings;
  auto say = [&](std::uint64_t line, bool wrong, std::string text) {
    findings.push_back(Finding{kTallyName, line, wrong, std::move(text)});
  };
  if (store.absent) {
    say(0, false, "absent: the run creates it, with the first stamp, and counts every session of the log");
    return findings;
  }
  if (store.first_stamp_due) say(1, false, "empty: the run gives it the first stamp");
  const char* c = store.image.bytes.data();
  const std::string_view stamp(c, kStampDigits);
  if (stamp == "19800101000000") {
    say(1, false, "stamp " + std::string(stamp) + ", the first: the run counts every session of the log");
  } else {
    say(1, false, "stamp " + std::string(stamp) + ": the run counts the sessions that began after " +
                      std::string(c + 8, 2) + ":" + std::string(c + 10, 2) + " on " +
                      std::string(c, 4) + "-" + std::string(c + 4, 2) + "-" + std::string(c + 6, 2) +
                      ", up to its own start");
  }

  Kind malformed{0, "lines that are not a user line"};
  Kind twice{0, "names that an earlier line already holds"};
  Kind ceiling{0, "totals at 65535"};
  auto note = [&](Kind& kind, std::uint64_t line, std::string text) {
    if (kind.seen++ < most) say(line, true, std::move(text));
  };

  std::unordered_map<std::string_view, std::uint64_t> first_line_of;
  std::size_t users = 0;
  std::uint64_t number = 2;        // the line the next read begins on
  std::uint64_t last_told = 0;     // a line that does not fit is told of once
  TallyLines lines;
  Line line;
  while (next_user_line(store, lines, &line)) {
    const std::uint64_t at = number;
    if (line.raw_size > 0 && line.text[line.raw_size - 1] == '\n') ++number;
    if (!is_regular_user_line(line)) {
      if (at != last_told) {
        note(malformed, at, "not a user line (a name of 25 characters, then two counts of five digits)");
        last_told = at;
      }
      continue;
    }
    ++users;
    const TallyRecord record = parse_tally_line(line);
    const std::string_view name(line.text + kNameOffset, kNameWidth);
    const auto [first, inserted] = first_line_of.emplace(name, at);
    std::string_view trimmed(record.name, kNameWidth);
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
    std::string shown;
    append_quoted(shown, trimmed);
    if (!inserted) {
      note(twice, at, shown + " is on line " + std::to_string(first->second) +
                          " already: sessions count there, never here");
    }
    if (record.total == 65535) {
      note(ceiling, at, shown + " has a total of 65535, the most a line holds: later messages add nothing");
    }
  }
  for (const Kind* kind : {&malformed, &twice, &ceiling}) {
    if (kind->seen > most) {
      say(0, true, "and " + std::to_string(kind->seen - most) + " more " + kind->rest);
    }
  }
  say(0, false, std::to_string(users) + (users == 1 ? " user" : " users"));
  return findings;
}

}  // namespace veltrix
