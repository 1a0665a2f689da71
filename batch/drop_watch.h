// The drops of the sockets on this machine that receive from a run, counted from its start.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "platform/sockets.h"

namespace trelvik::batch {

// A socket that was there at the start counts from its count then, one made later from 0, and
// one that went keeps what it had.
class DropWatch {
 public:
  explicit DropWatch(const platform::IpEndpoint& target);

  // The system tells the drops of sockets here (and the target is on this machine).
  [[nodiscard]] bool available() const { return available_; }
  // Drops since the start; nullopt while no receiving socket has been seen (a 0 then would
  // reassure where nothing is known).
  std::optional<std::uint64_t> Read();

 private:
  struct Counts {
    std::uint64_t first;
    std::uint64_t last;
  };
  platform::IpEndpoint target_;
  bool available_ = false;
  std::map<std::uint64_t, Counts> seen_;
};

}  // namespace trelvik::batch
