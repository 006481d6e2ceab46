// Fuzzes the line reader against a plain reference reading, character by character.
//
// Input: byte 0 picks the capacity (2 to 129), byte 1 the reader's buffer size (at least
// the capacity plus one); the rest is the file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/files.h"
#include "scratch_dir.h"
#include "text/line.h"
#include "text/text_reader.h"

namespace {

struct Read {
  std::string text;  // with "\n" for a line end
  std::size_t raw_size;
  bool operator==(const Read&) const = default;
};

// The reference: translate the file into characters first (byte 26 ends it, unless it is
// an ordinary character as in the activity log; CR LF is one line end), then take reads
// of capacity - 1 characters, stopping after a line end.
std::vector<Read> reference(const std::string& bytes, std::size_t capacity, veltrix::EndOfFileMark mark) {
  struct Char {
    char c;
    std::size_t raw;
  };
  std::vector<Char> chars;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == 26 && mark == veltrix::EndOfFileMark::ends_input) break;
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      chars.push_back({'\n', 2});
      ++i;
    } else {
      chars.push_back({bytes[i], 1});
    }
  }
  std::vector<Read> reads;
  std::size_t at = 0;
  while (at < chars.size()) {
    Read r{"", 0};
    bool cut = false;
    for (std::size_t taken = 0; taken < capacity - 1 && at < chars.size(); ++taken) {
      const Char ch = chars[at++];
      r.raw_size += ch.raw;
      if (ch.c == '\0') cut = true;
      if (!cut) r.text += ch.c;
      if (ch.c == '\n') break;
    }
    reads.push_back(r);
  }
  return reads;
}

std::string text_of(const veltrix::Line& line) {
  return std::string(line.text, line.length) + (line.line_end ? "\n" : "");
}

const std::string& work_file() {
  static const veltrix_fuzz::ScratchDir dir("lines");
  static const std::string path = dir.path() + "/f";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t capacity = 2 + data[0] % 128;
  const std::size_t buffer = capacity + 1 + data[1];
  const std::string bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::vector<Read> expected = reference(bytes, capacity, veltrix::EndOfFileMark::ends_input);

  // The reader over a file, in small blocks, with either meaning of a byte 26.
  FILE* f = std::fopen(work_file().c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  for (const veltrix::EndOfFileMark mark : {veltrix::EndOfFileMark::ends_input, veltrix::EndOfFileMark::ordinary}) {
    veltrix::TextReader reader(veltrix::open_for_reading(work_file()), buffer, mark);
    std::vector<Read> got;
    veltrix::Line line;
    while (reader.read_line(capacity, &line)) got.push_back({text_of(line), line.raw_size});
    if (got != reference(bytes, capacity, mark)) std::abort();
  }
  // The same reads over memory, as the tally makes them.
  {
    std::size_t end = bytes.find('\x1a');
    if (end == std::string::npos) end = bytes.size();
    std::vector<Read> got;
    veltrix::Line line;
    for (std::size_t at = 0; veltrix::split_line(bytes.data() + at, bytes.data() + end, capacity, &line);
         at += line.raw_size) {
      got.push_back({text_of(line), line.raw_size});
    }
    if (got != expected) std::abort();
  }
  return 0;
}
