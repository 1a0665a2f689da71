// A payload shown on a terminal: one line, with nothing a terminal would obey.
#pragma once

#include <string>
#include <string_view>

namespace trelvik::cli {

// The bytes as one line: valid UTF-8 stays as it is apart from control characters (C0 and
// DEL as \xHH, C1 as \u0080 to \u009f); in any other text every byte outside printable ASCII
// is shown as \xHH. Line ends read \n and \r.
std::string PrintableLine(std::string_view bytes);

}  // namespace trelvik::cli
