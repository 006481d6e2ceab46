// How a run ends: its exit status and the message that names the failure.
#pragma once

#include <string_view>

namespace veltrix {

enum class FailureCode : int {
  complete = 0,
  log_missing = 1,
  config_missing = 2,
  config_error = 3,
  error_log_unavailable = 4,
  plain_bulletin_unavailable = 5,
  colour_bulletin_unavailable = 6,
  tally_unavailable = 7,
};

// The console and error-log message of a failure; empty for `complete`.
constexpr std::string_view failure_message(FailureCode code) {
  switch (code) {
    case FailureCode::complete: return "";
    case FailureCode::log_missing: return "Cannot find ACTIVITY.LOG";
    case FailureCode::config_missing: return "Cannot find VELTRIX.INI";
    case FailureCode::config_error: return "Error in VELTRIX.INI";
    case FailureCode::error_log_unavailable: return "Cannot open VELTRIX.ERR";
    case FailureCode::plain_bulletin_unavailable: return "Cannot open VELTRIX.BBS";
    case FailureCode::colour_bulletin_unavailable: return "Cannot open VELTRIX.SCR";
    case FailureCode::tally_unavailable: return "Cannot open VELTRIX.DAT";
  }
  return "";
}

}  // namespace veltrix
