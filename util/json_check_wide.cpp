#include "util/json_check_wide.h"

namespace trelvik::json_wide {

#if defined(TRELVIK_JSON_WIDE)

// Each in its own file, built for its instructions.
Outcome CheckAvx512(const char* text, std::size_t size, bool* open);
Outcome CheckAvx2(const char* text, std::size_t size, bool* open);

bool Runs(Kernel kernel) {
  __builtin_cpu_init();
  const bool common = __builtin_cpu_supports("bmi") && __builtin_cpu_supports("popcnt") &&
                      __builtin_cpu_supports("pclmul");
  switch (kernel) {
    case Kernel::kAvx512:
      return common && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2");
    case Kernel::kAvx2:
      return common && __builtin_cpu_supports("avx2");
    case Kernel::kNone:
      break;
  }
  return true;
}

Outcome Check(Kernel kernel, const char* text, std::size_t size, bool* open) {
  switch (kernel) {
    case Kernel::kAvx512:
      return CheckAvx512(text, size, open);
    case Kernel::kAvx2:
      return CheckAvx2(text, size, open);
    case Kernel::kNone:
      break;
  }
  return Outcome::kUnsure;
}

#else

bool Runs(Kernel kernel) {
  return kernel == Kernel::kNone;
}

Outcome Check(Kernel, const char*, std::size_t, bool*) {
  return Outcome::kUnsure;
}

#endif

Kernel Best() {
  static const Kernel best = Runs(Kernel::kAvx512) ? Kernel::kAvx512
                             : Runs(Kernel::kAvx2) ? Kernel::kAvx2
                                                   : Kernel::kNone;
  return best;
}

}  // namespace trelvik::json_wide
