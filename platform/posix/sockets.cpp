#include "platform/sockets.h"

#include <arpa/inet.h>
#ifdef __linux__
#include <linux/sock_diag.h>
#endif
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/detail/system.h"

namespace trelvik::platform {
namespace {

sockaddr_in ToSockaddr(const Ipv4Endpoint& endpoint) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = endpoint.port;
  address.sin_addr.s_addr = endpoint.address;
  return address;
}

bool Started() {
  return SocketsStartupCount() > 0;
}

NetStatus Failure(NetErrc code, int error = errno) {
  return {code, error};
}

}  // namespace

namespace detail {

int SystemSocketsStartup(std::uint16_t requestedVersion, std::uint16_t& grantedVersion) {
  grantedVersion = requestedVersion;
  return 0;
}

void SystemSocketsCleanup() {}

std::string SystemErrorText(NetErrc code, int systemError) {
  if (code == NetErrc::kResolveFailed) return gai_strerror(systemError);
  return SystemMessage(systemError);
}

std::string SystemMessage(int systemError) {
  return std::strerror(systemError);
}

}  // namespace detail

std::optional<std::uint32_t> detail::SystemResolveIpv4(const std::string& host, NetStatus* status) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const int error = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (error != 0 || found == nullptr) {
    if (status) *status = {NetErrc::kResolveFailed, error != 0 ? error : EAI_NONAME};
    return std::nullopt;
  }
  sockaddr_in first{};
  std::memcpy(&first, found->ai_addr, sizeof first);
  freeaddrinfo(found);
  if (status) *status = {};
  return first.sin_addr.s_addr;
}

namespace detail {

std::intptr_t SystemOpenUdpSocket(NetStatus& status) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  status = fd < 0 ? Failure(NetErrc::kSocketFailed) : NetStatus{};
  return fd < 0 ? -1 : fd;
}

void SystemCloseSocket(std::intptr_t handle) {
  ::close(static_cast<int>(handle));
}

}  // namespace detail

NetStatus UdpSocket::Bind(const Ipv4Endpoint& local) {
  const sockaddr_in address = ToSockaddr(local);
  if (::bind(static_cast<int>(handle_), reinterpret_cast<const sockaddr*>(&address),
             sizeof address) != 0) {
    return Failure(NetErrc::kBindFailed);
  }
  return {};
}

std::optional<Ipv4Endpoint> UdpSocket::LocalEndpoint() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(static_cast<int>(handle_), reinterpret_cast<sockaddr*>(&address), &length) !=
      0) {
    return std::nullopt;
  }
  return Ipv4Endpoint{address.sin_addr.s_addr, address.sin_port};
}

NetStatus UdpSocket::SendTo(const Ipv4Endpoint& to, const void* data, std::size_t size) const {
  // The Windows model: once the last start-up is cleaned up, sends fail.
  if (!Started()) return {NetErrc::kNotStarted, 0};
  const sockaddr_in address = ToSockaddr(to);
  if (::sendto(static_cast<int>(handle_), data, size, 0,
               reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    return Failure(NetErrc::kSendFailed);
  }
  return {};
}

std::size_t UdpSocket::SendBatch(const Ipv4Endpoint& to, const Datagram* datagrams,
                                 std::size_t count, NetStatus* firstFailure) const {
  if (firstFailure) *firstFailure = {};
  if (!Started()) {
    if (firstFailure && count > 0) *firstFailure = {NetErrc::kNotStarted, 0};
    return 0;
  }
  constexpr std::size_t kChunk = 64;
  sockaddr_in address = ToSockaddr(to);
  iovec vectors[kChunk];
  mmsghdr messages[kChunk];
  std::size_t accepted = 0;
  std::size_t next = 0;
  while (next < count) {
    const std::size_t n = std::min(kChunk, count - next);
    for (std::size_t i = 0; i < n; ++i) {
      vectors[i].iov_base = const_cast<void*>(datagrams[next + i].data);
      vectors[i].iov_len = datagrams[next + i].size;
      messages[i] = {};
      messages[i].msg_hdr.msg_name = &address;
      messages[i].msg_hdr.msg_namelen = sizeof address;
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int sent = ::sendmmsg(static_cast<int>(handle_), messages, static_cast<unsigned>(n), 0);
    if (sent > 0) {
      accepted += static_cast<std::size_t>(sent);
      next += static_cast<std::size_t>(sent);
      continue;
    }
    // The datagram at `next` was refused: note why, pass over it and go on with the rest.
    if (firstFailure && firstFailure->ok()) *firstFailure = Failure(NetErrc::kSendFailed);
    ++next;
  }
  return accepted;
}

NetStatus UdpSocket::SetReceiveBufferSize(int bytes) {
#ifdef SO_RCVBUFFORCE
  // Past the system's cap (net.core.rmem_max) where the process may (CAP_NET_ADMIN).
  if (::setsockopt(static_cast<int>(handle_), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) ==
      0) {
    return {};
  }
#endif
  if (::setsockopt(static_cast<int>(handle_), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0) {
    return Failure(NetErrc::kOptionFailed);
  }
  return {};
}

NetStatus UdpSocket::EnableDropCounter() {
#ifdef SO_RXQ_OVFL
  const int on = 1;
  if (::setsockopt(static_cast<int>(handle_), SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) != 0) {
    return Failure(NetErrc::kOptionFailed);
  }
  return {};
#else
  return {NetErrc::kOptionFailed, 0};
#endif
}

std::optional<std::uint32_t> UdpSocket::DroppedCount() const {
#ifdef SO_MEMINFO
  std::uint32_t meminfo[SK_MEMINFO_VARS] = {};
  socklen_t length = sizeof meminfo;
  if (::getsockopt(static_cast<int>(handle_), SOL_SOCKET, SO_MEMINFO, meminfo, &length) == 0 &&
      length > SK_MEMINFO_DROPS * sizeof(std::uint32_t)) {
    return meminfo[SK_MEMINFO_DROPS];
  }
#endif
  return std::nullopt;
}

NetStatus UdpSocket::Receive(void* buffer, std::size_t capacity, int timeoutMs,
                             ReceivedDatagram& out) const {
  pollfd waiter{static_cast<int>(handle_), POLLIN, 0};
  const int ready = ::poll(&waiter, 1, timeoutMs < 0 ? -1 : timeoutMs);
  if (ready == 0 || (ready < 0 && errno == EINTR)) return {NetErrc::kTimeout, 0};
  if (ready < 0) return Failure(NetErrc::kReceiveFailed);

  sockaddr_in from{};
  iovec vector{buffer, capacity};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint32_t))];
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t size = ::recvmsg(static_cast<int>(handle_), &message, MSG_TRUNC);
  if (size < 0) {
    if (errno == EINTR || errno == EAGAIN) return {NetErrc::kTimeout, 0};
    return Failure(NetErrc::kReceiveFailed);
  }
  out.size = static_cast<std::size_t>(size);
  out.from = {from.sin_addr.s_addr, from.sin_port};
#ifdef SO_RXQ_OVFL
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
      std::uint32_t dropped;
      std::memcpy(&dropped, CMSG_DATA(c), sizeof dropped);
      out.droppedTotal = dropped;
    }
  }
#endif
  return {};
}

NetStatus UdpSocket::ReceiveBatch(ReceiveSlot* slots, std::size_t count, int timeoutMs,
                                  std::size_t& received) const {
  received = 0;
  count = std::min(count, kMaxReceiveBatch);
  if (count == 0) return {};
  const int fd = static_cast<int>(handle_);
  iovec vectors[kMaxReceiveBatch];
  sockaddr_in from[kMaxReceiveBatch];
  mmsghdr messages[kMaxReceiveBatch];
  for (std::size_t i = 0; i < count; ++i) {
    vectors[i] = {slots[i].buffer, slots[i].capacity};
    messages[i] = {};
    messages[i].msg_hdr.msg_name = &from[i];
    messages[i].msg_hdr.msg_namelen = sizeof from[i];
    messages[i].msg_hdr.msg_iov = &vectors[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  // Under load the queue is seldom empty, so the wait is only paid for when it is.
  int got =
      ::recvmmsg(fd, messages, static_cast<unsigned>(count), MSG_DONTWAIT | MSG_TRUNC, nullptr);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && timeoutMs != 0) {
    pollfd waiter{fd, POLLIN, 0};
    const int ready = ::poll(&waiter, 1, timeoutMs < 0 ? -1 : timeoutMs);
    if (ready < 0 && errno != EINTR) return Failure(NetErrc::kReceiveFailed);
    if (ready <= 0) return {NetErrc::kTimeout, 0};
    got = ::recvmmsg(fd, messages, static_cast<unsigned>(count), MSG_DONTWAIT | MSG_TRUNC, nullptr);
  }
  if (got < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {NetErrc::kTimeout, 0};
    return Failure(NetErrc::kReceiveFailed);
  }
  for (int i = 0; i < got; ++i) {
    slots[i].size = messages[i].msg_len;
    slots[i].from = {from[i].sin_addr.s_addr, from[i].sin_port};
  }
  received = static_cast<std::size_t>(got);
  return {};
}

NetStatus UdpSocket::SharePortBeforeBind() {
#ifdef SO_REUSEPORT
  const int on = 1;
  if (::setsockopt(static_cast<int>(handle_), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) {
    return Failure(NetErrc::kOptionFailed);
  }
  return {};
#else
  return {NetErrc::kOptionFailed, 0};
#endif
}

}  // namespace trelvik::platform
