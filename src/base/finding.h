// What a check of the board's files found: one line of its report, "FILE:LINE: text".
#pragma once

#include <cstdint>
#include <string>

namespace veltrix {

struct Finding {
  const char* file = "";   // the board file it is about
  std::uint64_t line = 0;  // its line, from 1; 0 for the file as a whole
  bool wrong = false;      // it looks like a mistake, not just what the run will do
  std::string text;
};

}  // namespace veltrix
