// A user's name as the board's files key it.
#pragma once

#include <functional>
#include <string_view>
#include <unordered_set>

namespace veltrix {

// Exactly 25 characters, left-aligned and filled with spaces; compared as text,
// case-sensitively, the filling spaces included.
struct UserName {
  static constexpr std::size_t kSize = 25;
  char chars[kSize];
  std::string_view view() const { return {chars, kSize}; }
};

// A set of names by their 25 characters, without a copy on the heap for each look-up.
struct NameHash {
  std::size_t operator()(const UserName& name) const { return std::hash<std::string_view>{}(name.view()); }
};
struct SameName {
  bool operator()(const UserName& a, const UserName& b) const { return a.view() == b.view(); }
};
using NameSet = std::unordered_set<UserName, NameHash, SameName>;

}  // namespace veltrix
