// Windows Sockets: WSAStartup under the start-up count, one datagram per call, waits in select,
// "port unreachable" answers as WSAECONNRESET.
#include "platform/sockets.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/detail/socket_address.h"
#include "platform/detail/system.h"

namespace trelvik::platform {
namespace {

using detail::FromSockaddr;
using detail::ToSockaddr;

bool Started() {
  return SocketsStartupCount() > 0;
}

NetStatus Failure(NetErrc code) {
  return {code, WSAGetLastError()};
}

// For systems whose message table lacks a sockets error: the words POSIX uses for it.
std::string FallbackText(DWORD error) {
  switch (error) {
    case WSAEMSGSIZE:
      return "Message too long";
    case WSAEACCES:
      return "Permission denied";
    case WSAEADDRINUSE:
      return "Address already in use";
    case WSAEADDRNOTAVAIL:
      return "Cannot assign requested address";
    case WSAEAFNOSUPPORT:
      return "Address family not supported by protocol";
    case WSAEINVAL:
      return "Invalid argument";
    case WSAENETUNREACH:
      return "Network is unreachable";
    case WSAEHOSTUNREACH:
      return "No route to host";
    case WSAECONNRESET:
      return "Connection reset by peer";
    case WSAENOBUFS:
      return "No buffer space available";
    case WSAENOTSOCK:
      return "Socket operation on non-socket";
    case WSAEMFILE:
      return "Too many open files";
    case WSANOTINITIALISED:
      return "Windows Sockets not started";
    case WSAHOST_NOT_FOUND:
      return "Host not found";
    case WSATRY_AGAIN:
      return "Temporary failure in name resolution";
    default:
      return "error " + std::to_string(error);
  }
}

// Message texts come in English, so they read the same whatever the user's language.
std::string MessageText(DWORD error) {
  char* buffer = nullptr;
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD length = FormatMessageA(flags, nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                reinterpret_cast<char*>(&buffer), 0, nullptr);
  if (length == 0) {
    length = FormatMessageA(flags, nullptr, error, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  }
  std::string text;
  if (length != 0 && buffer != nullptr) text.assign(buffer, length);
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() &&
         (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) text = FallbackText(error);
  return text;
}

SOCKET ToSocket(std::intptr_t handle) {
  return static_cast<SOCKET>(handle);
}

}  // namespace

namespace detail {

int SystemSocketsStartup(std::uint16_t requestedVersion, std::uint16_t& grantedVersion) {
  WSADATA data{};
  const int error = WSAStartup(requestedVersion, &data);
  if (error != 0) return error;
  grantedVersion = data.wVersion;
  return 0;
}

void SystemSocketsCleanup() {
  WSACleanup();
}

std::string SystemErrorText(NetErrc /*code*/, int systemError) {
  return SystemMessage(systemError);
}

std::string SystemMessage(int systemError) {
  return MessageText(static_cast<DWORD>(systemError));
}

std::optional<IpEndpoint> SystemResolve(const std::string& host, FamilyChoice family,
                                        NetStatus* status) {
  // A name lookup needs the sockets layer: a start-up of its own, outside the counted ones,
  // so that looking up a name works whether or not the caller has started sockets.
  WSADATA data{};
  const int startup = WSAStartup(MAKEWORD(2, 2), &data);
  if (startup != 0) {
    if (status) *status = {NetErrc::kStartupFailed, startup};
    return std::nullopt;
  }
  struct Cleanup {
    ~Cleanup() { WSACleanup(); }
  } cleanup;
  return ResolveByAddrinfo(host, family, status, WSAHOST_NOT_FOUND);
}

std::intptr_t SystemOpenUdpSocket(IpFamily family, NetStatus& status) {
  const bool v6 = family == IpFamily::kV6;
  const SOCKET s = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
  if (s == INVALID_SOCKET) {
    status = Failure(NetErrc::kSocketFailed);
    if (v6 && status.systemError == WSAEAFNOSUPPORT) status.code = NetErrc::kNoIpv6;
    return -1;
  }
  // A socket handle is not inherited by the child processes a front end may start.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  status = {};
  return static_cast<std::intptr_t>(s);
}

void SystemCloseSocket(std::intptr_t handle) {
  ::closesocket(ToSocket(handle));
}

}  // namespace detail

NetStatus UdpSocket::Bind(const IpEndpoint& local) {
  sockaddr_storage address;
  const int length = ToSockaddr(local, address);
  if (::bind(ToSocket(handle_), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    return Failure(NetErrc::kBindFailed);
  }
  return {};
}

std::optional<IpEndpoint> UdpSocket::LocalAddress() const {
  sockaddr_storage address{};
  int length = sizeof address;
  if (::getsockname(ToSocket(handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::nullopt;
  }
  return FromSockaddr(reinterpret_cast<const sockaddr*>(&address));
}

namespace {

// address nullptr: the connected peer. A refusal that only hands on an earlier datagram's
// answer is counted in answered and the datagram sent again (bounded, in case answers keep
// coming faster than sends).
NetStatus SendOne(SOCKET s, const sockaddr* address, int length, const void* data, std::size_t size,
                  std::uint64_t& answered) {
  // Once the last start-up is cleaned up, sends fail.
  if (!Started()) return {NetErrc::kNotStarted, 0};
  if (size > static_cast<std::size_t>(INT_MAX)) return {NetErrc::kSendFailed, WSAEMSGSIZE};
  constexpr int kTries = 64;
  for (int i = 0; i < kTries; ++i) {
    if (::sendto(s, static_cast<const char*>(data), static_cast<int>(size), 0, address, length) !=
        SOCKET_ERROR) {
      return {};
    }
    const int error = WSAGetLastError();
    if (error != WSAECONNRESET && error != WSAECONNREFUSED) return {NetErrc::kSendFailed, error};
    ++answered;
  }
  return Failure(NetErrc::kSendFailed);
}

// Windows Sockets 1.1 has no call that sends several datagrams, so each goes on its own.
std::size_t SendMany(SOCKET s, const sockaddr* address, int length, const Datagram* datagrams,
                     std::size_t count, NetStatus* firstFailure, std::uint64_t& answered) {
  if (firstFailure) *firstFailure = {};
  std::size_t accepted = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const NetStatus status =
        SendOne(s, address, length, datagrams[i].data, datagrams[i].size, answered);
    if (status.ok()) {
      ++accepted;
    } else if (firstFailure && firstFailure->ok()) {
      *firstFailure = status;
    }
  }
  return accepted;
}

// No segmented sends here: the segments go as a batch, one call each.
std::size_t SendSlices(SOCKET s, const sockaddr* address, int length, const void* data,
                       std::size_t size, std::size_t segmentSize, NetStatus* firstFailure,
                       std::uint64_t& answered) {
  if (firstFailure) *firstFailure = {};
  if (segmentSize == 0) return 0;
  const auto* bytes = static_cast<const char*>(data);
  std::size_t accepted = 0;
  for (std::size_t at = 0; at < size; at += segmentSize) {
    const NetStatus status =
        SendOne(s, address, length, bytes + at, std::min(segmentSize, size - at), answered);
    if (status.ok()) {
      ++accepted;
    } else if (firstFailure && firstFailure->ok()) {
      *firstFailure = status;
    }
  }
  return accepted;
}

}  // namespace

bool SystemHasSegmentedSends() {
  return false;
}

std::size_t UdpSocket::SendSegmented(const IpEndpoint& to, const void* data, std::size_t size,
                                     std::size_t segmentSize, NetStatus* firstFailure) const {
  sockaddr_storage address;
  const int length = ToSockaddr(to, address);
  return SendSlices(ToSocket(handle_), reinterpret_cast<const sockaddr*>(&address), length, data,
                    size, segmentSize, firstFailure, answeredSends_);
}

std::size_t UdpSocket::SendSegmented(const void* data, std::size_t size, std::size_t segmentSize,
                                     NetStatus* firstFailure) const {
  return SendSlices(ToSocket(handle_), nullptr, 0, data, size, segmentSize, firstFailure,
                    answeredSends_);
}

NetStatus UdpSocket::SendTo(const IpEndpoint& to, const void* data, std::size_t size) const {
  sockaddr_storage address;
  const int length = ToSockaddr(to, address);
  return SendOne(ToSocket(handle_), reinterpret_cast<const sockaddr*>(&address), length, data, size,
                 answeredSends_);
}

std::size_t UdpSocket::SendBatch(const IpEndpoint& to, const Datagram* datagrams, std::size_t count,
                                 NetStatus* firstFailure) const {
  sockaddr_storage address;
  const int length = ToSockaddr(to, address);
  return SendMany(ToSocket(handle_), reinterpret_cast<const sockaddr*>(&address), length, datagrams,
                  count, firstFailure, answeredSends_);
}

NetStatus UdpSocket::Connect(const IpEndpoint& to) {
  sockaddr_storage address;
  const int length = ToSockaddr(to, address);
  if (::connect(ToSocket(handle_), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    return Failure(NetErrc::kSendFailed);
  }
  return {};
}

NetStatus UdpSocket::Send(const void* data, std::size_t size) const {
  return SendOne(ToSocket(handle_), nullptr, 0, data, size, answeredSends_);
}

std::size_t UdpSocket::SendBatch(const Datagram* datagrams, std::size_t count,
                                 NetStatus* firstFailure) const {
  return SendMany(ToSocket(handle_), nullptr, 0, datagrams, count, firstFailure, answeredSends_);
}

// Windows reports a "port unreachable" answer unasked, as WSAECONNRESET from the next receive
// (or, on a connected socket, from the next send).
NetStatus UdpSocket::EnableErrorReports() {
  return {};
}

// A receive is the only way to learn of answers on an unconnected socket.
bool UdpSocket::AnswersWaiting() const {
  return true;
}

std::uint64_t UdpSocket::TakeUnreachable() const {
  const SOCKET s = ToSocket(handle_);
  std::uint64_t unreachable = std::exchange(answeredSends_, 0);
  for (int entries = 0; entries < 4096; ++entries) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval now{0, 0};
    if (::select(0, &readable, nullptr, nullptr, &now) != 1) break;
    char ignored[1];
    if (::recvfrom(s, ignored, sizeof ignored, 0, nullptr, nullptr) != SOCKET_ERROR) continue;
    const int error = WSAGetLastError();
    if (error == WSAECONNRESET) {
      ++unreachable;
    } else if (error != WSAEMSGSIZE) {
      break;
    }
  }
  return unreachable;
}

NetStatus UdpSocket::SetReceiveBufferSize(int bytes) {
  if (::setsockopt(ToSocket(handle_), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes),
                   sizeof bytes) != 0) {
    return Failure(NetErrc::kOptionFailed);
  }
  return {};
}

std::optional<int> UdpSocket::ReceiveBufferSize() const {
  int bytes = 0;
  int length = sizeof bytes;
  if (::getsockopt(ToSocket(handle_), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&bytes),
                   &length) != 0) {
    return std::nullopt;
  }
  return bytes;
}

// Windows Sockets keeps no count of the datagrams it drops.
NetStatus UdpSocket::EnableDropCounter() {
  return {NetErrc::kOptionFailed, 0};
}

std::optional<std::uint32_t> UdpSocket::DroppedCount() const {
  return std::nullopt;
}

NetStatus UdpSocket::Receive(void* buffer, std::size_t capacity, int timeoutMs,
                             ReceivedDatagram& out) const {
  const SOCKET s = ToSocket(handle_);
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  timeval wait{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  const int ready = ::select(0, &readable, nullptr, nullptr, timeoutMs < 0 ? nullptr : &wait);
  if (ready == 0) return {NetErrc::kTimeout, 0};
  if (ready == SOCKET_ERROR) return Failure(NetErrc::kReceiveFailed);

  // A datagram larger than the buffer is cut without telling its size, so a small buffer
  // receives through one that holds any datagram, and the caller gets the part that fits.
  std::vector<char> whole;
  char* target = static_cast<char*>(buffer);
  std::size_t room = capacity;
  if (capacity < kMaxUdp6Payload) {
    whole.resize(kMaxUdp6Payload + 1);
    target = whole.data();
    room = whole.size();
  }
  sockaddr_storage from{};
  int fromLength = sizeof from;
  const int size = ::recvfrom(s, target, static_cast<int>(std::min<std::size_t>(room, INT_MAX)), 0,
                              reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (size == SOCKET_ERROR) {
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK || error == WSAEINTR) return {NetErrc::kTimeout, 0};
    return {NetErrc::kReceiveFailed, error};
  }
  out.size = static_cast<std::size_t>(size);
  if (target != buffer && capacity > 0) {
    std::memcpy(buffer, target, std::min(capacity, out.size));
  }
  out.from = FromSockaddr(reinterpret_cast<const sockaddr*>(&from));
  out.droppedTotal.reset();
  return {};
}

// Windows Sockets 1.1 receives one datagram per call.
NetStatus UdpSocket::ReceiveBatch(ReceiveSlot* slots, std::size_t count, int timeoutMs,
                                  std::size_t& received) const {
  received = 0;
  if (count == 0) return {};
  ReceivedDatagram datagram;
  const NetStatus status = Receive(slots[0].buffer, slots[0].capacity, timeoutMs, datagram);
  if (!status.ok()) return status;
  slots[0].size = datagram.size;
  slots[0].from = datagram.from;
  slots[0].segmentSize = 0;
  received = 1;
  return {};
}

// Windows Sockets 1.1 has no coalesced receive.
NetStatus UdpSocket::EnableCoalescedReceive() {
  return {NetErrc::kOptionFailed, 0};
}

// SO_REUSEADDR on Windows lets any socket take over the port, which is not spreading.
NetStatus UdpSocket::SharePortBeforeBind() {
  return {NetErrc::kOptionFailed, 0};
}

NetStatus UdpSocket::SpreadSharedPort(int /*sockets*/) {
  return {NetErrc::kOptionFailed, 0};
}

}  // namespace trelvik::platform
