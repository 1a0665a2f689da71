// The baseline for batch throughput: threads that send one fixed record over and over from
// their own sockets, with nothing else in the loop; one datagram per call, or BURST per call,
// from connected sockets (as the batch workers send) or unconnected ones.
//   bare_udp_sender PORT THREADS SECONDS [BURST [connected|unconnected]]
//     -> {"sent":N,"elapsed_seconds":S,"payload_bytes":B}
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
#include "platform/sockets.h"

int main(int argc, char** argv) {
  if (argc < 4 || argc > 6 ||
      (argc == 6 && std::strcmp(argv[5], "connected") != 0 &&
       std::strcmp(argv[5], "unconnected") != 0)) {
    std::fprintf(stderr,
                 "usage: bare_udp_sender PORT THREADS SECONDS [BURST [connected|unconnected]]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int threads = std::atoi(argv[2]);
  const double seconds = std::atof(argv[3]);
  const std::size_t burst = argc >= 5 ? static_cast<std::size_t>(std::atoi(argv[4])) : 1;
  const bool connected = argc < 6 || std::strcmp(argv[5], "connected") == 0;
  trelvik::platform::SocketsSession session;
  if (!session.started()) return 1;

  const std::string payload = trelvik::RecordText(trelvik::BuildBehaviourRecord());
  const trelvik::platform::Ipv4Endpoint to = trelvik::platform::MakeEndpoint(0x7F000001, port);
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> sent{0};
  std::vector<std::thread> senders;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < threads; ++i) {
    senders.emplace_back([&] {
      trelvik::platform::UdpSocket socket = trelvik::platform::UdpSocket::Open();
      if (connected && !socket.Connect(to).ok()) return;
      const std::vector<trelvik::platform::Datagram> datagrams(burst,
                                                               {payload.data(), payload.size()});
      std::uint64_t mine = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        if (burst > 1) {
          mine += connected ? socket.SendBatch(datagrams.data(), datagrams.size())
                            : socket.SendBatch(to, datagrams.data(), datagrams.size());
        } else {
          static_cast<void>(connected ? socket.Send(payload.data(), payload.size())
                                      : socket.SendTo(to, payload.data(), payload.size()));
          ++mine;
        }
      }
      sent.fetch_add(mine);
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop.store(true);
  for (std::thread& sender : senders) sender.join();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("{\"sent\":%llu,\"elapsed_seconds\":%.3f,\"payload_bytes\":%zu}\n",
              static_cast<unsigned long long>(sent.load()), elapsed, payload.size());
  return 0;
}
