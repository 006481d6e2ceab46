// veltrix-make-board DIR [--sessions N] [--users N] [--seed N] [--hand-edited]
// Writes a generated board into DIR (which must exist).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board_generator.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [--sessions N] [--users N] [--seed N] [--hand-edited]\n",
                 argv[0]);
    return 2;
  }
  veltrix::bench::BoardShape shape;
  for (int i = 2; i < argc; ++i) {
    auto number = [&](int at) { return at < argc ? std::strtoull(argv[at], nullptr, 10) : 0ull; };
    if (!std::strcmp(argv[i], "--sessions")) shape.sessions = number(++i);
    else if (!std::strcmp(argv[i], "--users")) shape.users = static_cast<std::uint32_t>(number(++i));
    else if (!std::strcmp(argv[i], "--seed")) shape.seed = number(++i);
    else if (!std::strcmp(argv[i], "--hand-edited")) shape.hand_edited_tally = true;
  }
  return veltrix::bench::generate_board(argv[1], shape) ? 0 : 1;
}
