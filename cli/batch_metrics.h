// The metrics of a running batch: its counters read at each scrape, what the live line showed,
// and once it has ended the summary's figures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/batch_figures.h"
#include "cli/metrics_endpoint.h"
#include "metrics/exposition.h"

namespace trelvik::cli {

// What stays the same through a run.
struct BatchMetricsInfo {
  std::string target;
  std::string shard;  // "I/N"
  int workers = 0;
  std::optional<double> rateAsked;  // --rate: the whole load's, and this shard's part
  std::optional<double> ratePart;
  std::optional<std::uint64_t> countAsked;  // --count: the same
  std::optional<std::uint64_t> countPart;
};

class BatchMetrics {
 public:
  // Serves on endpoint (if it is open) until destroyed.
  BatchMetrics(MetricsEndpoint& endpoint, BatchMetricsInfo info);
  ~BatchMetrics();
  BatchMetrics(const BatchMetrics&) = delete;
  BatchMetrics& operator=(const BatchMetrics&) = delete;

  // Fixed figures from now on: before the start, between --ramp steps.
  void Hold(const Figures& figures);
  // While workers send: the figures at each scrape from now (thread-safe; the drops are what the
  // live line last showed). Held or Ended before what now reads goes.
  void Running(std::function<Figures()> now);
  // The --ramp step now running, and its rate.
  void Step(std::size_t step, double rate);
  // What the live line shows: the drop count and the rate over the last second.
  void Shown(const Figures& figures, double rateNow);
  // The run is over: the summary's figures from now on.
  void Ended(const Figures& final);

  // The families as a scrape now gets them.
  [[nodiscard]] std::vector<metrics::Family> Families() const;

 private:
  MetricsEndpoint& endpoint_;
  const BatchMetricsInfo info_;
  mutable std::mutex lock_;
  std::function<Figures()> now_;
  Figures last_;  // the live line's or the end's
  double rateNow_ = 0.0;
  std::size_t step_ = 0;  // 0: no --ramp
  double stepRate_ = 0.0;
  bool ended_ = false;
};

}  // namespace trelvik::cli
