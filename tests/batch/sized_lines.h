// Test helper: replay lines of exact lengths, for cases that cut the input into runs of one size.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace trelvik::testing {

// Appends count JSON lines of size bytes each (size 10 or more), numbered by their place in
// lines and padded with a letter that changes from line to line, so a cut in the wrong place
// shows in the bytes.
inline void AddSizedLines(std::vector<std::string>& lines, std::size_t count, std::size_t size) {
  for (std::size_t i = 0; i < count; ++i) {
    std::string line = "{\"n\":" + std::to_string(lines.size()) + ",\"p\":\"";
    line.resize(size - 2, static_cast<char>('a' + lines.size() % 26));
    lines.push_back(line + "\"}");
  }
}

}  // namespace trelvik::testing
