// IPv6 on ::1 for every subcommand, and the source address a sender's --bind sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_harness.h"

namespace trelvik::testing {
namespace {

// A port that was free a moment ago, found by binding one and letting it go.
std::string FreePort(const std::string& address) {
  const Catcher probe(address);
  return probe.portText();
}

TEST(Ipv6, SendBatchAndListenRoundTripOnTheLoopback) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  Listener listener({"-6", "--json", "--print", "--count", "101"});
  ASSERT_NE(listener.port(), 0);
  const std::string record = R"({"action":"login"})";
  const Outcome send = RunCli({"send", "-H", "::1", "-p", listener.portText(), record});
  const Outcome batch = RunCli(
      {"batch", "-H", "[::1]", "-p", listener.portText(), "-c", "100", "-r", "5k", "--json"});
  const Outcome listen = listener.Join();

  ASSERT_EQ(send.code, 0) << send.err;
  EXPECT_NE(send.out.find("to [::1]:" + listener.portText()), std::string::npos) << send.out;
  ASSERT_EQ(batch.code, 0) << batch.err;
  EXPECT_EQ(LastJsonLine(batch.out)["target"].asString(), "[::1]:" + listener.portText());
  ASSERT_EQ(listen.code, 0) << listen.err;
  EXPECT_NE(listen.err.find("listening on [::1]:"), std::string::npos) << listen.err;
  const Json::Value summary = LastJsonLine(listen.out);
  EXPECT_EQ(summary["received"].asUInt64(), 101u);
  EXPECT_EQ(summary["json_objects"].asUInt64(), 101u);
  EXPECT_EQ(Lines(listen.out)[0], record);
}

// IPv6 carries 20 bytes more than IPv4 in one datagram; one byte more is refused.
TEST(Ipv6, TheLargestDatagramArrivesWhole) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  const auto json = [](std::size_t bytes) {
    return "{\"a\":\"" + std::string(bytes - 8, 'x') + "\"}";
  };
  Listener listener({"-6", "--json", "--count", "1"});
  ASSERT_NE(listener.port(), 0);
  const Outcome over = RunCli({"send", "-6", "-p", listener.portText(), json(65528)});
  EXPECT_EQ(over.code, 1);
  EXPECT_NE(over.err.find("over IPv6 carries at most 65527"), std::string::npos) << over.err;
  const Outcome send = RunCli({"send", "-6", "-p", listener.portText(), json(65527)});
  ASSERT_EQ(send.code, 0) << send.err;
  const Outcome listen = listener.Join();
  const Json::Value summary = LastJsonLine(listen.out);
  EXPECT_EQ(summary["bytes"].asUInt64(), 65527u) << listen.out;
  EXPECT_EQ(summary["json_objects"].asUInt64(), 1u);
}

#ifdef __linux__
// The answers of a port where nothing listens are counted over IPv6 as over IPv4.
TEST(Ipv6, PortUnreachableAnswersAreCounted) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  const Outcome batch =
      RunCli({"batch", "-6", "-p", FreePort("::1"), "-w", "2", "-c", "50", "--json"});
  EXPECT_EQ(batch.code, 1);
  EXPECT_EQ(LastJsonLine(batch.out)["unreachable"].asUInt64(), 50u) << batch.out;
}
#endif

struct FamilyCase {
  const char* name;
  std::vector<std::string> args;
  std::string names;  // the one line on standard error holds this

  friend void PrintTo(const FamilyCase& row, std::ostream* out) { *out << row.name; }
};

class WrongFamily : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(WrongFamily, IsNamedInPlainWords) {
  if (std::string(GetParam().name) == "bind_not_here" && BindsToInterfacesNotAddresses()) {
    GTEST_SKIP() << "this system binds to interfaces, not addresses";
  }
  const Outcome outcome = RunCli(GetParam().args);
  EXPECT_EQ(outcome.code, 1);
  ASSERT_EQ(Lines(outcome.err).size(), 1u) << outcome.err;
  EXPECT_NE(outcome.err.find(GetParam().names), std::string::npos) << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WrongFamily,
    ::testing::Values(
        FamilyCase{
            "v6_host_with_4", {"send", "-4", "-H", "::1", "{}"}, "::1 is not an IPv4 address"},
        FamilyCase{"v4_host_with_6",
                   {"batch", "-6", "-H", "127.0.0.1", "-c", "1"},
                   "127.0.0.1 is not an IPv6 address"},
        FamilyCase{"bind_of_other_family",
                   {"send", "-H", "127.0.0.1", "--bind", "::1", "{}"},
                   "--bind ::1 is not an IPv4 address, as the target 127.0.0.1:6789 is"},
        FamilyCase{"bind_not_here",
                   {"batch", "--bind", "192.0.2.1", "-c", "1"},
                   "not an address of this machine"}),
    [](const auto& row) { return std::string(row.param.name); });

// The receiver sees the address and port given; a batch's workers take consecutive ports.
TEST(Bind, SetsTheSourceTheReceiverSees) {
  if (BindsToInterfacesNotAddresses()) GTEST_SKIP() << "this system binds to interfaces";
  Catcher catcher;
  ASSERT_TRUE(catcher.ok());
  const std::string sourcePort = FreePort("127.0.0.2");
  const int first = std::stoi(sourcePort);
  const Outcome send =
      RunCli({"send", "-p", catcher.portText(), "--bind", "127.0.0.2:" + sourcePort, "{\"a\":1}"});
  ASSERT_EQ(send.code, 0) << send.err;
  std::vector<Catcher::Caught> got = catcher.Take(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(platform::FormatEndpoint(got[0].from), "127.0.0.2:" + sourcePort);

  const Outcome batch = RunCli(
      {"batch", "-p", catcher.portText(), "-B", "127.0.0.3", "-w", "2", "-c", "40", "--json"});
  ASSERT_EQ(batch.code, 0) << batch.err;
  got = catcher.Take(40);
  ASSERT_EQ(got.size(), 40u);
  std::set<std::string> addresses;
  for (const Catcher::Caught& one : got) addresses.insert(platform::FormatAddress(one.from));
  EXPECT_EQ(addresses, std::set<std::string>{"127.0.0.3"});

  // Ports high enough that the system's own choices seldom reach them. The workers share the
  // datagrams, so any one of them may send them all; with no count they go on until the
  // receiver has heard each worker, however the scheduler favours them.
  const int base = 40000 + first % 20000;
  const std::string prefix = "127.0.0.4:";
  const std::set<std::string> ports{prefix + std::to_string(base),
                                    prefix + std::to_string(base + 1),
                                    prefix + std::to_string(base + 2)};
  std::atomic<int> stop{0};
  std::ostringstream out;
  std::ostringstream err;
  std::istringstream in;
  cli::Io io(out, err, in);
  io.stop = &stop;
  int code = -1;
  std::thread sender([&] {
    code = cli::Run({"batch", "-p", catcher.portText(), "-B", prefix + std::to_string(base), "-w",
                     "3", "--interval", "1", "--json"},
                    io);
  });
  std::set<std::string> sources;
  // A bound, should a worker never send: about ten seconds of the other two.
  for (int taken = 0; taken < 20000 && sources.size() < ports.size(); ++taken) {
    got = catcher.Take(1);
    if (got.empty()) break;
    sources.insert(platform::FormatEndpoint(got[0].from));
  }
  stop.store(1);
  sender.join();
  ASSERT_EQ(code, 0) << err.str();
  EXPECT_EQ(sources, ports);
  // The sender names the same sources, one per worker.
  const Json::Value summary = LastJsonLine(out.str());
  std::vector<std::string> named;
  for (const Json::Value& source : summary["sources"]) {
    named.push_back(source.asString());
  }
  std::sort(named.begin(), named.end());
  EXPECT_EQ(named, std::vector<std::string>(ports.begin(), ports.end())) << out.str();
}

TEST(Bind, Ipv6SourceWithItsPortInBrackets) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  Catcher catcher("::1");
  ASSERT_TRUE(catcher.ok());
  const std::string port = FreePort("::1");
  const Outcome send =
      RunCli({"send", "-6", "-p", catcher.portText(), "--bind", "[::1]:" + port, "{}"});
  ASSERT_EQ(send.code, 0) << send.err;
  const std::vector<Catcher::Caught> got = catcher.Take(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(platform::FormatEndpoint(got[0].from), "[::1]:" + port);
}

}  // namespace
}  // namespace trelvik::testing
