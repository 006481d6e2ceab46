#include "text/line.h"

namespace veltrix {

bool split_line(const char* p, const char* end, std::size_t capacity, Line* line) {
  if (p == end) return false;
  const std::size_t avail = static_cast<std::size_t>(end - p);
  const std::size_t most = capacity - 1;  // characters one read may take
  // A CR LF in the last place still counts as one character, so look one byte further.
  const std::size_t window = avail < most + 1 ? avail : most + 1;
  const char* lf = static_cast<const char*>(std::memchr(p, '\n', window));

  std::size_t text_size;
  bool raw_line_end = false;
  if (lf != nullptr && lf > p && lf[-1] == '\r') {
    text_size = static_cast<std::size_t>(lf - p) - 1;
    line->raw_size = text_size + 2;
    raw_line_end = true;
  } else if (lf != nullptr && static_cast<std::size_t>(lf - p) < most) {
    text_size = static_cast<std::size_t>(lf - p);
    line->raw_size = text_size + 1;
    raw_line_end = true;
  } else {
    text_size = avail < most ? avail : most;
    line->raw_size = text_size;
  }

  line->text = p;
  line->raw_line_end = raw_line_end;
  const char* nul = static_cast<const char*>(std::memchr(p, '\0', text_size));
  if (nul != nullptr) {
    line->length = static_cast<std::size_t>(nul - p);
    line->line_end = false;
  } else {
    line->length = text_size;
    line->line_end = raw_line_end;
  }
  return true;
}

}  // namespace veltrix
