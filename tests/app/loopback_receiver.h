// A UDP receiver on 127.0.0.1, or another loopback address, at a port the system picks, for the
// window's tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sockets.h"

namespace trelvik::testing {

class LoopbackReceiver {
 public:
  explicit LoopbackReceiver(std::uint32_t address = 0x7F000001) {
    if ((address >> 24) != 127) return;
    platform::NetStatus status;
    socket_ = platform::UdpSocket::Open(&status);
    if (!status.ok()) return;
    if (!socket_.Bind(platform::MakeEndpoint(address, 0)).ok()) return;
    socket_.SetReceiveBufferSize(4 << 20);
    if (const auto local = socket_.LocalEndpoint()) port_ = platform::NetToHost16(local->port);
  }

  // 0 when the socket could not be set up.
  int port() const { return port_; }

  // The next datagram's payload, or nothing within timeoutMs.
  std::optional<std::string> Receive(int timeoutMs = 5000) {
    std::vector<char> buffer(70000);
    platform::ReceivedDatagram datagram;
    if (!socket_.Receive(buffer.data(), buffer.size(), timeoutMs, datagram).ok()) {
      return std::nullopt;
    }
    return std::string(buffer.data(), std::min(datagram.size, buffer.size()));
  }

 private:
  platform::SocketsSession session_;
  platform::UdpSocket socket_;
  int port_ = 0;
};

}  // namespace trelvik::testing
