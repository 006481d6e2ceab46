// The five settings of VELTRIX.INI, taken by position, one read per line.
#pragma once

#include <cstdint>
#include <string_view>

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
  SettingText<71> title_1;       // first title line of the bulletins
  SettingText<71> title_2;       // second title line
  SettingText<5> local_flag;     // "N" first: sessions logged on locally are left out
  SettingText<6> bracket_limit;  // a session counts when its bracketed number is below this
  std::uint16_t bracket_limit_number = 0;  // the number that `bracket_limit` holds
  std::uint16_t rank_rows = 0;   // ranking rows in each bulletin, 0 to 99
};

// True when sessions logged on locally are left out: the flag's first character is a
// capital N.
inline bool leaves_out_local_sessions(const Settings& settings) {
  return settings.local_flag.length > 0 && settings.local_flag.chars[0] == 'N';
}

enum class SettingsResult {
  read,          // all five settings are set
  line_missing,  // one of the five reads found the end of the file before its first character
};

// Reads the five settings from `config`, one read each.
SettingsResult read_settings(TextReader& config, Settings& settings);

}  // namespace veltrix
