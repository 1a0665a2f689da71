/*
 * Edits text in place, working from its own copies of find and replacement, so either may be text
 * itself.
 */
#include "util/replace_all.h"

namespace trelvik {

void ReplaceAll(std::string& text, std::string find, std::string replacement) {
  // An empty find would match at every position and never finish.
  if (find.empty()) return;
  for (std::size_t at = text.find(find); at != std::string::npos;
       at = text.find(find, at + replacement.size())) {
    text.replace(at, find.size(), replacement);
  }
}

}  // namespace trelvik
