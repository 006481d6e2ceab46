// What the run judges every session header against.
#pragma once

#include <cstdint>

#include "log/session_header.h"
#include "settings/settings.h"
#include "tally/tally.h"

namespace veltrix {

// The rules from the previous run's stamp, the settings and this run's start: its
// `run_date` (year * 10000 + month * 100 + day) and `run_time` (HHMMSS). The stamp's keys
// point into `stamp`, which must outlive the rules.
HeaderRules header_rules(const LastRunStamp& stamp, const Settings& settings, std::int32_t run_date,
                         std::int32_t run_time);

}  // namespace veltrix
