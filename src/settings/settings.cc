/*
 * Reads the five settings in a fixed order and explains, for a check, how each was found.
 * read_settings calls read_setting once for each setting; a line too long for its field leaves its
 * rest to the next read, which shifts the settings after it. A caller that wants an explanation
 * passes a SettingsTrace, filled read by read, and then hands it with the same Settings to
 * settings_findings or bracket_limit_complaint. settings_findings goes by the trace's done count,
 * so a file that ended early is still described as far as it was read.
 */
#include "settings/settings.h"

#include <cstring>
#include <string>

#include "text/cp437.h"
#include "text/number.h"

namespace veltrix {
namespace {

constexpr const char* kConfigName = "VELTRIX.INI";

// Takes one read into the field. False means there was no setting to read, and leaves both field
// and trace as they were.
template <std::size_t Capacity>
bool read_setting(TextReader& config, SettingText<Capacity>& field, SettingsTrace* trace) {
  Line line;
  SettingRead read;
  if (trace != nullptr) {
    // Asked before the read, since the read moves the position on.
    read.line = config.line_number(config.position());
    read.rest_of_line = trace->done > 0 && trace->reads[trace->done - 1].ran_over;
  }
  if (!config.read_line(Capacity, &line)) return false;
  std::memcpy(field.chars, line.text, line.length);
  field.length = static_cast<std::uint8_t>(line.length);
  // The line end is put back after the text, so the text must leave a place free in chars.
  if (line.line_end) field.chars[field.length++] = '\n';
  if (trace != nullptr) {
    const char* text_end = line.text + line.raw_size;
    const bool took_line_end = text_end[-1] == '\n';
    // A read that took no LF either stopped mid-line or reached the end of the file. A last line
    // without a line end leaves the reader empty with its input ended, and is no overrun.
    read.ran_over = !took_line_end && !(config.held_size() == 0 && config.input_ended());
    // Searches the raw bytes, because the text itself stops at the NUL.
    read.cut_at_nul = std::memchr(line.text, '\0', line.raw_size) != nullptr;
    // Counted after a successful read, so done is also the index of the next entry; a trace must
    // start at 0 to have room for five reads.
    trace->reads[trace->done++] = read;
  }
  return true;
}

// How a setting's text reads as a number: blanks, a sign, digits, then nothing.
struct NumberText {
  bool has_digits = false;
  bool only_a_number = false;  // nothing but blanks, an optional "+" and digits
  bool negative = false;
};

// "+12" has digits and is only a number; "12x" has digits but is not only a number; "-5" has
// digits but its sign rules it out; "x12" has no digits where the number would begin.
NumberText examine_number(std::string_view text) {
  NumberText result;
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) result.negative = text[i++] == '-';
  const std::size_t digits = i;
  while (i < text.size() && is_digit(text[i])) ++i;
  result.has_digits = i > digits;
  result.only_a_number = result.has_digits && i == text.size() && !result.negative;
  return result;
}

struct FieldInfo {
  const char* name;  // as a check names it
  unsigned longest;  // characters a line may hold and still fit, its line end apart
};
// Indexed by the order of the reads. Each longest is two below the capacity of its SettingText (71
// gives 69, 5 gives 3, 6 gives 4), so the two must change together.
constexpr FieldInfo kFields[5] = {
    {"title 1", 69}, {"title 2", 69}, {"local-session flag", 3}, {"bracket limit", 4}, {"ranking rows", 4}};

// A setting's text as read, with the line end it was read with.
std::string_view raw_text(const Settings& settings, int field) {
  switch (field) {
    case 0: return settings.title_1.view();
    case 1: return settings.title_2.view();
    case 2: return settings.local_flag.view();
    case 3: return settings.bracket_limit.view();
    default: return settings.rank_rows_text.view();
  }
}

// The same without the line end it was read with.
std::string_view setting_text(const Settings& settings, int field) {
  std::string_view text = raw_text(settings, field);
  // The text of a line that ran over has no line end to drop.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text;
}

std::string quoted(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

}  // namespace

SettingsResult read_settings(TextReader& config, Settings& settings, SettingsTrace* trace) {
  // The mark is no part of the first title: skipped, it leaves the title its 69
  // characters.
  config.read_more();
  if (std::string_view(config.held(), config.held_size()).starts_with(kByteOrderMark)) {
    config.skip(kByteOrderMark.size());
    if (trace != nullptr) trace->byte_order_mark = true;
  }
  SettingText<6> rows;
  // The order here is the file's order, and || stops at the first read that fails, with the
  // settings before it already filled.
  if (!read_setting(config, settings.title_1, trace) || !read_setting(config, settings.title_2, trace) ||
      !read_setting(config, settings.local_flag, trace) || !read_setting(config, settings.bracket_limit, trace) ||
      !read_setting(config, rows, trace)) {
    return SettingsResult::line_missing;
  }
  const SettingText<6>& limit = settings.bracket_limit;
  settings.bracket_limit_number = static_cast<std::uint16_t>(read_number(limit.chars, limit.chars + limit.length));
  settings.rank_rows_text = rows;
  auto value = static_cast<std::uint16_t>(read_number(rows.chars, rows.chars + rows.length));
  // A fifth line of 120 gives 99 rows, while rank_rows_text keeps the 120 for a check to quote.
  settings.rank_rows = value > 99 ? 99 : value;
  // Tested last, so this failure still leaves all five settings filled for the messages about it.
  if (!examine_number(limit.view()).has_digits) return SettingsResult::no_bracket_number;
  return SettingsResult::read;
}

std::string bracket_limit_complaint(const Settings& settings, const SettingsTrace& trace) {
  // Needs a trace whose fourth read succeeded, as it has when read_settings returns
  // no_bracket_number.
  const SettingRead& read = trace.reads[3];
  std::string text = std::string(kConfigName) + ":" + std::to_string(read.line) + ": bracket limit " +
                     quoted(setting_text(settings, 3)) + " holds no number";
  if (read.rest_of_line) {
    text += " (the rest of line " + std::to_string(read.line) + ", after the setting before it)";
  }
  return text;
}

std::vector<Finding> settings_findings(const Settings& settings, const SettingsTrace& trace) {
  std::vector<Finding> findings;
  auto say = [&](int field, bool wrong, std::string text) {
    findings.push_back(Finding{kConfigName, trace.reads[field].line, wrong, std::move(text)});
  };
  if (trace.byte_order_mark) {
    findings.push_back(Finding{kConfigName, 1, true,
                               "the file begins with a UTF-8 byte-order mark (EF BB BF): the run skips "
                               "it; saved without it, the file reads the same everywhere"});
  }
  for (int field = 0; field < trace.done; ++field) {
    const SettingRead& read = trace.reads[field];
    const FieldInfo& info = kFields[field];
    std::string value;
    switch (field) {
      case 0:
      case 1: {
        const std::string_view title = setting_text(settings, field);
        value = std::string(info.name) + ": " + quoted(title);
        break;
      }
      case 2: {
        const std::string_view flag = setting_text(settings, 2);
        // The first character decides: "NO" leaves local sessions out, while "n" counts them and
        // is reported as wrong further down.
        value = std::string("local sessions: ") + (leaves_out_local_sessions(settings) ? "left out" : "counted") +
                " (flag " + quoted(flag) + ")";
        break;
      }
      case 3:
        value = std::string(info.name) + ": " + std::to_string(settings.bracket_limit_number) +
                " (a session counts when the number in its brackets is below it)";
        break;
      case 4: value = std::string(info.name) + ": " + std::to_string(settings.rank_rows); break;
    }
    if (read.rest_of_line) {
      value += ", taken from the rest of line " + std::to_string(read.line);
    }
    say(field, false, value);

    if (read.ran_over) {
      std::string text = "line " + std::to_string(read.line) + " runs over: the " + info.name +
                         (field == 4 ? " fit " : " fits ") + std::to_string(info.longest) + " characters";
      if (field == 4) {
        text += ", and the rest of the line is not read";
      } else {
        // A line can overrun by so little that just its line end is left, and that still uses up
        // the next read. The done count is checked first, since a setting that was not read has no
        // text to judge.
        const bool only_line_end = field + 1 < trace.done && raw_text(settings, field + 1) == "\n";
        text += std::string(", and the rest of the line") + (only_line_end ? ", here only its line end," : "") +
                " is read as the next setting, so every later setting comes from the line above "
                "the one meant for it";
      }
      say(field, true, text);
    }
    if (read.cut_at_nul) {
      say(field, true,
          "line " + std::to_string(read.line) + " holds a NUL byte: the " + info.name +
              " ends there, shorter than the line looks");
    }
  }
  // Without this test, a flag that was not read would be empty and be reported as neither Y nor N.
  if (trace.done >= 3) {
    const std::string_view flag = setting_text(settings, 2);
    if (flag.empty() || (flag[0] != 'Y' && flag[0] != 'N')) {
      say(2, true, "the local-session flag " + quoted(flag) + " is neither Y nor N: local sessions count");
    }
  }
  // A bracket limit without digits fails the run, and the report ends with why.
  if (trace.done >= 4 && examine_number(setting_text(settings, 3)).has_digits) {
    const std::string_view text = setting_text(settings, 3);
    const NumberText number = examine_number(text);
    if (!number.only_a_number) {
      say(3, true,
          "the bracket limit " + quoted(text) + " is not a plain number: it reads as " +
              std::to_string(settings.bracket_limit_number));
    } else if (settings.bracket_limit_number == 0) {
      say(3, true, "the bracket limit is 0: no session counts");
    }
  }
  if (trace.done >= 5) {
    const std::string_view text = setting_text(settings, 4);
    const NumberText number = examine_number(text);
    // Unlike a bracket limit without digits, this does not make read_settings fail, so it is told
    // here as a finding.
    if (!number.has_digits) {
      say(4, true, "the ranking rows " + quoted(text) + " hold no number: the bulletins get no ranking rows");
    } else if (!number.only_a_number) {
      say(4, true,
          "the ranking rows " + quoted(text) + " are not a plain number: they read as " +
              std::to_string(settings.rank_rows));
    } else if (read_number(text.data(), text.data() + text.size()) > 99) {
      // The number is read from the text again because rank_rows is already capped: 120 and 99
      // both stand there as 99.
      say(4, true,
          "the ranking rows " + quoted(text) + " are more than 99: the bulletins get " +
              std::to_string(settings.rank_rows));
    }
  }
  return findings;
}

}  // namespace veltrix
