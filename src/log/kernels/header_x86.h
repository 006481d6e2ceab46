// What the x86-64 header judges share: the searched questions' ways with SSE2 (finding a
// byte, putting the name, reading the bracket's number, sixteen bytes a compare), and
// the window that sets the columns past a line's end to 0 before its bytes are placed.
// Included by header_sse2.cc and header_avx2.cc alone.
#pragma once

#include <emmintrin.h>

#include <bit>
#include <cstdint>

#include "log/header_judge.h"
#include "text/line.h"

namespace veltrix::kernels {

// The first `c` in [p, end), or nullptr, where kLineSlack bytes past `end` may be read:
// sixteen bytes a compare, for the few dozen bytes of one read, where a library search
// costs more in setting up than in searching.
inline const char* find_byte_sse2(const char* p, const char* end, char c) {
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
}

// The bracket's number for up to eight blanks and digits together, the common case,
// without a loop: the 16 bytes after the "[" are classed at once and the digits read a
// word at a time. -1 when the number is not of that kind (a sign, more than eight).
[[gnu::always_inline]] inline int bracket_number_at_once(const char* text, std::size_t n, long bracket) {
  const char* const p = text + bracket + 1;  // the slack covers the 16 bytes
  const std::size_t valid = n - static_cast<std::size_t>(bracket) - 1;
  const std::uint32_t in_line = valid >= 16 ? 0xFFFFu : (1u << valid) - 1;
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const std::uint32_t blank =
      in_line & static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(
                    _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t')))));
  // A digit d less '0' is at most 9 as an unsigned byte.
  const __m128i less_zero = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
  const std::uint32_t digit = in_line & static_cast<std::uint32_t>(_mm_movemask_epi8(
                                            _mm_cmpeq_epi8(_mm_min_epu8(less_zero, _mm_set1_epi8(9)), less_zero)));
  const int blanks = std::countr_zero(~blank);
  const int digits = std::countr_zero(~(digit >> blanks));
  if (blanks + digits > 8) return -1;
  if (static_cast<std::size_t>(blanks) < valid && (p[blanks] == '+' || p[blanks] == '-')) return -1;
  return header_judge::value_of_digits_at(p + blanks, digits);
}

struct Sse2Bytes {
  static const char* find(const char* p, const char* end, char c) { return find_byte_sse2(p, end, c); }
  [[gnu::always_inline]] static bool contains(const char* text, std::size_t n, std::string_view phrase,
                                              std::size_t anchor) {
    return contains_by(text, n, phrase, anchor,
                       [](const char* p, const char* end, char c) { return find_byte_sse2(p, end, c); });
  }

  // Two loads of 16 from the name column, blended with spaces by a window of a mask: a
  // copy of a varying size is a library call. The slack covers the 32 bytes read.
  [[gnu::always_inline]] static void put_name(const char* text, std::size_t n, long bracket,
                                              SessionHeader* header) {
    using header_judge::kNameColumn;
    static_assert(UserName::kSize > 16 && UserName::kSize <= 32);
    if (n + kLineSlack < kNameColumn + 32) {
      header_judge::put_name_plainly(text, bracket, header);
      return;
    }
    alignas(16) static constexpr unsigned char kKeep[64] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                                                            255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                                                            255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    constexpr std::size_t kSecond = UserName::kSize - 16;
    const std::size_t name_size = header_judge::name_size(bracket);
    char* const name = header->user_name.chars;
    const char* const from = text + kNameColumn;
    // Mostly the names are padded up to a "[" in one column past the name's 25: the two
    // loads stored as they are.
    if (name_size == UserName::kSize) {
      std::memcpy(name, from, 16);
      std::memcpy(name + kSecond, from + kSecond, 16);
      return;
    }
    const __m128i spaces = _mm_set1_epi8(' ');
    for (std::size_t at : {std::size_t{0}, kSecond}) {
      const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kKeep + 32 - name_size + at));
      const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(name + at),
                       _mm_or_si128(_mm_and_si128(keep, chars), _mm_andnot_si128(keep, spaces)));
    }
  }

  static std::uint16_t bracket_number(const char* text, std::size_t n, long bracket) {
    const int number = bracket_number_at_once(text, n, bracket);
    return number >= 0 ? static_cast<std::uint16_t>(number) : header_judge::bracket_number_read(text, n, bracket);
  }
};

using Sse2SearchedLine = header_judge::SearchedLine<Sse2Bytes>;

// The columns past the line's end set to 0, a byte no question is about: the window of
// a mask from kInLineWindow + 64 - n.
alignas(32) inline constexpr unsigned char kInLineWindow[128] = {
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};

}  // namespace veltrix::kernels
