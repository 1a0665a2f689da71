// Windows CPU count: the process's affinity mask (a job's or `start /affinity`'s).
#include "platform/cpu_count.h"

#include <windows.h>

#include <bitset>

namespace trelvik::platform {

int UsableCpuCount() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<int>(std::bitset<sizeof(DWORD_PTR) * 8>(process).count());
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

}  // namespace trelvik::platform
