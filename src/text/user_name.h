// A user's name as the board's files key it.
#pragma once

#include <string_view>

namespace veltrix {

// Exactly 25 characters, left-aligned and filled with spaces; compared as text,
// case-sensitively, the filling spaces included.
struct UserName {
  static constexpr std::size_t kSize = 25;
  char chars[kSize];
  std::string_view view() const { return {chars, kSize}; }
};

}  // namespace veltrix
