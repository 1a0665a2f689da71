// POSIX CPU count: the affinity mask (Linux sched_getaffinity), then the cgroup's cpu.max.
#include "platform/cpu_count.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

namespace trelvik::platform {

namespace {

int AffinityCount() {
#if defined(__linux__)
  // A set large enough for any machine: the kernel refuses one smaller than its own mask.
  for (int cpus = 1024; cpus <= 1 << 20; cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const int result = sched_getaffinity(0, size, set);
    const int count = result == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (result == 0) return count;
    if (errno != EINVAL) break;
  }
#endif
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

}  // namespace

int UsableCpuCount() {
  int count = AffinityCount();
#if defined(__linux__)
  std::ifstream self("/proc/self/cgroup");
  const std::string text((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
  const int limit = CgroupCpuLimit("/sys/fs/cgroup", text);
  if (limit > 0 && limit < count) count = limit;
#endif
  return count > 0 ? count : 1;
}

}  // namespace trelvik::platform
