/*
 * Translates code page 437 bytes into UTF-8 appended to the caller's string, keeping no state
 * between calls. Both public functions take bytes from 128 up through one table. Below that, one
 * drops the CR of a CR LF, while the other escapes for a quoted line.
 */
#include "text/cp437.h"

namespace veltrix {
namespace {

// Bytes 128 to 255 of code page 437, each as its character in UTF-8.
constexpr const char8_t* kUpperHalf[128] = {
    u8"Ç", u8"ü", u8"é", u8"â", u8"ä", u8"à", u8"å", u8"ç", u8"ê", u8"ë", u8"è", u8"ï", u8"î", u8"ì", u8"Ä", u8"Å",
    u8"É", u8"æ", u8"Æ", u8"ô", u8"ö", u8"ò", u8"û", u8"ù", u8"ÿ", u8"Ö", u8"Ü", u8"¢", u8"£", u8"¥", u8"₧", u8"ƒ",
    u8"á", u8"í", u8"ó", u8"ú", u8"ñ", u8"Ñ", u8"ª", u8"º", u8"¿", u8"⌐", u8"¬", u8"½", u8"¼", u8"¡", u8"«", u8"»",
    u8"░", u8"▒", u8"▓", u8"│", u8"┤", u8"╡", u8"╢", u8"╖", u8"╕", u8"╣", u8"║", u8"╗", u8"╝", u8"╜", u8"╛", u8"┐",
    u8"└", u8"┴", u8"┬", u8"├", u8"─", u8"┼", u8"╞", u8"╟", u8"╚", u8"╔", u8"╩", u8"╦", u8"╠", u8"═", u8"╬", u8"╧",
    u8"╨", u8"╤", u8"╥", u8"╙", u8"╘", u8"╒", u8"╓", u8"╫", u8"╪", u8"┘", u8"┌", u8"█", u8"▄", u8"▌", u8"▐", u8"▀",
    u8"α", u8"ß", u8"Γ", u8"π", u8"Σ", u8"σ", u8"µ", u8"τ", u8"Φ", u8"Θ", u8"Ω", u8"δ", u8"∞", u8"φ", u8"ε", u8"∩",
    u8"≡", u8"±", u8"≥", u8"≤", u8"⌠", u8"⌡", u8"÷", u8"≈", u8"°", u8"∙", u8"·", u8"√", u8"ⁿ", u8"²", u8"■", u8" ",
};

void append_upper(std::string& out, unsigned char c) { out += reinterpret_cast<const char*>(kUpperHalf[c - 128]); }

}  // namespace

void append_cp437_as_utf8(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The LF itself follows on the next turn. A CR that ends `text` is kept, so a CR LF split over
    // two calls stays CR LF.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c >= 128) {
      append_upper(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
}

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '"';
  for (char ch : text) {
    // Where char is signed, bytes from 128 up would be negative and pass for control bytes.
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 128) {
      append_upper(out, c);
    } else if (c < 32 || c == 127) {
      out += "\\x";
      // The high four bits come first: byte 27 gives 1 and 11, written \x1B.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

}  // namespace veltrix
