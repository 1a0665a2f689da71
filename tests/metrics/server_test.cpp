// The endpoint over real loopback TCP: what it serves, and that no client can keep it from
// serving the next scrape (silence, a flood of connections, garbage, a request too large).
#include "metrics/server.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/sockets.h"
#include "tests/metrics/http_client.h"

namespace trelvik::metrics {
namespace {

using testing::Connection;
using testing::Exchange;
using testing::Get;
using testing::StatusOf;

class Server : public ::testing::Test {
 protected:
  void StartWith(const ServerLimits& limits) {
    platform::NetStatus status;
    server_ = MetricsServer::Start(
        platform::IpEndpoint(platform::MakeEndpoint(0x7F000001, 0)),
        [](ExpositionFormat format) {
          return format == ExpositionFormat::kOpenMetrics ? std::string("m_total 2\n# EOF\n")
                                                          : std::string("m_total 1\n");
        },
        status, limits);
    ASSERT_TRUE(server_) << platform::Describe(status);
    port_ = platform::NetToHost16(server_->address().port);
  }
  void SetUp() override {
    StartWith({.maxRequestBytes = 8192, .requestTimeoutMs = 400, .maxConnections = 64});
  }

  platform::SocketsSession session_;
  std::unique_ptr<MetricsServer> server_;
  std::uint16_t port_ = 0;
};

TEST_F(Server, ServesEachFormatAndCountsScrapes) {
  EXPECT_EQ(Get(port_, "/metrics"), "m_total 1\n");
  EXPECT_EQ(Get(port_, "/metrics", "application/openmetrics-text; version=1.0.0"),
            "m_total 2\n# EOF\n");
  const auto head = Exchange(port_, "HEAD /metrics HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(head);
  EXPECT_EQ(StatusOf(*head), 200);
  EXPECT_EQ(head->substr(head->size() - 4), "\r\n\r\n") << "a HEAD answer has no body";
  EXPECT_EQ(server_->scrapes(), 3u);
}

// A request that comes a byte at a time is read whole; one that never ends is answered 408 at
// the deadline while scrapes go on being served meanwhile.
TEST_F(Server, SlowAndSilentClientsHoldNothingUp) {
  const Connection silent(port_);
  ASSERT_TRUE(silent.ok());
  const Connection slow(port_);
  ASSERT_TRUE(slow.ok());
  for (const char c : std::string("GET /metrics HTTP/1.1\r\n\r\n")) {
    ASSERT_TRUE(slow.Send(std::string(1, c)));
    EXPECT_EQ(Get(port_, "/metrics"), "m_total 1\n");
  }
  const auto slowAnswer = slow.ReadAll();
  ASSERT_TRUE(slowAnswer);
  EXPECT_EQ(StatusOf(*slowAnswer), 200);
  const auto silentAnswer = silent.ReadAll();
  ASSERT_TRUE(silentAnswer) << "the server must close a silent connection";
  EXPECT_EQ(StatusOf(*silentAnswer), 408);
}

TEST_F(Server, AThousandConnectionsAtOnceLeaveRoomForAScrape) {
  std::vector<std::unique_ptr<Connection>> idle;
  for (int i = 0; i < 1000; ++i) {
    idle.push_back(std::make_unique<Connection>(port_));
    ASSERT_TRUE(idle.back()->ok()) << "connection " << i;
  }
  EXPECT_EQ(Get(port_, "/metrics"), "m_total 1\n");
  // Each was closed, to make room or at its deadline: none is left open.
  for (const auto& connection : idle) ASSERT_TRUE(connection->ReadAll());
  EXPECT_EQ(Get(port_, "/metrics"), "m_total 1\n");
}

struct BadCase {
  const char* name;
  std::string request;
  int status;
};

class BadRequests : public Server, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadRequests, GetTheirStatusAndTheServerGoesOn) {
  const auto answer = Exchange(port_, GetParam().request);
  ASSERT_TRUE(answer);
  EXPECT_EQ(StatusOf(*answer), GetParam().status) << *answer;
  EXPECT_EQ(Get(port_, "/metrics"), "m_total 1\n");
}

std::string Garbage() {
  std::mt19937 random(1000);
  std::string bytes(4096, '\0');
  for (char& c : bytes) c = static_cast<char>(random() % 256);
  return bytes + "\r\n\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BadRequests,
    ::testing::Values(
        BadCase{"Garbage", Garbage(), 400},
        BadCase{"TlsHello", std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03\r\n\r\n", 15),
                400},
        BadCase{"Oversized", "GET /metrics HTTP/1.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n",
                431},
        BadCase{"Post", "POST /metrics HTTP/1.1\r\nContent-Length: 2\r\n\r\nab", 405},
        BadCase{"OtherPath", "GET /other HTTP/1.1\r\n\r\n", 404}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Server, APortInUseIsRefused) {
  platform::NetStatus status;
  const auto second = MetricsServer::Start(
      server_->address(), [](ExpositionFormat) { return std::string(); }, status);
  EXPECT_FALSE(second);
  EXPECT_EQ(status.code, platform::NetErrc::kBindFailed);
  EXPECT_NE(platform::Describe(status).find("in use"), std::string::npos)
      << platform::Describe(status);
}

}  // namespace
}  // namespace trelvik::metrics
