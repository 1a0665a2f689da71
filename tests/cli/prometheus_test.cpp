// A private Prometheus (its own settings file, data folder and loopback port in a temporary
// folder, stopped by its process id) scrapes a running batch and listen every 100 ms; its query
// API then holds the summaries' totals and the rate asked, and promtool finds nothing to say
// about what they serve.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_harness.h"
#include "platform/sockets.h"
#include "platform/tcp.h"
#include "tests/metrics/http_client.h"

extern char** environ;

namespace trelvik::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A loopback TCP port no socket holds now.
std::uint16_t FreeTcpPort() {
  const platform::SocketsSession session;
  const platform::TcpListener probe =
      platform::TcpListener::Listen(platform::IpEndpoint(platform::MakeEndpoint(0x7F000001, 0)));
  return probe.valid() ? platform::NetToHost16(probe.LocalAddress()->port) : 0;
}

// A loopback UDP port no socket holds now, for listen.
std::string FreeUdpPort() {
  const Catcher probe;
  return probe.portText();
}

// A program started with its output in files, killed by its process id if it is still running
// when the test ends.
class Process {
 public:
  Process(std::vector<std::string> args, const fs::path& out, const fs::path& err)
      : out_(out), err_(err) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Process() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0; }
  // The exit code, waited for up to limit; -1 when it did not end in time.
  int Wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
    const Clock::time_point end = Clock::now() + limit;
    while (pid_ > 0 && Clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  // SIGTERM, then the wait.
  int Stop() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    return Wait();
  }
  [[nodiscard]] std::string out() const { return ReadFile(out_); }
  [[nodiscard]] std::string err() const { return ReadFile(err_); }

 private:
  pid_t pid_ = -1;
  fs::path out_;
  fs::path err_;
};

Json::Value ParseJson(const std::string& text) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  reader->parse(text.data(), text.data() + text.size(), &value, &errors);
  return value;
}

std::string Encoded(const std::string& text) {
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '_' || c == '.' || c == '-') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// promtool check metrics on a scrape: its complaints (empty: none) and its exit code.
std::pair<std::string, int> Promtool(const std::string& exposition, const fs::path& folder) {
  const fs::path input = folder / "scrape.txt";
  std::ofstream(input, std::ios::binary) << exposition;
  const std::string command =
      std::string(TRELVIK_PROMTOOL) + " check metrics < " + input.string() + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {"popen failed", -1};
  std::string output;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, n);
  const int status = ::pclose(pipe);
  return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

class PrivatePrometheus : public ::testing::Test {
 protected:
  // Starts Prometheus scraping the targets (loopback ports) every 100 ms.
  void Start(const std::vector<std::uint16_t>& targets) {
    port_ = FreeTcpPort();
    ASSERT_NE(port_, 0);
    std::string list;
    for (const std::uint16_t target : targets) {
      list += (list.empty() ? "'127.0.0.1:" : ", '127.0.0.1:") + std::to_string(target) + "'";
    }
    const fs::path settings = folder_.path() / "prometheus.yml";
    std::ofstream(settings) << "global:\n"
                               "  scrape_interval: 100ms\n"
                               "  scrape_timeout: 100ms\n"
                               "scrape_configs:\n"
                               "  - job_name: trelvik\n"
                               "    static_configs:\n"
                               "      - targets: ["
                            << list << "]\n";
    prometheus_ = std::make_unique<Process>(
        std::vector<std::string>{TRELVIK_PROMETHEUS, "--config.file=" + settings.string(),
                                 "--storage.tsdb.path=" + (folder_.path() / "data").string(),
                                 "--web.listen-address=127.0.0.1:" + std::to_string(port_),
                                 "--log.level=warn"},
        folder_.path() / "prometheus.out", folder_.path() / "prometheus.log");
    ASSERT_TRUE(prometheus_->started());
    for (int i = 0; i < 300; ++i) {
      const auto ready =
          Exchange(port_, "GET /-/ready HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
      if (ready && StatusOf(*ready) == 200) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    FAIL() << "Prometheus did not get ready: " << prometheus_->err();
  }

  void TearDown() override {
    if (prometheus_) {
      EXPECT_EQ(prometheus_->Stop(), 0) << prometheus_->err();
    }
  }

  // The query API's vector result for an instant query, or a range query's matrix over the last
  // minute; null when the query failed.
  Json::Value Query(const std::string& promql) const {
    const auto body = Get(port_, "/api/v1/query?query=" + Encoded(promql));
    const Json::Value answer = body ? ParseJson(*body) : Json::Value();
    return answer["status"].asString() == "success" ? answer["data"]["result"] : Json::Value();
  }
  Json::Value QueryRange(const std::string& promql) const {
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string path = "/api/v1/query_range?query=" + Encoded(promql) +
                             "&start=" + std::to_string(now - 60) + "&end=" + std::to_string(now) +
                             "&step=0.1";
    const auto body = Get(port_, path);
    const Json::Value answer = body ? ParseJson(*body) : Json::Value();
    return answer["status"].asString() == "success" ? answer["data"]["result"] : Json::Value();
  }
  // The one value of an instant query over one series (last_over_time over the last minute),
  // waited for until the value is there; NaN when it never came.
  double Last(const std::string& series, const std::string& instance) const {
    for (int i = 0; i < 100; ++i) {
      const Json::Value result =
          Query("last_over_time(" + series + "{instance=\"" + instance + "\"}[1m])");
      if (result.isArray() && result.size() == 1)
        return std::stod(result[0]["value"][1].asString());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nan("");
  }

  void WaitForScrapers(int targets) const {
    for (int i = 0; i < 300; ++i) {
      const Json::Value result = Query("count(up)");
      if (result.isArray() && result.size() == 1 &&
          result[0]["value"][1].asString() == std::to_string(targets))
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    FAIL() << "Prometheus did not scrape its targets: " << prometheus_->err();
  }

  TempFolder folder_;
  std::uint16_t port_ = 0;
  std::unique_ptr<Process> prometheus_;
};

TEST_F(PrivatePrometheus, ScrapesTheSummariesTotalsAndTheRateAsked) {
  const std::uint16_t batchMetrics = FreeTcpPort();
  const std::uint16_t listenMetrics = FreeTcpPort();
  const std::uint16_t rampMetrics = FreeTcpPort();
  const std::string udpPort = FreeUdpPort();
  ASSERT_NO_FATAL_FAILURE(Start({batchMetrics, listenMetrics, rampMetrics}));
  // Prometheus hands new targets to its scrapers some seconds after it is ready: the runs start
  // once each target has been tried (up is 0 until it listens).
  ASSERT_NO_FATAL_FAILURE(WaitForScrapers(3));
  const fs::path& folder = folder_.path();

  constexpr double kRate = 20000;
  constexpr int kCount = 60000;  // 3 s
  Process listen({TRELVIK_EXECUTABLE, "listen", "-p", udpPort, "-d", "5", "--json", "--metrics",
                  std::to_string(listenMetrics), "--metrics-linger", "60"},
                 folder / "listen.out", folder / "listen.err");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Process batch({TRELVIK_EXECUTABLE, "batch", "-p", udpPort, "--threads", "3", "--rate",
                 std::to_string(static_cast<int>(kRate)), "-c", std::to_string(kCount), "--json",
                 "--metrics", std::to_string(batchMetrics), "--metrics-linger", "60"},
                folder / "batch.out", folder / "batch.err");
  // A capacity search: its step gauges, checked by promtool below.
  Catcher sink;
  Process ramp({TRELVIK_EXECUTABLE, "batch", "-p", sink.portText(), "--ramp", "500:1000:500",
                "--step-seconds", "0.5", "--json", "--metrics", std::to_string(rampMetrics),
                "--metrics-linger", "60"},
               folder / "ramp.out", folder / "ramp.err");

  // What each serves once it has ended, through promtool; then Prometheus has scraped that too.
  const std::vector<std::pair<std::uint16_t, std::string>> ended = {
      {batchMetrics, "trelvik_batch_running"},
      {listenMetrics, "trelvik_listen_running"},
      {rampMetrics, "trelvik_batch_running"}};
  for (const auto& [target, running] : ended) {
    std::optional<std::string> scrape;
    for (int i = 0; i < 300 && !(scrape && SampleValue(*scrape, running) == 0.0); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      scrape = Get(target, "/metrics");
    }
    ASSERT_TRUE(scrape && SampleValue(*scrape, running) == 0.0)
        << "port " << target << "\n"
        << batch.err() << listen.err() << ramp.err() << scrape.value_or("(no answer)");
    const auto [complaints, code] = Promtool(*scrape, folder);
    EXPECT_EQ(code, 0) << complaints;
    EXPECT_EQ(complaints, "") << *scrape;
    if (target == rampMetrics) {
      EXPECT_EQ(SampleValue(*scrape, "trelvik_batch_ramp_step"), 2.0) << *scrape;
      EXPECT_EQ(SampleValue(*scrape, "trelvik_batch_ramp_step_rate_datagrams_per_second"), 1000.0);
    }
    const std::string instance = "127.0.0.1:" + std::to_string(target);
    for (int i = 0; i < 100 && Last(running, instance) != 0.0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  // The linger ends at SIGTERM, with the run's own exit code.
  ASSERT_EQ(batch.Stop(), 0) << batch.err();
  ASSERT_EQ(listen.Stop(), 0) << listen.err();
  ASSERT_EQ(ramp.Stop(), 0) << ramp.err();
  const Json::Value sent = LastJsonLine(batch.out());
  const Json::Value got = LastJsonLine(listen.out());
  ASSERT_TRUE(sent.isObject() && got.isObject()) << batch.out() << listen.out();

  const std::string batchAt = "127.0.0.1:" + std::to_string(batchMetrics);
  const std::string listenAt = "127.0.0.1:" + std::to_string(listenMetrics);
  EXPECT_EQ(Last("trelvik_batch_sent_datagrams_total", batchAt), sent["sent"].asDouble());
  EXPECT_EQ(Last("trelvik_batch_refused_datagrams_total", batchAt), sent["refused"].asDouble());
  EXPECT_EQ(Last("trelvik_listen_received_datagrams_total", listenAt), got["received"].asDouble());
  EXPECT_EQ(Last("trelvik_listen_json_objects_total", listenAt), got["json_objects"].asDouble());
  EXPECT_EQ(Last("trelvik_listen_dropped_datagrams_total", listenAt), got["dropped"].asDouble());
  EXPECT_EQ(Last("trelvik_batch_sent_datagrams_total", batchAt),
            Last("trelvik_listen_received_datagrams_total", listenAt) + got["dropped"].asDouble());

  // The rate Prometheus works out over 1 s windows inside the run's middle second (away from
  // its start and end), beside the rate asked: within the run's own deviation from it plus 3%.
  const Json::Value windows = QueryRange(
      "rate(trelvik_batch_sent_datagrams_total[1s]) and (trelvik_batch_elapsed_seconds > 1.5 < "
      "2.5)");
  ASSERT_TRUE(windows.isArray() && windows.size() == 1) << windows.toStyledString();
  const double achieved = sent["rate_per_second"].asDouble();
  const double tolerance = std::fabs(achieved - kRate) + 0.03 * kRate;
  const Json::Value& values = windows[0]["values"];
  ASSERT_GE(values.size(), 3u) << "too few scrapes in the middle of the run";
  for (const Json::Value& point : values) {
    EXPECT_NEAR(std::stod(point[1].asString()), kRate, tolerance);
  }
  std::printf(
      "batch summary: sent %s in %.3f s (%.0f/s); Prometheus: last_over_time sent %.0f, "
      "rate over 1 s in the run's middle %s/s\n"
      "listen summary: received %s, dropped %s; Prometheus: last_over_time received %.0f\n",
      sent["sent"].asString().c_str(), sent["elapsed_seconds"].asDouble(), achieved,
      Last("trelvik_batch_sent_datagrams_total", batchAt), values[0][1].asString().c_str(),
      got["received"].asString().c_str(), got["dropped"].asString().c_str(),
      Last("trelvik_listen_received_datagrams_total", listenAt));
}

}  // namespace
}  // namespace trelvik::testing
