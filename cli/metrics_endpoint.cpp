#include "cli/metrics_endpoint.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>

#include "cli/common.h"
#include "cli/figures.h"
#include "cli/number.h"
#include "cli/options.h"
#include "cli/report.h"
#include "metrics/server.h"
#include "platform/clock.h"
#include "platform/sockets.h"

namespace trelvik::cli {

namespace {

// A number in the syntax of every other (so 9100.0 too), whatever its value: a port alone.
bool IsNumber(const std::string& text) {
  return ReadWhole(text, 0, UINT64_MAX).problem != NumberProblem::kSyntax;
}

std::optional<int> PortOf(const std::string& text) {
  const WholeReading port = ReadWhole(text, 0, 65535);
  if (port.problem != NumberProblem::kNone) return std::nullopt;
  return static_cast<int>(port.value);
}

}  // namespace

std::optional<MetricsAddress> ParseMetricsAddress(const std::string& text, std::string& problem) {
  MetricsAddress address;
  std::string port = text;
  if (IsNumber(text)) {
    address.host = "127.0.0.1";
  } else if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find("]:");
    if (close == std::string::npos) {
      problem = text + ": an IPv6 address takes its port after the bracket: [::1]:9100";
      return std::nullopt;
    }
    address.host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
      problem = text + ": give PORT or HOST:PORT (9100, 0.0.0.0:9100, [::]:9100)";
      return std::nullopt;
    }
    address.host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (address.host.find(':') != std::string::npos) {
      problem = text + ": an IPv6 address goes in brackets: [" + address.host + "]:" + port;
      return std::nullopt;
    }
  }
  if (address.host.empty()) {
    problem = text + ": the host is empty (give only the port for the loopback address)";
    return std::nullopt;
  }
  const std::optional<int> number = PortOf(port);
  if (!number) {
    problem = text + ": the port is not a number from 0 to 65535";
    return std::nullopt;
  }
  address.port = *number;
  return address;
}

void AddMetricsOptions(CLI::App& command, MetricsArgs& args) {
  CLI::Option* metrics =
      command
          .add_option("--metrics", args.address,
                      "Serve the run's figures for Prometheus at http://HOST:PORT/metrics (HOST: "
                      "127.0.0.1 unless given; 0.0.0.0 or [::] for every interface; PORT 0: any "
                      "free port, named on standard error)")
          ->type_name("[HOST:]PORT")
          ->check(CLI::Validator(
              [](std::string& text) {
                std::string problem;
                return ParseMetricsAddress(text, problem) ? std::string() : problem;
              },
              ""));
  const CLI::Validator seconds = SecondsValue(0.0);
  command
      .add_option("--metrics-linger", args.lingerSeconds,
                  "Keep the endpoint up SECONDS after the run with its final figures, 0 for not "
                  "at all (default " +
                      std::to_string(static_cast<int>(kDefaultMetricsLinger)) +
                      ": one scrape at least of a 15 s interval sees them)")
      ->type_name("SECONDS")
      ->check(CLI::Validator(
          [seconds](std::string& text) { return text == "0" ? std::string() : seconds(text); }, ""))
      ->needs(metrics);
}

MetricsEndpoint::MetricsEndpoint() = default;
MetricsEndpoint::~MetricsEndpoint() = default;

bool MetricsEndpoint::Open(const char* command, const MetricsArgs& args, Io& io, bool quiet) {
  if (args.address.empty()) return true;
  command_ = command;
  quiet_ = quiet;
  lingerSeconds_ = args.lingerSeconds;
  std::string problem;
  const std::optional<MetricsAddress> address = ParseMetricsAddress(args.address, problem);
  if (!address) {
    Fail(command, "--metrics " + problem, io);
    return false;
  }
  platform::NetStatus status;
  const auto local =
      platform::ResolveHost(address->host, address->port, platform::FamilyChoice::kAny, &status);
  if (!local) {
    Fail(command, "--metrics " + args.address + ": " + platform::Describe(status), io);
    return false;
  }
  server_ = metrics::MetricsServer::Start(
      *local, [this](metrics::ExpositionFormat format) { return Render(format); }, status);
  if (!server_) {
    Fail(command,
         "--metrics " + platform::FormatEndpoint(*local) + ": " + platform::Describe(status), io);
    return false;
  }
  url_ = "http://" + platform::FormatEndpoint(server_->address()) + "/metrics";
  if (!quiet_) {
    io.err << "trelvik " << command << ": metrics at " << url_ << '\n';
    io.err.flush();
  }
  if (io.metricsListening) io.metricsListening(platform::NetToHost16(server_->address().port));
  return true;
}

void MetricsEndpoint::Serve(Source source) {
  std::lock_guard lock(lock_);
  source_ = std::move(source);
}

std::string MetricsEndpoint::Render(metrics::ExpositionFormat format) {
  std::vector<metrics::Family> families;
  {
    std::lock_guard lock(lock_);
    if (source_) families = source_();
  }
  return metrics::Expose(families, format);
}

void MetricsEndpoint::Linger(Io& io) {
  if (!server_ || lingerSeconds_ <= 0.0) return;
  if (!quiet_) {
    io.err << "trelvik " << command_ << ": the final figures stay at " << url_ << " for "
           << FormatSeconds(lingerSeconds_) << " s (--metrics-linger)\n";
    io.err.flush();
  }
  const bool stoppedAlready = io.StopRequested();
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(lingerSeconds_));
  constexpr int kLookEveryMs = 50;
  while (std::chrono::steady_clock::now() < end) {
    if (!stoppedAlready && io.StopRequested()) break;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    platform::SleepMs(static_cast<int>(std::min<long long>(left.count(), kLookEveryMs)));
  }
}

metrics::Family OneSample(std::string name, metrics::MetricType type, std::string help,
                          double value, std::string unit) {
  metrics::Family family{std::move(name), type, std::move(unit), std::move(help), {}};
  family.samples.push_back({{}, value});
  return family;
}

metrics::Family Info(std::string name, std::string help, std::vector<metrics::Label> labels) {
  metrics::Family family{std::move(name), metrics::MetricType::kInfo, {}, std::move(help), {}};
  family.samples.push_back({std::move(labels), 1.0});
  return family;
}

std::string MetricsVersion() {
  return TRELVIK_VERSION_TEXT;
}

std::string MetricHelp(std::string_view key, unsigned records) {
  for (const figures::Field& field : figures::Table()) {
    if (field.key == key && (field.records & records) != 0) {
      return std::string(field.meaning) + " (" + std::string(key) + ")";
    }
  }
  return std::string(key);
}

}  // namespace trelvik::cli
