/*
 * Decides whether a name is left out by folding it to one fixed form and searching a list of names
 * in that form.
 */
#include "bulletin/left_out.h"

#include <algorithm>

namespace veltrix {

FoldedName fold_name(std::string_view name) {
  // Cut first, so that blanks left at the new end are trimmed too.
  name = name.substr(0, UserName::kSize);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  FoldedName folded;
  folded.fill(' ');
  std::transform(name.begin(), name.end(), folded.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  return folded;
}

bool is_left_out(const LeftOutNames& left_out, const char* user) {
  if (left_out.names.empty()) return false;
  const FoldedName folded = fold_name(std::string_view(user, UserName::kSize));
  return std::find(left_out.names.begin(), left_out.names.end(), folded) != left_out.names.end();
}

}  // namespace veltrix
