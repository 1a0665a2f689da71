// The baseline for listen: threads that receive datagrams in batches and only count them, with
// no judging; one socket per thread sharing the port, or one socket for all threads.
//   bare_udp_receiver PORT THREADS [shared]     (until SIGINT or SIGTERM)
//     stderr: "listening on 127.0.0.1:PORT"; stdout: {"received":N,"bytes":B,"dropped":D}
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "platform/sockets.h"

namespace {

namespace net = trelvik::platform;
volatile std::sig_atomic_t gStop = 0;

void OnSignal(int) {
  gStop = 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: bare_udp_receiver PORT THREADS [shared]\n");
    return 2;
  }
  int port = std::atoi(argv[1]);
  const int threads = std::atoi(argv[2]);
  const bool shared = argc == 4 && std::strcmp(argv[3], "shared") == 0;
  net::SocketsSession session;
  if (!session.started()) return 1;
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  std::vector<net::UdpSocket> sockets;
  for (int i = 0; i < (shared ? 1 : threads); ++i) {
    net::UdpSocket socket = net::UdpSocket::Open();
    if (!shared && !socket.SharePortBeforeBind().ok()) return 1;
    if (!socket.Bind(net::MakeEndpoint(0x7F000001, port)).ok()) return 1;
    static_cast<void>(socket.SetReceiveBufferSize(8 << 20));
    if (port == 0) port = net::NetToHost16(socket.LocalEndpoint()->port);
    sockets.push_back(std::move(socket));
  }
  std::fprintf(stderr, "listening on 127.0.0.1:%d\n", port);

  std::atomic<std::uint64_t> received{0};
  std::atomic<std::uint64_t> bytes{0};
  std::vector<std::thread> receivers;
  for (int i = 0; i < threads; ++i) {
    const net::UdpSocket& socket = sockets[shared ? 0 : static_cast<std::size_t>(i)];
    receivers.emplace_back([&socket, &received, &bytes] {
      constexpr std::size_t kSlotBytes = net::kMaxUdpPayload + 1;
      const std::unique_ptr<char[]> arena(new char[net::kMaxReceiveBatch * kSlotBytes]);
      net::ReceiveSlot slots[net::kMaxReceiveBatch];
      for (std::size_t k = 0; k < net::kMaxReceiveBatch; ++k) {
        slots[k].buffer = arena.get() + k * kSlotBytes;
        slots[k].capacity = kSlotBytes;
      }
      std::uint64_t mine = 0;
      std::uint64_t myBytes = 0;
      while (gStop == 0) {
        std::size_t got = 0;
        socket.ReceiveBatch(slots, net::kMaxReceiveBatch, 100, got);
        mine += got;
        for (std::size_t k = 0; k < got; ++k) myBytes += slots[k].size;
      }
      received.fetch_add(mine);
      bytes.fetch_add(myBytes);
    });
  }
  for (std::thread& receiver : receivers) receiver.join();
  std::uint64_t dropped = 0;
  for (const net::UdpSocket& socket : sockets) dropped += socket.DroppedCount().value_or(0);
  std::printf("{\"received\":%llu,\"bytes\":%llu,\"dropped\":%llu}\n",
              static_cast<unsigned long long>(received.load()),
              static_cast<unsigned long long>(bytes.load()),
              static_cast<unsigned long long>(dropped));
  return 0;
}
