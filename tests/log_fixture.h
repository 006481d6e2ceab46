// Activity-log lines the way the board writes them.
#pragma once

#include <string>

namespace veltrix::testing {

inline const std::string kSeparatorLine = "------------------------------------------------------------\r\n";

// "HH:MM NAME<filled to 25>[NNN] MM-DD-YY <rest>", without its line end.
inline std::string header_text(const std::string& time, const std::string& name, const std::string& date,
                               const std::string& rest = "2400 baud", const std::string& bracket = "  3") {
  std::string line = time + " " + name;
  if (line.size() < 31) line.resize(31, ' ');
  return line + "[" + bracket + "] " + date + " " + rest;
}

// A whole session: separator, header, `messages` message lines and a log-off line.
inline std::string session(const std::string& time, const std::string& name, const std::string& date, int messages,
                           const std::string& log_off = "Signed off NORMALLY") {
  std::string text = kSeparatorLine + header_text(time, name, date) + "\r\n";
  text += "      Read messages in area General\r\n";
  for (int i = 0; i < messages; ++i) text += "      Public message left in area General\r\n";
  if (!log_off.empty()) text += "      " + log_off + "\r\n";
  return text;
}

}  // namespace veltrix::testing
