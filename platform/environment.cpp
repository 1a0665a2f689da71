// The C library's getenv serves every system this builds for.
#include "platform/environment.h"

#include <cstdlib>

namespace trelvik::platform {

std::optional<std::string> EnvironmentVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace trelvik::platform
