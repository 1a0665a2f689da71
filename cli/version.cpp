#include "cli/version.h"

#include <json/value.h>
#include <zlib.h>

#include <sstream>

#include "cli/report.h"
#include "platform/version_info.h"
#include "trelvik_commit.h"

namespace trelvik::cli {

std::string VersionText(bool verbose, bool json, const std::string& windowToolkit) {
  // The executable's own version block where it has one (Windows), else the build's.
  std::string version = platform::ExecutableFileVersion();
  if (version.empty()) version = TRELVIK_VERSION_TEXT;
  const char* zlib = zlibVersion();
  if (json) {
    Json::Value value(Json::objectValue);
    value["version"] = version;
    value["commit"] = TRELVIK_COMMIT;
    value["zlib"] = zlib;
    value["toolkit"] = windowToolkit.empty() ? Json::Value() : Json::Value(windowToolkit);
    std::ostringstream out;
    WriteJsonLine(out, value);
    return out.str();
  }
  std::string text = "Trelvik " + version + "\n";
  if (verbose) {
    text +=
        std::string("commit ") + TRELVIK_COMMIT + ", zlib " + zlib +
        (windowToolkit.empty() ? std::string(", no window") : ", window toolkit " + windowToolkit) +
        "\n";
  }
  return text;
}

}  // namespace trelvik::cli
