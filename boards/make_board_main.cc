// veltrix-make-board: writes a generated board into a directory, for the benchmark and
// for trying veltrix on a board of any size.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "board_generator.h"

namespace {

// Stands at the head of the messages on stderr; the usage text spells the name out by itself, so a
// new name has to go into both.
constexpr const char* kProgram = "veltrix-make-board";

// The numbers in brackets repeat the defaults in BoardShape, and the upper limit of --users
// repeats kMostUsers. Nothing ties them together, so a change there needs one here too.
constexpr const char* kUsage =
    "usage: veltrix-make-board DIR [--sessions N] [--users N] [--seed N] [--hand-edited]\n"
    "                         [--edit KIND] [--digit-names] [--short-names]\n"
    "                         [--cut-lines]\n"
    "\n"
    "Writes a generated board into DIR, which is made if it does not exist:\n"
    "ACTIVITY.LOG, VELTRIX.INI and the VELTRIX.DAT of an earlier run. Files of those\n"
    "names in DIR are replaced. The same numbers always give the same board.\n"
    "\n"
    "  --sessions N   sessions in the log, 0 or more (1000000)\n"
    "  --users N      users, 1 to 100000000 (20000)\n"
    "  --seed N       seed of the generator, any number from 0 (1)\n"
    "  --hand-edited  mix lines edited by hand into the tally: short lines, long\n"
    "                 lines, names further along a line\n"
    "  --edit KIND    edit one line of the tally by hand, KIND one of:\n"
    "                 two-trailing-blanks, trailing-blank, blank-in-count, cut-to-30\n"
    "                 (the most popular user's line), no-last-line-end,\n"
    "                 empty-last-line, mark-before-last (a byte 26)\n"
    "  --digit-names  every name fills all 25 columns and ends in a digit\n"
    "  --short-names  names of at most ten characters, and names that end in digits\n"
    "                 after blanks, which may stand over a short name's counts\n"
    "  --cut-lines    every line of the tally cut to 30 characters\n"
    "  --help         show this text and exit\n"
    "\n"
    "Exit status: 0 when the board is written, 1 when it cannot be, 2 for a wrong\n"
    "command line.\n";

// More users than this need more memory than a test machine should be asked for.
constexpr std::uint64_t kMostUsers = 100'000'000;

// Returns the exit status for a wrong command line, so that main can report and leave in one
// statement.
int usage_error(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
  std::fprintf(stderr, "Try '%s --help'.\n", kProgram);
  return 2;
}

// A whole number of decimal digits alone, from `least` to `most`.
bool parse_number(const char* text, std::uint64_t least, std::uint64_t most, std::uint64_t* value) {
  // Without this an empty argument would skip the loop and pass as 0 wherever `least` is 0.
  if (*text == '\0') return false;
  std::uint64_t n = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    // Signs and blanks are refused too, so "-1" cannot wrap round to a huge number as it would
    // with strtoull.
    if (*p < '0' || *p > '9') return false;
    const unsigned digit = static_cast<unsigned>(*p - '0');
    // Tested before multiplying, since an unsigned overflow would wrap unnoticed. With n at
    // 1844674407370955161 a digit 5 still fits and gives the largest 64-bit value; a digit 6
    // lowers the bound to 1844674407370955160 and is refused.
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    n = n * 10 + digit;
  }
  if (n < least || n > most) return false;
  *value = n;
  return true;
}

}  // namespace

// Reads the whole command line before touching the disk, so a usage error leaves no directory
// behind; then makes the directory and has the board written into it.
int main(int argc, char** argv) {
  // A pass of its own, so that --help wins wherever it stands, even after a wrong option or in the
  // place of a value.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }

  const char* dir = nullptr;
  // Starts from the defaults, which options overwrite: of a number or --edit given twice, the last
  // one counts.
  veltrix::bench::BoardShape shape;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    struct NumberOption {
      const char* name;
      std::uint64_t least, most;
      const char* range;
    };
    const NumberOption numbers[] = {
        {"--sessions", 0, std::numeric_limits<std::uint64_t>::max(), "0 or more"},
        {"--users", 1, kMostUsers, "from 1 to 100000000"},
        {"--seed", 0, std::numeric_limits<std::uint64_t>::max(), "0 or more"},
    };
    // Points into `numbers`, so it holds for this turn of the loop only.
    const NumberOption* number = nullptr;
    for (const NumberOption& candidate : numbers) {
      if (option == candidate.name) number = &candidate;
    }
    if (number != nullptr) {
      if (i + 1 >= argc) return usage_error(option + " needs a number");
      std::uint64_t value = 0;
      if (!parse_number(argv[i + 1], number->least, number->most, &value)) {
        return usage_error(option + " takes a whole number " + number->range + ", not '" + argv[i + 1] + "'");
      }
      // Steps over the value, which would otherwise be read next as the directory.
      ++i;
      if (option == "--sessions") shape.sessions = value;
      // The cast loses nothing: kMostUsers, checked above, fits in 32 bits.
      if (option == "--users") shape.users = static_cast<std::uint32_t>(value);
      if (option == "--seed") shape.seed = value;
    } else if (option == "--hand-edited") {
      shape.hand_edited_tally = true;
    } else if (option == "--digit-names") {
      shape.digit_names = true;
    } else if (option == "--short-names") {
      shape.short_names = true;
    } else if (option == "--cut-lines") {
      shape.cut_lines = true;
    } else if (option == "--edit") {
      using veltrix::bench::TallyEdit;
      // TallyEdit::none has no word here; it is what leaving --edit out gives.
      const std::pair<const char*, TallyEdit> kinds[] = {
          {"two-trailing-blanks", TallyEdit::two_trailing_blanks}, {"trailing-blank", TallyEdit::trailing_blank},
          {"blank-in-count", TallyEdit::blank_in_count},           {"cut-to-30", TallyEdit::cut_to_30},
          {"no-last-line-end", TallyEdit::no_last_line_end},       {"empty-last-line", TallyEdit::empty_last_line},
          {"mark-before-last", TallyEdit::mark_before_last}};
      if (i + 1 >= argc) return usage_error("--edit needs a kind");
      const std::string kind = argv[++i];
      bool known = false;
      for (const auto& [name, edit] : kinds) {
        if (kind == name) {
          shape.edit = edit;
          known = true;
        }
      }
      if (!known) return usage_error("--edit takes no kind '" + kind + "' (see --help)");
    } else if (option.size() > 1 && option[0] == '-') {
      return usage_error("unknown option '" + option + "'");
    } else if (dir != nullptr) {
      return usage_error("one directory only, not '" + std::string(dir) + "' and '" + option + "'");
    } else {
      // A lone "-" also lands here as a directory name; a longer name that begins with a dash has
      // to be given as "./-name".
      dir = argv[i];
    }
  }
  if (dir == nullptr) return usage_error("which directory? DIR is missing");

  std::error_code error;
  // Makes missing parents as well. Its result is false for a directory that already exists, so
  // only `error` tells of a failure.
  std::filesystem::create_directories(dir, error);
  if (error) {
    std::fprintf(stderr, "%s: cannot make the directory '%s': %s\n", kProgram, dir, error.message().c_str());
    return 1;
  }
  if (!std::filesystem::is_directory(dir, error)) {
    std::fprintf(stderr, "%s: '%s' is not a directory\n", kProgram, dir);
    return 1;
  }

  // generate_board reports failure only as false; clearing errno keeps a value left by an earlier
  // call from being shown as the cause.
  errno = 0;
  bool written = false;
  try {
    written = veltrix::bench::generate_board(dir, shape);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: not enough memory for %u users\n", kProgram, static_cast<unsigned>(shape.users));
    return 1;
  }
  if (!written) {
    // Copied at once, as later library calls may change errno. When it is 0 the message ends after
    // the directory, with no cause.
    const int cause = errno;
    std::fprintf(stderr, "%s: cannot write the board's files in '%s'%s%s\n", kProgram, dir, cause != 0 ? ": " : "",
                 cause != 0 ? std::strerror(cause) : "");
    return 1;
  }
  return 0;
}
