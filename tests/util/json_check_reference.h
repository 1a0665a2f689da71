// The byte-at-a-time strict JSON check that util/json_check.cpp's faster one must agree with.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "util/json_check.h"

namespace trelvik::reference {

class ScalarValidator {
 public:
  JsonCheck Check(std::string_view text);

 private:
  std::array<bool, kMaxJsonDepth> open_{};
  std::size_t depth_ = 0;
};

}  // namespace trelvik::reference
