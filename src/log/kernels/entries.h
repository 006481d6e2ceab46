// The kernels each file of this folder defines, for the dispatch (dispatch.cc) and the
// kernels that share another's work. A vector kernel is defined only where available.h
// says the build holds it.
#pragma once

#include <cstddef>

#include "log/kernels/log_kernels.h"

namespace veltrix::kernels {

bool mark_plain(const char* p, std::size_t blocks, const MarkWords& out);
HeaderVerdict judge_plain(const char* text, std::size_t n, const HeaderRules& rules, const HeaderBounds& bounds,
                          SessionHeader* header);

bool mark_sse2(const char* p, std::size_t blocks, const MarkWords& out);
HeaderVerdict judge_sse2(const char* text, std::size_t n, const HeaderRules& rules, const HeaderBounds& bounds,
                         SessionHeader* header);
// The SSE2 questions asked one by one, for a line of any length: the line the AVX2
// judge leaves too.
HeaderVerdict judge_searched_sse2(const char* text, std::size_t n, const HeaderRules& rules,
                                  const HeaderBounds& bounds, SessionHeader* header);

bool mark_avx2(const char* p, std::size_t blocks, const MarkWords& out);
HeaderVerdict judge_avx2(const char* text, std::size_t n, const HeaderRules& rules, const HeaderBounds& bounds,
                         SessionHeader* header);

}  // namespace veltrix::kernels
