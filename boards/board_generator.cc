/*
 * Writes a log, a settings file and a tally into one directory, all from a single seeded number
 * stream. The log comes first because its loop fixes the day that later becomes the tally's stamp.
 * Both files build names through the same two helpers, so a user looks identical in each. Draws
 * happen in a fixed order, and adding, dropping or moving one changes everything generated after
 * it.
 */
#include "board_generator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

namespace veltrix::bench {
namespace {

// The index arithmetic uses the literal sizes 20, 20, 6 and 5 for these four tables, so a changed
// table needs its literal changed too.
const char* const kFirst[] = {"NIGHT",    "ZED",   "MARA",   "DUSTY", "LUNA", "OLD",  "BYTE",
                              "KESTREL",  "IRON",  "SILVER", "RED",   "BLUE", "GREY", "COPPER",
                              "MIDNIGHT", "QUIET", "LUCKY",  "ORAN",  "WILD", "STEEL"};
const char* const kLast[] = {"OWL",   "TANAKA", "QUILL",  "MODEM",   "PIRELLI", "TIMER", "RIDER",
                             "HAWK",  "FOX",    "WOLF",   "VESK",    "BARON",   "SPARK", "RAVEN",
                             "COMET", "TIGER",  "FALCON", "DRIFTER", "NOMAD",   "WIZARD"};
const char* const kActivities[] = {"      Read messages in area General",
                                   "      Downloaded ARCHIVE.ZIP",
                                   "      Paged the sysop",
                                   "      Read bulletin 3",
                                   "      Joined conference Programming",
                                   "      Uploaded NEWFILE.ARJ"};
const char* const kLogOffs[] = {"  Signed off NORMALLY", "  Auto LogOff", "  Off by DROPPING CARRIER",
                                "  FORCED OFF", "  EXCEEDED their Time"};

// Names hold no date separator and no "[". Every 5000th is 25 characters long and ends
// in a digit, the one kind of name the tally look-up must search for line by line.
std::string user_name(std::uint32_t i, bool digit_names) {
  // The first word cycles fastest, then the second, giving 400 pairs before a number is added:
  // user 421 is "ZED TANAKA 1".
  std::string name = kFirst[i % 20];
  name += ' ';
  name += kLast[(i / 20) % 20];
  if (i >= 400) {
    name += ' ';
    name += std::to_string(i / 400);
  }
  // Padding with X to 24 characters puts the digit in the 25th: user 7 becomes "KESTREL OWL",
  // thirteen X's and "7".
  if (i % 5000 == 7 || digit_names) {
    name.resize(24, 'X');
    name += static_cast<char>('0' + i % 10);
  }
  return name;
}

// For BoardShape::short_names: "U" and a number, or "Q", a number, blanks and one to five
// digits in the last columns.
std::string short_name(std::uint32_t i) {
  // For i = 12 the name starts "Q4", and 100012 without its leading 1 yields the five digits
  // "00012", which fill columns 21 to 25. Adding 100000 preserves the leading zeros.
  if (i % 3 != 0) return "U" + std::to_string(i);
  std::string name = "Q" + std::to_string(i / 3);
  const std::string digits = std::to_string(100000 + i % 100000).substr(1, 1 + (i / 3) % 5);
  name.resize(25 - digits.size(), ' ');
  return name + digits;
}

std::string name_of(std::uint32_t i, const BoardShape& shape) {
  return shape.short_names ? short_name(i) : user_name(i, shape.digit_names);
}

// The fixed width of 25 puts the log's bracket and the tally's counts straight after the name; the
// tally edits below index by it.
std::string padded(const std::string& name) {
  std::string p = name;
  p.resize(25, ' ');
  return p;
}

}  // namespace

const char* edit_text(TallyEdit edit) {
  switch (edit) {
    case TallyEdit::none: return "";
    case TallyEdit::two_trailing_blanks: return "two trailing blanks";
    case TallyEdit::trailing_blank: return "one trailing blank";
    case TallyEdit::blank_in_count: return "a blank in a count";
    case TallyEdit::cut_to_30: return "a line cut to 30 characters";
    case TallyEdit::no_last_line_end: return "a last line without its line end";
    case TallyEdit::empty_last_line: return "an empty last line";
    case TallyEdit::mark_before_last: return "a byte 26 before the last line";
  }
  return "";
}

bool generate_board(const std::string& dir, const BoardShape& shape) {
  Random random{shape.seed};
  // At least one user keeps below(r), users - 1 and rank_to_user[0] valid.
  const std::uint32_t users = std::max<std::uint32_t>(shape.users, 1);

  // Zipf-like popularity: weight 1 / rank, drawn by a search of the running sums.
  std::vector<double> cumulative(users);
  // Three users give sums 1, 1.5 and 1.83; a draw of 0.6 scales to 1.1, and the first sum not
  // below it is rank 1.
  double sum = 0;
  for (std::uint32_t r = 0; r < users; ++r) cumulative[r] = (sum += 1.0 / (r + 1.0));
  // Rank r is user rank_to_user[r], so that popularity does not follow name order.
  std::vector<std::uint32_t> rank_to_user(users);
  for (std::uint32_t r = 0; r < users; ++r) rank_to_user[r] = r;
  for (std::uint32_t r = users; r > 1; --r) std::swap(rank_to_user[r - 1], rank_to_user[random.below(r)]);

  // The log spans about three years from 1 January 2023; the stamp lies a tenth in.
  const double days = 3 * 365.0;
  // With no sessions the loop never runs, and the stamp keeps the day set on the next line, 109.
  const std::uint64_t stamp_session = shape.sessions / 10;
  int stamp_day = static_cast<int>(days * 0.1);

  std::ofstream log(dir + "/ACTIVITY.LOG", std::ios::binary | std::ios::trunc);
  std::string out;
  out.reserve(1 << 20);
  char header[128];
  for (std::uint64_t s = 0; s < shape.sessions; ++s) {
    int day = static_cast<int>(days * static_cast<double>(s) / static_cast<double>(shape.sessions));
    if (s == stamp_session) stamp_day = day;
    // Months are blocks of 31 days whose last three days wrap to 1 to 3, so no month gets an
    // impossible date. Day 400 becomes 5 February of year 24. The tally stamp repeats this
    // arithmetic and must stay in step.
    int year = 23 + day / 365, month = (day % 365) / 31 + 1, mday = (day % 365) % 31 % 28 + 1;
    int minute_of_day = static_cast<int>(random.below(1440));
    std::uint32_t rank = static_cast<std::uint32_t>(
        std::lower_bound(cumulative.begin(), cumulative.end(), random.unit() * sum) - cumulative.begin());
    std::uint32_t user = rank_to_user[std::min(rank, users - 1)];
    // One draw picks the rare cases: 0 and 1 are events, 2 to 4 local, 5 the oversized bracket,
    // and 80 upwards use slashes in the date.
    std::uint32_t kind = random.below(100);
    const char separator = kind < 80 ? '-' : '/';
    const char* rest = kind < 2 ? "Schedule Event" : kind < 5 ? "logged on locally" : "V.34";
    unsigned bracket = kind == 5 ? 1200 : random.below(64);
    std::snprintf(header, sizeof header, "%02d:%02d %s[%3u] %02d%c%02d%c%02d %s\r\n", minute_of_day / 60,
                  minute_of_day % 60, padded(name_of(user, shape)).c_str(), bracket, month, separator, mday,
                  separator, year % 100, rest);
    out += "----------\r\n";
    out += header;
    if (random.below(5) == 0) {
      out += kActivities[random.below(6)];
      out += "\r\n";
    }
    std::uint32_t messages = random.below(10) < 7 ? 1 + random.below(2) : 0;
    for (std::uint32_t m = 0; m < messages; ++m) out += "  Public message left\r\n";
    out += kLogOffs[random.below(5)];
    out += "\r\n";
    // Text is gathered to about 1 MiB per write; the remainder goes out after the loop.
    if (out.size() >= (1 << 20)) {
      log << out;
      out.clear();
    }
  }
  log << out;
  // A stream that failed to open or write stays failed, so this also catches earlier errors.
  if (!log.good()) return false;

  std::ofstream settings(dir + "/VELTRIX.INI", std::ios::binary | std::ios::trunc);
  settings << "THE BENCHMARK BOARD\r\nGenerated sessions\r\nN\r\n1000\r\n20\r\n";
  if (!settings.good()) return false;

  // The tally of an earlier run: two users in three already have a line, the most
  // popular user always, whose line an edit changes.
  std::ofstream tally(dir + "/VELTRIX.DAT", std::ios::binary | std::ios::trunc);
  const int stamp_year = 2023 + stamp_day / 365, stamp_month = (stamp_day % 365) / 31 + 1,
            stamp_mday = (stamp_day % 365) % 31 % 28 + 1;
  char line[96];
  // The stamp is noon on the stamp day; the default million sessions give day 109, hence
  // 20230417120000.
  std::snprintf(line, sizeof line, "%04d%02d%02d120000\r\n", stamp_year, stamp_month, stamp_mday);
  std::string lines = line;
  std::size_t last_line = lines.size();
  for (std::uint32_t u = 0; u < users; ++u) {
    const bool edited = shape.edit != TallyEdit::none && u == rank_to_user[0];
    // The draw is made before the edited user is exempted. If that user would have been skipped,
    // its counts take two extra draws and shift the later users.
    if (random.below(3) == 0 && !edited) continue;
    last_line = lines.size();
    unsigned best = 1 + random.below(9);
    std::string name = padded(name_of(u, shape));
    // This form and the next skip the rest of the loop body, so neither cut_lines nor a line edit
    // touches them.
    if (shape.hand_edited_tally && u % 97 == 3) {
      lines.append(name).append("12\r\n");  // a short line
      continue;
    }
    if (shape.hand_edited_tally && u % 89 == 5) {
      lines.append("ALSO ").append(name).append("0000100001\r\n");  // the name further along
      continue;
    }
    // The first count is never below the second: best 4 and a draw of 120 give "0012400004", for a
    // line of 35 characters.
    std::snprintf(line, sizeof line, "%s%05u%05u", name.c_str(), best + random.below(500), best);
    std::string text = line;
    if (shape.hand_edited_tally && u % 83 == 1) text += " note";
    // Thirty characters keep the name and first count, dropping the second count and any note.
    if (shape.cut_lines) text.resize(30);
    if (edited) {
      if (shape.edit == TallyEdit::two_trailing_blanks) text += "  ";
      if (shape.edit == TallyEdit::trailing_blank) text += " ";
      // Index 25 is the first digit of the first count, so "00124" becomes " 0124".
      if (shape.edit == TallyEdit::blank_in_count) text[25] = ' ';
      if (shape.edit == TallyEdit::cut_to_30) text.resize(30);
    }
    lines.append(text).append("\r\n");
  }
  // Every line was appended with its line end, so removing two bytes takes exactly the last one.
  if (shape.edit == TallyEdit::no_last_line_end) lines.resize(lines.size() - 2);
  if (shape.edit == TallyEdit::empty_last_line) lines += "\r\n";
  // An edit guarantees at least one user line, so last_line marks the start of a real one here.
  if (shape.edit == TallyEdit::mark_before_last) lines.insert(last_line, 1, '\x1a');
  tally << lines;
  return tally.good();
}

}  // namespace veltrix::bench
