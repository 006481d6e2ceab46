// The five settings of VELTRIX.INI, taken by position, one read per line.
#pragma once

#include <cstdint>
#include <string_view>

#include "run/failure.h"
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

// Reads the five settings from `config`. Returns config_error when one of the five
// reads finds the end of the file (or a read error) before its first character.
FailureCode read_settings(TextReader& config, Settings& settings);

}  // namespace veltrix
