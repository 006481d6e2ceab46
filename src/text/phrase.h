// Finding a phrase in the text of one read: exact, case-sensitive, anywhere.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace veltrix {

// The search that both the plain form below and the log's faster byte finders share:
// `find(p, stop, key)` gives the first `key` in [p, stop), or nullptr; each place it
// finds is compared with the whole phrase.
template <typename Find>
[[gnu::always_inline]] inline bool contains_by(const char* text, std::size_t length, std::string_view phrase,
                                               std::size_t anchor, Find find) {
  const std::size_t size = phrase.size();
  if (size == 0) return true;
  if (size > length) return false;
  const char key = phrase[anchor];
  const char* const stop = text + (length - size) + anchor + 1;  // past the last place
  for (const char* p = text + anchor; (p = find(p, stop, key)) != nullptr; ++p) {
    if (std::memcmp(p - anchor, phrase.data(), size) == 0) return true;
  }
  return false;
}

// The first `c` in [p, end), or nullptr.
inline const char* find_byte(const char* p, const char* end, char c) {
  return p < end ? static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(end - p))) : nullptr;
}

// True when `phrase` occurs in [text, text + length), matched exactly. Made for the
// short texts of one read: no set-up per call, one memchr for each place where the
// phrase's character at `anchor` stands. A character that is rare in the lines searched
// (a small letter where names are in capitals, say) sends fewer false starts to the
// comparison.
inline bool contains(const char* text, std::size_t length, std::string_view phrase, std::size_t anchor = 0) {
  return contains_by(text, length, phrase, anchor,
                     [](const char* p, const char* stop, char key) { return find_byte(p, stop, key); });
}

}  // namespace veltrix
