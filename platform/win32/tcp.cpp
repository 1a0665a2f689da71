// Windows Sockets TCP: non-blocking sockets (FIONBIO), WSAPoll for the wait, exclusive ports.
#include "platform/tcp.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>
#include <vector>

#include "platform/detail/socket_address.h"

namespace trelvik::platform {
namespace {

SOCKET ToSocket(std::intptr_t handle) {
  return static_cast<SOCKET>(handle);
}

bool SetNonBlocking(SOCKET s) {
  u_long on = 1;
  return ::ioctlsocket(s, FIONBIO, &on) == 0;
}

int ChunkOf(std::size_t size) {
  return size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}

}  // namespace

StreamResult TcpStream::Read(void* buffer, std::size_t capacity, std::size_t& got) const {
  got = 0;
  const int n = ::recv(ToSocket(handle_), static_cast<char*>(buffer), ChunkOf(capacity), 0);
  if (n > 0) {
    got = static_cast<std::size_t>(n);
    return StreamResult::kDone;
  }
  if (n == 0) return StreamResult::kClosed;
  return WSAGetLastError() == WSAEWOULDBLOCK ? StreamResult::kWouldBlock : StreamResult::kFailed;
}

StreamResult TcpStream::Write(const void* data, std::size_t size, std::size_t& wrote) const {
  wrote = 0;
  const int n = ::send(ToSocket(handle_), static_cast<const char*>(data), ChunkOf(size), 0);
  if (n >= 0) {
    wrote = static_cast<std::size_t>(n);
    return n > 0 ? StreamResult::kDone : StreamResult::kWouldBlock;
  }
  return WSAGetLastError() == WSAEWOULDBLOCK ? StreamResult::kWouldBlock : StreamResult::kFailed;
}

void TcpStream::ShutdownSend() const {
  // A peer that has gone already makes this fail; the close that follows is all that is left.
  static_cast<void>(::shutdown(ToSocket(handle_), SD_SEND));
}

TcpListener TcpListener::Listen(const IpEndpoint& local, NetStatus* status) {
  NetStatus ignored;
  NetStatus& result = status != nullptr ? *status : ignored;
  result = {};
  if (SocketsStartupCount() <= 0) {
    result = {NetErrc::kNotStarted, 0};
    return {};
  }
  const SOCKET s = ::socket(local.v6() ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) {
    const int error = WSAGetLastError();
    result = {error == WSAEAFNOSUPPORT ? NetErrc::kNoIpv6 : NetErrc::kSocketFailed, error};
    return {};
  }
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  TcpListener listener(static_cast<std::intptr_t>(s));
  // Without it Windows lets another socket that asks for address reuse take the port over.
  BOOL on = TRUE;
  if (::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                   sizeof on) != 0) {
    result = {NetErrc::kOptionFailed, WSAGetLastError()};
    return {};
  }
  sockaddr_storage address{};
  const int length = detail::ToSockaddr(local, address);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    result = {NetErrc::kBindFailed, WSAGetLastError()};
    return {};
  }
  if (::listen(s, SOMAXCONN) != 0) {
    result = {NetErrc::kListenFailed, WSAGetLastError()};
    return {};
  }
  if (!SetNonBlocking(s)) {
    result = {NetErrc::kOptionFailed, WSAGetLastError()};
    return {};
  }
  return listener;
}

std::optional<IpEndpoint> TcpListener::LocalAddress() const {
  sockaddr_storage address{};
  int length = sizeof address;
  if (::getsockname(ToSocket(handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::nullopt;
  }
  return detail::FromSockaddr(reinterpret_cast<const sockaddr*>(&address));
}

TcpStream TcpListener::Accept() const {
  const SOCKET s = ::accept(ToSocket(handle_), nullptr, nullptr);
  if (s == INVALID_SOCKET) return {};
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  TcpStream stream(static_cast<std::intptr_t>(s));
  if (!SetNonBlocking(s)) return {};
  return stream;
}

bool WaitReady(std::span<WaitEntry> entries, int timeoutMs) {
  std::vector<WSAPOLLFD> fds(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    fds[i].fd = ToSocket(entries[i].handle);
    fds[i].events = static_cast<SHORT>((entries[i].read ? POLLRDNORM : 0) |
                                       (entries[i].write ? POLLWRNORM : 0));
  }
  const int n = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeoutMs);
  if (n == SOCKET_ERROR) return false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const SHORT got = fds[i].revents;
    entries[i].readable = (got & (POLLRDNORM | POLLHUP | POLLERR | POLLNVAL)) != 0;
    entries[i].writable = (got & (POLLWRNORM | POLLERR | POLLHUP)) != 0;
  }
  return true;
}

}  // namespace trelvik::platform
