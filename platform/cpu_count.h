// How many CPUs this process may use, for the default number of threads of a run.
#pragma once

#include <string>
#include <string_view>

namespace trelvik::platform {

// The CPUs of the process's affinity mask (`taskset`, a container's cpuset), fewer where a
// CPU-time limit allows less (Linux: a cgroup's cpu.max, of the process's cgroup or any above
// it); at least 1.
int UsableCpuCount();

// A cgroup's cpu.max ("QUOTA PERIOD" in microseconds) as whole CPUs, rounded up ("250000
// 100000" is 3); 0 where it sets no limit ("max ...") or is not such a line.
int CpuMaxLimit(std::string_view cpuMax);

// The tightest cpu.max limit (0 for none) on the cgroup v2 path that procSelfCgroup (the text
// of /proc/self/cgroup) names, read below cgroupRoot (/sys/fs/cgroup) from that cgroup up to
// the root.
int CgroupCpuLimit(const std::string& cgroupRoot, std::string_view procSelfCgroup);

}  // namespace trelvik::platform
