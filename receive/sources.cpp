#include "receive/sources.h"

#include <algorithm>
#include <tuple>

namespace trelvik::receive {

std::size_t SourceHash::operator()(const platform::IpEndpoint& from) const {
  std::uint64_t hash = 0xcbf29ce484222325u;
  const std::size_t size = from.v6() ? 16 : 4;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ from.address[i]) * 0x100000001b3u;
  hash = (hash ^ from.port) * 0x100000001b3u;
  return static_cast<std::size_t>(hash ^ from.scopeId);
}

bool SourceBefore(const platform::IpEndpoint& a, const platform::IpEndpoint& b) {
  return std::tie(a.family, a.address, a.port, a.scopeId) <
         std::tie(b.family, b.address, b.port, b.scopeId);
}

std::uint64_t* SourceTable::Slot(const platform::IpEndpoint& key) {
  const auto at = counts.find(key);
  if (at != counts.end()) return &at->second;
  if (counts.size() >= limit_) return nullptr;
  return &counts.emplace(key, 0).first->second;
}

void SourceTable::Add(const platform::IpEndpoint& key, std::uint64_t n) {
  std::uint64_t* count = Slot(key);
  *(count != nullptr ? count : &unlisted) += n;
}

void SourceTable::Merge(const SourceTable& other) {
  // When the bound is reached midway, iteration order decides which senders get listed, but the
  // total with unlisted stays the same.
  for (const auto& [key, n] : other.counts) Add(key, n);
  unlisted += other.unlisted;
}

std::vector<std::pair<platform::IpEndpoint, std::uint64_t>> SourceTable::Sorted() const {
  std::vector<std::pair<platform::IpEndpoint, std::uint64_t>> sorted(counts.begin(), counts.end());
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return SourceBefore(a.first, b.first); });
  return sorted;
}

}  // namespace trelvik::receive
