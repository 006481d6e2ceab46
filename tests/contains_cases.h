// Texts and phrases for the phrase searches: the plain one (text_test.cc) and the log's
// faster byte finders (kernels_test.cc).
#pragma once

#include <cstddef>
#include <string>

namespace veltrix::testing {

struct ContainsCase {
  std::string text;
  std::string phrase;
  std::size_t anchor;
  bool found;
};

inline const ContainsCase kContainsCases[] = {
    {"user: 1 message left", "message left", 0, true},
    {"user: 1 message left", "Message left", 0, false},
    {"user: 1 message lef", "message left", 0, false},
    {"user: 1 message left", "message left", 11, true},         // anchored on its last character
    {"message left", "message left", 5, true},                  // the phrase is the whole text
    {"mmmmessage lefx message left", "message left", 3, true},  // false starts first
    {"essage left", "message left", 3, false},                  // the anchor alone is there
    {"Schedule Event", "Schedule Event", 10, true},
    {"Schedule vent", "Schedule Event", 10, false},
    {"x", "", 0, true},
};

}  // namespace veltrix::testing
