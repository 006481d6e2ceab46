/*
 * Splits one read off raw bytes by finding the first NUL and leaving the rest to the inline
 * splitter.
 */
#include "text/line.h"

#include <cstring>

namespace veltrix {

bool split_line(const char* p, const char* end, std::size_t capacity, Line* line) {
  if (p == end) return false;
  const std::size_t avail = static_cast<std::size_t>(end - p);
  const std::size_t reach = avail < capacity ? avail : capacity;
  const char* nul = static_cast<const char*>(std::memchr(p, '\0', reach));
  // A NUL beyond `reach` cannot fall inside this read's text, so `end` stands for none.
  return detail::split_line_before_nul(p, end, capacity, nul != nullptr ? nul : end, line);
}

}  // namespace veltrix
