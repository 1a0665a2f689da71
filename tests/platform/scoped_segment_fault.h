// The segmented-send fault, switched on for one scope and off again however the scope ends.
#pragma once

#include "platform/sockets.h"

namespace trelvik::testing {

class ScopedSegmentFault {
 public:
  explicit ScopedSegmentFault(platform::SegmentFault fault) {
    platform::SegmentFaultSeam::Set(fault);
  }
  ~ScopedSegmentFault() { platform::SegmentFaultSeam::Set(platform::SegmentFault::kNone); }
  ScopedSegmentFault(const ScopedSegmentFault&) = delete;
  ScopedSegmentFault& operator=(const ScopedSegmentFault&) = delete;
};

}  // namespace trelvik::testing
