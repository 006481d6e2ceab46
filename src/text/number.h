// Decimal numbers read from text.
#pragma once

#include <cstdint>

namespace veltrix {

// Reads a decimal number from [p, end): blanks and tabs are skipped, an optional sign is
// taken, then the digits up to the first other character. The value accumulates in 32
// bits and wraps; text without digits reads as 0. Callers that keep 16 bits keep the low
// 16 bits of the result.
std::int32_t read_number(const char* p, const char* end);

}  // namespace veltrix
