// What the run judges every session header against.
#pragma once

#include <cstdint>

#include "log/session_header.h"
#include "settings/settings.h"
#include "tally/tally.h"

namespace veltrix {

// The rules from the previous run's stamp, the settings and the run's year. The keys
// point into `stamp`, which must outlive the rules.
HeaderRules header_rules(const LastRunStamp& stamp, const Settings& settings,
                         std::uint16_t run_year);

}  // namespace veltrix
