// Judging a header byte by byte: the questions asked one by one with the library's
// search, the name copied and the bracket's number read as the rule reads it. The
// reference the vector judges are tested against, and the only judge on a processor
// without them.
#include "log/header_judge.h"
#include "log/kernels/entries.h"

namespace veltrix::kernels {
namespace {

using namespace header_judge;

struct PlainBytes {
  static const char* find(const char* p, const char* end, char c) { return find_byte(p, end, c); }
  static bool contains(const char* text, std::size_t n, std::string_view phrase, std::size_t anchor) {
    return veltrix::contains(text, n, phrase, anchor);
  }
  static void put_name(const char* text, std::size_t, long bracket, SessionHeader* header) {
    put_name_plainly(text, bracket, header);
  }
  static std::uint16_t bracket_number(const char* text, std::size_t n, long bracket) {
    return bracket_number_read(text, n, bracket);
  }
};

}  // namespace

HeaderVerdict judge_plain(const char* text, std::size_t n, const HeaderRules& rules, const HeaderBounds& bounds,
                          SessionHeader* header) {
  return judge(SearchedLine<PlainBytes>{text, n}, rules, bounds, header).verdict();
}

}  // namespace veltrix::kernels
