// The line the console and both bulletins show first: the program, its version and a
// short credit.
#pragma once

#include <string_view>

// The project's version, handed in by the build, so that the banner, --version, the
// package and the manual pages agree.
#ifndef VELTRIX_VERSION
#error "VELTRIX_VERSION is set by the build from the project's version"
#endif

namespace veltrix {

inline constexpr std::string_view kBanner =
    "Veltrix v" VELTRIX_VERSION " - Message Activity Bulletins by the Veltrix developers";
// At most 71 characters, so that its centred line keeps the bulletin frame's width.
static_assert(kBanner.size() <= 71, "a longer version needs a shorter credit in the banner");

}  // namespace veltrix
