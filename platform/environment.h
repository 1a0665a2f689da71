// The process's environment variables.
#pragma once

#include <optional>
#include <string>

namespace trelvik::platform {

// The variable's value; nullopt when it is not set.
std::optional<std::string> EnvironmentVariable(const char* name);

}  // namespace trelvik::platform
