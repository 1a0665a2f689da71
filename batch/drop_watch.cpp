#include "batch/drop_watch.h"

#include <algorithm>

#include "platform/port_watch.h"

namespace trelvik::batch {

DropWatch::DropWatch(const platform::IpEndpoint& target) : target_(target) {
  if (!platform::IsLocalAddress(target_)) return;
  const auto now = platform::ReceiversOf(target_);
  if (!now) return;
  available_ = true;
  for (const platform::ReceiverDrops& socket : *now)
    seen_[socket.socketId] = {socket.drops, socket.drops};
}

std::optional<std::uint64_t> DropWatch::Read() {
  if (!available_) return std::nullopt;
  if (const auto now = platform::ReceiversOf(target_)) {
    for (const platform::ReceiverDrops& socket : *now) {
      auto [at, fresh] = seen_.try_emplace(socket.socketId, Counts{0, socket.drops});
      if (!fresh) at->second.last = std::max(at->second.last, socket.drops);
    }
  }
  if (seen_.empty()) return std::nullopt;
  std::uint64_t total = 0;
  for (const auto& [id, counts] : seen_) total += counts.last - std::min(counts.last, counts.first);
  return total;
}

}  // namespace trelvik::batch
