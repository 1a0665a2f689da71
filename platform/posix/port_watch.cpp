// Linux: the UDP socket tables in /proc/net/udp and /proc/net/udp6; other systems say nothing.
#include "platform/port_watch.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace trelvik::platform {

#ifdef __linux__
namespace {

// A table address: 8 hex digits (IPv4) or 32 (IPv6), each group of 8 the kernel's 32-bit word
// as the machine holds it, so copying the words back gives the bytes in network order.
bool ParseAddress(const std::string& hex, std::array<std::uint8_t, 16>& bytes, std::size_t& size) {
  size = hex.size() / 2;
  if (hex.size() != 8 && hex.size() != 32) return false;
  bytes = {};
  for (std::size_t word = 0; word * 8 < hex.size(); ++word) {
    const std::uint32_t value =
        static_cast<std::uint32_t>(std::strtoul(hex.substr(word * 8, 8).c_str(), nullptr, 16));
    std::memcpy(bytes.data() + word * 4, &value, 4);
  }
  return true;
}

bool Matches(const std::array<std::uint8_t, 16>& local, std::size_t size,
             const IpEndpoint& target) {
  static constexpr std::array<std::uint8_t, 16> kAny{};
  if (size == 4) {
    return !target.v6() && (std::memcmp(local.data(), target.address.data(), 4) == 0 ||
                            std::memcmp(local.data(), kAny.data(), 4) == 0);
  }
  if (local == kAny) return true;
  if (target.v6()) return local == target.address;
  // ::ffff:a.b.c.d
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return std::memcmp(local.data(), kMapped, 12) == 0 &&
         std::memcmp(local.data() + 12, target.address.data(), 4) == 0;
}

bool ReadTable(const char* path, const IpEndpoint& target, std::vector<ReceiverDrops>& found) {
  std::ifstream table(path);
  if (!table) return false;
  const unsigned port = NetToHost16(target.port);
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ref pointer drops
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    std::uint64_t inode = 0;
    std::string references, pointer;
    std::uint64_t drops = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode >> references >> pointer >> drops)) {
      continue;
    }
    const auto colon = local.find(':');
    if (colon == std::string::npos) continue;
    std::array<std::uint8_t, 16> address;
    std::size_t size = 0;
    if (!ParseAddress(local.substr(0, colon), address, size)) continue;
    if (std::strtoul(local.substr(colon + 1).c_str(), nullptr, 16) != port) continue;
    if (Matches(address, size, target)) found.push_back({inode, drops});
  }
  return true;
}

}  // namespace

std::optional<std::vector<ReceiverDrops>> ReceiversOf(const IpEndpoint& target) {
  std::vector<ReceiverDrops> found;
  const bool v4 = !target.v6() && ReadTable("/proc/net/udp", target, found);
  const bool v6 = ReadTable("/proc/net/udp6", target, found);
  if (!v4 && !v6) return std::nullopt;
  return found;
}
#else
std::optional<std::vector<ReceiverDrops>> ReceiversOf(const IpEndpoint& /*target*/) {
  return std::nullopt;
}
#endif

}  // namespace trelvik::platform
