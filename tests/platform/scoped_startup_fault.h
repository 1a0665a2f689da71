// The sockets start-up fault, switched on for one scope and off again however the scope ends,
// so a failed assertion that returns early cannot leave it on for later cases.
#pragma once

#include <cstdint>

#include "platform/sockets.h"

namespace trelvik::testing {

class ScopedStartupFault {
 public:
  explicit ScopedStartupFault(platform::StartupFault fault, std::uint16_t grantedVersion = 0) {
    platform::StartupFaultSeam::Set(fault, grantedVersion);
  }
  ~ScopedStartupFault() { platform::StartupFaultSeam::Set(platform::StartupFault::kNone, 0); }
  ScopedStartupFault(const ScopedStartupFault&) = delete;
  ScopedStartupFault& operator=(const ScopedStartupFault&) = delete;
};

}  // namespace trelvik::testing
