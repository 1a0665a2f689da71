// Test helper: one segmented send (UDP_SEGMENT) to a loopback port, by direct system calls, so
// that a receiver can be fed datagrams the way a segmenting sender puts them on the wire.
#pragma once

#ifdef __linux__
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace trelvik::testing {

// Whether a socket here can ask for coalesced receives (UDP_GRO, Linux 5.0 and later).
inline bool SystemCoalesces() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  const int on = 1;
  const bool can = ::setsockopt(fd, SOL_UDP, UDP_GRO, &on, sizeof on) == 0;
  ::close(fd);
  return can;
}

class SegmentedSender {
 public:
  SegmentedSender() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {}
  ~SegmentedSender() {
    if (fd_ >= 0) ::close(fd_);
  }
  SegmentedSender(const SegmentedSender&) = delete;
  SegmentedSender& operator=(const SegmentedSender&) = delete;

  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  // The local port, in host order, once a send has bound it.
  [[nodiscard]] std::uint16_t port() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    return ntohs(local.sin_port);
  }

  // bytes cut into datagrams of segment bytes (the last may be shorter), in one send to
  // 127.0.0.1:port. 0 on success, else the errno.
  int Send(std::uint16_t port, const std::string& bytes, std::uint16_t segment) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    iovec vector{const_cast<char*>(bytes.data()), bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint16_t))] = {};
    msghdr message{};
    message.msg_name = &to;
    message.msg_namelen = sizeof to;
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_UDP;
    c->cmsg_type = UDP_SEGMENT;
    c->cmsg_len = CMSG_LEN(sizeof segment);
    std::memcpy(CMSG_DATA(c), &segment, sizeof segment);
    const auto sent = ::sendmsg(fd_, &message, 0);
    if (sent < 0) return errno;
    return static_cast<std::size_t>(sent) == bytes.size() ? 0 : EMSGSIZE;
  }

 private:
  int fd_;
};

}  // namespace trelvik::testing
#endif
