// Datagrams counted per sender, with a bound on how many senders are told apart.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/sockets.h"

namespace trelvik::receive {

// Distinct senders counted one by one, per receiver and in all; datagrams from further senders
// are counted together, so that a flood from forged addresses cannot grow the table.
inline constexpr std::size_t kMaxSources = 4096;

// A sender of either family, hashed by its address and port (FNV-1a).
struct SourceHash {
  std::size_t operator()(const platform::IpEndpoint& from) const;
};

// IPv4 before IPv6, then by address and port, as the summary lists them.
bool SourceBefore(const platform::IpEndpoint& a, const platform::IpEndpoint& b);

struct SourceTable {
  std::unordered_map<platform::IpEndpoint, std::uint64_t, SourceHash> counts;
  std::uint64_t unlisted = 0;  // datagrams from senders past kMaxSources

  // The sender's count, added when there is room; null for a sender past kMaxSources. It stays
  // valid as the table grows, which keeps its entries where they are.
  std::uint64_t* Slot(const platform::IpEndpoint& key);
  void Add(const platform::IpEndpoint& key, std::uint64_t n);
  // Another table's counts added in, still within kMaxSources.
  void Merge(const SourceTable& other);
  // The listed senders in SourceBefore order.
  [[nodiscard]] std::vector<std::pair<platform::IpEndpoint, std::uint64_t>> Sorted() const;
};

// The counts of the senders seen last, by a cheap hash of the port: one batch holds datagrams
// of several senders interleaved, and the table's own lookup costs far more than a datagram's
// other bookkeeping.
class RecentSources {
 public:
  explicit RecentSources(SourceTable& table) : table_(table) {}

  void Count(const platform::IpEndpoint& key, std::uint64_t n = 1) {
    Entry& entry = entries_[(key.port * 0x9E3779B1u) >> (32 - kBits)];
    if (entry.count == nullptr || !(entry.key == key)) {
      entry.key = key;
      entry.count = table_.Slot(key);
      if (entry.count == nullptr) {
        table_.unlisted += n;
        return;
      }
    }
    *entry.count += n;
  }

 private:
  static constexpr int kBits = 6;
  struct Entry {
    platform::IpEndpoint key;
    std::uint64_t* count = nullptr;
  };
  SourceTable& table_;
  std::array<Entry, std::size_t{1} << kBits> entries_{};
};

}  // namespace trelvik::receive
