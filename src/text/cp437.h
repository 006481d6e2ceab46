// Code page 437, the board's character set, shown on a terminal of today.
#pragma once

#include <string>
#include <string_view>

namespace veltrix {

// Appends `text` as UTF-8: every byte from 128 up as the character code page 437 gives
// it, the bytes below as they are (escape sequences stay escape sequences), and each
// CR LF as one LF.
void append_cp437_as_utf8(std::string& out, std::string_view text);

// Appends `text` for a report of one line, in double quotes: as above, but a control
// byte, a quote and a backslash are written as \xNN, \" and \\.
void append_quoted(std::string& out, std::string_view text);

}  // namespace veltrix
