#include "run/check.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

namespace veltrix {
namespace {

// How a report tells of each verdict of the header test: whether it looks wrong, and
// whether the lines are named.
struct VerdictText {
  const char* text;
  bool wrong;
  bool names_lines;
};

VerdictText verdict_text(HeaderVerdict verdict) {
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

// The report's order of the kinds: the usual first, then the odd.
constexpr HeaderVerdict kPassedOver[] = {
    HeaderVerdict::older_than_stamp, HeaderVerdict::event_entry,    HeaderVerdict::local_session,
    HeaderVerdict::bracket_too_high, HeaderVerdict::no_date,        HeaderVerdict::after_run,
    HeaderVerdict::time_out_of_range, HeaderVerdict::no_bracket,    HeaderVerdict::bracket_too_far,
    HeaderVerdict::end_mark_in_name};

// The same kind: a verdict the report tells of together with another.
HeaderVerdict reported_as(HeaderVerdict verdict) {
  return verdict == HeaderVerdict::not_after_stamp ? HeaderVerdict::older_than_stamp : verdict;
}

void put(std::string& out, std::string_view file, std::uint64_t line, bool wrong,
         std::string_view text) {
  out += file;
  out += ':';
  out += std::to_string(line);
  out += wrong ? ": warning: " : ": ";
  out += text;
  out += '\n';
}

std::string sessions(std::uint64_t n) {
  return std::to_string(n) + (n == 1 ? " session" : " sessions");
}

}  // namespace

namespace {

// "bbs (uid 1000)", or the number alone for a user without a name.
std::string user_text(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[1024];
  std::string text;
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    text = std::string(found->pw_name) + " ";
  }
  return text + "(uid " + std::to_string(uid) + ")";
}

}  // namespace

std::vector<Finding> ownership_findings(const BoardDir& board, const char* path) {
  std::vector<Finding> findings;
  struct stat dir;
  if (!board.dir.is_open() || ::fstat(board.dir.get(), &dir) != 0 || dir.st_uid == 0) return findings;
  const std::string owner = user_text(dir.st_uid);
  if (::geteuid() == 0) {
    findings.push_back(Finding{path, 0, true,
                               "run as root in a board directory owned by " + owner +
                                   ": run veltrix as that user, as the board's nightly runs are; a file "
                                   "root creates here is root's, and their runs cannot write it"});
  }
  for (const char* name : {"VELTRIX.DAT", "VELTRIX.BBS", "VELTRIX.SCR", "VELTRIX.ERR", "VELTRIX.JNL"}) {
    struct stat file;
    if (::fstatat(board.dir.get(), name, &file, AT_SYMLINK_NOFOLLOW) != 0 || file.st_uid != 0) continue;
    findings.push_back(Finding{name, 0, true,
                               std::string("owned by root, in a board directory owned by ") + owner +
                                   ": that user's runs cannot write it; give it back with chown " +
                                   std::to_string(dir.st_uid) + " " + name});
  }
  return findings;
}

void add_passed_over_warnings(const VerdictCounts& seen, std::vector<Finding>& warnings) {
  for (HeaderVerdict verdict : kPassedOver) {
    const std::uint64_t n = seen[static_cast<std::size_t>(verdict)];
    const VerdictText text = verdict_text(verdict);
    if (n == 0 || !text.wrong) continue;
    warnings.push_back(Finding{"ACTIVITY.LOG", 0, true, sessions(n) + " passed over: " + text.text});
  }
}

std::vector<std::string> warning_lines(const std::vector<Finding>& warnings) {
  std::vector<std::string> lines;
  for (const Finding& finding : warnings) {
    if (lines.size() == kLinesNamed) {
      const std::size_t more = warnings.size() - kLinesNamed;
      lines.push_back("warning: and " + std::to_string(more) + " more" +
                      ": veltrix --check tells them all");
      break;
    }
    lines.push_back("warning: " + std::string(finding.file) + ":" + std::to_string(finding.line) + ": " + finding.text);
  }
  return lines;
}

void note_header(CheckReport& report, TextReader& log, const ScanEvent& event) {
  const HeaderVerdict verdict = reported_as(event.verdict);
  CheckReport::Kind& kind = report.verdicts[static_cast<std::size_t>(verdict)];
  ++kind.seen;
  if (verdict_text(verdict).names_lines && kind.lines.size() < kLinesNamed) {
    kind.lines.push_back(log.line_number(event.offset));
  }
}

void note_session(CheckReport& report, const TallyOutcome& outcome) {
  ++report.sessions_with_messages;
  report.messages += outcome.count;
  UserName name;
  std::memcpy(name.chars, outcome.name, UserName::kSize);
  if (outcome.kind == TallyOutcome::created) {
    report.new_users.insert(name);
  } else if (report.new_users.count(name) == 0) {
    report.existing_users.insert(name);
  }
}

std::string check_text(const CheckReport& report) {
  std::string out;
  for (const Finding& finding : report.findings) {
    put(out, finding.file, finding.line, finding.wrong, finding.text);
  }
  if (report.log_read) {
    constexpr const char* kLog = "ACTIVITY.LOG";
    const std::uint64_t counted = report.verdicts[static_cast<std::size_t>(HeaderVerdict::counts)].seen;
    const std::size_t users = report.new_users.size() + report.existing_users.size();
    put(out, kLog, 0, false,
        "the run counts " + sessions(counted) + ", " + std::to_string(report.sessions_with_messages) +
            " of them with messages left: " + std::to_string(report.messages) + " messages of " +
            std::to_string(users) + (users == 1 ? " user, " : " users, ") +
            std::to_string(report.new_users.size()) + " new and " +
            std::to_string(report.existing_users.size()) + " in the tally");
    for (HeaderVerdict verdict : kPassedOver) {
      const CheckReport::Kind& kind = report.verdicts[static_cast<std::size_t>(verdict)];
      if (kind.seen == 0) continue;
      const VerdictText text = verdict_text(verdict);
      std::string summary = sessions(kind.seen) + " passed over: " + text.text;
      if (text.names_lines && kind.seen > kind.lines.size()) {
        summary += " (the first " + std::to_string(kind.lines.size()) + " below)";
      }
      put(out, kLog, 0, text.wrong, summary);
      for (std::uint64_t line : kind.lines) {
        put(out, kLog, line, text.wrong, std::string("passed over: ") + text.text);
      }
    }
  }
  if (report.failure != FailureCode::complete) {
    // The reason is "FILE: why", or "FILE:LINE: why" where it knows the line.
    std::string_view reason = report.reason;
    std::string_view file = "veltrix";
    if (const std::size_t colon = reason.find(": "); colon != std::string_view::npos) {
      file = reason.substr(0, colon);
      reason.remove_prefix(colon + 2);
    }
    out += file;
    if (file.find(':') == std::string_view::npos) out += ":0";
    out += ": error: the run fails with status " + std::to_string(static_cast<int>(report.failure)) +
           ", \"" + std::string(failure_message(report.failure)) + "\": " + std::string(reason) + '\n';
  }
  return out;
}

int check_status(const CheckReport& report) {
  if (report.failure != FailureCode::complete) return static_cast<int>(report.failure);
  for (const Finding& finding : report.findings) {
    if (finding.wrong) return kStatusDataSuspect;
  }
  for (std::size_t v = 0; v < report.verdicts.size(); ++v) {
    if (report.verdicts[v].seen > 0 && verdict_text(static_cast<HeaderVerdict>(v)).wrong) {
      return kStatusDataSuspect;
    }
  }
  return 0;
}

}  // namespace veltrix
