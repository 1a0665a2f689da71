#include "cli/listen_metrics.h"

#include "cli/figures.h"
#include "cli/listen_command.h"
#include "cli/report.h"

namespace trelvik::cli {

using metrics::Family;
using metrics::MetricType;

ListenMetrics::ListenMetrics(MetricsEndpoint& endpoint, const receive::Receivers& receivers,
                             std::string where)
    : endpoint_(endpoint), receivers_(receivers), where_(std::move(where)) {
  if (endpoint_.open()) endpoint_.Serve([this] { return Families(); });
}

ListenMetrics::~ListenMetrics() {
  if (endpoint_.open()) endpoint_.Serve({});
}

void ListenMetrics::Started(std::chrono::steady_clock::time_point start) {
  std::lock_guard lock(lock_);
  start_ = start;
  started_ = true;
}

void ListenMetrics::Shown(double rateNow) {
  std::lock_guard lock(lock_);
  rateNow_ = rateNow;
}

void ListenMetrics::Ended(double elapsed, const receive::Snapshot& total,
                          std::vector<std::pair<platform::IpEndpoint, std::uint64_t>> bySource,
                          std::uint64_t unlisted) {
  std::lock_guard lock(lock_);
  ended_ = true;
  elapsed_ = elapsed;
  total_ = total;
  bySource_ = std::move(bySource);
  unlisted_ = unlisted;
}

std::vector<Family> ListenMetrics::Families() const {
  std::lock_guard lock(lock_);
  const receive::Snapshot s = ended_ ? total_ : receivers_.Counts();
  double elapsed = elapsed_;
  if (!ended_ && started_) elapsed = Seconds(std::chrono::steady_clock::now() - start_);
  const receive::ReceivePath path = receivers_.path();
  const auto count = [](std::uint64_t n) { return static_cast<double>(n); };
  const auto help = [](std::string_view key) {
    return MetricHelp(key, figures::kListenSummary | figures::kListenInterval);
  };
  std::vector<Family> out;
  out.push_back(Info(
      "trelvik_listen", "The receiver: version, receive path and address",
      {{"version", MetricsVersion()}, {"receive_path", receive::Name(path)}, {"address", where_}}));
  out.push_back(OneSample("trelvik_listen_received_datagrams", MetricType::kCounter,
                          help("received"), count(s.received)));
  out.push_back(OneSample("trelvik_listen_received_bytes", MetricType::kCounter, help("bytes"),
                          count(s.bytes), "bytes"));
  out.push_back(OneSample("trelvik_listen_zlib_streams", MetricType::kCounter, help("zlib_streams"),
                          count(s.zlibStreams)));
  out.push_back(OneSample("trelvik_listen_zlib_inflated", MetricType::kCounter,
                          help("zlib_inflated"), count(s.zlibInflated)));
  out.push_back(OneSample("trelvik_listen_json_objects", MetricType::kCounter, help("json_objects"),
                          count(s.jsonObjects)));
  out.push_back(OneSample("trelvik_listen_empty_datagrams", MetricType::kCounter, help("empty"),
                          count(s.empty)));
  out.push_back(OneSample("trelvik_listen_invalid_datagrams", MetricType::kCounter, help("invalid"),
                          count(s.invalid)));
  if (s.dropped) {
    out.push_back(OneSample("trelvik_listen_dropped_datagrams", MetricType::kCounter,
                            help("dropped"), count(*s.dropped)));
    out.push_back(OneSample("trelvik_listen_dropped_exact", MetricType::kGauge,
                            help("dropped_exact"), DroppedExact(s, path) ? 1.0 : 0.0));
  }
  out.push_back(OneSample("trelvik_listen_elapsed_seconds", MetricType::kGauge,
                          help("elapsed_seconds"), elapsed, "seconds"));
  out.push_back(OneSample("trelvik_listen_arrival_seconds", MetricType::kGauge,
                          help("arrival_seconds"), s.arrivalSeconds(), "seconds"));
  out.push_back(OneSample("trelvik_listen_live_rate_datagrams_per_second", MetricType::kGauge,
                          "datagrams received per second over the last second, as the live line "
                          "shows them (0 until it has)",
                          ended_ ? 0.0 : rateNow_));
  out.push_back(OneSample("trelvik_listen_rate_datagrams_per_second", MetricType::kGauge,
                          help("rate_per_second"), s.ratePerSecond()));
  out.push_back(OneSample("trelvik_listen_receivers", MetricType::kGauge, help("receivers"),
                          receivers_.count()));
  if (ended_) {
    // The receivers count by sender until they end, so the sources are known only then.
    out.push_back(OneSample("trelvik_listen_sources", MetricType::kGauge, help("sources"),
                            count(bySource_.size())));
    Family perSource{
        "trelvik_listen_source_datagrams", MetricType::kCounter, {}, help("per_source"), {}};
    for (const auto& [from, n] : bySource_) {
      perSource.samples.push_back({{{"source", platform::FormatEndpoint(from)}}, count(n)});
    }
    out.push_back(std::move(perSource));
    out.push_back(OneSample("trelvik_listen_unlisted_source_datagrams", MetricType::kCounter,
                            help("unlisted_source_datagrams"), count(unlisted_)));
  }
  out.push_back(OneSample("trelvik_listen_running", MetricType::kGauge,
                          "1 until the receivers have ended; then 0, and the figures are the "
                          "summary's",
                          ended_ ? 0.0 : 1.0));
  return out;
}

}  // namespace trelvik::cli
