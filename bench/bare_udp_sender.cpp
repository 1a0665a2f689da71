// The baseline for batch throughput: threads that send one fixed record over and over from
// their own sockets, with nothing else in the loop, calling the system directly (not the
// project's socket code), so that batch's ratio to it shows the project's whole overhead.
// One datagram per call (BURST 1), BURST datagrams per sendmmsg (batched), or BURST copies of
// the record back to back in one sendmsg that the kernel cuts (segmented, UDP_SEGMENT); from
// connected sockets (as the batch workers send) or unconnected ones. With RATE, the threads
// together send RATE datagrams a second, each a burst at a time on absolute deadlines (the
// paced sender beside `batch --rate`).
//   bare_udp_sender PORT THREADS SECONDS [BURST [connected|unconnected [batched|segmented
//                   [RATE]]]]
//     -> {"sent":N,"refused":R,"elapsed_seconds":S,"payload_bytes":B}
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "batch/behaviour_record.h"
#include "batch/record_text.h"

namespace {

struct Loop {
  sockaddr_in to{};
  bool connected = true;
  bool segmented = false;
  std::size_t burst = 1;
  double rate = 0.0;  // per thread; 0: flat out
  std::string payload;
};

// One sender thread's datagrams until stop: sent and refused.
void Send(const Loop& loop, const std::atomic<bool>& stop, std::atomic<std::uint64_t>& sent,
          std::atomic<std::uint64_t>& refused) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return;
  if (loop.connected &&
      ::connect(fd, reinterpret_cast<const sockaddr*>(&loop.to), sizeof loop.to) != 0) {
    ::close(fd);
    return;
  }
  sockaddr* name =
      loop.connected ? nullptr : reinterpret_cast<sockaddr*>(const_cast<sockaddr_in*>(&loop.to));
  const socklen_t nameLength = loop.connected ? 0 : sizeof loop.to;
  const std::size_t size = loop.payload.size();
  std::string block;
  for (std::size_t i = 0; i < loop.burst; ++i) block += loop.payload;

  std::vector<iovec> vectors(loop.burst);
  std::vector<mmsghdr> messages(loop.burst);
  for (std::size_t i = 0; i < loop.burst; ++i) {
    vectors[i] = {block.data() + i * size, size};
    messages[i] = {};
    messages[i].msg_hdr.msg_name = name;
    messages[i].msg_hdr.msg_namelen = nameLength;
    messages[i].msg_hdr.msg_iov = &vectors[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  iovec whole{block.data(), block.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint16_t))] = {};
  msghdr segmented{};
  segmented.msg_name = name;
  segmented.msg_namelen = nameLength;
  segmented.msg_iov = &whole;
  segmented.msg_iovlen = 1;
  segmented.msg_control = control;
  segmented.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&segmented);
  header->cmsg_level = SOL_UDP;
  header->cmsg_type = UDP_SEGMENT;
  header->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
  const auto segment = static_cast<std::uint16_t>(size);
  std::memcpy(CMSG_DATA(header), &segment, sizeof segment);

  std::uint64_t mine = 0;
  std::uint64_t lost = 0;
  const auto start = std::chrono::steady_clock::now();
  while (!stop.load(std::memory_order_relaxed)) {
    if (loop.rate > 0.0) {
      const std::chrono::duration<double> due(static_cast<double>(mine + loop.burst) / loop.rate);
      std::this_thread::sleep_until(
          start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(due));
    }
    if (loop.segmented) {
      if (::sendmsg(fd, &segmented, 0) < 0) lost += loop.burst;
      mine += loop.burst;
    } else if (loop.burst > 1) {
      const int n = ::sendmmsg(fd, messages.data(), static_cast<unsigned>(loop.burst), 0);
      mine += n > 0 ? static_cast<std::uint64_t>(n) : 1;
      if (n <= 0) ++lost;
    } else {
      if (::sendto(fd, loop.payload.data(), size, 0, name, nameLength) < 0) ++lost;
      ++mine;
    }
  }
  ::close(fd);
  sent.fetch_add(mine);
  refused.fetch_add(lost);
}

bool Is(const char* text, const char* word) {
  return std::strcmp(text, word) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 8 ||
      (argc >= 6 && !Is(argv[5], "connected") && !Is(argv[5], "unconnected")) ||
      (argc >= 7 && !Is(argv[6], "batched") && !Is(argv[6], "segmented"))) {
    std::fprintf(stderr,
                 "usage: bare_udp_sender PORT THREADS SECONDS [BURST [connected|unconnected "
                 "[batched|segmented [RATE]]]]\n");
    return 2;
  }
  Loop loop;
  loop.to.sin_family = AF_INET;
  loop.to.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
  loop.to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int threads = std::atoi(argv[2]);
  const double seconds = std::atof(argv[3]);
  loop.burst = argc >= 5 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[4]))) : 1;
  loop.connected = argc < 6 || Is(argv[5], "connected");
  loop.segmented = argc >= 7 && Is(argv[6], "segmented");
  loop.rate = argc == 8 && threads > 0 ? std::atof(argv[7]) / threads : 0.0;
  loop.payload = trelvik::RecordText(trelvik::BuildBehaviourRecord());

  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> sent{0};
  std::atomic<std::uint64_t> refused{0};
  std::vector<std::thread> senders;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < threads; ++i) {
    senders.emplace_back([&] { Send(loop, stop, sent, refused); });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop.store(true);
  for (std::thread& sender : senders) sender.join();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("{\"sent\":%llu,\"refused\":%llu,\"elapsed_seconds\":%.3f,\"payload_bytes\":%zu}\n",
              static_cast<unsigned long long>(sent.load()),
              static_cast<unsigned long long>(refused.load()), elapsed, loop.payload.size());
  return 0;
}
