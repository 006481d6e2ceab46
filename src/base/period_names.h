// The names of the files a board's periods keep (VELTRIX.CFG asks for them), for every
// layer that must know them: the run that writes them, the journal that may restore them.
#pragma once

#include <cstddef>

namespace veltrix {

// Of one kind of period, in this order: its tally, the current period's bulletin pair, the
// pair of the period before it.
inline constexpr std::size_t kPeriodFileCount = 5;
inline constexpr const char* kMonthFileNames[kPeriodFileCount] = {"VXMONTH.DAT", "VXMONTH.BBS", "VXMONTH.SCR",
                                                                  "VXLMONTH.BBS", "VXLMONTH.SCR"};
inline constexpr const char* kYearFileNames[kPeriodFileCount] = {"VXYEAR.DAT", "VXYEAR.BBS", "VXYEAR.SCR",
                                                                 "VXLYEAR.BBS", "VXLYEAR.SCR"};

}  // namespace veltrix
