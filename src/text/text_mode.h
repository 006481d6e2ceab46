// Writing DOS text: every "\n" reaches the file as CR LF, and no other byte is changed.
#pragma once

#include <string>
#include <string_view>

#include "base/big_bytes.h"
#include "base/huge_pages.h"

namespace veltrix {

// Appends `text` to `out` with every "\n" turned into CR LF.
void append_text_mode(std::string& out, std::string_view text);
void append_text_mode(BigBufferString& out, std::string_view text);
void append_text_mode(BigBytes& out, std::string_view text);

}  // namespace veltrix
