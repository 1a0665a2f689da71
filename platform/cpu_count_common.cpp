// The cgroup CPU limit's rules, shared by every system so that they are tested everywhere.
#include <charconv>
#include <fstream>
#include <sstream>

#include "platform/cpu_count.h"

namespace trelvik::platform {

namespace {

bool ParseWhole(std::string_view text, long long& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

int CpuMaxLimit(std::string_view cpuMax) {
  while (!cpuMax.empty() && (cpuMax.back() == '\n' || cpuMax.back() == ' ')) {
    cpuMax.remove_suffix(1);
  }
  const std::size_t space = cpuMax.find(' ');
  if (space == std::string_view::npos) return 0;
  long long quota = 0;
  long long period = 0;
  if (!ParseWhole(cpuMax.substr(0, space), quota) ||
      !ParseWhole(cpuMax.substr(space + 1), period) || quota <= 0 || period <= 0) {
    return 0;
  }
  const long long cpus = (quota + period - 1) / period;
  return cpus > 1 << 20 ? 1 << 20 : static_cast<int>(cpus);
}

int CgroupCpuLimit(const std::string& cgroupRoot, std::string_view procSelfCgroup) {
  // The cgroup v2 line is "0::/PATH"; v1 controllers have lines of their own, not read here.
  std::string path;
  std::istringstream lines{std::string(procSelfCgroup)};
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("0::/")) path = line.substr(3);
  }
  if (path.empty()) return 0;
  int tightest = 0;
  while (true) {
    std::ifstream file(cgroupRoot + (path == "/" ? "" : path) + "/cpu.max");
    std::string text;
    if (file && std::getline(file, text)) {
      const int limit = CpuMaxLimit(text);
      if (limit > 0 && (tightest == 0 || limit < tightest)) tightest = limit;
    }
    if (path == "/") break;
    const std::size_t slash = path.rfind('/');
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
  return tightest;
}

}  // namespace trelvik::platform
