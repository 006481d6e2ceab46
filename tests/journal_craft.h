// Journals put together by hand, for the tests and the journal fuzzer: the format written
// out plainly here, apart from the program's own writer, so that a journal the program
// leaves can be compared with one made from the same files, and a genuine journal taken
// apart, changed in one point and sealed again.
//
//   "VXJ3", u64 file count, then for each file: u64 name length, the name, u64 old
//   length, u64 new length, u64 checksum of the bytes no range holds below the shorter
//   length, u64 range count, and for each range: u64 offset, u64 size, a u64 checksum
//   of each 512-byte sector of its new bytes below the shorter length, its old bytes;
//   then "VXJE" and the checksum of all before it. Numbers are little-endian.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log_fixture.h"

namespace veltrix::testing::journal {

inline constexpr std::uint64_t kBasis = 0xcbf29ce484222325ull, kPrime = 0x100000001b3ull;

// FNV-1a over little-endian 8-byte words in four lanes, one word of each 32 bytes to a
// lane, the bytes after the last 32 one at a time into the first lane, the lanes folded
// with the length.
inline std::uint64_t checksum(std::string_view bytes) {
  std::uint64_t lanes[4] = {kBasis, kBasis ^ 1, kBasis ^ 2, kBasis ^ 3};
  std::size_t at = 0;
  for (; bytes.size() - at >= 32; at += 32) {
    for (std::size_t lane = 0; lane < 4; ++lane) {
      std::uint64_t word = 0;
      for (std::size_t i = 0; i < 8; ++i) {
        word |= std::uint64_t{static_cast<unsigned char>(bytes[at + 8 * lane + i])} << (8 * i);
      }
      lanes[lane] = (lanes[lane] ^ word) * kPrime;
    }
  }
  for (; at < bytes.size(); ++at) lanes[0] = (lanes[0] ^ static_cast<unsigned char>(bytes[at])) * kPrime;
  std::uint64_t h = kBasis ^ bytes.size();
  for (std::uint64_t lane : lanes) {
    h = (h ^ lane) * kPrime;
    h ^= h >> 29;
  }
  return h;
}

struct Range {
  std::uint64_t offset = 0, size = 0;
  std::vector<std::uint64_t> sums;  // one a sector of its new bytes
  std::string old;
};

struct File {
  std::string name;
  std::uint64_t old_size = 0, new_size = 0, unchanged = 0;
  std::vector<Range> ranges;
};

inline void put(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

inline std::uint64_t get(std::string_view bytes, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  return v;
}

// The journal's bytes without the trailer.
inline std::string body(const std::vector<File>& files, std::string_view magic = "VXJ3") {
  std::string out(magic);
  put(out, files.size());
  for (const File& f : files) {
    put(out, f.name.size());
    out += f.name;
    put(out, f.old_size);
    put(out, f.new_size);
    put(out, f.unchanged);
    put(out, f.ranges.size());
    for (const Range& r : f.ranges) {
      put(out, r.offset);
      put(out, r.size);
      for (std::uint64_t sum : r.sums) put(out, sum);
      out += r.old;
    }
  }
  return out;
}

// `body` closed by the trailer and its checksum.
inline std::string sealed(std::string body) {
  const std::uint64_t sum = checksum(body);
  body += "VXJE";
  put(body, sum);
  return body;
}

inline std::string journal_of(const std::vector<File>& files) { return sealed(body(files)); }

// The checksum of the bytes of `bytes` below `common` that no range holds.
inline std::uint64_t unchanged_sum(std::string_view bytes, std::uint64_t common, const std::vector<Range>& ranges) {
  std::uint64_t h = kBasis ^ common;
  auto stretch = [&](std::uint64_t from, std::uint64_t to) {
    if (to <= from) return;
    h = (h ^ checksum(bytes.substr(from, to - from))) * kPrime;
    h ^= h >> 29;
  };
  std::uint64_t at = 0;
  for (const Range& r : ranges) {
    if (r.offset >= common) break;
    stretch(at, r.offset);
    at = r.offset + r.size;
  }
  stretch(at, common);
  return h;
}

// A file's entry as a commit from `before` to `after` writes it: every 4096-byte block of
// the shorter length that differs (adjacent ones as one range), then the old bytes past
// the new end.
inline File entry(const std::string& name, const std::string& before, const std::string& after) {
  File f{name, before.size(), after.size(), 0, {}};
  const std::uint64_t common = std::min(before.size(), after.size());
  for (std::uint64_t at = 0; at < common; at += 4096) {
    const std::uint64_t size = std::min<std::uint64_t>(4096, common - at);
    if (before.compare(at, size, after, at, size) == 0) continue;
    if (!f.ranges.empty() && f.ranges.back().offset + f.ranges.back().size == at) {
      f.ranges.back().size += size;
    } else {
      f.ranges.push_back({at, size, {}, {}});
    }
  }
  if (before.size() > common) f.ranges.push_back({common, before.size() - common, {}, {}});
  for (Range& r : f.ranges) {
    r.old = before.substr(r.offset, r.size);
    for (std::uint64_t s = r.offset; s < std::min(r.offset + r.size, common);) {
      const std::uint64_t end = std::min(common, (s / 512 + 1) * 512);
      r.sums.push_back(checksum(std::string_view(after).substr(s, end - s)));
      s = end;
    }
  }
  f.unchanged = unchanged_sum(after, common, f.ranges);
  return f;
}

// Takes a journal of this form apart; false for one that is not (trusting its sizes no
// further than its bytes go).
inline bool take_apart(std::string_view bytes, std::vector<File>* files) {
  std::size_t at = 4;
  auto number = [&](std::uint64_t* v) {
    if (bytes.size() < 12 || at + 8 > bytes.size() - 12) return false;
    *v = get(bytes, at);
    at += 8;
    return true;
  };
  auto text = [&](std::uint64_t size, std::string* out) {
    if (bytes.size() < 12 || size > bytes.size() - 12 - at) return false;
    out->assign(bytes.substr(at, size));
    at += size;
    return true;
  };
  std::uint64_t count = 0;
  if (bytes.substr(0, 4) != "VXJ3" || !number(&count) || count > 3) return false;
  for (std::uint64_t i = 0; i < count; ++i) {
    File f;
    std::uint64_t name_size = 0, ranges = 0;
    if (!number(&name_size) || !text(name_size, &f.name) || !number(&f.old_size) || !number(&f.new_size) ||
        !number(&f.unchanged) || !number(&ranges)) {
      return false;
    }
    const std::uint64_t common = std::min(f.old_size, f.new_size);
    for (std::uint64_t k = 0; k < ranges; ++k) {
      Range r;
      if (!number(&r.offset) || !number(&r.size)) return false;
      for (std::uint64_t s = r.offset; s < std::min(r.offset + r.size, common);) {
        r.sums.push_back(0);
        if (!number(&r.sums.back())) return false;
        s = std::min(common, (s / 512 + 1) * 512);
      }
      if (!text(r.size, &r.old)) return false;
      f.ranges.push_back(std::move(r));
    }
    files->push_back(std::move(f));
  }
  return at == bytes.size() - 12;
}

// `a`'s 512-byte sectors where `pick` says so, else `b`'s, up to `size` bytes (past the
// end of one, the other's): a file a power loss tore between two writes.
template <typename Pick>
std::string torn(const std::string& a, const std::string& b, std::size_t size, Pick pick) {
  std::string out;
  for (std::size_t at = 0, sector = 0; at < size; at += 512, ++sector) {
    const std::string& from = (pick(sector) && at < a.size()) || at >= b.size() ? a : b;
    if (at < from.size()) out += from.substr(at, std::min<std::size_t>(512, size - at));
    out.resize(std::min(size, at + 512), '\0');
  }
  out.resize(size, '\0');
  return out;
}

// Every entry under `dir`, by path, with its mode and a regular file's bytes: to tell
// that nothing beside a board changed.
inline std::map<std::string, std::string> tree(const std::string& dir) {
  std::map<std::string, std::string> all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    struct stat st;
    if (::lstat(entry.path().c_str(), &st) != 0) continue;
    std::string bytes;
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(entry.path(), std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    all[entry.path().string()] = std::to_string(st.st_mode) + ":" + bytes;
  }
  return all;
}

// The board of the journal tests and the journal fuzzer: a tally of 300 users over three
// blocks, bulletins of an earlier night, and a log whose sessions change a line in each
// of the first two blocks, none in the third, and add a user at the end. Run at 22 December 2026, 03:00:00.
inline std::vector<std::pair<std::string, std::string>> board_files() {
  std::string tally = "20261215030000\r\n";
  for (int i = 0; i < 300; ++i) {
    std::string line = "USER " + std::to_string(1000 + i);
    line.resize(25, ' ');
    tally += line + "00010" + "00004" + "\r\n";
  }
  const std::string log = session("10:00", "USER 1003", "12-21-26", 3) + session("11:00", "HAWK", "12-21-26", 2) +
                          session("12:00", "USER 1150", "12-21-26", 1) + session("09:00", "OLD", "12-01-26", 4);
  return {{"ACTIVITY.LOG", log},
          {"VELTRIX.INI", "THE NIGHT OWL BBS\r\nTop message posters\r\nY\r\n1000\r\n10\r\n"},
          {"VELTRIX.DAT", tally},
          {"VELTRIX.BBS", "the plain bulletin of the night before\r\n"},
          {"VELTRIX.SCR", std::string(600, '=') + "\r\nthe colour bulletin of the night before\r\n"},
          {"VELTRIX.ERR", ""}};
}

}  // namespace veltrix::testing::journal
