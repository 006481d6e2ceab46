// Whole small DOS text files held in memory, taken a line at a time.
#pragma once

#include <string_view>

namespace veltrix {

// The input of a DOS text file: its bytes up to the first byte 26, if any.
inline std::string_view dos_input(std::string_view bytes) { return bytes.substr(0, bytes.find('\x1a')); }

// Takes the next line off the front of `bytes`, without its line end (CR LF or a lone LF).
inline std::string_view take_dos_line(std::string_view& bytes) {
  const std::size_t lf = bytes.find('\n');
  std::string_view line = bytes.substr(0, lf);
  bytes.remove_prefix(lf == std::string_view::npos ? bytes.size() : lf + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace veltrix
