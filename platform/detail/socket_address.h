// Socket addresses and name look-ups in the form both systems share (sockaddr_in, sockaddr_in6,
// getaddrinfo). Included by each system's sockets file after its own socket headers.
#pragma once

#include <cstring>
#include <optional>
#include <string>

#include "platform/sockets.h"

namespace trelvik::platform::detail {

// Fills storage; returns the length of the address in it.
inline int ToSockaddr(const IpEndpoint& endpoint, sockaddr_storage& storage) {
  std::memset(&storage, 0, sizeof storage);
  if (endpoint.family == IpFamily::kV6) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = endpoint.port;
    std::memcpy(&v6.sin6_addr, endpoint.address.data(), 16);
    v6.sin6_scope_id = endpoint.scopeId;
    return static_cast<int>(sizeof v6);
  }
  auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
  v4.sin_family = AF_INET;
  v4.sin_port = endpoint.port;
  std::memcpy(&v4.sin_addr, endpoint.address.data(), 4);
  return static_cast<int>(sizeof v4);
}

inline IpEndpoint FromSockaddr(const sockaddr* address) {
  IpEndpoint endpoint;
  if (address->sa_family == AF_INET6) {
    sockaddr_in6 v6;
    std::memcpy(&v6, address, sizeof v6);
    endpoint.family = IpFamily::kV6;
    endpoint.port = v6.sin6_port;
    std::memcpy(endpoint.address.data(), &v6.sin6_addr, 16);
    endpoint.scopeId = v6.sin6_scope_id;
  } else {
    sockaddr_in v4;
    std::memcpy(&v4, address, sizeof v4);
    endpoint.port = v4.sin_port;
    std::memcpy(endpoint.address.data(), &v4.sin_addr, 4);
  }
  return endpoint;
}

// A literal of the other family is named as such rather than looked up as a name.
// noName: the system's code for a name that does not exist.
inline std::optional<IpEndpoint> ResolveByAddrinfo(const std::string& host, FamilyChoice family,
                                                   NetStatus* status, int noName) {
  NetStatus ignored;
  NetStatus& result = status != nullptr ? *status : ignored;
  const int wanted = family == FamilyChoice::kV4   ? AF_INET
                     : family == FamilyChoice::kV6 ? AF_INET6
                                                   : AF_UNSPEC;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found != nullptr) {
    const bool fits = wanted == AF_UNSPEC || found->ai_family == wanted;
    const IpEndpoint literal = FromSockaddr(found->ai_addr);
    freeaddrinfo(found);
    result = fits ? NetStatus{} : NetStatus{NetErrc::kWrongFamily, 0};
    if (!fits) return std::nullopt;
    return literal;
  }
  hints.ai_family = wanted;
  hints.ai_flags = 0;
  found = nullptr;
  const int error = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (error != 0 || found == nullptr) {
    result = {NetErrc::kResolveFailed, error != 0 ? error : noName};
    return std::nullopt;
  }
  std::optional<IpEndpoint> first;
  for (const addrinfo* entry = found; entry != nullptr && !first; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET || entry->ai_family == AF_INET6) {
      first = FromSockaddr(entry->ai_addr);
    }
  }
  freeaddrinfo(found);
  result = first ? NetStatus{} : NetStatus{NetErrc::kResolveFailed, noName};
  return first;
}

}  // namespace trelvik::platform::detail
