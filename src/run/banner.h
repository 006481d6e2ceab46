// The line the console and both bulletins show first: the program, its version and a
// short credit.
#pragma once

#include <string_view>

namespace veltrix {

// At most 71 characters, so that its centred line keeps the bulletin frame's width.
inline constexpr std::string_view kBanner =
    "Veltrix v1.0 - Message Activity Bulletins, by the Veltrix developers";
static_assert(kBanner.size() <= 71);

}  // namespace veltrix
