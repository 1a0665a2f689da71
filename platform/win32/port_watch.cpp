// Windows keeps no per-socket drop count that another process can read.
#include "platform/port_watch.h"

namespace trelvik::platform {

std::optional<std::vector<ReceiverDrops>> ReceiversOf(const IpEndpoint& /*target*/) {
  return std::nullopt;
}

}  // namespace trelvik::platform
