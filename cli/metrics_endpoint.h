// --metrics [HOST:]PORT and --metrics-linger on batch and listen: the HTTP endpoint a Prometheus
// server scrapes while the run goes, and for a while after it ended with its final figures.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "metrics/exposition.h"

namespace CLI {
class App;
}  // namespace CLI

namespace trelvik::metrics {
class MetricsServer;
}  // namespace trelvik::metrics

namespace trelvik::cli {

// Longer than the 15 s a scrape interval usually is, so that one scrape at least comes after the
// end, with a margin for a scrape that is itself a little late.
inline constexpr double kDefaultMetricsLinger = 20.0;

struct MetricsArgs {
  std::string address;  // as given: "9100", "0.0.0.0:9100", "[::1]:9100"; empty: no endpoint
  double lingerSeconds = kDefaultMetricsLinger;
};

struct MetricsAddress {
  std::string host;  // "127.0.0.1" when only the port is given
  int port = 0;
};

// PORT (on the loopback address), HOST:PORT or [IPV6]:PORT; the problem, when there is one.
std::optional<MetricsAddress> ParseMetricsAddress(const std::string& text, std::string& problem);

void AddMetricsOptions(CLI::App& command, MetricsArgs& args);

// The endpoint of one run. Opened before anything is sent, so that a port in use stops the run
// at its start; it serves what its source gives at each scrape.
class MetricsEndpoint {
 public:
  using Source = std::function<std::vector<metrics::Family>()>;

  MetricsEndpoint();
  ~MetricsEndpoint();
  MetricsEndpoint(const MetricsEndpoint&) = delete;
  MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

  // Opens the endpoint when args asks for one (true when it does not); false, with the failure
  // written, when it cannot listen there. quiet: no notes on standard error (where it listens,
  // the linger).
  bool Open(const char* command, const MetricsArgs& args, Io& io, bool quiet = false);
  [[nodiscard]] bool open() const { return server_ != nullptr; }
  // What scrapes read from now on; an empty source serves no families.
  void Serve(Source source);
  // After the run's summary: keeps the final figures up for the linger. A stop request (Ctrl+C,
  // SIGTERM) ends it early, unless one ended the run, in which case a second one does (the
  // system's default for it: the process ends at once).
  void Linger(Io& io);

 private:
  std::string Render(metrics::ExpositionFormat format);

  const char* command_ = "";
  double lingerSeconds_ = 0.0;
  bool quiet_ = false;
  std::string url_;
  std::mutex lock_;
  Source source_;
  std::unique_ptr<metrics::MetricsServer> server_;  // last: stops before the rest goes
};

// The family of a gauge or counter with one sample without labels.
metrics::Family OneSample(std::string name, metrics::MetricType type, std::string help,
                          double value, std::string unit = {});
// An info family: one sample of 1 with the labels.
metrics::Family Info(std::string name, std::string help, std::vector<metrics::Label> labels);
// The version the info metrics name.
std::string MetricsVersion();
// A metric's help: what the table of figures says key means in those records (a set of
// figures::Record bits), with the key, so that a scrape can be read beside a summary.
std::string MetricHelp(std::string_view key, unsigned records);

}  // namespace trelvik::cli
