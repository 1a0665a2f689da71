// POSIX sockets: sendmmsg and recvmmsg batches, SO_RXQ_OVFL drop counts, the error queue's
// "port unreachable" answers.
#include "platform/sockets.h"

#include <arpa/inet.h>
#ifdef __linux__
#include <linux/errqueue.h>
#include <linux/filter.h>
#include <linux/sock_diag.h>
#endif
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/detail/segmented_sends.h"
#include "platform/detail/socket_address.h"
#include "platform/detail/system.h"
#include "platform/posix/retrying.h"

namespace trelvik::platform {
namespace {

using detail::FromSockaddr;
using detail::ToSockaddr;
using posix::Retrying;

// A socket address and its length; an empty one (length 0) is the connected peer.
struct Peer {
  // Must stay declared before length: members are set up in that order, and the constructor fills
  // storage while it works out length. The other way round, the zeroing here would wipe the
  // address.
  sockaddr_storage storage{};
  socklen_t length = 0;

  Peer() = default;
  explicit Peer(const IpEndpoint& endpoint)
      : length(static_cast<socklen_t>(ToSockaddr(endpoint, storage))) {}
  [[nodiscard]] sockaddr* get() {
    return length != 0 ? reinterpret_cast<sockaddr*>(&storage) : nullptr;
  }
};

bool Started() {
  return SocketsStartupCount() > 0;
}

// The default reads errno at the call, so use it straight after the failed system call, or pass an
// error saved earlier.
NetStatus Failure(NetErrc code, int error = errno) {
  return {code, error};
}

int ToFd(std::intptr_t handle) {
  return static_cast<int>(handle);
}

// A receive of one buffer with its sender's address and room for control messages.
msghdr ReceiveHeader(sockaddr_storage& from, iovec& vector, void* control,
                     std::size_t controlSize) {
  // Holds only pointers, so the buffers must outlive it. The kernel overwrites msg_namelen and
  // msg_controllen, so each receive needs a freshly made header.
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = controlSize;
  return message;
}

IpFamily Family(std::intptr_t handle) {
  // Stays as it is when getsockopt fails, so such a socket counts as IPv4.
  int domain = AF_INET;
  socklen_t length = sizeof domain;
  static_cast<void>(::getsockopt(ToFd(handle), SOL_SOCKET, SO_DOMAIN, &domain, &length));
  return domain == AF_INET6 ? IpFamily::kV6 : IpFamily::kV4;
}

// The callers sit behind #ifdef, so a platform without their options leaves this unused.
[[maybe_unused]] NetStatus SwitchOn(std::intptr_t handle, int level, int option) {
  const int on = 1;
  if (::setsockopt(ToFd(handle), level, option, &on, sizeof on) != 0) {
    return Failure(NetErrc::kOptionFailed);
  }
  return {};
}

// A refusal that hands on an earlier datagram's answer is not about this one: send it again.
// Bounded, in case answers keep coming faster than sends. answered counts the refusals that
// were answers.
template <typename Call>
auto ResendingAfterAnswers(Call call, std::uint64_t& answered) {
  // Counts the first call too. With two old answers pending, calls 1 and 2 are refused, call 3
  // sends and answered grows by 2. If all 64 are refused, answered grows by 63 and the last
  // refusal is returned as the failure.
  constexpr int kTries = 64;
  auto result = Retrying(call);
  for (int i = 1; i < kTries && result < 0 && errno == ECONNREFUSED; ++i) {
    ++answered;
    result = Retrying(call);
  }
  return result;
}

NetStatus SendOne(std::intptr_t handle, Peer& peer, const void* data, std::size_t size,
                  std::uint64_t& answered) {
  // The Windows model: once the last start-up is cleaned up, sends fail.
  if (!Started()) return {NetErrc::kNotStarted, 0};
  const auto sent = ResendingAfterAnswers(
      [&] { return ::sendto(ToFd(handle), data, size, 0, peer.get(), peer.length); }, answered);
  // A UDP datagram is taken whole or not at all, so there is no partial count to look at.
  return sent < 0 ? Failure(NetErrc::kSendFailed) : NetStatus{};
}

// Returns how many datagrams the system accepted, which need not be the first ones: a refused one
// is passed over and the rest still go. firstFailure keeps only the earliest reason and is reset
// to OK at the start.
std::size_t SendMany(std::intptr_t handle, Peer& peer, const Datagram* datagrams, std::size_t count,
                     NetStatus* firstFailure, std::uint64_t& answered) {
  if (firstFailure) *firstFailure = {};
  if (!Started()) {
    if (firstFailure && count > 0) *firstFailure = {NetErrc::kNotStarted, 0};
    return 0;
  }
  constexpr std::size_t kChunk = 64;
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
      messages[i].msg_hdr.msg_name = peer.get();
      messages[i].msg_hdr.msg_namelen = peer.length;
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    // sendmmsg stops at a refused datagram and reports an error only when that is the first of the
    // call. Of 100 datagrams with the third refused, the first call returns 2, the second starts
    // at the refused one and gets its errno, and two more calls send 64 and 33, so accepted ends
    // at 99.
    const int sent = ResendingAfterAnswers(
        [&] { return ::sendmmsg(ToFd(handle), messages, static_cast<unsigned>(n), 0); }, answered);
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

// The datagrams of count segments from data, for a batched send of them.
void Slice(const char* data, std::size_t size, std::size_t segmentSize, Datagram* out,
           std::size_t count) {
  // Cuts 2500 bytes at a segmentSize of 1000 into 1000, 1000 and 500. The slices point into data
  // without copying. count must not exceed the segments that size holds, or size - at wraps round.
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = i * segmentSize;
    out[i] = {data + at, std::min(segmentSize, size - at)};
  }
}

// Sends size bytes as segments of segmentSize in one call; -1 with errno as sendmsg.
ssize_t SendCut(std::intptr_t handle, Peer& peer, const char* data, std::size_t size,
                std::size_t segmentSize) {
#ifdef UDP_SEGMENT
  if (detail::CurrentSegmentFault() == SegmentFault::kRefuse) {
    // EIO is among the errors MayRefuseSegments accepts, so SendSegments then tries the same
    // datagrams as a batch.
    errno = EIO;
    return -1;
  }
  iovec vector{const_cast<char*>(data), size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint16_t))] = {};
  msghdr message{};
  message.msg_name = peer.get();
  message.msg_namelen = peer.length;
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control;
  // Has to be set before CMSG_FIRSTHDR, which gives null when the header reports no room for a
  // control message.
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_UDP;
  header->cmsg_type = UDP_SEGMENT;
  header->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
  // Fits 16 bits only because SendSegments checks segmentSize against MaxSegmentSize before it
  // calls here.
  const auto segment = static_cast<std::uint16_t>(segmentSize);
  std::memcpy(CMSG_DATA(header), &segment, sizeof segment);
  return ::sendmsg(ToFd(handle), &message, 0);
#else
  static_cast<void>(handle);
  static_cast<void>(peer);
  static_cast<void>(data);
  static_cast<void>(size);
  static_cast<void>(segmentSize);
  // Makes the caller fall back to batched sends, as it would for a kernel that refuses the option.
  errno = ENOPROTOOPT;
  return -1;
#endif
}

// Errors by which the system may refuse the segmenting rather than the datagrams (a port 0
// answers EINVAL too): the datagrams then go batched, which tells the two apart.
bool MayRefuseSegments(int error) {
  return error == EIO || error == EINVAL || error == EMSGSIZE || error == ENOPROTOOPT ||
         error == EOPNOTSUPP;
}

// Sends data as datagrams of segmentSize bytes, the last one perhaps shorter, and returns how many
// were accepted. Each round takes as many segments as one call may carry and tries SendCut, or
// SendMany where cutting is not possible. What it learns about the system stays in state, which
// the socket keeps between calls, so a refusal or a lower limit is met once and not at each send.
std::size_t SendSegments(std::intptr_t handle, Peer& peer, IpFamily family, const void* data,
                         std::size_t size, std::size_t segmentSize, NetStatus* firstFailure,
                         std::uint64_t& answered, detail::SegmentedSends& state) {
  if (firstFailure) *firstFailure = {};
  if (size == 0 || segmentSize == 0) return 0;
  if (!Started()) {
    if (firstFailure) *firstFailure = {NetErrc::kNotStarted, 0};
    return 0;
  }
  const bool v6 = family == IpFamily::kV6;
  const std::size_t payload = v6 ? kMaxUdp6Payload : kMaxUdpPayload;
  const std::size_t quoted = v6 ? detail::kQuotedV6 : detail::kQuotedV4;
  const auto* bytes = static_cast<const char*>(data);
  const bool cuttable = segmentSize <= MaxSegmentSize(family);
  constexpr std::size_t kChunk = detail::kNewSegmentLimit;
  // Holds the segments of one round, so state.limit must not exceed kNewSegmentLimit.
  Datagram slices[kChunk];
  std::size_t accepted = 0;
  std::size_t at = 0;
  while (at < size) {
    // Rounds up to count a short last segment: 5000 bytes at 1400 give 6399 / 1400 = 4, three full
    // ones and one of 800.
    const std::size_t left = (size - at + segmentSize - 1) / segmentSize;
    // All segments of a call must fit one UDP payload: with 65507 bytes and segments of 1400 that
    // is 46, unless state.limit is lower. The floor of 1 lets a segment larger than the payload
    // through to SendMany, where the system's own error is picked up.
    const std::size_t perCall =
        std::min(state.limit, std::max<std::size_t>(payload / segmentSize, 1));
    const std::size_t count = std::min(left, perCall);
    const std::size_t bytesNow = std::min(size - at, count * segmentSize);
    const char* now = bytes + at;
    NetStatus failure;
    std::size_t took = 0;
    // A single segment needs no cutting, and once state.refusal is set, later rounds and calls go
    // straight to SendMany.
    if (count > 1 && cuttable && state.refusal.ok()) {
      const auto sent = ResendingAfterAnswers(
          [&] { return SendCut(handle, peer, now, bytesNow, segmentSize); }, answered);
      // Saved at once, before later calls can change errno.
      const int error = errno;
      if (sent >= 0) {
        state.Note(now, bytesNow, count, quoted);
        took = count;
      } else if (error == EINVAL && count > detail::kOldSegmentLimit) {
        // An older kernel: fewer segments per call, and this call again.
        state.limit = detail::kOldSegmentLimit;
        // at has not moved, so the same bytes are tried again. count is now at most
        // kOldSegmentLimit, so this branch cannot be taken twice in a row.
        continue;
      } else if (MayRefuseSegments(error)) {
        Slice(now, bytesNow, segmentSize, slices, count);
        took = SendMany(handle, peer, slices, count, &failure, answered);
        // The same datagrams went through uncut, so it was the segmenting that was refused, and
        // that is remembered. If none went, the datagrams or their target are at fault, and
        // cutting is tried again next time.
        if (took > 0) state.refusal = Failure(NetErrc::kSendFailed, error);
      } else {
        failure = Failure(NetErrc::kSendFailed, error);
      }
    } else {
      Slice(now, bytesNow, segmentSize, slices, count);
      took = SendMany(handle, peer, slices, count, &failure, answered);
    }
    accepted += took;
    if (firstFailure && firstFailure->ok() && !failure.ok()) *firstFailure = failure;
    // Moves on even when nothing was accepted, so a refused group is passed over and the loop
    // ends.
    at += bytesNow;
  }
  return accepted;
}

}  // namespace

// Answers for the headers this was built with. The running kernel may still refuse, which
// SendSegments finds out on its first try.
bool SystemHasSegmentedSends() {
#ifdef UDP_SEGMENT
  return true;
#else
  return false;
#endif
}

namespace detail {

int SystemSocketsStartup(std::uint16_t requestedVersion, std::uint16_t& grantedVersion) {
  // There is nothing to start on POSIX, so whatever version is asked for is granted.
  grantedVersion = requestedVersion;
  return 0;
}

void SystemSocketsCleanup() {}

std::string SystemErrorText(NetErrc code, int systemError) {
  // getaddrinfo has its own error numbers, for which strerror would give an unrelated text.
  if (code == NetErrc::kResolveFailed) return gai_strerror(systemError);
  return SystemMessage(systemError);
}

std::string SystemMessage(int systemError) {
  return std::strerror(systemError);
}

std::optional<IpEndpoint> SystemResolve(const std::string& host, FamilyChoice family,
                                        NetStatus* status) {
  return ResolveByAddrinfo(host, family, status, EAI_NONAME);
}

std::intptr_t SystemOpenUdpSocket(IpFamily family, NetStatus& status) {
  const bool v6 = family == IpFamily::kV6;
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Told apart from other failures so that a caller can see that the system has no IPv6.
  if (fd < 0 && v6 && errno == EAFNOSUPPORT) {
    status = Failure(NetErrc::kNoIpv6);
  } else {
    status = fd < 0 ? Failure(NetErrc::kSocketFailed) : NetStatus{};
  }
#ifdef SO_NO_CHECK
  if (fd >= 0 && !v6 && CurrentSegmentFault() == SegmentFault::kNoChecksum) {
    static_cast<void>(SwitchOn(fd, SOL_SOCKET, SO_NO_CHECK));
  }
#endif
  return fd < 0 ? -1 : fd;
}

void SystemCloseSocket(std::intptr_t handle) {
  ::close(ToFd(handle));
}

}  // namespace detail

// With port 0 the system picks a free port, which LocalAddress then tells.
NetStatus UdpSocket::Bind(const IpEndpoint& local) {
  Peer address(local);
  if (::bind(ToFd(handle_), address.get(), address.length) != 0) {
    return Failure(NetErrc::kBindFailed);
  }
  return {};
}

std::optional<IpEndpoint> UdpSocket::LocalAddress() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(ToFd(handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::nullopt;
  }
  return FromSockaddr(reinterpret_cast<const sockaddr*>(&address));
}

NetStatus UdpSocket::SendTo(const IpEndpoint& to, const void* data, std::size_t size) const {
  Peer address(to);
  return SendOne(handle_, address, data, size, answeredSends_);
}

std::size_t UdpSocket::SendBatch(const IpEndpoint& to, const Datagram* datagrams, std::size_t count,
                                 NetStatus* firstFailure) const {
  Peer address(to);
  return SendMany(handle_, address, datagrams, count, firstFailure, answeredSends_);
}

std::size_t UdpSocket::SendSegmented(const IpEndpoint& to, const void* data, std::size_t size,
                                     std::size_t segmentSize, NetStatus* firstFailure) const {
  // Made at the first segmented send and kept, so the segment limit and a refusal carry over to
  // later calls. Until then TakeUnreachable counts each answer as one datagram.
  if (!segmented_) {
    segmented_ = std::make_unique<detail::SegmentedSends>();
    segmented_->family = to.family;
  }
  Peer address(to);
  return SendSegments(handle_, address, to.family, data, size, segmentSize, firstFailure,
                      answeredSends_, *segmented_);
}

// Sends nothing: it sets the peer for Send and the overloads without an address, and the socket
// then receives only from that peer.
NetStatus UdpSocket::Connect(const IpEndpoint& to) {
  Peer address(to);
  if (::connect(ToFd(handle_), address.get(), address.length) != 0) {
    return Failure(NetErrc::kSendFailed);
  }
  return {};
}

NetStatus UdpSocket::Send(const void* data, std::size_t size) const {
  // An empty Peer passes a null address, so the datagram goes to the peer set by Connect; without
  // one the send fails.
  Peer connected;
  return SendOne(handle_, connected, data, size, answeredSends_);
}

std::size_t UdpSocket::SendBatch(const Datagram* datagrams, std::size_t count,
                                 NetStatus* firstFailure) const {
  Peer connected;
  return SendMany(handle_, connected, datagrams, count, firstFailure, answeredSends_);
}

std::size_t UdpSocket::SendSegmented(const void* data, std::size_t size, std::size_t segmentSize,
                                     NetStatus* firstFailure) const {
  if (!segmented_) {
    segmented_ = std::make_unique<detail::SegmentedSends>();
    // No target address is given here, so the family is asked of the socket, once.
    segmented_->family = Family(handle_);
  }
  Peer connected;
  return SendSegments(handle_, connected, segmented_->family, data, size, segmentSize, firstFailure,
                      answeredSends_, *segmented_);
}

// Needed before TakeUnreachable can find anything: only with this option does the kernel queue
// ICMP errors on the socket. The option differs by family, so the socket is asked which one it
// has.
NetStatus UdpSocket::EnableErrorReports() {
#ifdef __linux__
  return Family(handle_) == IpFamily::kV6 ? SwitchOn(handle_, IPPROTO_IPV6, IPV6_RECVERR)
                                          : SwitchOn(handle_, IPPROTO_IP, IP_RECVERR);
#else
  return {NetErrc::kOptionFailed, 0};
#endif
}

// The answers themselves are in the error queue; a send that met one only says they are there.
bool UdpSocket::AnswersWaiting() const {
  return answeredSends_ != 0;
}

std::uint64_t UdpSocket::TakeUnreachable() const {
  // Reset before the queue is read, so AnswersWaiting turns false until another send meets an
  // answer.
  answeredSends_ = 0;
  std::uint64_t unreachable = 0;
#ifdef __linux__
  // Each answer is one entry of the error queue; the queue is bounded by the receive buffer.
  for (int entries = 0; entries < 4096; ++entries) {
    sockaddr_storage offender{};
    // One byte over kQuotedV6, so that a longer quote reads as kQuotedV6 + 1 bytes and does not
    // pass for one of exactly that length.
    char quote[detail::kQuotedV6 + 1];
    iovec vector{quote, sizeof quote};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(sock_extended_err) + sizeof(sockaddr_in6))];
    msghdr message = ReceiveHeader(offender, vector, control, sizeof control);
    const auto read =
        Retrying([&] { return ::recvmsg(ToFd(handle_), &message, MSG_ERRQUEUE | MSG_DONTWAIT); });
    // An empty queue fails with EAGAIN, which is the usual end of the loop.
    if (read < 0) break;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      const bool v4 = c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR;
      const bool v6 = c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR;
      if (!v4 && !v6) continue;
      sock_extended_err error;
      std::memcpy(&error, CMSG_DATA(c), sizeof error);
      // The queue also carries errors raised on this machine and other ICMP errors, such as an
      // unreachable host. Only ECONNREFUSED from ICMP says that the port was closed.
      const bool icmp =
          error.ee_origin == SO_EE_ORIGIN_ICMP || error.ee_origin == SO_EE_ORIGIN_ICMP6;
      if (!icmp || error.ee_errno != ECONNREFUSED) continue;
      // Without segmented sends one answer stands for one datagram. After them, the quoted start
      // of the datagram goes to Answered, which gives the number to add.
      unreachable += segmented_ ? segmented_->Answered(quote, static_cast<std::size_t>(read)) : 1;
    }
  }
#endif
  return unreachable;
}

NetStatus UdpSocket::SetReceiveBufferSize(int bytes) {
#ifdef SO_RCVBUFFORCE
  // Past the system's cap (net.core.rmem_max) where the process may (CAP_NET_ADMIN).
  if (::setsockopt(ToFd(handle_), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0) {
    return {};
  }
#endif
  // Linux cuts a larger request to the system's cap without an error, so an OK here does not
  // promise the full size.
  if (::setsockopt(ToFd(handle_), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0) {
    return Failure(NetErrc::kOptionFailed);
  }
  return {};
}

std::optional<int> UdpSocket::ReceiveBufferSize() const {
  int bytes = 0;
  socklen_t length = sizeof bytes;
  if (::getsockopt(ToFd(handle_), SOL_SOCKET, SO_RCVBUF, &bytes, &length) != 0) return std::nullopt;
  return bytes;
}

// Has to be on for Receive to fill in droppedTotal; DroppedCount does without it.
NetStatus UdpSocket::EnableDropCounter() {
#ifdef SO_RXQ_OVFL
  return SwitchOn(handle_, SOL_SOCKET, SO_RXQ_OVFL);
#else
  return {NetErrc::kOptionFailed, 0};
#endif
}

std::optional<std::uint32_t> UdpSocket::DroppedCount() const {
#ifdef SO_MEMINFO
  std::uint32_t meminfo[SK_MEMINFO_VARS] = {};
  socklen_t length = sizeof meminfo;
  // A kernel may fill in fewer values than asked for. The drop count is at index 8, so length must
  // be above 32 bytes for it to be there.
  if (::getsockopt(ToFd(handle_), SOL_SOCKET, SO_MEMINFO, meminfo, &length) == 0 &&
      length > SK_MEMINFO_DROPS * sizeof(std::uint32_t)) {
    return meminfo[SK_MEMINFO_DROPS];
  }
#endif
  return std::nullopt;
}

NetStatus UdpSocket::Receive(void* buffer, std::size_t capacity, int timeoutMs,
                             ReceivedDatagram& out) const {
  pollfd waiter{ToFd(handle_), POLLIN, 0};
  const int ready = ::poll(&waiter, 1, timeoutMs < 0 ? -1 : timeoutMs);
  // A signal counts as a timeout, so the caller gets control back and can decide whether to wait
  // again.
  if (ready == 0 || (ready < 0 && errno == EINTR)) return {NetErrc::kTimeout, 0};
  if (ready < 0) return Failure(NetErrc::kReceiveFailed);

  sockaddr_storage from{};
  iovec vector{buffer, capacity};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint32_t))];
  msghdr message = ReceiveHeader(from, vector, control, sizeof control);
  // MSG_TRUNC returns the datagram's real length, so out.size can exceed capacity. Only the first
  // capacity bytes are in buffer then.
  const ssize_t size = ::recvmsg(ToFd(handle_), &message, MSG_TRUNC);
  if (size < 0) {
    // ReceiveBatch may have left an SO_RCVTIMEO on the socket, which also bounds this call and
    // ends it with EAGAIN.
    if (errno == EINTR || errno == EAGAIN) return {NetErrc::kTimeout, 0};
    return Failure(NetErrc::kReceiveFailed);
  }
  out.size = static_cast<std::size_t>(size);
  out.from = FromSockaddr(reinterpret_cast<const sockaddr*>(&from));
#ifdef SO_RXQ_OVFL
  // The count is the total so far, not the drops since the last call. Without this message
  // out.droppedTotal keeps the caller's value.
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
  const int fd = ToFd(handle_);
  // Room for the segment size of a coalesced datagram and a drop count.
  constexpr std::size_t kControlBytes = CMSG_SPACE(sizeof(int)) + CMSG_SPACE(sizeof(std::uint32_t));
  iovec vectors[kMaxReceiveBatch];
  sockaddr_storage from[kMaxReceiveBatch];
  mmsghdr messages[kMaxReceiveBatch];
  alignas(cmsghdr) char control[kMaxReceiveBatch][kControlBytes];
  for (std::size_t i = 0; i < count; ++i) {
    vectors[i] = {slots[i].buffer, slots[i].capacity};
    // Each field stored in place: a header built apart and copied in is read back in wide
    // loads of the narrow stores just made, a stall that cost more than the call's own work.
    msghdr& header = messages[i].msg_hdr;
    header.msg_name = &from[i];
    header.msg_namelen = sizeof from[i];
    header.msg_iov = &vectors[i];
    header.msg_iovlen = 1;
    header.msg_control = control[i];
    header.msg_controllen = kControlBytes;
    header.msg_flags = 0;
    messages[i].msg_len = 0;
  }
  // The wait is the receive's own (SO_RCVTIMEO, set when it changes): one call whether or not
  // the queue is empty, where a look, a poll() and a second look cost three and a wake-up.
  // MSG_WAITFORONE takes what is queued once the first datagram has come.
  int flags = MSG_TRUNC | MSG_DONTWAIT;
  if (timeoutMs != 0) {
    if (timeoutMs != receiveTimeoutMs_) {
      // A wait for ever is a very long one, so that a signal still ends it (EINTR).
      const int ms = timeoutMs < 0 ? std::numeric_limits<int>::max() : timeoutMs;
      const timeval wait{ms / 1000, (ms % 1000) * 1000};
      if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) {
        return Failure(NetErrc::kReceiveFailed);
      }
      receiveTimeoutMs_ = timeoutMs;
    }
    flags = MSG_TRUNC | MSG_WAITFORONE;
  }
  const int got = ::recvmmsg(fd, messages, static_cast<unsigned>(count), flags, nullptr);
  if (got < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {NetErrc::kTimeout, 0};
    return Failure(NetErrc::kReceiveFailed);
  }
  for (int i = 0; i < got; ++i) {
    slots[i].size = messages[i].msg_len;
    slots[i].from = FromSockaddr(reinterpret_cast<const sockaddr*>(&from[i]));
    slots[i].segmentSize = 0;
#ifdef UDP_GRO
    msghdr& header = messages[i].msg_hdr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
      if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
        int segment = 0;
        std::memcpy(&segment, CMSG_DATA(c), sizeof segment);
        if (segment > 0) slots[i].segmentSize = static_cast<std::size_t>(segment);
      }
    }
#endif
  }
  received = static_cast<std::size_t>(got);
  return {};
}

// The kernel may then join datagrams of one sender into one receive, so buffers need room for the
// joined size. Use ReceiveBatch with it: Receive does not report the segment size, and the joined
// datagrams could not be split.
NetStatus UdpSocket::EnableCoalescedReceive() {
#ifdef UDP_GRO
  return SwitchOn(handle_, SOL_UDP, UDP_GRO);
#else
  return {NetErrc::kOptionFailed, 0};
#endif
}

// Each socket that shares the port needs this before its own Bind, or the later Bind fails with
// the address in use.
NetStatus UdpSocket::SharePortBeforeBind() {
#ifdef SO_REUSEPORT
  return SwitchOn(handle_, SOL_SOCKET, SO_REUSEPORT);
#else
  return {NetErrc::kOptionFailed, 0};
#endif
}

NetStatus UdpSocket::SpreadSharedPort(int sockets) {
#ifdef SO_ATTACH_REUSEPORT_CBPF
  if (sockets < 1 || sockets > 65535) return {NetErrc::kOptionFailed, EINVAL};
  // The program's answer is the index of the socket in the group, in the order they bound.
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<__u32>(SKF_AD_OFF + SKF_AD_RANDOM)),
      BPF_STMT(BPF_ALU | BPF_MOD | BPF_K, static_cast<__u32>(sockets)),
      BPF_STMT(BPF_RET | BPF_A, 0),
  };
  const sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  if (::setsockopt(ToFd(handle_), SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program,
                   sizeof program) != 0) {
    return Failure(NetErrc::kOptionFailed);
  }
  return {};
#else
  static_cast<void>(sockets);
  return {NetErrc::kOptionFailed, 0};
#endif
}

}  // namespace trelvik::platform
