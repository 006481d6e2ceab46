/*
 * Expands line feeds to CR LF through one template shared by three output types, copying the
 * stretches between them whole.
 */
#include "text/text_mode.h"

namespace veltrix {
namespace {

template <typename String>
void append_in_text_mode(String& out, std::string_view text) {
  std::size_t start = 0;
  for (;;) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) break;
    out.append(text.substr(start, lf - start));
    out.append("\r\n");
    start = lf + 1;
  }
  // The rest after the last LF, perhaps empty: "a\nb" appends "a", CR LF, then "b".
  out.append(text.substr(start));
}

}  // namespace

void append_text_mode(std::string& out, std::string_view text) { append_in_text_mode(out, text); }
void append_text_mode(BigBufferString& out, std::string_view text) { append_in_text_mode(out, text); }
void append_text_mode(BigBytes& out, std::string_view text) { append_in_text_mode(out, text); }

}  // namespace veltrix
