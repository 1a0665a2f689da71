// Small text helpers of the HTTP head and the Accept header: blanks trimmed, names compared
// without regard to case (both are ASCII by their grammars).
#pragma once

#include <algorithm>
#include <cctype>
#include <string_view>

namespace trelvik::metrics::detail {

inline std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

inline bool SameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace trelvik::metrics::detail
