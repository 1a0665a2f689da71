#include "cli/batch_metrics.h"

#include <utility>

#include "cli/report.h"

namespace trelvik::cli {

using metrics::Family;
using metrics::MetricType;

BatchMetrics::BatchMetrics(MetricsEndpoint& endpoint, BatchMetricsInfo info)
    : endpoint_(endpoint), info_(std::move(info)) {
  if (endpoint_.open()) endpoint_.Serve([this] { return Families(); });
}

BatchMetrics::~BatchMetrics() {
  if (endpoint_.open()) endpoint_.Serve({});
}

void BatchMetrics::Running(std::function<Figures()> now) {
  std::lock_guard lock(lock_);
  now_ = std::move(now);
}

void BatchMetrics::Step(std::size_t step, double rate) {
  std::lock_guard lock(lock_);
  step_ = step;
  stepRate_ = rate;
}

void BatchMetrics::Shown(const Figures& figures, double rateNow) {
  std::lock_guard lock(lock_);
  last_ = figures;
  rateNow_ = rateNow;
}

void BatchMetrics::Hold(const Figures& figures) {
  std::lock_guard lock(lock_);
  now_ = nullptr;
  last_ = figures;
}

void BatchMetrics::Ended(const Figures& final) {
  std::lock_guard lock(lock_);
  now_ = nullptr;
  last_ = final;
  ended_ = true;
}

std::vector<Family> BatchMetrics::Families() const {
  std::lock_guard lock(lock_);
  Figures f = last_;
  if (now_) {
    const std::optional<std::uint64_t> dropped = f.dropped;
    f = now_();
    // The drop count is read where the live line reads it, once a second.
    f.dropped = dropped;
  }
  const auto count = [](std::uint64_t n) { return static_cast<double>(n); };
  std::vector<Family> out;
  out.push_back(Info("trelvik_batch", "The run: version, send path, shard and target",
                     {{"version", MetricsVersion()},
                      {"send_path", f.sendPath},
                      {"shard", info_.shard},
                      {"target", info_.target}}));
  out.push_back(OneSample("trelvik_batch_sent_datagrams", MetricType::kCounter,
                          "Datagrams handed to the socket layer, the refused ones included",
                          count(f.sent)));
  out.push_back(OneSample("trelvik_batch_refused_datagrams", MetricType::kCounter,
                          "Datagrams the socket layer refused", count(f.refused)));
  out.push_back(OneSample("trelvik_batch_unreachable_datagrams", MetricType::kCounter,
                          "Datagrams the target answered with port unreachable",
                          count(f.unreachable)));
  if (f.dropped) {
    out.push_back(
        OneSample("trelvik_batch_target_dropped_datagrams", MetricType::kCounter,
                  "Datagrams the target's sockets on this machine dropped since the start",
                  count(*f.dropped)));
  }
  out.push_back(OneSample("trelvik_batch_elapsed_seconds", MetricType::kGauge,
                          "Time since the first send", f.elapsed, "seconds"));
  out.push_back(OneSample("trelvik_batch_rate_datagrams_per_second", MetricType::kGauge,
                          "Datagrams sent per second over the last second the live line shows",
                          rateNow_));
  out.push_back(OneSample("trelvik_batch_average_rate_datagrams_per_second", MetricType::kGauge,
                          "Datagrams sent per second since the start",
                          PerSecond(f.sent, f.elapsed)));
  if (info_.rateAsked) {
    out.push_back(OneSample("trelvik_batch_rate_asked_datagrams_per_second", MetricType::kGauge,
                            "The rate asked for, of the whole load over every shard",
                            *info_.rateAsked));
    out.push_back(OneSample("trelvik_batch_rate_part_datagrams_per_second", MetricType::kGauge,
                            "This shard's part of the rate asked for", *info_.ratePart));
  }
  if (info_.countAsked) {
    out.push_back(OneSample("trelvik_batch_count_asked_datagrams", MetricType::kGauge,
                            "The count asked for, of the whole load over every shard",
                            count(*info_.countAsked)));
    out.push_back(OneSample("trelvik_batch_count_part_datagrams", MetricType::kGauge,
                            "This shard's part of the count asked for", count(*info_.countPart)));
  }
  out.push_back(
      OneSample("trelvik_batch_workers", MetricType::kGauge, "Sending threads", info_.workers));
  if (step_ != 0) {
    out.push_back(OneSample("trelvik_batch_ramp_step", MetricType::kGauge,
                            "The capacity search's step running (from 1)",
                            static_cast<double>(step_)));
    out.push_back(OneSample("trelvik_batch_ramp_step_rate_datagrams_per_second", MetricType::kGauge,
                            "The rate of the step running", stepRate_));
  }
  out.push_back(OneSample("trelvik_batch_running", MetricType::kGauge,
                          "1 until the run has ended; then 0, and the figures are the summary's",
                          ended_ ? 0.0 : 1.0));
  return out;
}

}  // namespace trelvik::cli
