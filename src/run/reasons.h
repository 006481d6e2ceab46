// The reasons a run gives on standard error for a file it could not use: one wording for
// every file of the board, whichever part of the driver met it.
#pragma once

#include <string>
#include <string_view>

#include "base/board_dir.h"

namespace veltrix {

// The reason a run gives for a file it could not use: "NAME: what: why", the errno's
// words last when there is one.
std::string file_reason(std::string_view file, std::string_view what, int error = 0);

// Why `file` of the board in `board` (at `board_path`, for messages) could not be opened:
// the errno, or the rule that refused the name.
std::string why_not_opened(const BoardDir& board, const std::string& board_path, const char* file,
                           const OpenFailure& failure);

}  // namespace veltrix
