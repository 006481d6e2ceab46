// Finding a phrase in the text of one read: exact, case-sensitive, anywhere.
#pragma once

#include <bit>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "text/line.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veltrix {

// The first `c` in [p, end), or nullptr, where kLineSlack bytes past `end` may be read
// (see Line): sixteen bytes a compare, for the few dozen bytes of one read, where a
// library search costs more in setting up than in searching.
inline const char* find_byte_with_slack(const char* p, const char* end, char c) {
#if defined(__SSE2__)
  static_assert(kLineSlack >= 16);
  const __m128i key = _mm_set1_epi8(c);
  for (; p < end; p += 16) {
    const unsigned hits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), key)));
    if (hits != 0) {
      const char* at = p + std::countr_zero(hits);
      return at < end ? at : nullptr;
    }
  }
  return nullptr;
#else
  return p < end ? static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(end - p)))
                 : nullptr;
#endif
}

namespace detail {

// The search that both forms below share: `find(p, stop, key)` gives the first `key` in
// [p, stop), or nullptr; each place it finds is compared with the whole phrase.
template <typename Find>
inline bool contains_by(const char* text, std::size_t length, std::string_view phrase,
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

}  // namespace detail

// True when `phrase` occurs in [text, text + length), matched exactly. Made for the
// short texts of one read: no set-up per call, one memchr for each place where the
// phrase's character at `anchor` stands. A character that is rare in the lines searched
// (a small letter where names are in capitals, say) sends fewer false starts to the
// comparison.
inline bool contains(const char* text, std::size_t length, std::string_view phrase,
                     std::size_t anchor = 0) {
  return detail::contains_by(text, length, phrase, anchor,
                             [](const char* p, const char* stop, char key) -> const char* {
                               return p < stop ? static_cast<const char*>(std::memchr(
                                                     p, key, static_cast<std::size_t>(stop - p)))
                                               : nullptr;
                             });
}

// The same as contains, for a text where kLineSlack bytes past its end may be read.
inline bool contains_with_slack(const char* text, std::size_t length, std::string_view phrase,
                                std::size_t anchor = 0) {
  return detail::contains_by(text, length, phrase, anchor,
                             [](const char* p, const char* stop, char key) {
                               return find_byte_with_slack(p, stop, key);
                             });
}

}  // namespace veltrix
