// batch and listen with --metrics, run in-process: the option's texts, a port in use, and the
// last scrape (during the linger) against the summary.
#include <gtest/gtest.h>
#include <json/value.h>

#include <atomic>
#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/command_line.h"
#include "cli/metrics_endpoint.h"
#include "cli_harness.h"
#include "platform/sockets.h"
#include "platform/tcp.h"
#include "tests/metrics/http_client.h"

namespace trelvik::cli {
namespace {

using testing::Catcher;
using testing::Get;
using testing::LastJsonLine;
using testing::Outcome;
using testing::RunCli;
using testing::SampleValue;

struct AddressCase {
  const char* name;
  const char* text;
  const char* host;  // nullptr: refused
  int port;
};

class MetricsAddressText : public ::testing::TestWithParam<AddressCase> {};

TEST_P(MetricsAddressText, Parses) {
  const AddressCase& row = GetParam();
  std::string problem;
  const auto address = ParseMetricsAddress(row.text, problem);
  if (row.host == nullptr) {
    EXPECT_FALSE(address);
    EXPECT_NE(problem.find(row.text), std::string::npos) << problem;
    return;
  }
  ASSERT_TRUE(address) << problem;
  EXPECT_EQ(address->host, row.host);
  EXPECT_EQ(address->port, row.port);
}

INSTANTIATE_TEST_SUITE_P(Rows, MetricsAddressText,
                         ::testing::Values(AddressCase{"PortIsLoopback", "9100", "127.0.0.1", 9100},
                                           AddressCase{"AnyPort", "0", "127.0.0.1", 0},
                                           AddressCase{"AllV4", "0.0.0.0:9100", "0.0.0.0", 9100},
                                           AddressCase{"AllV6", "[::]:9100", "::", 9100},
                                           AddressCase{"Name", "localhost:80", "localhost", 80},
                                           AddressCase{"V6WithoutBrackets", "::1:9100", nullptr, 0},
                                           AddressCase{"BracketsWithoutPort", "[::1]", nullptr, 0},
                                           AddressCase{"HostWithoutPort", "example", nullptr, 0},
                                           AddressCase{"EmptyHost", ":9100", nullptr, 0},
                                           AddressCase{"PortTooLarge", "65536", nullptr, 0},
                                           AddressCase{"PortNotANumber", "127.0.0.1:x", nullptr,
                                                       0},
                                           // The port in the syntax of every other number.
                                           AddressCase{"PortWithAPoint", "9100.0", "127.0.0.1",
                                                       9100},
                                           AddressCase{"HostAndPortWithAPoint", "[::1]:80.0",
                                                       "::1", 80},
                                           AddressCase{"PortAFraction", "0.0.0.0:80.5", nullptr,
                                                       0}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(MetricsOptions, MisusesAreUsageErrors) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"batch", "--metrics-linger", "5"},
        {"listen", "--metrics", "::1:9100"},
        {"batch", "--metrics", "9100", "--metrics-linger", "-1"}}) {
    const Outcome outcome = RunCli(args);
    EXPECT_EQ(outcome.code, kExitUsage) << args.back() << ": " << outcome.err;
  }
}

// A port that something else listens on stops the run before it sends or receives anything.
TEST(MetricsOptions, APortInUseFailsAtTheStart) {
  platform::SocketsSession session;
  const platform::TcpListener taken =
      platform::TcpListener::Listen(platform::IpEndpoint(platform::MakeEndpoint(0x7F000001, 0)));
  ASSERT_TRUE(taken.valid());
  const std::string port = std::to_string(platform::NetToHost16(taken.LocalAddress()->port));
  Catcher catcher;
  ASSERT_TRUE(catcher.ok());
  for (const char* command : {"batch", "listen"}) {
    const std::vector<std::string> args =
        std::string(command) == "batch"
            ? std::vector<std::string>{"batch",     "-p", catcher.portText(), "-c", "10",
                                       "--metrics", port}
            : std::vector<std::string>{"listen", "-p", "0", "-c", "10", "--metrics", port};
    const Outcome outcome = RunCli(args);
    EXPECT_EQ(outcome.code, kExitFailed) << command;
    EXPECT_NE(
        outcome.err.find("--metrics 127.0.0.1:" + port + ": bind failed: Address already in use"),
        std::string::npos)
        << outcome.err;
    EXPECT_EQ(outcome.err.find("listening on"), std::string::npos) << outcome.err;
  }
  EXPECT_TRUE(catcher.Take(1, 300).empty()) << "batch sent before it failed";
}

// A command on its own thread with its metrics port, stopped as Ctrl+C stops it.
class Command {
 public:
  explicit Command(std::vector<std::string> args) : io_(out_, err_, in_) {
    io_.stop = &stop_;
    io_.listening = [this](std::uint16_t port) { udp_.set_value(port); };
    io_.metricsListening = [this](std::uint16_t port) { metrics_.set_value(port); };
    std::future<std::uint16_t> metrics = metrics_.get_future();
    thread_ = std::thread([this, args] { code_ = Run(args, io_); });
    if (metrics.wait_for(std::chrono::seconds(30)) == std::future_status::ready)
      metricsPort_ = metrics.get();
  }
  ~Command() { Stop(); }

  [[nodiscard]] std::uint16_t metricsPort() const { return metricsPort_; }
  std::uint16_t UdpPort() { return udp_.get_future().get(); }
  // The scrape once the run has ended (running 0), during the linger.
  std::string FinalScrape(const std::string& running) {
    for (int i = 0; i < 600; ++i) {
      const auto body = Get(metricsPort_, "/metrics");
      if (body && SampleValue(*body, running) == 0.0) return *body;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
  }
  Outcome Stop() {
    stop_.store(1);
    if (thread_.joinable()) thread_.join();
    return {code_, out_.str(), err_.str()};
  }

 private:
  std::atomic<int> stop_{0};
  std::ostringstream out_;
  std::ostringstream err_;
  std::istringstream in_;
  Io io_;
  std::promise<std::uint16_t> metrics_;
  std::promise<std::uint16_t> udp_;
  std::uint16_t metricsPort_ = 0;
  int code_ = -1;
  std::thread thread_;
};

// The summary writes seconds to the millisecond; the metrics keep the clock's figure.
constexpr double kSummaryRounding = 0.0005;

double Value(const std::string& scrape, const std::string& series) {
  return SampleValue(scrape, series).value_or(-1.0);
}

TEST(MetricsLastScrape, EqualsTheBatchSummary) {
  Catcher catcher;
  ASSERT_TRUE(catcher.ok());
  Command batch({"batch", "-p", catcher.portText(), "--threads", "2", "--rate", "4000", "-c",
                 "2000", "--shard", "2/3", "--json", "--metrics", "0", "--metrics-linger", "60"});
  ASSERT_NE(batch.metricsPort(), 0);
  const std::string scrape = batch.FinalScrape("trelvik_batch_running");
  const Outcome outcome = batch.Stop();
  ASSERT_EQ(outcome.code, kExitDone) << outcome.err;
  ASSERT_FALSE(scrape.empty()) << outcome.err;
  const Json::Value summary = LastJsonLine(outcome.out);
  ASSERT_TRUE(summary.isObject()) << outcome.out;
  EXPECT_EQ(Value(scrape, "trelvik_batch_sent_datagrams_total"), summary["sent"].asDouble());
  EXPECT_EQ(Value(scrape, "trelvik_batch_refused_datagrams_total"), summary["refused"].asDouble());
  EXPECT_EQ(Value(scrape, "trelvik_batch_unreachable_datagrams_total"),
            summary["unreachable"].asDouble());
  if (summary["target_dropped"].isNull()) {
    EXPECT_FALSE(SampleValue(scrape, "trelvik_batch_target_dropped_datagrams_total"));
  } else {
    EXPECT_EQ(Value(scrape, "trelvik_batch_target_dropped_datagrams_total"),
              summary["target_dropped"].asDouble());
  }
  EXPECT_EQ(Value(scrape, "trelvik_batch_target_dropped_exact"),
            summary["target_dropped_exact"].asBool() ? 1.0 : 0.0);
  EXPECT_NEAR(Value(scrape, "trelvik_batch_rate_datagrams_per_second"),
              summary["rate_per_second"].asDouble(), kSummaryRounding);
  EXPECT_NEAR(Value(scrape, "trelvik_batch_elapsed_seconds"), summary["elapsed_seconds"].asDouble(),
              kSummaryRounding);
  EXPECT_EQ(Value(scrape, "trelvik_batch_workers"), summary["workers"].asDouble());
  EXPECT_EQ(Value(scrape, "trelvik_batch_rate_asked_datagrams_per_second"), 4000.0);
  EXPECT_DOUBLE_EQ(Value(scrape, "trelvik_batch_rate_part_datagrams_per_second"),
                   summary["rate_part"].asDouble());
  EXPECT_EQ(Value(scrape, "trelvik_batch_count_part_datagrams"), summary["count_part"].asDouble());
  const std::string info = "trelvik_batch_info{version=\"";
  ASSERT_NE(scrape.find(info), std::string::npos) << scrape;
  EXPECT_NE(scrape.find("send_path=\"" + summary["send_path"].asString() + "\",shard=\"2/3\""),
            std::string::npos)
      << scrape;
}

TEST(MetricsLastScrape, EqualsTheListenSummaryWithItsSources) {
  Command listen(
      {"listen", "--port", "0", "--json", "-c", "600", "--metrics", "0", "--metrics-linger", "60"});
  ASSERT_NE(listen.metricsPort(), 0);
  const std::string port = std::to_string(listen.UdpPort());
  const Outcome batch =
      RunCli({"batch", "-p", port, "--threads", "1", "--rate", "3000", "-c", "600"});
  ASSERT_EQ(batch.code, kExitDone) << batch.err;
  const std::string scrape = listen.FinalScrape("trelvik_listen_running");
  const Outcome outcome = listen.Stop();
  ASSERT_EQ(outcome.code, kExitDone) << outcome.err;
  ASSERT_FALSE(scrape.empty()) << outcome.err;
  const Json::Value summary = LastJsonLine(outcome.out);
  ASSERT_TRUE(summary.isObject()) << outcome.out;
  for (const auto& [series, key] : std::vector<std::pair<std::string, std::string>>{
           {"trelvik_listen_received_datagrams_total", "received"},
           {"trelvik_listen_received_bytes_total", "bytes"},
           {"trelvik_listen_json_objects_total", "json_objects"},
           {"trelvik_listen_invalid_datagrams_total", "invalid"},
           {"trelvik_listen_empty_datagrams_total", "empty"},
           {"trelvik_listen_zlib_streams_total", "zlib_streams"},
           {"trelvik_listen_dropped_datagrams_total", "dropped"},
           {"trelvik_listen_sources", "sources"},
           {"trelvik_listen_receivers", "receivers"},
           {"trelvik_listen_elapsed_seconds", "elapsed_seconds"},
           {"trelvik_listen_arrival_seconds", "arrival_seconds"},
           {"trelvik_listen_rate_datagrams_per_second", "rate_per_second"}}) {
    // Counts are equal; times as far as the summary's milliseconds go.
    EXPECT_NEAR(Value(scrape, series), summary[key].asDouble(), kSummaryRounding) << series;
  }
  EXPECT_EQ(Value(scrape, "trelvik_listen_dropped_exact"),
            summary["dropped_exact"].asBool() ? 1 : 0);
  const Json::Value& perSource = summary["per_source"];
  ASSERT_EQ(perSource.size(), 2u) << "two workers, two sources";
  for (const std::string& source : perSource.getMemberNames()) {
    EXPECT_EQ(Value(scrape, "trelvik_listen_source_datagrams_total{source=\"" + source + "\"}"),
              perSource[source].asDouble());
  }
  EXPECT_EQ(Value(scrape, "trelvik_listen_received_datagrams_total"), 600.0);
}

}  // namespace
}  // namespace trelvik::cli
