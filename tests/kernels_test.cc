// The log's kernels one by one, every set this processor runs: the mark words each must
// set on small crafted blocks, the header judges against the plain reading on lines of
// both lengths the vector judges tell apart, and the word-at-a-time readers of digits
// against read_number. The whole walks are compared in scan_test.cc.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "log/header_judge.h"
#include "log/kernels/available.h"
#include "log/kernels/log_kernels.h"
#include "log/reference/plain_header.h"
#include "log/reference/plain_walk.h"
#include "log/session_header.h"
#include "log_fixture.h"
#include "text/number.h"

namespace veltrix::testing {
namespace {

using log_phrases::kAll;

TEST(LogKernels, PlainFirstAndTheChosenSetLast) {
  const std::span<const LogKernels> here = log_kernels_here();
  ASSERT_FALSE(here.empty());
  EXPECT_EQ(here.front().path, KernelPath::plain);
  EXPECT_EQ(&chosen_log_kernels(), &here.back());
  // Every x86-64 processor has SSE2: a build that holds its kernels runs them.
  if (kernels::kX86_64) {
    ASSERT_GE(here.size(), 2u);
    EXPECT_EQ(here[1].path, KernelPath::sse2);
  } else {
    EXPECT_EQ(here.size(), 1u);
  }
}

// The marks of `blocks` blocks of `bytes` (which holds kMarkReach more) by `kernels`.
struct Marks {
  std::vector<std::uint64_t> phrases, line_feeds, nuls;
  bool nul_seen = false;
};
Marks mark(const LogKernels& kernels, const std::string& bytes, std::size_t blocks) {
  Marks m;
  m.phrases.assign(blocks, ~std::uint64_t{0});
  m.line_feeds.assign(blocks, ~std::uint64_t{0});
  m.nuls.assign(blocks, ~std::uint64_t{0});
  m.nul_seen = kernels.mark_phrases(bytes.data(), blocks, {m.phrases.data(), m.line_feeds.data(), m.nuls.data()});
  return m;
}

bool bit(const std::vector<std::uint64_t>& words, std::size_t at) { return (words[at / 64] >> (at % 64) & 1) != 0; }

// Whether `kernels` must mark the byte at `at`, and whether they may: every kernel marks
// a phrase's first byte with its own byte kPairGap on; the plain and SSE2 ones nothing
// else, the AVX2 one also a first byte whose byte kPairGap on has the same low four bits
// as the phrase's there.
bool must_mark(const std::string& bytes, std::size_t at) {
  const int k = log_phrases::phrase_of_first_byte(bytes[at]);
  return k >= 0 && bytes[at + kPairGap] == kAll[static_cast<std::size_t>(k)][kPairGap];
}
bool may_mark(const LogKernels& kernels, const std::string& bytes, std::size_t at) {
  if (kernels.path != KernelPath::avx2) return must_mark(bytes, at);
  const int k = log_phrases::phrase_of_first_byte(bytes[at]);
  return k >= 0 && ((bytes[at + kPairGap] ^ kAll[static_cast<std::size_t>(k)][kPairGap]) & 0x0F) == 0;
}

void expect_marks(const LogKernels& kernels, const std::string& bytes, std::size_t blocks,
                  const std::string& what) {
  const Marks m = mark(kernels, bytes, blocks);
  bool nul = false;
  for (std::size_t at = 0; at < 64 * blocks; ++at) {
    const std::string where = what + ", kernels " + std::string(kernels.name) + ", byte " + std::to_string(at);
    if (must_mark(bytes, at)) {
      EXPECT_TRUE(bit(m.phrases, at)) << where << ": a phrase's pair unmarked";
    } else {
      EXPECT_EQ(bit(m.phrases, at), may_mark(kernels, bytes, at)) << where;
    }
    EXPECT_EQ(bit(m.line_feeds, at), bytes[at] == '\n') << where;
    nul = nul || bytes[at] == '\0';
    // The NUL words are kept only when a NUL stands in the blocks.
    if (m.nul_seen) {
      EXPECT_EQ(bit(m.nuls, at), bytes[at] == '\0') << where;
    }
  }
  EXPECT_EQ(m.nul_seen, nul) << what << ", kernels " << kernels.name;
  if (!nul) {
    for (std::uint64_t word : m.nuls) EXPECT_EQ(word, 0u) << what;
  }
}

TEST(MarkWords, EveryPhraseAtEveryPlaceOfABlock) {
  for (const LogKernels& kernels : log_kernels_here()) {
    for (std::size_t k = 0; k < kAll.size(); ++k) {
      for (std::size_t at = 0; at < 64; ++at) {
        // Two blocks of filler, the phrase in the first, running into the second or, from
        // the second block's end, into the bytes past the blocks that a marking reads.
        for (std::size_t block : {std::size_t{0}, std::size_t{1}}) {
          std::string bytes(128 + kMarkReach, '.');
          bytes.replace(64 * block + at, kAll[k].size(), kAll[k]);
          bytes.resize(128 + kMarkReach, '.');
          expect_marks(kernels, bytes, 2, std::string(kAll[k]) + " at " + std::to_string(64 * block + at));
        }
      }
    }
  }
}

TEST(MarkWords, FirstBytesWithTheWrongByteOnAndLineEndsAndNuls) {
  const struct {
    const char* what;
    std::string block;  // 64 bytes and the reach, filled with '.'
  } cases[] = {
      // '-' with the separator's '-' kPairGap on: marked; with a '=' (the same low four
      // bits, 0x3D against 0x2D) the AVX2 marking may mark it, the others not.
      {"separator pairs", "-........-  -........=  -........."},
      {"message left against message lefx and messagX left",
       "message left  message lefx  messagX left  message le|t"},
      {"log-off markers", "Signed off NORMALLY Auto LogOff FORCED OFF EXCEEDED their Time"},
      {"line feeds and a NUL", std::string("\n\r\n..\n", 6) + std::string("ab\0cd\n", 6) + "\n"},
      {"a NUL in the last byte", std::string(63, '.') + std::string(1, '\0')},
      {"bytes from 128 up", "\x8d\xed\xad\xcd........-\xad.........m\xe5ssage left"},
  };
  for (const auto& c : cases) {
    std::string bytes = c.block;
    bytes.resize(64 + kMarkReach, '.');
    for (const LogKernels& kernels : log_kernels_here()) expect_marks(kernels, bytes, 1, c.what);
  }
}

TEST(MarkWords, AgreeWithThePlainMarkingOnRandomBlocks) {
  // Bytes the phrases are made of, and LFs, NULs and bytes from 128 up, over 16 blocks.
  std::mt19937 random(26);
  const char kAlphabet[] = "-messag lftSiNORMALYuoLFBDPCIEXTh\n\r\0\x8d\xad";
  const std::string alphabet(kAlphabet, sizeof kAlphabet - 1);
  for (int round = 0; round < 200; ++round) {
    std::string bytes(16 * 64 + kMarkReach, '.');
    for (char& c : bytes) c = alphabet[random() % alphabet.size()];
    for (const LogKernels& kernels : log_kernels_here())
      expect_marks(kernels, bytes, 16, "round " + std::to_string(round));
  }
}

// The word-at-a-time digit readers against read_number, the rule.
TEST(DigitWords, AgreeWithReadNumber) {
  using namespace header_judge;
  std::mt19937 random(8);
  for (int i = 0; i < 100000; ++i) {
    const int digits = 1 + static_cast<int>(random() % 8);
    std::string text;
    for (int d = 0; d < digits; ++d) text += static_cast<char>('0' + random() % 10);
    text += std::string("] \x1a\0-9", 6).substr(random() % 5, 8);  // what may follow them
    text.resize(16, ' ');
    const auto want = static_cast<std::uint16_t>(read_number(text.data(), text.data() + digits));
    ASSERT_EQ(value_of_digits(text.data(), digits), want) << text;
    if (digits <= 4) {
      ASSERT_EQ(value_of_few_digits(text.data(), digits), want) << text;
    }
  }
  for (int hhmm = 0; hhmm < 10000; ++hhmm) {
    char text[17] = {};
    std::snprintf(text, sizeof text, "%02d:%02d NAME", hhmm / 100, hhmm % 100);
    SessionHeader by_words, by_rule;
    ASSERT_TRUE(time_in_digits(text));
    ASSERT_EQ(time_of_digits(text, &by_words), time_read(text, &by_rule)) << text;
    ASSERT_EQ(by_words.start_hour, by_rule.start_hour) << text;
    ASSERT_EQ(by_words.start_minute, by_rule.start_minute) << text;
  }
  for (const char* text : {"1:00 NAME", " 1:00 NAME", "10:0  NAME", "1a:00 NAME", "10:-1 NAME", "+1:+1 NAME",
                           "\x2f"
                           "0:00 NAME",
                           ":0:00 NAME", "10:0\x3a NAME"}) {
    EXPECT_FALSE(time_in_digits(text)) << text;
  }
}

// The header judges on lines whose bracket holds every kind of number, at lengths on both
// sides of those the vector judges answer from their bytes' places (48 to 64), against
// the plain reading.
TEST(HeaderKernels, BracketNumbersAndTimesOnEitherSideOfThePlacedLengths) {
  const char* const brackets[] = {"",      "0",     "  3",      "\t12",        "999",       "1000",
                                  "65535", "65536", "12345678", "123456789",   "-1",        "+5",
                                  " -0",   "x",     "9 9",      "00000000042", "4294967297"};
  const char* const times[] = {"10:00", "24:60", "25:00", "1:00 ", "-1:00", "10:+1", "0a:00"};
  HeaderRules rules = reference::walk_rules();
  rules.bracket_limit = 65535;
  int lines = 0;
  for (const char* bracket : brackets) {
    for (const char* time : times) {
      for (std::size_t length = 40; length <= 72; ++length) {
        // "HH:MM NAME [N] 02/13/94 " and a rest that brings it to `length`.
        std::string text = std::string(time) + " NIGHT OWL [" + bracket + "] 02/13/94 ";
        if (text.size() > length) continue;
        text.resize(length, 'X');
        std::string held = text + "\r\n[1 9:-/.vy\x1a[ 77";
        Line line{held.data(), text.size(), true, text.size() + 2, true};
        SessionHeader expected;
        const HeaderVerdict want = reference::plain_header_verdict(text, rules, &expected);
        ++lines;
        for (const LogKernels& kernels : log_kernels_here()) {
          SessionHeader got;
          ASSERT_EQ(parse_session_header(line, rules, &got, kernels), want) << text << ", kernels " << kernels.name;
          if (want == HeaderVerdict::counts || want == HeaderVerdict::bracket_too_high) {
            ASSERT_EQ(got.bracket_number, expected.bracket_number) << text << ", kernels " << kernels.name;
            ASSERT_EQ(got.start_hour, expected.start_hour) << text;
            ASSERT_EQ(got.start_minute, expected.start_minute) << text;
          }
        }
      }
    }
  }
  EXPECT_GT(lines, 1000);
}

}  // namespace
}  // namespace veltrix::testing
