// The baseline for listen: threads that receive datagrams in batches and only count them, with
// no judging, calling the system directly (not the project's socket code), so that listen's
// ratio to it shows the project's whole overhead. One socket per thread sharing the port, or
// one socket for all threads; plain (one datagram per slot) or coalesced (UDP_GRO: the
// datagrams of one segmented send joined, counted by their segment size).
//   bare_udp_receiver PORT THREADS [shared] [coalesced]     (until SIGINT or SIGTERM)
//     stderr: "listening on 127.0.0.1:PORT"; stdout: {"received":N,"bytes":B,"dropped":D}
#include <arpa/inet.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

volatile std::sig_atomic_t gStop = 0;

void OnSignal(int) {
  gStop = 1;
}

constexpr unsigned kBatch = 64;
constexpr std::size_t kSlotBytes = 65536;

bool SwitchOn(int fd, int level, int option) {
  const int on = 1;
  return ::setsockopt(fd, level, option, &on, sizeof on) == 0;
}

// A socket on 127.0.0.1:port (0: any), blocking with a 100 ms receive wait so that the
// threads see the stop; -1 when the system refuses any step.
int OpenSocket(int& port, bool share, bool coalesced) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  const timeval wait{0, 100 * 1000};
  const int buffer = 8 << 20;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<std::uint16_t>(port));
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof local;
  const bool ready = (!share || SwitchOn(fd, SOL_SOCKET, SO_REUSEPORT)) &&
                     (!coalesced || SwitchOn(fd, SOL_UDP, UDP_GRO)) &&
                     ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0 &&
                     (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) == 0 ||
                      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer) == 0) &&
                     ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0;
  if (!ready) {
    std::fprintf(stderr, "bare_udp_receiver: %s\n", std::strerror(errno));
    ::close(fd);
    return -1;
  }
  port = ntohs(local.sin_port);
  return fd;
}

std::uint64_t Dropped(int fd) {
  std::uint32_t meminfo[SK_MEMINFO_VARS] = {};
  socklen_t length = sizeof meminfo;
  if (::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, meminfo, &length) != 0) return 0;
  return meminfo[SK_MEMINFO_DROPS];
}

// Receives until the stop; the datagrams and bytes it took.
void Receive(int fd, bool coalesced, std::uint64_t& received, std::uint64_t& bytes) {
  const std::unique_ptr<char[]> arena(new char[kBatch * kSlotBytes]);
  iovec vectors[kBatch];
  mmsghdr messages[kBatch];
  alignas(cmsghdr) char control[kBatch][CMSG_SPACE(sizeof(int))];
  std::uint64_t mine = 0;
  std::uint64_t myBytes = 0;
  while (gStop == 0) {
    for (unsigned i = 0; i < kBatch; ++i) {
      vectors[i] = {arena.get() + i * kSlotBytes, kSlotBytes};
      messages[i] = {};
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
      if (coalesced) {
        messages[i].msg_hdr.msg_control = control[i];
        messages[i].msg_hdr.msg_controllen = sizeof control[i];
      }
    }
    const int got = ::recvmmsg(fd, messages, kBatch, MSG_WAITFORONE, nullptr);
    for (int i = 0; i < got; ++i) {
      const std::size_t size = messages[i].msg_len;
      myBytes += size;
      std::size_t segment = 0;
      if (coalesced) {
        msghdr& header = messages[i].msg_hdr;
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
          if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
            int value = 0;
            std::memcpy(&value, CMSG_DATA(c), sizeof value);
            segment = static_cast<std::size_t>(value);
          }
        }
      }
      mine += segment != 0 && size > segment ? (size + segment - 1) / segment : 1;
    }
  }
  received = mine;
  bytes = myBytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: bare_udp_receiver PORT THREADS [shared] [coalesced]\n");
    return 2;
  }
  int port = std::atoi(argv[1]);
  const int threads = std::atoi(argv[2]);
  bool shared = false;
  bool coalesced = false;
  for (int i = 3; i < argc; ++i) {
    shared = shared || std::strcmp(argv[i], "shared") == 0;
    coalesced = coalesced || std::strcmp(argv[i], "coalesced") == 0;
  }
  if (threads < 1) return 2;
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  std::vector<int> sockets;
  for (int i = 0; i < (shared ? 1 : threads); ++i) {
    const int fd = OpenSocket(port, !shared, coalesced);
    if (fd < 0) return 1;
    sockets.push_back(fd);
  }
  std::fprintf(stderr, "listening on 127.0.0.1:%d\n", port);

  std::vector<std::uint64_t> received(static_cast<std::size_t>(threads));
  std::vector<std::uint64_t> bytes(static_cast<std::size_t>(threads));
  std::vector<std::thread> receivers;
  for (int i = 0; i < threads; ++i) {
    const auto at = static_cast<std::size_t>(i);
    const int fd = sockets[shared ? 0 : at];
    receivers.emplace_back([fd, coalesced, &received, &bytes, at] {
      Receive(fd, coalesced, received[at], bytes[at]);
    });
  }
  for (std::thread& receiver : receivers) receiver.join();
  std::uint64_t total = 0;
  std::uint64_t totalBytes = 0;
  for (int i = 0; i < threads; ++i) {
    total += received[static_cast<std::size_t>(i)];
    totalBytes += bytes[static_cast<std::size_t>(i)];
  }
  std::uint64_t dropped = 0;
  for (const int fd : sockets) {
    dropped += Dropped(fd);
    ::close(fd);
  }
  std::printf("{\"received\":%llu,\"bytes\":%llu,\"dropped\":%llu}\n",
              static_cast<unsigned long long>(total), static_cast<unsigned long long>(totalBytes),
              static_cast<unsigned long long>(dropped));
  return 0;
}
