// How the receiving sockets on this machine keep up: the kernel's drop count of each UDP
// socket that takes what is sent to a local endpoint.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/sockets.h"

namespace trelvik::platform {

struct ReceiverDrops {
  std::uint64_t socketId = 0;  // the kernel's inode of the socket, stable while it lives
  std::uint64_t drops = 0;     // datagrams dropped on it since it was made
};

// The sockets bound to target's port at its address or at the any-address of its family
// (an IPv4 target also reaches a dual-stack socket on :: and one on its mapped address).
// Empty when none is; nullopt where the system does not say (Linux reads /proc/net/udp and
// /proc/net/udp6; other systems keep no such table).
std::optional<std::vector<ReceiverDrops>> ReceiversOf(const IpEndpoint& target);

}  // namespace trelvik::platform
