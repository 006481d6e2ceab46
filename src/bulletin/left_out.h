// Names the sysop leaves out of the rankings: the board's own accounts, a message robot,
// the guest login. They are still counted in every tally; only the rankings pass them by.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "text/user_name.h"

namespace veltrix {

// A name as it is compared: its first 25 characters, trailing blanks (spaces and tabs)
// dropped, small letters a to z as capitals, filled with spaces to 25.
using FoldedName = std::array<char, UserName::kSize>;
FoldedName fold_name(std::string_view name);

struct LeftOutNames {
  std::vector<FoldedName> names;
};

// True when the 25 characters at `user` (a tally line's name) are one of the names left
// out. Called only for a line that would enter a ranking: a few a run.
bool is_left_out(const LeftOutNames& left_out, const char* user);

}  // namespace veltrix
