// The five settings of VELTRIX.INI, taken by position, one read per line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/finding.h"
#include "text/text_reader.h"

namespace veltrix {

// The text of one read, as read: its line end included when the line fitted.
template <std::size_t Capacity>
struct SettingText {
  char chars[Capacity] = {};
  std::uint8_t length = 0;
  std::string_view view() const { return {chars, length}; }
};

struct Settings {
  SettingText<71> title_1;                 // first title line of the bulletins
  SettingText<71> title_2;                 // second title line
  SettingText<5> local_flag;               // "N" first: sessions logged on locally are left out
  SettingText<6> bracket_limit;            // a session counts when its bracketed number is below this
  std::uint16_t bracket_limit_number = 0;  // the number that `bracket_limit` holds
  std::uint16_t rank_rows = 0;             // ranking rows in each bulletin, 0 to 99
  SettingText<6> rank_rows_text;           // the fifth read, as read
};

// True when sessions logged on locally are left out: the flag's first character is a
// capital N.
inline bool leaves_out_local_sessions(const Settings& settings) {
  return settings.local_flag.length > 0 && settings.local_flag.chars[0] == 'N';
}

enum class SettingsResult {
  read,          // all five settings are set
  line_missing,  // one of the five reads found the end of the file before its first character
  // All five were read, but the bracket limit holds no digit where its number would
  // begin: a line left out or a line that ran over moved another setting there, and a
  // limit of 0 would count no session while the stamp moved past them all.
  no_bracket_number,
};

// Where one of the five reads found its setting, for a check of the file.
struct SettingRead {
  std::uint64_t line = 0;     // the file's line the read began on, from 1
  bool rest_of_line = false;  // it began where the read before it stopped, mid-line
  bool ran_over = false;      // the line did not fit: the next read takes its rest
  bool cut_at_nul = false;    // a NUL byte ended its text before the line's end
};

struct SettingsTrace {
  SettingRead reads[5];
  int done = 0;                  // the reads that found a setting
  bool byte_order_mark = false;  // the file began with a UTF-8 byte-order mark, skipped
};

// The three bytes a current editor may put before the first line of a text file.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Reads the five settings from `config`, one read each, after a byte-order mark at the
// very start. With a `trace` (whose reader counts lines, see TextReader::count_lines),
// says where each read found its setting.
SettingsResult read_settings(TextReader& config, Settings& settings, SettingsTrace* trace = nullptr);

// What a check says of the settings the reads found: each setting as the run will use
// it, and every line that runs over into the next setting, holds a NUL, or holds what
// the run cannot take as meant (a flag other than Y or N, a number that is not one).
std::vector<Finding> settings_findings(const Settings& settings, const SettingsTrace& trace);

// Why the settings fail with no_bracket_number, for standard error:
// `VELTRIX.INI:4: bracket limit "Y" holds no number`, and where the setting came from
// when a line above ran over.
std::string bracket_limit_complaint(const Settings& settings, const SettingsTrace& trace);

}  // namespace veltrix
