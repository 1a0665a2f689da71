// The metrics of a running batch: the run's figures read at each scrape (the drop count as the
// live line last read it), the live line's rate, the --ramp step, and once the run has ended
// the summary's figures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "batch/run.h"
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
  // Serves on endpoint (if it is open) until destroyed; run: null for a shard with nothing to
  // send. Both outlive this.
  BatchMetrics(MetricsEndpoint& endpoint, const batch::Run* run, BatchMetricsInfo info);
  ~BatchMetrics();
  BatchMetrics(const BatchMetrics&) = delete;
  BatchMetrics& operator=(const BatchMetrics&) = delete;

  // What the live line shows: the rate over the last second.
  void Shown(double rateNow);
  // The --ramp step now running, and its rate.
  void Step(std::size_t step, double rate);
  // The run is over: the summary's figures from now on.
  void Ended(const batch::Figures& final);

  // The families as a scrape now gets them.
  [[nodiscard]] std::vector<metrics::Family> Families() const;

 private:
  MetricsEndpoint& endpoint_;
  const batch::Run* run_;
  const BatchMetricsInfo info_;
  mutable std::mutex lock_;
  std::optional<batch::Figures> final_;
  double rateNow_ = 0.0;
  std::size_t step_ = 0;  // 0: no --ramp
  double stepRate_ = 0.0;
};

// Watches a run for the view and the metrics both: the view's calls, and the steps for the
// metrics.
class MetricsObserver : public batch::RunObserver {
 public:
  MetricsObserver(batch::RunObserver& view, BatchMetrics& metrics)
      : view_(view), metrics_(metrics) {}

  void Waiting(double secondsLeft) override { view_.Waiting(secondsLeft); }
  void Looked(batch::Clock::time_point now) override { view_.Looked(now); }
  void StepStarting(std::size_t step, double rate) override {
    metrics_.Step(step, rate);
    view_.StepStarting(step, rate);
  }
  void StepEnded(const batch::StepResult& step, const batch::Figures& total) override {
    view_.StepEnded(step, total);
  }

 private:
  batch::RunObserver& view_;
  BatchMetrics& metrics_;
};

}  // namespace trelvik::cli
