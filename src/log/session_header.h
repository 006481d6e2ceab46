// Judging the line that follows a separator line in the activity log.
#pragma once

#include "log/header_types.h"
#include "log/kernels/log_kernels.h"
#include "text/line.h"

namespace veltrix {

HeaderBounds header_bounds(const HeaderRules& rules);

// Judges one header candidate (a line that holds ":") against `rules`, whose numbers
// `bounds` are. `header` (which does not overlap the line's text) holds what the test's
// steps read before the verdict. Changes nothing else and prints nothing. `kernels` (a
// set that runs here) judge it: every set gives the same verdict and fields.
HeaderVerdict parse_session_header(const Line& line, const HeaderRules& rules, const HeaderBounds& bounds,
                                   SessionHeader* header, const LogKernels& kernels);

// The same, the bounds made from `rules` for this one line.
HeaderVerdict parse_session_header(const Line& line, const HeaderRules& rules, SessionHeader* header,
                                   const LogKernels& kernels = chosen_log_kernels());

}  // namespace veltrix
