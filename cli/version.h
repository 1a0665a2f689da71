// What --version prints.
#pragma once

#include <string>

namespace trelvik::cli {

// "Trelvik 1.2.3\n"; verbose adds a line with the commit and the zlib and window toolkit
// versions; json gives all of them as one JSON object on one line.
std::string VersionText(bool verbose, bool json);

}  // namespace trelvik::cli
