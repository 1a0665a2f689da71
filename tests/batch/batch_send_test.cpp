#include "batch/batch_send.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "batch/behaviour_record.h"
#include "batch/record_text.h"
#include "batch/run_state.h"
#include "platform/clock.h"
#include "platform/sockets.h"
#include "platform/thread.h"
#include "record_oracle.h"
#include "tests/batch/sized_lines.h"
#include "tests/platform/scoped_segment_fault.h"

namespace trelvik {
namespace {

using platform::Ipv4Endpoint;

constexpr std::uint32_t kLoopback = 0x7F000001;
constexpr int kPatienceMs = 20000;

std::u16string U16(std::string_view ascii) {
  return {ascii.begin(), ascii.end()};
}

// Lines written to a worker greeting file.
struct GreetingFile {
  GreetingFile() : file(std::tmpfile()) {}
  ~GreetingFile() {
    if (file != nullptr) std::fclose(file);
  }
  GreetingFile(const GreetingFile&) = delete;
  GreetingFile& operator=(const GreetingFile&) = delete;

  int CountLines(std::string_view expected) {
    std::fflush(file);
    std::rewind(file);
    int lines = 0;
    char line[64];
    while (std::fgets(line, sizeof line, file) != nullptr) {
      if (std::string_view(line) == expected) ++lines;
    }
    return lines;
  }

  std::FILE* file;
};

struct Arrival {
  std::string payload;
  std::uint16_t port;
};

class Receiver {
 public:
  Receiver() {
    socket_ = platform::UdpSocket::Open();
    EXPECT_TRUE(socket_.Bind({platform::HostToNet32(kLoopback), 0}).ok());
    socket_.SetReceiveBufferSize(4 << 20);
    port_ = platform::NetToHost16(socket_.LocalEndpoint().value_or(Ipv4Endpoint{}).port);
  }

  [[nodiscard]] std::u16string PortText() const { return U16(std::to_string(port_)); }
  [[nodiscard]] std::uint16_t port() const { return port_; }

  // Receives until done() holds; false when kPatienceMs passed first.
  bool ReceiveUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      ReceiveOne(50);
    }
    return true;
  }
  // Takes whatever is still queued, waiting quietMs for each further datagram.
  void Drain(int quietMs = 300) {
    while (ReceiveOne(quietMs)) {
    }
  }

  [[nodiscard]] const std::vector<Arrival>& arrivals() const { return arrivals_; }
  [[nodiscard]] std::map<std::uint16_t, int> PerSourcePort() const {
    std::map<std::uint16_t, int> counts;
    for (const Arrival& a : arrivals_) ++counts[a.port];
    return counts;
  }
  // The first datagram that is not a record, or nullptr.
  [[nodiscard]] const Arrival* FirstNonRecord() const {
    for (const Arrival& a : arrivals_) {
      if (!testing::IsRecordPayload(a.payload)) return &a;
    }
    return nullptr;
  }

 private:
  bool ReceiveOne(int timeoutMs) {
    platform::ReceivedDatagram got;
    if (!socket_.Receive(buffer_.data(), buffer_.size(), timeoutMs, got).ok()) return false;
    arrivals_.push_back({std::string(buffer_.data(), std::min(got.size, buffer_.size())),
                         platform::NetToHost16(got.from.port)});
    return true;
  }

  platform::UdpSocket socket_;
  std::uint16_t port_ = 0;
  std::vector<char> buffer_ = std::vector<char>(65536);
  std::vector<Arrival> arrivals_;
};

// A local run state that every test stops and waits for, so none outlives its workers.
class BatchTest : public ::testing::Test {
 protected:
  void TearDown() override { ASSERT_TRUE(Stop()); }

  bool Stop() {
    state_.g_nStopFlag.store(1);
    return WaitForWorkers(state_, 60000);
  }
  void Start(std::u16string_view port, std::u16string_view threads, std::u16string_view interval,
             BatchOptions options = {}) {
    if (options.greeting == stdout) options.greeting = greeting_.file;
    StartBatchSend(state_, kLoopback, port, threads, interval, options);
  }
  std::uint64_t Sent() const { return state_.g_nSentCount.load(); }
  std::uint64_t Refused() const { return state_.g_nRefusedCount.load(); }
  std::uint64_t Unreachable() const { return state_.g_nUnreachableCount.load(); }

  RunState state_;
  GreetingFile greeting_;
};

class LoopbackTest : public BatchTest {
 protected:
  platform::SocketsSession sockets_;
  Receiver receiver_;
};

struct SettingsRow {
  const char* name;
  std::u16string threads;
  std::u16string interval;
  int expectedThreads;
  int expectedInterval;
};

// Test listings name the row only.
void PrintTo(const SettingsRow& row, std::ostream* out) {
  *out << row.name;
}

class BatchSettings : public BatchTest, public ::testing::WithParamInterface<SettingsRow> {};

// Without a sockets start-up every worker ends after its start line, so the lines count the
// workers a start launched.
TEST_P(BatchSettings, AcceptsInRangeTextsAndLaunchesOneWorkerMore) {
  ASSERT_EQ(platform::SocketsStartupCount(), 0);
  const SettingsRow& row = GetParam();
  Start(u"6789", row.threads, row.interval);
  ASSERT_TRUE(WaitForWorkers(state_, 60000));
  EXPECT_EQ(state_.g_nThreadCount, row.expectedThreads);
  EXPECT_EQ(state_.g_nIntervalMs.load(), row.expectedInterval);
  EXPECT_EQ(greeting_.CountLines("In second thread...\n"), row.expectedThreads + 1);
  EXPECT_EQ(Sent(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BatchSettings,
    ::testing::Values(SettingsRow{"Defaults", u"10", u"5", 10, 5},
                      SettingsRow{"UpperBounds", u"100", u"1000", 100, 1000},
                      SettingsRow{"LowerBounds", u"1", u"1", 1, 1},
                      SettingsRow{"PastUpperBounds", u"101", u"1001", 10, 5},
                      SettingsRow{"Zero", u"0", u"0", 10, 5},
                      SettingsRow{"Negative", u"-3", u"-3", 10, 5},
                      SettingsRow{"NoDigits", u"abc", u"", 10, 5},
                      SettingsRow{"LeadingBlank", u" 7", u" 7", 7, 7},
                      SettingsRow{"TrailingLetter", u"7x", u"7x", 7, 7},
                      SettingsRow{"FullWidthSeven", u"\uFF17", u"\uFF17", 7, 7},
                      SettingsRow{"PastInt32", u"99999999999", u"-99999999999", 10, 5}),
    [](const auto& row) { return row.param.name; });

TEST_F(BatchTest, StoresTheTargetTexts) {
  StartBatchSend(state_, 0, u"70000x", u"0", u"0", {.greeting = nullptr});
  EXPECT_EQ(state_.g_strTargetIp, u"0.0.0.0");
  EXPECT_EQ(state_.g_strTargetPort, u"70000x");
  StartBatchSend(state_, 0xC0A8008A, u"", u"0", u"0", {.greeting = nullptr});
  EXPECT_EQ(state_.g_strTargetIp, u"192.168.0.138");
  EXPECT_EQ(state_.g_strTargetPort, u"");
  StartBatchSend(state_, 0xFFFFFFFF, u" 1", u"0", u"0", {.greeting = nullptr});
  EXPECT_EQ(state_.g_strTargetIp, u"255.255.255.255");
}

struct TargetRow {
  const char* name;
  std::u16string ip;
  std::u16string port;
  std::uint32_t hostAddress;
  std::uint16_t hostPort;
};

// Test listings name the row only.
void PrintTo(const TargetRow& row, std::ostream* out) {
  *out << row.name;
}

class BatchTargets : public ::testing::TestWithParam<TargetRow> {};

TEST_P(BatchTargets, ReadsAddressAndLowSixteenBitsOfPort) {
  const TargetRow& row = GetParam();
  const Ipv4Endpoint target = BatchTarget(row.ip, row.port);
  EXPECT_EQ(platform::NetToHost32(target.address), row.hostAddress);
  EXPECT_EQ(platform::NetToHost16(target.port), row.hostPort);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BatchTargets,
    ::testing::Values(TargetRow{"Plain", u"127.0.0.1", u"6789", kLoopback, 6789},
                      TargetRow{"PortWrapsToLowBits", u"127.0.0.1", u"70000", kLoopback, 4464},
                      TargetRow{"BlankAddressEmptyPort", u"0.0.0.0", u"", 0, 0},
                      TargetRow{"NegativePort", u"10.0.0.1", u"-1", 0x0A000001, 65535},
                      TargetRow{"SignedPortWithTrail", u"10.0.0.1", u" +80x", 0x0A000001, 80},
                      TargetRow{"UnparsableAddress", u"1.2.3.4.5", u"1", platform::kInaddrNone, 1}),
    [](const auto& row) { return row.param.name; });

TEST_F(BatchTest, StartBeforeSocketsStartupSendsNothing) {
  ASSERT_EQ(platform::SocketsStartupCount(), 0);
  Start(u"6789", u"2", u"1");
  ASSERT_TRUE(WaitForWorkers(state_, 60000));
  EXPECT_EQ(greeting_.CountLines("In second thread...\n"), 3);
  EXPECT_EQ(Sent(), 0u);
  EXPECT_EQ(Refused(), 0u);
}

TEST_F(LoopbackTest, EveryWorkerSendsRecordsFromItsOwnPortUntilStopped) {
  Start(receiver_.PortText(), u"3", u"20");
  ASSERT_TRUE(receiver_.ReceiveUntil([&] { return receiver_.PerSourcePort().size() >= 4; }));
  ASSERT_TRUE(Stop());
  const std::uint64_t sentAtStop = Sent();
  receiver_.Drain();

  EXPECT_EQ(receiver_.PerSourcePort().size(), 4u);
  EXPECT_EQ(greeting_.CountLines("In second thread...\n"), 4);
  const Arrival* bad = receiver_.FirstNonRecord();
  EXPECT_EQ(bad, nullptr) << bad->payload;
  EXPECT_LE(receiver_.arrivals().size(), sentAtStop);
  EXPECT_EQ(Refused(), 0u);
  platform::SleepMs(100);
  EXPECT_EQ(Sent(), sentAtStop);
}

TEST_F(LoopbackTest, StopRaisedBeforeTheFirstCheckSendsNothing) {
  state_.g_nStopFlag.store(1);
  Start(receiver_.PortText(), u"3", u"1");
  ASSERT_TRUE(WaitForWorkers(state_, 60000));
  receiver_.Drain();
  EXPECT_TRUE(receiver_.arrivals().empty());
  EXPECT_EQ(Sent(), 0u);
}

TEST_F(LoopbackTest, SecondStartAddsWorkersAndEarlierOnesTakeUpTheNewInterval) {
  Start(receiver_.PortText(), u"1", u"1000");
  ASSERT_TRUE(receiver_.ReceiveUntil([&] { return receiver_.PerSourcePort().size() >= 2; }));
  const auto firstPorts = receiver_.PerSourcePort();

  Start(receiver_.PortText(), u"2", u"1");
  EXPECT_EQ(state_.g_nIntervalMs.load(), 1);
  // At the old pause of a second the first workers could not send 30 more in the patience.
  const auto tookUpNewInterval = [&] {
    const auto now = receiver_.PerSourcePort();
    for (const auto& [port, count] : firstPorts) {
      if (now.count(port) == 0 || now.at(port) < count + 30) return false;
    }
    return now.size() >= 5;
  };
  EXPECT_TRUE(receiver_.ReceiveUntil(tookUpNewInterval));
  ASSERT_TRUE(Stop());
  receiver_.Drain();
  EXPECT_EQ(receiver_.PerSourcePort().size(), 5u);
  EXPECT_EQ(greeting_.CountLines("In second thread...\n"), 5);
  EXPECT_EQ(receiver_.FirstNonRecord(), nullptr);
}

TEST_F(LoopbackTest, BatchSendThreadRunsTheWindowLoopOnTheStateItIsGiven) {
  {
    const std::lock_guard lock(state_.targetLock);
    state_.g_strTargetIp = u"127.0.0.1";
    state_.g_strTargetPort = receiver_.PortText();
  }
  state_.g_nIntervalMs.store(2);
  ASSERT_TRUE(platform::StartDetachedThread(BatchSendThread, &state_));
  ASSERT_TRUE(receiver_.ReceiveUntil([&] { return receiver_.arrivals().size() >= 3; }));
  EXPECT_EQ(state_.g_nLiveWorkers.load(), 1);
  ASSERT_TRUE(Stop());
  receiver_.Drain();
  EXPECT_EQ(receiver_.PerSourcePort().size(), 1u);
  EXPECT_EQ(receiver_.FirstNonRecord(), nullptr);
  EXPECT_EQ(receiver_.arrivals().size(), Sent());
}

TEST_F(LoopbackTest, RefusedSendsCountInBothCounters) {
  Start(u"", u"1", u"1");  // port 0: the system refuses every datagram
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
  while (Sent() < 6 && std::chrono::steady_clock::now() < end) platform::SleepMs(5);
  ASSERT_TRUE(Stop());
  EXPECT_GE(Sent(), 6u);
  EXPECT_EQ(Refused(), Sent());
  EXPECT_EQ(Unreachable(), 0u);
}

struct LimitRow {
  const char* name;
  BatchOptions::Pacing pacing;
  double rate;
  std::uint64_t limit;
  const char* interval;
};

// Test listings name the row only.
void PrintTo(const LimitRow& row, std::ostream* out) {
  *out << row.name;
}

class BatchLimits : public LoopbackTest, public ::testing::WithParamInterface<LimitRow> {};

TEST_P(BatchLimits, SendsExactlyTheLimitOverAllWorkers) {
  const LimitRow& row = GetParam();
  Start(receiver_.PortText(), u"3", U16(row.interval),
        {.pacing = row.pacing, .ratePerSecond = row.rate, .limit = row.limit});
  ASSERT_TRUE(WaitForWorkers(state_, 60000));
  receiver_.Drain();
  EXPECT_EQ(Sent(), row.limit);
  EXPECT_EQ(Refused(), 0u);
  // Flat out, the receiving socket may drop some; it can never see more.
  EXPECT_LE(receiver_.arrivals().size(), row.limit);
  EXPECT_GT(receiver_.arrivals().size(), 0u);
  EXPECT_EQ(receiver_.FirstNonRecord(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BatchLimits,
    ::testing::Values(LimitRow{"Interval", BatchOptions::Pacing::kInterval, 0, 41, "1"},
                      LimitRow{"Rate", BatchOptions::Pacing::kRate, 5000, 301, "1000"},
                      LimitRow{"Max", BatchOptions::Pacing::kMax, 0, 20001, "1000"},
                      LimitRow{"RateNotAboveZeroIsFlatOut", BatchOptions::Pacing::kRate, 0, 3001,
                               "1000"},
                      LimitRow{"InfiniteRateIsFlatOut", BatchOptions::Pacing::kRate,
                               std::numeric_limits<double>::infinity(), 3001, "1000"}),
    [](const auto& row) { return row.param.name; });

// A port where nothing listens: every datagram goes out (none refused, however the answers
// and the errors they leave on the socket fall between sends) and the answers are counted.
TEST_P(BatchLimits, CountsTheAnswersOfAPortWhereNothingListens) {
  const LimitRow& row = GetParam();
  std::uint16_t closedPort = 0;
  {
    platform::UdpSocket probe = platform::UdpSocket::Open();
    ASSERT_TRUE(probe.Bind({platform::HostToNet32(kLoopback), 0}).ok());
    closedPort = probe.LocalEndpoint().value_or(Ipv4Endpoint{}).port;
  }
  StartBatch(
      state_,
      {.target = {platform::HostToNet32(kLoopback), closedPort},
       .threads = 3,
       .intervalMs = std::atoi(row.interval)},
      {.pacing = row.pacing, .ratePerSecond = row.rate, .limit = row.limit, .greeting = nullptr});
  ASSERT_TRUE(WaitForWorkers(state_, 60000));
  EXPECT_EQ(Sent(), row.limit);
  EXPECT_EQ(Refused(), 0u);
#ifdef __linux__
  // Loopback answers each datagram within its send.
  EXPECT_EQ(Unreachable(), row.limit);
#else
  // Windows reports as far as it does; never more than were sent.
  EXPECT_LE(Unreachable(), row.limit);
#endif
}

TEST_F(BatchTest, TypedStartStoresItsSettingsAsGiven) {
  StartBatch(
      state_,
      {.target = platform::MakeEndpoint(0xC0A8008A, 70000 % 65536), .threads = 2, .intervalMs = 7},
      {.greeting = greeting_.file});
  ASSERT_TRUE(WaitForWorkers(state_, 60000));
  EXPECT_EQ(state_.g_strTargetIp, u"192.168.0.138");
  EXPECT_EQ(state_.g_strTargetPort, u"4464");
  EXPECT_EQ(state_.g_nThreadCount, 2);
  EXPECT_EQ(state_.g_nIntervalMs.load(), 7);
  EXPECT_EQ(greeting_.CountLines("In second thread...\n"), 3);
}

TEST_F(LoopbackTest, RateSendsNoMoreThanItsScheduleAndKeepsUp) {
  constexpr double kRate = 400;
  const auto begin = std::chrono::steady_clock::now();
  Start(receiver_.PortText(), u"3", u"1000",
        {.pacing = BatchOptions::Pacing::kRate, .ratePerSecond = kRate});
  platform::SleepMs(1500);
  const std::uint64_t sent = Sent();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
  ASSERT_TRUE(Stop());
  // Ticket k is due k / rate after the start: by now at most elapsed * rate + 1 were due.
  EXPECT_LE(sent, static_cast<std::uint64_t>(elapsed.count() * kRate) + 1);
  EXPECT_GE(sent, static_cast<std::uint64_t>(elapsed.count() * kRate / 3));
}

// A scheduled start: every worker has its socket (and has named its source) before the
// instant, none sends before it, and what arrives comes from the sources named.
TEST_F(LoopbackTest, ScheduledStartSendsNothingBeforeTheInstantFromTheSourcesNamed) {
  SourceList sources;
  const auto at = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
  Start(receiver_.PortText(), u"2", u"1000",
        {.pacing = BatchOptions::Pacing::kRate,
         .ratePerSecond = 1000,
         .limit = 30,
         .startAt = at,
         .sources = &sources});
  std::set<std::uint16_t> named;
  for (int waited = 0; sources.Sources().size() < 3 && waited < 60000; waited += 5) {
    platform::SleepMs(5);
  }
  for (const platform::IpEndpoint& source : sources.Sources()) {
    named.insert(platform::NetToHost16(source.port));
  }
  EXPECT_EQ(named.size(), 3u);
  // Read before the instant (the workers may have needed most of it to start on a loaded
  // machine; then there is nothing left to check).
  const std::uint64_t sentEarly = Sent();
  if (std::chrono::steady_clock::now() < at) {
    EXPECT_EQ(sentEarly, 0u);
  }
  ASSERT_TRUE(receiver_.ReceiveUntil([&] { return receiver_.arrivals().size() >= 30; }));
  EXPECT_GE(std::chrono::steady_clock::now(), at);
  for (const auto& [port, count] : receiver_.PerSourcePort()) {
    EXPECT_EQ(named.count(port), 1u) << "from port " << port << ", which no worker named";
  }
}

TEST_F(LoopbackTest, StopDuringTheScheduledWaitEndsTheWorkersWithoutSending) {
  Start(receiver_.PortText(), u"2", u"1000",
        {.pacing = BatchOptions::Pacing::kMax,
         .startAt = std::chrono::steady_clock::now() + std::chrono::seconds(30)});
  platform::SleepMs(100);
  state_.g_nStopFlag.store(1);
  // Well before the instant: the waiting workers look at the flag.
  EXPECT_TRUE(WaitForWorkers(state_, 15000));
  EXPECT_EQ(Sent(), 0u);
}

// A front end may end the process while workers pause or build a record; nothing they use
// may be torn down under them, so the process exits cleanly (a sanitizer report would not).
TEST_F(LoopbackTest, ProcessExitsCleanlyWithWorkersRunning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::u16string port = receiver_.PortText();
  EXPECT_EXIT(
      {
        const platform::SocketsSession sockets;
        StartBatchSend(ProcessRunState(), kLoopback, port, u"2", u"1000", {.greeting = nullptr});
        StartBatchSend(ProcessRunState(), kLoopback, port, u"2", u"1000",
                       {.pacing = BatchOptions::Pacing::kMax, .greeting = nullptr});
        while (ProcessRunState().g_nSentCount.load() < 1000) platform::SleepMs(1);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The lines as a replay holds them: back to back in one buffer.
ReplayLines AsReplay(const std::vector<std::string>& lines) {
  ReplayLines replay;
  for (const std::string& line : lines) {
    replay.Append(line);
    replay.Finish();
  }
  return replay;
}

// Lines whose lengths make runs (one longer than a burst), runs closed by a shorter line, lines
// between runs, segments too long to go segmented, and the bytes a careless cut would change.
std::vector<std::string> MixedLines() {
  std::vector<std::string> lines;
  const auto add = [&](std::size_t count, std::size_t size) {
    testing::AddSizedLines(lines, count, size);
  };
  add(10, 40);
  add(1, 25);  // closes the run of 40
  add(5, 40);
  lines.emplace_back();  // an empty line
  lines.emplace_back("\r");
  lines.emplace_back(std::string("{\"n\":\0,\"cr\":\"\r\"}", 16));
  add(70, 50);  // past a burst
  add(3, 600);  // too long to go segmented over IPv4
  add(4, platform::MaxSegmentSize(platform::IpFamily::kV4));
  add(1, 700);
  add(2, 30);
  add(1, 29);  // the last line, shorter
  return lines;
}

struct PathRow {
  const char* name;
  platform::SendPath path;
  BatchOptions::Pacing pacing;
  double rate;
};

// Test listings name the row only.
void PrintTo(const PathRow& row, std::ostream* out) {
  *out << row.name;
}

class SendPaths : public LoopbackTest, public ::testing::WithParamInterface<PathRow> {
 protected:
  // One worker, so that the arrivals keep the order of the sends.
  void StartOne(std::uint16_t port, const BatchOptions& extra) {
    BatchOptions options = extra;
    options.pacing = GetParam().pacing;
    options.ratePerSecond = GetParam().rate;
    options.sendPath = GetParam().path;
    options.greeting = nullptr;
    StartBatch(state_,
               {.target = {platform::HostToNet32(kLoopback), platform::HostToNet16(port)},
                .threads = 0,
                .intervalMs = 1},
               options);
  }
  [[nodiscard]] std::vector<std::string> Payloads() const {
    std::vector<std::string> payloads;
    for (const Arrival& a : receiver_.arrivals()) payloads.push_back(a.payload);
    return payloads;
  }
};

// Every path puts the same datagrams on the wire: each line once, byte for byte, in order.
TEST_P(SendPaths, ReplayArrivesLineForLineInOrder) {
  const std::vector<std::string> lines = MixedLines();
  const ReplayLines replay = AsReplay(lines);
  StartOne(receiver_.port(), {.replay = &replay});
  ASSERT_TRUE(WaitForWorkers(state_, 60000));
  receiver_.Drain();
  EXPECT_EQ(Payloads(), lines);
  EXPECT_EQ(Sent(), lines.size());
  EXPECT_EQ(Refused(), 0u);
  EXPECT_EQ(state_.segmentRefusals.load(), 0);
}

// Records of one reading are the builder's text on every path.
TEST_P(SendPaths, RecordsAreTheBuildersText) {
  platform::SetFixedClock({{2016, 6, 21, 10, 0, 5, 7}, 1466474400});
  const std::string expected = RecordText(BuildBehaviourRecord());
  StartOne(receiver_.port(), {.limit = 150});
  const bool ended = WaitForWorkers(state_, 60000);
  platform::ClearFixedClock();
  ASSERT_TRUE(ended);
  receiver_.Drain();
  EXPECT_EQ(Payloads(), std::vector<std::string>(150, expected));
}

// A port where nothing listens answers every datagram, however many a send held.
TEST_P(SendPaths, ClosedPortAnswersAreCountedPerDatagram) {
  std::uint16_t closed = 0;
  {
    platform::UdpSocket probe = platform::UdpSocket::Open();
    ASSERT_TRUE(probe.Bind({platform::HostToNet32(kLoopback), 0}).ok());
    closed = platform::NetToHost16(probe.LocalEndpoint().value_or(Ipv4Endpoint{}).port);
  }
  StartOne(closed, {.limit = 3001});
  ASSERT_TRUE(WaitForWorkers(state_, 60000));
  EXPECT_EQ(Sent(), 3001u);
  EXPECT_EQ(Refused(), 0u);
#ifdef __linux__
  EXPECT_EQ(Unreachable(), 3001u);
#else
  EXPECT_LE(Unreachable(), 3001u);
#endif
}

// Port 0 refuses the datagrams themselves: each counts as refused, and no path gives up.
TEST_P(SendPaths, PortZeroRefusesEveryDatagram) {
  const std::vector<std::string> lines = MixedLines();
  const ReplayLines replay = AsReplay(lines);
  StartOne(0, {.replay = &replay});
  ASSERT_TRUE(WaitForWorkers(state_, 60000));
  EXPECT_EQ(Sent(), lines.size());
  EXPECT_EQ(Refused(), lines.size());
  EXPECT_EQ(state_.segmentRefusals.load(), 0);
}

// A receiver with the smallest buffer: what it took and what it dropped are all that was sent.
TEST_P(SendPaths, TinyReceiverTakesOrDropsEachDatagram) {
  platform::UdpSocket tiny = platform::UdpSocket::Open();
  ASSERT_TRUE(tiny.Bind({platform::HostToNet32(kLoopback), 0}).ok());
  ASSERT_TRUE(tiny.SetReceiveBufferSize(1).ok());
  StartOne(platform::NetToHost16(tiny.LocalEndpoint().value_or(Ipv4Endpoint{}).port),
           {.limit = 2000});
  ASSERT_TRUE(WaitForWorkers(state_, 60000));
  ASSERT_EQ(Sent(), 2000u);
  std::uint64_t taken = 0;
  std::vector<char> buffer(2048);
  platform::ReceivedDatagram got;
  while (tiny.Receive(buffer.data(), buffer.size(), 100, got).ok()) {
    EXPECT_TRUE(testing::IsRecordPayload(std::string(buffer.data(), got.size)));
    ++taken;
  }
#ifdef __linux__
  ASSERT_TRUE(tiny.DroppedCount().has_value());
  EXPECT_GT(*tiny.DroppedCount(), 0u);
  EXPECT_EQ(taken + *tiny.DroppedCount(), Sent());
#else
  EXPECT_LE(taken, Sent());
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Table, SendPaths,
    ::testing::Values(
        PathRow{"SegmentedFlatOut", platform::SendPath::kSegmented, BatchOptions::Pacing::kMax, 0},
        PathRow{"SegmentedRate", platform::SendPath::kSegmented, BatchOptions::Pacing::kRate,
                50000},
        PathRow{"BatchedFlatOut", platform::SendPath::kBatched, BatchOptions::Pacing::kMax, 0},
        PathRow{"BatchedRate", platform::SendPath::kBatched, BatchOptions::Pacing::kRate, 50000},
        PathRow{"SingleFlatOut", platform::SendPath::kSingle, BatchOptions::Pacing::kMax, 0}),
    [](const auto& row) { return row.param.name; });

struct FallbackRow {
  const char* name;
  platform::SegmentFault fault;
  int error;  // the refusal's errno
};

// Test listings name the row only.
void PrintTo(const FallbackRow& row, std::ostream* out) {
  *out << row.name;
}

class SegmentFallback : public LoopbackTest, public ::testing::WithParamInterface<FallbackRow> {};

// A system that refuses segmented sends gets the same datagrams batched, and the run knows
// that each worker fell back and why.
TEST_P(SegmentFallback, SendsTheSameDatagramsBatched) {
  if (!platform::SystemHasSegmentedSends()) GTEST_SKIP() << "no segmented sends here";
  const testing::ScopedSegmentFault fault(GetParam().fault);
  std::vector<std::string> lines;
  for (int lap = 0; lap < 3; ++lap) {
    for (const std::string& line : MixedLines()) lines.push_back(line);
  }
  const ReplayLines replay = AsReplay(lines);
  Start(receiver_.PortText(), u"2", u"1",
        {.pacing = BatchOptions::Pacing::kMax,
         .replay = &replay,
         .sendPath = platform::SendPath::kSegmented});
  ASSERT_TRUE(WaitForWorkers(state_, 60000));
  receiver_.Drain();
  std::vector<std::string> got;
  for (const Arrival& a : receiver_.arrivals()) got.push_back(a.payload);
  std::sort(got.begin(), got.end());
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(got, lines);
  EXPECT_EQ(Refused(), 0u);
  // A worker whose share held no run never tried.
  EXPECT_GE(state_.segmentRefusals.load(), 1);
  EXPECT_LE(state_.segmentRefusals.load(), 3);
  EXPECT_EQ(state_.segmentRefusalError.load(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SegmentFallback,
    ::testing::Values(FallbackRow{"DeviceRefuses", platform::SegmentFault::kRefuse, EIO},
                      // The kernel itself will not segment without UDP checksums.
                      FallbackRow{"NoChecksums", platform::SegmentFault::kNoChecksum, EINVAL}),
    [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace trelvik
