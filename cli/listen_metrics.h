// The metrics of a running listen: the receivers' counts read at each scrape, what the live line
// showed, and once it has ended the summary's figures with the count of each source.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cli/metrics_endpoint.h"
#include "metrics/exposition.h"
#include "platform/sockets.h"
#include "receive/receiver.h"
#include "receive/snapshot.h"

namespace trelvik::cli {

class ListenMetrics {
 public:
  // Serves the receivers' counts on endpoint (if it is open) until destroyed; where: the
  // address the receivers listen on.
  ListenMetrics(MetricsEndpoint& endpoint, const receive::Receivers& receivers, std::string where);
  ~ListenMetrics();
  ListenMetrics(const ListenMetrics&) = delete;
  ListenMetrics& operator=(const ListenMetrics&) = delete;

  // The receivers have started; elapsed counts from here.
  void Started(std::chrono::steady_clock::time_point start);
  // What the live line shows: the rate over the last second.
  void Shown(double rateNow);
  // The receivers have ended: the summary's figures from now on.
  void Ended(double elapsed, const receive::Snapshot& total,
             std::vector<std::pair<platform::IpEndpoint, std::uint64_t>> bySource,
             std::uint64_t unlisted);

  [[nodiscard]] std::vector<metrics::Family> Families() const;

 private:
  MetricsEndpoint& endpoint_;
  const receive::Receivers& receivers_;
  const std::string where_;
  mutable std::mutex lock_;
  std::chrono::steady_clock::time_point start_;
  bool started_ = false;
  bool ended_ = false;
  double elapsed_ = 0.0;
  double rateNow_ = 0.0;
  receive::Snapshot total_;
  std::vector<std::pair<platform::IpEndpoint, std::uint64_t>> bySource_;
  std::uint64_t unlisted_ = 0;
};

}  // namespace trelvik::cli
