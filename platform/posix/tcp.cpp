// POSIX TCP: non-blocking sockets, poll for the wait, MSG_NOSIGNAL so a closed peer is no signal.
#include "platform/tcp.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/detail/socket_address.h"
#include "platform/posix/retrying.h"

namespace trelvik::platform {
namespace {

using posix::Retrying;

int ToFd(std::intptr_t handle) {
  return static_cast<int>(handle);
}

bool WouldBlock(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

bool SetNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

StreamResult TcpStream::Read(void* buffer, std::size_t capacity, std::size_t& got) const {
  got = 0;
  const ssize_t n = Retrying([&] { return ::recv(ToFd(handle_), buffer, capacity, 0); });
  if (n > 0) {
    got = static_cast<std::size_t>(n);
    return StreamResult::kDone;
  }
  if (n == 0) return StreamResult::kClosed;
  return WouldBlock(errno) ? StreamResult::kWouldBlock : StreamResult::kFailed;
}

StreamResult TcpStream::Write(const void* data, std::size_t size, std::size_t& wrote) const {
  wrote = 0;
  const ssize_t n = Retrying([&] { return ::send(ToFd(handle_), data, size, MSG_NOSIGNAL); });
  if (n >= 0) {
    wrote = static_cast<std::size_t>(n);
    return n > 0 ? StreamResult::kDone : StreamResult::kWouldBlock;
  }
  return WouldBlock(errno) ? StreamResult::kWouldBlock : StreamResult::kFailed;
}

void TcpStream::ShutdownSend() const {
  // A peer that has gone already makes this fail; the close that follows is all that is left.
  static_cast<void>(::shutdown(ToFd(handle_), SHUT_WR));
}

TcpListener TcpListener::Listen(const IpEndpoint& local, NetStatus* status) {
  NetStatus ignored;
  NetStatus& result = status != nullptr ? *status : ignored;
  result = {};
  if (SocketsStartupCount() <= 0) {
    result = {NetErrc::kNotStarted, 0};
    return {};
  }
  const int fd = ::socket(local.v6() ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    result = {errno == EAFNOSUPPORT ? NetErrc::kNoIpv6 : NetErrc::kSocketFailed, errno};
    return {};
  }
  TcpListener listener(fd);
  // A restart may bind while the last run's connections wait out TIME_WAIT; on Linux this still
  // refuses a port that another socket listens on.
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    result = {NetErrc::kOptionFailed, errno};
    return {};
  }
  if (local.v6()) {
    // "::" means IPv6 only, as it does on Windows, so that the two systems agree.
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) {
      result = {NetErrc::kOptionFailed, errno};
      return {};
    }
  }
  sockaddr_storage address{};
  const int length = detail::ToSockaddr(local, address);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), static_cast<socklen_t>(length)) !=
      0) {
    result = {NetErrc::kBindFailed, errno};
    return {};
  }
  constexpr int kBacklog = 1024;
  if (::listen(fd, kBacklog) != 0) {
    result = {NetErrc::kListenFailed, errno};
    return {};
  }
  if (!SetNonBlocking(fd)) {
    result = {NetErrc::kOptionFailed, errno};
    return {};
  }
  return listener;
}

std::optional<IpEndpoint> TcpListener::LocalAddress() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(ToFd(handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::nullopt;
  }
  return detail::FromSockaddr(reinterpret_cast<const sockaddr*>(&address));
}

TcpStream TcpListener::Accept() const {
#ifdef __linux__
  const int fd = Retrying(
      [&] { return ::accept4(ToFd(handle_), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); });
#else
  int fd = Retrying([&] { return ::accept(ToFd(handle_), nullptr, nullptr); });
  if (fd >= 0 && (!SetNonBlocking(fd) || ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)) {
    ::close(fd);
    fd = -1;
  }
#endif
  return fd >= 0 ? TcpStream(fd) : TcpStream();
}

bool WaitReady(std::span<WaitEntry> entries, int timeoutMs) {
  std::vector<pollfd> fds(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    fds[i].fd = ToFd(entries[i].handle);
    fds[i].events =
        static_cast<short>((entries[i].read ? POLLIN : 0) | (entries[i].write ? POLLOUT : 0));
  }
  const int n = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), timeoutMs);
  if (n < 0) return errno == EINTR;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const short got = fds[i].revents;
    entries[i].readable = (got & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
    entries[i].writable = (got & (POLLOUT | POLLERR | POLLHUP)) != 0;
  }
  return true;
}

}  // namespace trelvik::platform
