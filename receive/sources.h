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

// How many distinct senders are counted one by one unless told otherwise: every socket of the
// largest fleet batch can make (10,000 shards of 101 workers, one socket each), so that every
// shard's datagrams can be checked by its sources. Datagrams from further senders are counted
// together, so that a flood from forged addresses cannot grow the tables past it.
inline constexpr std::size_t kDefaultSourceLimit = 10000 * 101;
// The most a user may ask for.
inline constexpr std::size_t kMaxSourceLimit = 100'000'000;
// What one kept sender costs in a table, measured (the entry, its hash bucket and the heap's
// own words). Each receiving thread keeps a table of the senders it sees (the system spreads
// one sender over several threads), so a million senders cost about 64 MB on each thread that
// sees them all; the tables hold only the senders seen.
inline constexpr std::size_t kSourceBytes = 64;

// A sender of either family, hashed by its address and port (FNV-1a).
struct SourceHash {
  std::size_t operator()(const platform::IpEndpoint& from) const;
};

// IPv4 before IPv6, then by address and port, as the summary lists them.
bool SourceBefore(const platform::IpEndpoint& a, const platform::IpEndpoint& b);

class SourceTable {
 public:
  explicit SourceTable(std::size_t limit = kDefaultSourceLimit) : limit_(limit) {}

  std::unordered_map<platform::IpEndpoint, std::uint64_t, SourceHash> counts;
  std::uint64_t unlisted = 0;  // datagrams from senders past the limit

  // The sender's count, added when there is room; null for a sender past the limit. It stays
  // valid as the table grows, which keeps its entries where they are.
  std::uint64_t* Slot(const platform::IpEndpoint& key);
  void Add(const platform::IpEndpoint& key, std::uint64_t n);
  // Another table's counts added in, still within the limit.
  void Merge(const SourceTable& other);
  // The listed senders in SourceBefore order.
  [[nodiscard]] std::vector<std::pair<platform::IpEndpoint, std::uint64_t>> Sorted() const;
  // How many senders the table keeps.
  [[nodiscard]] std::size_t limit() const { return limit_; }

 private:
  std::size_t limit_;
};

// The counts of the senders seen last, by a cheap hash of the port: one batch holds datagrams
// of several senders interleaved, and the table's own lookup costs far more than a datagram's
// other bookkeeping.
class RecentSources {
 public:
  explicit RecentSources(SourceTable& table) : table_(table) {}

  void Count(const platform::IpEndpoint& key, std::uint64_t n = 1) {
    Entry& entry = entries_[(key.port * 0x9E3779B1u) >> (32 - kBits)];
    // A sender past the limit stays past it (the table only grows), so that is kept too.
    if (!entry.used || !(entry.key == key)) {
      entry.key = key;
      entry.used = true;
      entry.count = table_.Slot(key);
    }
    *(entry.count != nullptr ? entry.count : &table_.unlisted) += n;
  }

 private:
  static constexpr int kBits = 6;
  struct Entry {
    platform::IpEndpoint key;
    std::uint64_t* count = nullptr;  // null: past the table's limit
    bool used = false;
  };
  SourceTable& table_;
  std::array<Entry, std::size_t{1} << kBits> entries_{};
};

}  // namespace trelvik::receive
