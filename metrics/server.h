// The metrics endpoint: one thread serving GET and HEAD on /metrics over TCP, one request per
// connection, with bounds on what any client can hold: the request's size and time, and the
// number of connections open at once (the oldest still-silent one makes room for a new one).
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "metrics/exposition.h"
#include "platform/sockets.h"
#include "platform/tcp.h"

namespace trelvik::metrics {

struct ServerLimits {
  std::size_t maxRequestBytes = 8192;  // the head of a request; larger: 431
  int requestTimeoutMs = 5000;         // from the accept to the whole answer written
  std::size_t maxConnections = 256;
};

// Gives the metrics in the format asked for; called on the server's thread.
using Render = std::function<std::string(ExpositionFormat)>;

class MetricsServer {
 public:
  // Listens on local and starts serving; null, with status filled in, when it cannot listen.
  // Needs a sockets start-up in force for as long as it runs.
  static std::unique_ptr<MetricsServer> Start(const platform::IpEndpoint& local, Render render,
                                              platform::NetStatus& status,
                                              const ServerLimits& limits = {});
  ~MetricsServer();
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

  [[nodiscard]] const platform::IpEndpoint& address() const { return address_; }
  // Answers served with status 200 so far.
  [[nodiscard]] std::uint64_t scrapes() const { return scrapes_.load(); }

 private:
  MetricsServer(platform::TcpListener listener, Render render, const ServerLimits& limits);
  void Run();

  platform::TcpListener listener_;
  platform::IpEndpoint address_;
  Render render_;
  ServerLimits limits_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> scrapes_{0};
  std::thread thread_;
};

}  // namespace trelvik::metrics
