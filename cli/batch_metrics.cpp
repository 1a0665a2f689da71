#include "cli/batch_metrics.h"

#include <utility>

#include "cli/figures.h"
#include "cli/report.h"

namespace trelvik::cli {

using metrics::Family;
using metrics::MetricType;

namespace {

double Count(std::uint64_t n) {
  return static_cast<double>(n);
}

}  // namespace

BatchMetrics::BatchMetrics(MetricsEndpoint& endpoint, const batch::Run* run, BatchMetricsInfo info)
    : endpoint_(endpoint), run_(run), info_(std::move(info)) {
  if (endpoint_.open()) endpoint_.Serve([this] { return Families(); });
}

BatchMetrics::~BatchMetrics() {
  if (endpoint_.open()) endpoint_.Serve({});
}

void BatchMetrics::Shown(double rateNow) {
  std::lock_guard lock(lock_);
  rateNow_ = rateNow;
}

void BatchMetrics::Step(std::size_t step, double rate) {
  std::lock_guard lock(lock_);
  step_ = step;
  stepRate_ = rate;
}

void BatchMetrics::Ended(const batch::Figures& final) {
  std::lock_guard lock(lock_);
  final_ = final;
}

std::vector<Family> BatchMetrics::Families() const {
  std::lock_guard lock(lock_);
  batch::Figures f;
  if (final_) {
    f = *final_;
  } else if (run_ != nullptr) {
    // The counters now and the drop count the live line last read: the drop watch reads the
    // system's socket table, which a scrape should not make the run do.
    f = run_->Now(false);
  }
  const auto help = [](std::string_view key) {
    return MetricHelp(key, figures::kBatchSummary | figures::kBatchInterval);
  };
  std::vector<Family> out;
  out.push_back(Info("trelvik_batch", "The run: version, send path, shard and target",
                     {{"version", MetricsVersion()},
                      {"send_path", f.sendPath},
                      {"shard", info_.shard},
                      {"target", info_.target}}));
  out.push_back(
      OneSample("trelvik_batch_sent_datagrams", MetricType::kCounter, help("sent"), Count(f.sent)));
  out.push_back(OneSample("trelvik_batch_refused_datagrams", MetricType::kCounter, help("refused"),
                          Count(f.refused)));
  out.push_back(OneSample("trelvik_batch_unreachable_datagrams", MetricType::kCounter,
                          help("unreachable"), Count(f.unreachable)));
  if (f.dropped) {
    out.push_back(OneSample("trelvik_batch_target_dropped_datagrams", MetricType::kCounter,
                            help("target_dropped"), Count(*f.dropped)));
  }
  out.push_back(OneSample("trelvik_batch_target_dropped_exact", MetricType::kGauge,
                          help("target_dropped_exact"), f.droppedExact ? 1.0 : 0.0));
  out.push_back(OneSample("trelvik_batch_elapsed_seconds", MetricType::kGauge,
                          help("elapsed_seconds"), f.elapsed, "seconds"));
  out.push_back(OneSample("trelvik_batch_rate_datagrams_per_second", MetricType::kGauge,
                          help("rate_per_second"), PerSecond(f.sent, f.elapsed)));
  out.push_back(OneSample("trelvik_batch_live_rate_datagrams_per_second", MetricType::kGauge,
                          "datagrams sent per second over the last second, as the live line "
                          "shows them (0 until it has)",
                          final_ ? 0.0 : rateNow_));
  if (info_.rateAsked) {
    out.push_back(OneSample("trelvik_batch_rate_asked_datagrams_per_second", MetricType::kGauge,
                            help("rate_asked"), *info_.rateAsked));
    out.push_back(OneSample("trelvik_batch_rate_part_datagrams_per_second", MetricType::kGauge,
                            help("rate_part"), *info_.ratePart));
  }
  if (info_.countAsked) {
    out.push_back(OneSample("trelvik_batch_count_asked_datagrams", MetricType::kGauge,
                            help("count_asked"), Count(*info_.countAsked)));
    out.push_back(OneSample("trelvik_batch_count_part_datagrams", MetricType::kGauge,
                            help("count_part"), Count(*info_.countPart)));
  }
  out.push_back(
      OneSample("trelvik_batch_workers", MetricType::kGauge, help("workers"), info_.workers));
  if (step_ != 0) {
    out.push_back(
        OneSample("trelvik_batch_ramp_step", MetricType::kGauge, help("step"), Count(step_)));
    out.push_back(OneSample("trelvik_batch_ramp_step_rate_datagrams_per_second", MetricType::kGauge,
                            help("step_rate_per_second"), stepRate_));
  }
  out.push_back(OneSample("trelvik_batch_running", MetricType::kGauge,
                          "1 until the run has ended; then 0, and the figures are the summary's",
                          final_ ? 0.0 : 1.0));
  return out;
}

}  // namespace trelvik::cli
