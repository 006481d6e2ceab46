// The x86-64 kernels' own helpers, built into the tests where the build holds them
// (tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include <string>

#include "contains_cases.h"
#include "log/kernels/header_x86.h"
#include "text/phrase.h"

namespace veltrix::testing {
namespace {

// The SSE2 byte finder reads sixteen bytes a compare, past the text's end: what it finds
// there is not in the text. The cases of the plain `contains` (text_test.cc), with slack.
TEST(Sse2Bytes, FindNothingPastTheTextsEnd) {
  for (const ContainsCase& c : kContainsCases) {
    // The bytes past the text hold the phrase itself, which must not be found there.
    std::string with_slack = c.text + c.phrase + std::string(kLineSlack, c.phrase.empty() ? 'x' : c.phrase[0]);
    EXPECT_EQ(contains_by(with_slack.data(), c.text.size(), c.phrase, c.anchor, kernels::find_byte_sse2), c.found)
        << c.text << " / " << c.phrase << " @" << c.anchor;
  }
}

}  // namespace
}  // namespace veltrix::testing
