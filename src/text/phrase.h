// Finding a phrase in the text of one read: exact, case-sensitive, anywhere.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace veltrix {

// True when `phrase` occurs in [text, text + length), matched exactly. Made for the
// short texts of one read: no set-up per call, one memchr for each place where the
// phrase's character at `anchor` stands. A character that is rare in the lines searched
// (a small letter where names are in capitals, say) sends fewer false starts to the
// comparison.
inline bool contains(const char* text, std::size_t length, std::string_view phrase,
                     std::size_t anchor = 0) {
  const std::size_t size = phrase.size();
  if (size == 0) return true;
  if (size > length) return false;
  const char key = phrase[anchor];
  const char* p = text + anchor;
  const char* const last = text + (length - size) + anchor;
  while (p <= last) {
    p = static_cast<const char*>(std::memchr(p, key, static_cast<std::size_t>(last - p) + 1));
    if (p == nullptr) return false;
    if (std::memcmp(p - anchor, phrase.data(), size) == 0) return true;
    ++p;
  }
  return false;
}

}  // namespace veltrix
