// What --version prints.
#pragma once

#include <string>

namespace trelvik::cli {

// "Trelvik 1.2.3\n"; verbose adds a line with the commit, the zlib version and the window's
// toolkit (windowToolkit; empty when this installation has no window, which the line then
// says); json gives all of them as one JSON object on one line (toolkit null without a window).
std::string VersionText(bool verbose, bool json, const std::string& windowToolkit);

}  // namespace trelvik::cli
