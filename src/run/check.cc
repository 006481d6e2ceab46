/*
 * Collects what a run would make of the log and tells it as lines of the form "FILE:LINE: text",
 * together with an exit status. note_header and note_session fill a CheckReport while the log is
 * scanned; check_text then prints it and check_status boils it down to a number. session_findings
 * goes through the log a second time, led by the offsets of the counted headers, to find sessions
 * and names that the run takes differently from what the board meant. verdict_text decides what
 * looks wrong for the text, the warnings and the status alike, so a change there moves all three.
 */
#include "run/check.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string_view>
#include <unordered_map>

#include "text/cp437.h"
#include "text/phrase.h"

namespace veltrix {
namespace {

// How a report tells of each verdict of the header test: whether it looks wrong, and
// whether the lines are named.
struct VerdictText {
  const char* text;
  // Whether a verdict is wrong and whether its lines are named are separate choices: a local
  // session is no warning, yet its lines are listed. `wrong` also makes check_status report
  // suspect data.
  bool wrong;
  bool names_lines;
};

VerdictText verdict_text(HeaderVerdict verdict) {
  // Without a default case, compilers can warn when a new verdict has no text here. The return
  // after the switch serves values outside the enum. A new verdict also needs a place in
  // kPassedOver, or check_text does not tell of it.
  switch (verdict) {
    case HeaderVerdict::counts: return {"counted", false, false};
    case HeaderVerdict::event_entry: return {"a \"Schedule Event\" entry, not a session", false, false};
    case HeaderVerdict::older_than_stamp:
    case HeaderVerdict::not_after_stamp: return {"older than the stamp: counted by an earlier run", false, false};
    case HeaderVerdict::no_date: return {"no date the run can read", true, true};
    case HeaderVerdict::time_out_of_range: return {"a start time past 24:60", true, true};
    case HeaderVerdict::after_run:
      return {"dated after now: the board's clock runs ahead, and a later run counts it", true, true};
    case HeaderVerdict::no_bracket: return {"no \"[\" after the name", true, true};
    case HeaderVerdict::end_mark_in_name: return {"a byte 26 in the name", true, true};
    case HeaderVerdict::local_session: return {"logged on locally, and local sessions are left out", false, true};
    case HeaderVerdict::bracket_too_far: return {"its \"[\" stands past column 79", true, true};
    case HeaderVerdict::bracket_too_high:
      return {"its bracketed number is not below the bracket limit", false, true};
  }
  return {"", false, false};
}

// Dated after the run, and in a later month: more likely a board that writes the day
// first than a clock that runs ahead.
constexpr VerdictText kLaterMonth = {
    "dated in a later month than the run: a board that writes its dates day first (DD-MM-YY)? The "
    "run reads them as MM-DD-YY, and a later run counts it once that date comes",
    true, true};

// The report's order of the kinds: the usual first, then the odd.
constexpr HeaderVerdict kPassedOver[] = {HeaderVerdict::older_than_stamp,  HeaderVerdict::event_entry,
                                         HeaderVerdict::local_session,     HeaderVerdict::bracket_too_high,
                                         HeaderVerdict::no_date,           HeaderVerdict::after_run,
                                         HeaderVerdict::time_out_of_range, HeaderVerdict::no_bracket,
                                         HeaderVerdict::bracket_too_far,   HeaderVerdict::end_mark_in_name};

// The same kind: a verdict the report tells of together with another.
HeaderVerdict reported_as(HeaderVerdict verdict) {
  // kPassedOver does not list not_after_stamp, so a header counted under that verdict would be
  // absent from the report. Folded here, both kinds add up to one figure.
  return verdict == HeaderVerdict::not_after_stamp ? HeaderVerdict::older_than_stamp : verdict;
}

void put(std::string& out, std::string_view file, std::uint64_t line, bool wrong, std::string_view text) {
  out += file;
  out += ':';
  out += std::to_string(line);
  out += wrong ? ": warning: " : ": ";
  out += text;
  out += '\n';
}

std::string sessions(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " session" : " sessions"); }

}  // namespace

namespace {

// "bbs (uid 1000)", or the number alone for a user without a name.
std::string user_text(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[1024];
  std::string text;
  // getpwuid_r returns 0 with a null `found` for an id that has no entry, so both are tested. The
  // name lies in `buffer` and is copied before the function ends. An entry too large for the
  // buffer is an error, and then the number alone is given.
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    text = std::string(found->pw_name) + " ";
  }
  return text + "(uid " + std::to_string(uid) + ")";
}

}  // namespace

// Speaks up only for root in a directory that belongs to another user. When the directory is not
// open or cannot be examined, there is no finding.
std::vector<Finding> ownership_findings(const BoardDir& board, const char* path) {
  std::vector<Finding> findings;
  struct stat dir;
  if (::geteuid() != 0 || !board.dir.is_open() || ::fstat(board.dir.get(), &dir) != 0 || dir.st_uid == 0) {
    return findings;
  }
  const std::string owner = user_text(dir.st_uid);
  findings.push_back(Finding{path, 0, true,
                             "run as root in a board directory owned by " + owner +
                                 ": the run takes that user's user and group ids before it opens any file, so "
                                 "what it makes is theirs; the board's nightly runs are best run as that user"});
  return findings;
}

// Takes counts by verdict, without reported_as. That loses no warning, since older_than_stamp and
// not_after_stamp are not wrong and would be passed by here anyway.
void add_passed_over_warnings(const VerdictCounts& seen, std::vector<Finding>& warnings) {
  for (HeaderVerdict verdict : kPassedOver) {
    const std::uint64_t n = seen[static_cast<std::size_t>(verdict)];
    const VerdictText text = verdict_text(verdict);
    if (n == 0 || !text.wrong) continue;
    warnings.push_back(Finding{"ACTIVITY.LOG", 0, true, sessions(n) + " passed over: " + text.text});
  }
}

namespace {

// Must stay equal to the capacity the run reads with. Another value would end the reads of a long
// line at other places, and the phrases found cut in two would not be those the run misses.
constexpr std::size_t kLogRead = 85;  // the capacity of the run's reads of the log
constexpr std::string_view kMessageLeft = "message left";
constexpr std::string_view kLogOffs[] = {"Signed off NORMALLY", "Auto LogOff", "Off by DROPPING CARRIER",
                                         "FORCED OFF", "EXCEEDED their Time"};
constexpr std::string_view kSeparator = "----------";
// Counted from 0: the name begins at the line's seventh character.
constexpr std::size_t kNameColumn = 6;

bool holds(const Line& line, std::string_view phrase) { return contains(line.text, line.length, phrase); }

bool logs_off(const Line& line) {
  for (std::string_view marker : kLogOffs) {
    if (holds(line, marker)) return true;
  }
  return false;
}

// A phrase that begins in `before` (a read that ended mid-line) and ends in `after`, the
// next read: neither holds it, and the run sees it in neither.
std::string_view phrase_cut(std::string_view before, std::string_view after) {
  // "message left" stands first, so it is the one told when two phrases are cut at the same place.
  for (std::string_view phrase : {kMessageLeft, kLogOffs[0], kLogOffs[1], kLogOffs[2], kLogOffs[3], kLogOffs[4]}) {
    // Each side gives at most one character less than the phrase, so neither part can hold it
    // alone and a match must span the join. For "message left", 12 characters, up to 11 come from
    // each side: "messa" at the end of one read and "ge left" at the start of the next are found.
    const std::size_t keep = phrase.size() - 1;
    const std::string joined = std::string(before.substr(before.size() > keep ? before.size() - keep : 0)) +
                               std::string(after.substr(0, keep));
    const std::size_t at = joined.find(phrase);
    // When one of the reads holds the whole phrase as well, the run sees it there, and the cut one
    // is not told.
    if (at != std::string::npos && before.find(phrase) == std::string_view::npos &&
        after.find(phrase) == std::string_view::npos) {
      return phrase;
    }
  }
  return {};
}

std::string quoted_text(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

// The name a header gives, as the board wrote it (from its column up to its "[", blanks
// at its end dropped), or empty where there is no "[".
std::string_view written_name(const Line& line) {
  const std::string_view text(line.text, line.length);
  if (text.size() <= kNameColumn) return {};
  // The search starts at the name's column, so a "[" earlier in the line is not taken for the end
  // of the name.
  const std::size_t bracket = text.find('[', kNameColumn);
  if (bracket == std::string_view::npos) return {};
  std::string_view name = text.substr(kNameColumn, bracket - kNameColumn);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return name;
}

}  // namespace

// `log` must stand at its start, since line numbers are counted from 1 here. `counted_headers`
// must be in ascending order: `next` moves on only when a read begins at exactly that offset, so
// an offset already passed would block all later ones.
std::vector<Finding> session_findings(TextReader& log, const std::vector<std::uint64_t>& counted_headers,
                                      std::uint64_t end) {
  std::vector<Finding> findings;
  struct Told {
    std::size_t seen = 0;
    const char* rest;
  };
  Told no_log_off{0, "sessions without a log-off line"}, cut{0, "phrases cut in two"},
      one_user{0, "names that are one user once cut to 25 characters"};
  auto tell = [&](Told& told, std::uint64_t line, std::string text) {
    // All cases are counted but only the first kLinesNamed become findings; the loop at the end
    // tells how many more there were.
    if (told.seen++ < kLinesNamed) findings.push_back(Finding{"ACTIVITY.LOG", line, true, std::move(text)});
  };
  // The first name written in full for each cut name, and its line.
  std::unordered_map<std::string, std::pair<std::string, std::uint64_t>> full_names;

  std::size_t next = 0;  // the next counted header
  std::uint64_t number = 1;
  Line line;
  std::string before;  // the last read, when it ended mid-line
  while (next < counted_headers.size() && log.position() < end && log.read_line(kLogRead, &line)) {
    const std::uint64_t at = log.position() - line.raw_size;
    const std::uint64_t line_number = number;
    // A read that stopped mid-line leaves the number as it is, as the next read is still on the
    // same line. A line of 200 characters takes three reads of at most 84 and counts once.
    if (line.line_end) ++number;
    if (at != counted_headers[next]) continue;
    ++next;
    // The header of a session that counts: its name, then its lines as the run reads them.
    const std::string_view written = written_name(line);
    // Only a name of 25 characters or more can be one user with a longer one.
    if (written.size() >= UserName::kSize) {
      const std::string cut_name(written.substr(0, UserName::kSize));
      // The first spelling stays as the one to compare with. Two names of 26 characters that
      // differ in the last one share the same 25, so the second is told with the line of the
      // first; the same name written again is not told.
      const auto [first, inserted] = full_names.emplace(cut_name, std::pair{std::string(written), line_number});
      if (!inserted && first->second.first != written) {
        tell(one_user, line_number,
             quoted_text(written) + " and " + quoted_text(first->second.first) + " (line " +
                 std::to_string(first->second.second) +
                 ") are one user to the run, which keeps a name's first "
                 "25 characters: " +
                 quoted_text(cut_name));
      }
    }
    std::string_view name = written.substr(0, UserName::kSize);
    const std::uint64_t header_line = line_number;
    // A separator does not end a session for the run, so the loop only remembers the first one and
    // reads on to a log-off line or the end.
    std::uint64_t separator_line = 0;  // the first separator the session runs through
    std::uint64_t last = header_line;  // the session's last line so far
    // Joining starts with the session's own lines: the header's read, even if it ended mid-line,
    // is not joined with the next one.
    before.clear();
    bool ended = false;
    while (log.position() < end && log.read_line(kLogRead, &line)) {
      const std::uint64_t here = number;
      last = here;
      if (line.line_end) ++number;
      const std::string_view text(line.text, line.length);
      if (!before.empty()) {
        if (const std::string_view phrase = phrase_cut(before, text); !phrase.empty()) {
          tell(cut, here,
               quoted_text(phrase) +
                   " stands across the end of the run's read of 84 characters, on a line "
                   "longer than that: the run does not see it" +
                   (phrase == kMessageLeft ? ", and counts no message for it"
                                           : ", and the session does not end here"));
        }
      }
      // Only text whose line goes on can have a phrase cut by the next read. After a line end
      // there is nothing to join.
      before = line.line_end ? std::string() : std::string(text);
      // Tested before the log-off phrases, so a line that holds "message left" neither ends the
      // session nor counts as a separator, whatever else it says.
      if (holds(line, kMessageLeft)) continue;
      if (logs_off(line)) {
        ended = true;
        break;
      }
      if (separator_line == 0 && holds(line, kSeparator)) separator_line = here;
    }
    if (separator_line != 0) {
      tell(no_log_off, header_line,
           "the session of " + quoted_text(name) + " has no log-off line before the separator on line " +
               std::to_string(separator_line) + ": the run counts every message from line " +
               std::to_string(header_line + 1) + " to " + (ended ? "the log-off line " : "the log's end, line ") +
               std::to_string(last) + ", the sessions among them included, for " + quoted_text(name));
    }
  }
  for (const Told* told : {&no_log_off, &cut, &one_user}) {
    if (told->seen > kLinesNamed) {
      findings.push_back(Finding{"ACTIVITY.LOG", 0, true,
                                 "and " + std::to_string(told->seen - kLinesNamed) + " more " + told->rest});
    }
  }
  return findings;
}

// Every entry is written as a warning whatever its `wrong` says, so the caller should pass
// warnings only.
std::vector<std::string> warning_lines(const std::vector<Finding>& warnings) {
  std::vector<std::string> lines;
  for (const Finding& finding : warnings) {
    // Reached only when there is an entry beyond the limit. Exactly kLinesNamed warnings give no
    // closing line, and more give kLinesNamed + 1 lines in all.
    if (lines.size() == kLinesNamed) {
      const std::size_t more = warnings.size() - kLinesNamed;
      lines.push_back("warning: and " + std::to_string(more) + " more" + ": veltrix --check tells them all");
      break;
    }
    lines.push_back("warning: " + std::string(finding.file) + ":" + std::to_string(finding.line) + ": " +
                    finding.text);
  }
  return lines;
}

void note_header(CheckReport& report, TextReader& log, const ScanEvent& event, bool later_month) {
  const HeaderVerdict verdict = reported_as(event.verdict);
  // Offsets are kept in the order of the calls. session_findings needs them ascending, so headers
  // have to be noted in the log's order.
  if (event.counts) report.counted_headers.push_back(event.offset);
  CheckReport::Kind& kind = report.verdicts[static_cast<std::size_t>(verdict)];
  ++kind.seen;
  // `seen` counts on while `lines` stops at kLinesNamed; check_text compares the two to say that
  // only the first are listed. The line number is looked up only for a header that gets listed.
  if (verdict_text(verdict).names_lines && kind.lines.size() < kLinesNamed) {
    kind.lines.push_back(log.line_number(event.offset));
  }
  // Told apart as well: the same header, and why it may be dated so.
  if (later_month && report.later_month.seen++ < kLinesNamed) {
    report.later_month.lines.push_back(log.line_number(event.offset));
  }
}

// To be called once for each session that left messages, as each call adds one to the sessions.
// check_text takes the number of users from the sizes of the two collections that note_user is
// given.
void note_session(CheckReport& report, const TallyOutcome& outcome) {
  ++report.sessions_with_messages;
  report.messages += outcome.count;
  note_user(report.new_users, report.existing_users, outcome);
}

std::string check_text(const CheckReport& report) {
  std::string out;
  for (const Finding& finding : report.findings) {
    put(out, finding.file, finding.line, finding.wrong, finding.text);
  }
  // When the log was not read, its counts would all be 0 and say something untrue, so the whole
  // summary is left out.
  if (report.log_read) {
    constexpr const char* kLog = "ACTIVITY.LOG";
    const std::uint64_t counted = report.verdicts[static_cast<std::size_t>(HeaderVerdict::counts)].seen;
    const std::size_t users = report.new_users.size() + report.existing_users.size();
    put(out, kLog, 0, false,
        "the run counts " + sessions(counted) + ", " + std::to_string(report.sessions_with_messages) +
            " of them with messages left: " + std::to_string(report.messages) + " messages of " +
            std::to_string(users) + (users == 1 ? " user, " : " users, ") +
            std::to_string(report.new_users.size()) + " new and " + std::to_string(report.existing_users.size()) +
            " in the tally");
    for (HeaderVerdict verdict : kPassedOver) {
      // The second turn is for after_run alone and prints the later-month headers with the
      // day-first explanation. Those headers appear under both summaries, so the figures of the
      // two are not to be added.
      for (int later = 0; later < 2; ++later) {
        if (later == 1 && verdict != HeaderVerdict::after_run) break;
        const CheckReport::Kind& kind =
            later == 1 ? report.later_month : report.verdicts[static_cast<std::size_t>(verdict)];
        if (kind.seen == 0) continue;
        const VerdictText text = later == 1 ? kLaterMonth : verdict_text(verdict);
        std::string summary = sessions(kind.seen) + " passed over: " + text.text;
        // "(the first N below)" is added only when headers were seen beyond those listed.
        if (text.names_lines && kind.seen > kind.lines.size()) {
          summary += " (the first " + std::to_string(kind.lines.size()) + " below)";
        }
        put(out, kLog, 0, text.wrong, summary);
        for (std::uint64_t line : kind.lines) {
          put(out, kLog, line, text.wrong, std::string("passed over: ") + text.text);
        }
      }
    }
  }
  if (report.failure != FailureCode::complete) {
    // The reason is "FILE: why", or "FILE:LINE: why" where it knows the line.
    std::string_view reason = report.reason;
    std::string_view file = "veltrix";
    // The split is at the first colon followed by a blank, so a line number stays with the file:
    // "ACTIVITY.LOG:12: why" gives "ACTIVITY.LOG:12" and "why". A reason without such a colon is
    // put under "veltrix".
    if (const std::size_t colon = reason.find(": "); colon != std::string_view::npos) {
      file = reason.substr(0, colon);
      reason.remove_prefix(colon + 2);
    }
    out += file;
    // A file part without a colon has no line number and gets ":0", which keeps the FILE:LINE form
    // of the other lines.
    if (file.find(':') == std::string_view::npos) out += ":0";
    out += ": error: the run fails with status " + std::to_string(static_cast<int>(report.failure)) + ", \"" +
           std::string(failure_message(report.failure)) + "\": " + std::string(reason) + '\n';
  }
  return out;
}

// A failure goes before suspect data, so the status is then the one the run itself would fail
// with. After that a single wrong finding or verdict is enough for kStatusDataSuspect, and
// findings that are mere notes leave it at 0.
int check_status(const CheckReport& report) {
  if (report.failure != FailureCode::complete) return static_cast<int>(report.failure);
  if (report.later_month.seen > 0) return kStatusDataSuspect;
  for (const Finding& finding : report.findings) {
    if (finding.wrong) return kStatusDataSuspect;
  }
  // Goes through all verdicts by index and not through kPassedOver, so the status does not depend
  // on which kinds the report lists.
  for (std::size_t v = 0; v < report.verdicts.size(); ++v) {
    if (report.verdicts[v].seen > 0 && verdict_text(static_cast<HeaderVerdict>(v)).wrong) {
      return kStatusDataSuspect;
    }
  }
  return 0;
}

}  // namespace veltrix
