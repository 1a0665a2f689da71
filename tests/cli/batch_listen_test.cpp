// batch against listen on loopback: what arrives, and whether the counts agree.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "platform/sockets.h"

namespace trelvik::cli {
namespace {

using testing::LastJsonLine;
using testing::Lines;
using testing::Listener;
using testing::Outcome;
using testing::RunCli;

bool IsRecord(const std::string& line) {
  static const std::vector<std::string> kMembers = {
      "action",     "cli_ip",  "cli_location",     "cli_time",   "content",
      "offsettime", "program", "program_duration", "session_no", "user_name"};
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  if (!reader->parse(line.data(), line.data() + line.size(), &value, &errors)) return false;
  if (!value.isObject() || value.getMemberNames() != kMembers) return false;
  for (const std::string& name : kMembers) {
    if (!value[name].isString() || value[name].asString().empty()) return false;
  }
  return true;
}

TEST(BatchAgainstListen, EveryDatagramIsARecordAndTheCountsAgree) {
  Listener listener({"--print", "--json"});
  ASSERT_NE(listener.port(), 0);

  const Outcome batch = RunCli({"batch", "--port", listener.portText(), "--threads", "3",
                                "--interval", "2", "--duration", "2", "--json"});
  const Outcome listen = listener.Stop();
  ASSERT_EQ(batch.code, 0) << batch.err;
  ASSERT_EQ(listen.code, 0) << listen.err;

  const Json::Value sent = LastJsonLine(batch.out);
  const Json::Value got = LastJsonLine(listen.out);
  ASSERT_TRUE(sent.isObject()) << batch.out;
  ASSERT_TRUE(got.isObject()) << listen.out;
  EXPECT_EQ(sent["workers"].asInt(), 4);
  ASSERT_GT(sent["sent"].asUInt64(), 0u);
  EXPECT_EQ(sent["sent"].asUInt64(),
            got["received"].asUInt64() + sent["refused"].asUInt64() + got["dropped"].asUInt64());
  EXPECT_EQ(got["sources"].asUInt64(), 4u);
  EXPECT_EQ(got["json_objects"].asUInt64(), got["received"].asUInt64());
  EXPECT_EQ(got["invalid"].asUInt64(), 0u);

  std::vector<std::string> lines = Lines(listen.out);
  lines.pop_back();  // the summary
  EXPECT_EQ(lines.size(), got["received"].asUInt64());
  for (const std::string& line : lines) ASSERT_TRUE(IsRecord(line)) << line;
}

// On a terminal both redraw one line a second on standard error; the summary stays clean.
TEST(BatchAgainstListen, ProgressLinesOnATerminal) {
  Listener listener({"--json"}, true);
  ASSERT_NE(listener.port(), 0);
  const Outcome batch = RunCli(
      {"batch", "--port", listener.portText(), "--threads", "1", "--duration", "3"}, {}, true);
  const Outcome listen = listener.Stop();
  ASSERT_EQ(batch.code, 0) << batch.err;

  for (const char* field :
       {"\rsent ", "  refused 0  unreachable 0  ", "/s now  ", "/s average  0:00:0"}) {
    EXPECT_NE(batch.err.find(field), std::string::npos) << field << " in " << batch.err;
  }
#ifdef __linux__
  const char* const dropped = "  dropped 0  ";
#else
  // Only Linux tells a socket how many datagrams it dropped.
  const char* const dropped = "  dropped unknown  ";
#endif
  for (const char* field :
       {" received  ", "  zlib 0 (0 inflated)  json ", "  empty 0  ", "  invalid 0  ", dropped}) {
    EXPECT_NE(listen.err.find(field), std::string::npos) << field << " in " << listen.err;
  }
  EXPECT_EQ(batch.out.find('\r'), std::string::npos);
  EXPECT_TRUE(LastJsonLine(listen.out).isObject()) << listen.out;
}

struct CountCase {
  const char* name;
  std::vector<std::string> pacing;
  std::uint64_t count;

  friend void PrintTo(const CountCase& row, std::ostream* out) { *out << row.name; }
};

class BatchCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(BatchCount, SendsExactlyTheCount) {
  const std::uint64_t count = GetParam().count;
  // The listener ends once it has read them all, however slowly it reads (Wine on a busy
  // machine): a stop would give it only its bounded drain for what is still queued.
  Listener listener({"--json", "--count", std::to_string(count)});
  ASSERT_NE(listener.port(), 0);
  std::vector<std::string> args{
      "batch", "--port", listener.portText(), "--count", std::to_string(count), "--json"};
  args.insert(args.end(), GetParam().pacing.begin(), GetParam().pacing.end());

  const Outcome batch = RunCli(args);
  const Outcome listen = listener.Join();
  ASSERT_EQ(batch.code, 0) << batch.err;
  const Json::Value sent = LastJsonLine(batch.out);
  const Json::Value got = LastJsonLine(listen.out);
  EXPECT_EQ(sent["sent"].asUInt64(), count);
  EXPECT_EQ(sent["stopped_by"].asString(), "count");
  EXPECT_EQ(got["received"].asUInt64() + got["dropped"].asUInt64() + sent["refused"].asUInt64(),
            count)
      << listen.out;
}

INSTANTIATE_TEST_SUITE_P(Pacings, BatchCount,
                         // Flat out, the whole run must fit the listener's queue even where
                         // the system keeps receive buffers small: the system reports drops only
                         // with a later datagram, so drops at the very end would go uncounted.
                         ::testing::Values(CountCase{"interval", {"--interval", "1"}, 1000},
                                           CountCase{"rate", {"--rate", "20000"}, 1000},
                                           CountCase{
                                               "max", {"--threads", "1", "--rate", "max"}, 250}),
                         [](const auto& row) { return std::string(row.param.name); });

// A loopback port where nothing listens: bound once for a free number, then closed again.
std::string ClosedPort() {
  const platform::SocketsSession sockets;
  platform::UdpSocket probe = platform::UdpSocket::Open();
  EXPECT_TRUE(probe.Bind(platform::MakeEndpoint(0x7F000001, 0)).ok());
  return std::to_string(
      platform::NetToHost16(probe.LocalEndpoint().value_or(platform::Ipv4Endpoint{}).port));
}

// Sent is not delivered: the answers are shown, and the run is a failure.
TEST(PortWhereNothingListens, BatchCountsTheAnswersAndFails) {
  const std::string port = ClosedPort();
  const Outcome json =
      RunCli({"batch", "--port", port, "--threads", "1", "--count", "300", "--json"});
  const Json::Value summary = LastJsonLine(json.out);
  ASSERT_TRUE(summary.isObject()) << json.out;
  EXPECT_EQ(summary["sent"].asUInt64(), 300u);
  EXPECT_EQ(summary["refused"].asUInt64(), 0u);
#ifdef __linux__
  EXPECT_EQ(json.code, 1);
  EXPECT_EQ(summary["unreachable"].asUInt64(), 300u);
#endif
  EXPECT_LE(summary["unreachable"].asUInt64(), 300u);
  EXPECT_TRUE(summary["wait_seconds"].isDouble()) << json.out;
  // A failure exactly when answers were counted, and then it says so.
  EXPECT_EQ(json.code, summary["unreachable"].asUInt64() > 0 ? 1 : 0);
  EXPECT_EQ(json.err.find("\"port unreachable\"") != std::string::npos, json.code == 1) << json.err;

  const Outcome text = RunCli({"batch", "--port", port, "--threads", "1", "--count", "50"});
  EXPECT_NE(text.out.find("0 refused, "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(" answered \"port unreachable\""), std::string::npos) << text.out;
}

TEST(PortWhereNothingListens, SendSaysSoAndFails) {
  const Outcome send = RunCli({"send", "--port", ClosedPort(), "{}"});
#ifdef __linux__
  // Loopback answers within the send; elsewhere the answer may come after send has ended.
  EXPECT_EQ(send.code, 1);
  EXPECT_NE(send.out.find("sent 2 bytes"), std::string::npos) << send.out;
  EXPECT_NE(send.err.find("answered \"port unreachable\""), std::string::npos) << send.err;
#else
  EXPECT_NE(send.out.find("sent 2 bytes"), std::string::npos) << send.out;
#endif
}


#ifdef __linux__
// A flood past what one receiver takes: the plain path counts every lost datagram, the
// coalesced one only the pieces the system dropped, and says its count is the least lost.
struct FloodCase {
  const char* name;
  const char* receivePath;
  bool dropsPerDatagram;

  friend void PrintTo(const FloodCase& row, std::ostream* out) { *out << row.name; }
};

class ListenFlooded : public ::testing::TestWithParam<FloodCase> {};

TEST_P(ListenFlooded, SaysWhetherItsDropCountIsExact) {
  const FloodCase& row = GetParam();
  Listener listener({"--receivers", "1", "--receive-path", row.receivePath, "--json"});
  if (listener.port() == 0) GTEST_SKIP() << "this system refuses " << row.receivePath;
  const Outcome batch = RunCli({"batch", "--port", listener.portText(), "--rate", "max",
                                "--send-path", "segmented", "--duration", "1", "--json"});
  const Outcome listen = listener.Stop();
  ASSERT_EQ(batch.code, 0) << batch.err;
  ASSERT_EQ(listen.code, 0) << listen.err;

  const Json::Value sent = LastJsonLine(batch.out);
  const Json::Value got = LastJsonLine(listen.out);
  const std::uint64_t handedOver = sent["sent"].asUInt64() - sent["refused"].asUInt64();
  const std::uint64_t received = got["received"].asUInt64();
  const std::uint64_t dropped = got["dropped"].asUInt64();
  ASSERT_GT(handedOver, 0u);
  if (row.dropsPerDatagram || dropped == 0) {
    EXPECT_EQ(received + dropped, handedOver) << listen.out;
    EXPECT_TRUE(got["dropped_exact"].asBool()) << listen.out;
  } else {
    EXPECT_LT(received + dropped, handedOver) << listen.out;
    EXPECT_FALSE(got["dropped_exact"].asBool()) << listen.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, ListenFlooded,
                         ::testing::Values(FloodCase{"plain", "plain", true},
                                           FloodCase{"coalesced", "coalesced", false}),
                         [](const auto& row) { return std::string(row.param.name); });
#endif

}  // namespace
}  // namespace trelvik::cli
