// POSIX: no version block, since ELF executables carry none.
#include "platform/version_info.h"

namespace trelvik::platform {

// ELF executables carry no version block.
std::string ExecutableFileVersion() {
  return {};
}

}  // namespace trelvik::platform
