/*
 * Builds the two bulletin screens side by side in memory, one plain and one with ANSI colours. The
 * writers only append to the pair, so the order of calls is the order on the screen: head, ranking
 * rows, foot. Framed lines are 75 columns wide, bars included, and the lengths of texts and rules
 * are chosen to meet that. In the colour file the frame is red: a coloured piece sets its own
 * colour and puts red back before the next bar, so a bar relies on what was written before it.
 */
#include "bulletin/bulletin.h"

#include <cstdio>
#include <cstring>

#include "text/phrase.h"
#include "text/text_mode.h"

namespace veltrix {
namespace {

constexpr std::string_view kClearScreen = "\x1b[2J";
constexpr std::string_view kBoldRed = "\x1b[0;1;31m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kCyan = "\x1b[36m";
constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kWhite = "\x1b[37m";
constexpr std::string_view kBlue = "\x1b[34m";
constexpr std::string_view kReset = "\x1b[0m";

// Each heading is 36 characters, as wide as the text from row_half, so that the middle bars line
// up in column 38.
constexpr std::string_view kHeadingSent = "         Most messages sent         ";
constexpr std::string_view kHeadingSession = "    Most messages in one session    ";

constexpr std::string_view kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
constexpr std::string_view kOrdinals[] = {"1st",  "2nd",  "3rd",  "4th",  "5th",  "6th",  "7th",  "8th",
                                          "9th",  "10th", "11th", "12th", "13th", "14th", "15th", "16th",
                                          "17th", "18th", "19th", "20th", "21st", "22nd", "23rd", "24th",
                                          "25th", "26th", "27th", "28th", "29th", "30th", "31st"};
constexpr std::string_view kMonths[] = {"January,",   "February,", "March,",    "April,",
                                        "May,",       "June,",     "July,",     "August,",
                                        "September,", "October,",  "November,", "December,"};

void write_text(std::string& w, std::string_view text) { append_text_mode(w, text); }

void write_both(BulletinPair& b, std::string_view text) {
  write_text(b.plain, text);
  write_text(b.colour, text);
}

void write_char(std::string& w, char c) { write_text(w, std::string_view(&c, 1)); }

// A separator: left tee, two rules of 36 with `middle` between them, right tee.
void write_separator(std::string& w, char middle) {
  write_char(w, kBoxChars.left_tee);
  // The bounds are columns, the last one excluded: 2 to 38 gives 36 rules in columns 2 to 37,
  // which leaves column 38 for `middle`.
  repeat_char(w, kBoxChars.single_rule, 2, 38);
  write_char(w, middle);
  repeat_char(w, kBoxChars.single_rule, 39, 75);
  write_char(w, kBoxChars.right_tee);
  write_text(w, "\n");
}

void write_separator_both(BulletinPair& b, char middle) {
  write_separator(b.plain, middle);
  write_separator(b.colour, middle);
}

// A piece of 73 characters between two bars, in `colour` on the colour file.
void write_boxed(BulletinPair& b, std::string_view text, std::string_view colour) {
  write_char(b.plain, kBoxChars.bar);
  write_text(b.plain, text);
  write_char(b.plain, kBoxChars.bar);
  write_text(b.plain, "\n");
  write_char(b.colour, kBoxChars.bar);
  write_text(b.colour, colour);
  write_text(b.colour, text);
  write_text(b.colour, kRed);
  write_char(b.colour, kBoxChars.bar);
  write_text(b.colour, "\n");
}

// Half a row line: a space, the name, four spaces, the count in five columns, a space.
std::string row_half(const RankEntry& entry) {
  // The largest 16-bit count, 65535, fills the five columns and takes 6 of the 8 bytes with its
  // NUL.
  char count[8];
  std::snprintf(count, sizeof count, "%5u", unsigned{entry.messages});
  std::string half = " ";
  // Appended by its fixed size, since insert_ranked copies the whole field and adds no NUL.
  half.append(entry.user, sizeof entry.user);
  half += "    ";
  half += count;
  half += ' ';
  return half;
}

std::string_view name_colour(const RankEntry& entry) {
  return contains(entry.user, sizeof entry.user, "ORAN VESK") ? kWhite : kCyan;
}

// A title as read, without its last character (the line end it was read with).
std::string_view shown_title(std::string_view title) {
  // Drops one character whatever it is, so a title must come with its line end or it loses its
  // last letter.
  return title.empty() ? title : title.substr(0, title.size() - 1);
}

}  // namespace

// write_boxed neither pads nor cuts, so a text of another length would move the right bar out of
// column 75.
const std::string_view kContactLine = "Bulletins by Veltrix, message-activity rankings. Manual: man veltrix,    ";
const std::string_view kInternetLine = "or on Internet : none; the rest is in /usr/share/doc/veltrix on the host ";

std::string date_text(const BulletinDate& date) {
  std::string text = "Message Activity up to ";
  // The remainders keep each index inside its table: day 1 gives 31 % 31 = 0, "1st", and month 12
  // gives 23 % 12 = 11, "December,"; a day of 0 would show as "31st".
  text += kWeekdays[date.weekday % 7];
  text += ' ';
  text += kOrdinals[(date.day + 30) % 31];
  text += ' ';
  text += kMonths[(date.month + 11) % 12];
  text += ' ';
  text += std::to_string(date.year);
  return text;
}

void repeat_char(std::string& stream, char c, std::int16_t from, std::int16_t to) {
  // Goes straight to the string, past append_text_mode, so `c` must not be a line end; an empty or
  // reversed range adds nothing.
  if (from < to) stream.append(static_cast<std::size_t>(to - from), c);
}

void write_centred_line(BulletinPair& b, std::string_view text, std::string_view colour) {
  const unsigned length = static_cast<unsigned>(text.size());
  // A length of 20 gives 27: 25 blanks before the text and 28 after it, 73 columns between the
  // bars. At 71 no blank is left before the text; a longer one makes the line too wide, and past
  // 75 the unsigned subtraction wraps.
  const unsigned pad = (75u - length) / 2u;
  write_char(b.plain, kBoxChars.bar);
  write_char(b.colour, kBoxChars.bar);
  write_text(b.colour, colour);
  for (std::string* w : {&b.plain, &b.colour}) {
    repeat_char(*w, kBoxChars.blank, 2, static_cast<std::int16_t>(pad));
    write_text(*w, text);
    repeat_char(*w, kBoxChars.blank, static_cast<std::int16_t>(pad + length), 75);
  }
  write_char(b.plain, kBoxChars.bar);
  write_text(b.colour, kRed);
  write_char(b.colour, kBoxChars.bar);
  write_both(b, "\n");
}

void write_bulletin_head(BulletinPair& b, std::string_view title_1, std::string_view title_2,
                         const BulletinDate& date, std::string_view banner) {
  write_bulletin_head(b, title_1, title_2, date_text(date), banner);
}

void write_bulletin_head(BulletinPair& b, std::string_view title_1, std::string_view title_2,
                         std::string_view date_line, std::string_view banner) {
  write_text(b.plain, "\x0c\n\n");
  write_text(b.colour, kClearScreen);
  write_text(b.colour, "\n\n");
  // Sets bold, which stays on until the foot's reset, as the codes in between change only the
  // colour.
  write_text(b.colour, kBoldRed);
  for (std::string* w : {&b.plain, &b.colour}) {
    write_char(*w, kBoxChars.top_left);
    repeat_char(*w, kBoxChars.double_rule, 2, 75);
    write_char(*w, kBoxChars.top_right);
    write_text(*w, "\n");
  }
  write_centred_line(b, shown_title(title_1), kCyan);
  write_centred_line(b, shown_title(title_2), kGreen);
  write_centred_line(b, date_line, kYellow);
  write_centred_line(b, banner, kYellow);
  write_separator_both(b, kBoxChars.down_tee);

  write_char(b.plain, kBoxChars.bar);
  write_text(b.plain, kHeadingSent);
  write_char(b.plain, kBoxChars.bar);
  write_text(b.plain, kHeadingSession);
  write_char(b.plain, kBoxChars.bar);
  write_text(b.plain, "\n");
  write_char(b.colour, kBoxChars.bar);
  for (std::string_view heading : {kHeadingSent, kHeadingSession}) {
    write_text(b.colour, kGreen);
    write_text(b.colour, heading);
    write_text(b.colour, kRed);
    write_char(b.colour, kBoxChars.bar);
  }
  write_text(b.colour, "\n");

  write_separator_both(b, kBoxChars.cross);
}

void write_ranking_row(BulletinPair& b, const RankEntry& sent, const RankEntry& best) {
  write_char(b.plain, kBoxChars.bar);
  write_char(b.colour, kBoxChars.bar);
  for (const RankEntry* entry : {&sent, &best}) {
    std::string half = row_half(*entry);
    write_text(b.plain, half);
    write_char(b.plain, kBoxChars.bar);
    // Chosen for each half on its own, so one row can show two name colours.
    write_text(b.colour, name_colour(*entry));
    write_text(b.colour, half);
    write_text(b.colour, kRed);
    write_char(b.colour, kBoxChars.bar);
  }
  write_both(b, "\n");
}

void write_ranking_rows(BulletinPair& b, const Rankings& rankings, std::uint16_t rank_rows) {
  // The second bound keeps the index inside the 99 slots when more rows are asked for.
  for (std::uint16_t i = 0; i < rank_rows && i < kMaxRankRows; ++i) {
    const RankEntry& sent = rankings.most_sent.slots[i];
    const RankEntry& best = rankings.best_session.slots[i];
    // An empty slot in either ranking drops the row: with 10 entries in one and 8 in the other, 8
    // rows appear.
    if (sent.messages != 0 && best.messages != 0) write_ranking_row(b, sent, best);
  }
}

void write_bulletin_foot(BulletinPair& b) {
  write_separator_both(b, kBoxChars.up_tee);
  write_boxed(b, kContactLine, kBlue);
  write_boxed(b, kInternetLine, kBlue);
  write_char(b.plain, kBoxChars.bottom_left);
  repeat_char(b.plain, kBoxChars.double_rule, 2, 75);
  write_char(b.plain, kBoxChars.bottom_right);
  write_text(b.plain, "\n");
  write_char(b.colour, kBoxChars.bottom_left);
  repeat_char(b.colour, kBoxChars.double_rule, 2, 75);
  write_text(b.colour, kRed);
  write_char(b.colour, kBoxChars.bottom_right);
  write_text(b.colour, "\n");
  // Ends the bold red, so that it does not carry over into what the terminal shows next.
  write_text(b.colour, kReset);
}

}  // namespace veltrix
