// The log's bulk work, marking phrases and judging session headers, done by one set of
// kernels for one instruction set: the plain set on every machine, and the vector sets
// this build holds (available.h) where the processor has their instructions.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "log/header_types.h"
#include "log/phrase_marks.h"

namespace veltrix {

// Judges the header candidate of `n` characters at `text`, where kLineSlack bytes past
// the end may be read (see parse_session_header).
using JudgeHeader = HeaderVerdict (*)(const char* text, std::size_t n, const HeaderRules& rules,
                                      const HeaderBounds& bounds, SessionHeader* header);

enum class KernelPath {
  plain,  // byte by byte: the reference, and the only path without vector instructions
  sse2,   // sixteen bytes a compare
  avx2,   // thirty-two bytes a compare
};

// Every set gives the same marks that matter and the same verdicts and fields as the
// plain one; the tests and fuzzers compare them.
struct LogKernels {
  KernelPath path;
  std::string_view name;
  MarkPhrases mark_phrases;
  JudgeHeader judge_header;
};

// The fastest set this processor runs, chosen once, when first asked for: the walk's.
const LogKernels& chosen_log_kernels();

// Every set this processor runs, the plain one first, for the tests and the benchmark
// to choose from; the program itself only takes the chosen one.
std::span<const LogKernels> log_kernels_here();

}  // namespace veltrix
