// VELTRIX.CFG, the board's optional settings of this program's own: `key = value` lines,
// read by name. Without the file every run is what it was before the file existed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/finding.h"

namespace veltrix {

inline constexpr const char* kBoardConfigName = "VELTRIX.CFG";

// A name the rankings leave out, as its line gives it (blanks around it dropped).
struct ExcludeLine {
  std::uint64_t line = 0;  // its line in the file, from 1
  std::string name;
};

struct BoardConfig {
  bool present = false;               // the file exists and was read
  std::vector<ExcludeLine> excluded;  // in file order
  bool month = false;                 // keep this month's and last month's rankings
  bool year = false;                  // keep this year's and last year's rankings
  std::uint64_t periods_line = 0;     // the line that set them, or 0
  // Lines the program does not take as meant: an unknown key, a value it cannot read.
  // Each is `wrong`, its text what the run prints after "warning: VELTRIX.CFG:LINE: ".
  std::vector<Finding> warnings;
};

// Reads the file's bytes: DOS text (CR LF or LF; a byte 26 ends it), one `key = value`
// a line, keys in any letter case, `;` and all after it a comment, blank lines passed
// over. Known keys: `exclude = NAME` (any number of lines) and `periods = month`,
// `year`, `month year`, `both` or `none` (commas allowed between the words; a later
// line replaces an earlier one).
BoardConfig parse_board_config(std::string_view bytes);

// What a check says of the file as read: each exclusion, the periods, and the warnings,
// in line order.
std::vector<Finding> board_config_findings(const BoardConfig& config);

}  // namespace veltrix
