// The load engine: its stop rules and ending, figures read from another thread while it runs,
// a stop asked from another thread, the measured start, and workers that outlive the run.
#include "batch/run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/sockets.h"

namespace trelvik::batch {
namespace {

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session_.started());
    ASSERT_TRUE(sink_.valid());
    ASSERT_TRUE(sink_.Bind(platform::MakeEndpoint(0x7F000001, 0)).ok());
  }

  // Two workers paced to rate, to the sink.
  RunSettings Paced(double rate) const {
    RunSettings settings;
    settings.target = {.target = *sink_.LocalEndpoint(), .threads = 1, .intervalMs = 5};
    settings.pacing = BatchOptions::Pacing::kRate;
    settings.ratePerSecond = rate;
    settings.sendPath = platform::SendPath::kBatched;
    return settings;
  }

  platform::SocketsSession session_;
  platform::UdpSocket sink_ = platform::UdpSocket::Open();
};

TEST_F(RunTest, ACountEndsItWithEverythingSentAndTheSendingTimeMeasured) {
  RunSettings settings = Paced(5000);
  settings.count = 500;
  settings.countAsked = true;
  batch::Run run(settings);
  RunObserver quiet;
  const auto before = Clock::now();
  run.Start();
  const Ending ending = run.Wait(quiet);
  EXPECT_EQ(ending.reason, EndReason::kCount);
  EXPECT_EQ(ending.final.sent, 500u);
  EXPECT_EQ(ending.final.sendPath, "batched");
  EXPECT_EQ(ending.complete(run.settings()), true);
  ASSERT_TRUE(ending.startedAt && ending.endedAt);
  EXPECT_GE(*ending.startedAt, before);
  // 500 at 5000 a second take about 0.1 s from the first send.
  EXPECT_GE(*ending.endedAt - *ending.startedAt, std::chrono::milliseconds(80));
  EXPECT_EQ(run.Sources().size(), 2u);
}

// Asked from another thread while that thread reads the figures: the run ends by the signal,
// which makes a run asked for a count incomplete and leaves one asked for nothing as it was.
struct StopCase {
  const char* name;
  std::uint64_t count;
  std::optional<bool> complete;
};

void PrintTo(const StopCase& row, std::ostream* out) {
  *out << row.name;
}

class RunStop : public RunTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(RunStop, FromAnotherThreadEndsItBySignal) {
  RunSettings settings = Paced(2000);
  settings.count = GetParam().count;
  settings.countAsked = GetParam().count != 0;
  batch::Run run(settings);
  std::atomic<bool> increasing{true};
  std::thread watcher([&] {
    std::uint64_t last = 0;
    while (last < 100) {
      const Figures now = run.Now(false);
      if (now.sent < last) increasing = false;
      last = now.sent;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    run.Stop(StopSignal::kTerminate);
  });
  RunObserver quiet;
  run.Start();
  const Ending ending = run.Wait(quiet);
  watcher.join();
  EXPECT_TRUE(increasing.load());
  EXPECT_EQ(ending.reason, EndReason::kSignal);
  EXPECT_EQ(ending.signal, StopSignal::kTerminate);
  EXPECT_EQ(ExitCode(ending.signal), 143);
  EXPECT_GE(ending.final.sent, 100u);
  EXPECT_EQ(ending.complete(run.settings()), GetParam().complete);
}

INSTANTIATE_TEST_SUITE_P(Rows, RunStop,
                         ::testing::Values(StopCase{"asked_a_count", 1000000, false},
                                           StopCase{"asked_nothing", 0, std::nullopt}),
                         [](const auto& row) { return std::string(row.param.name); });

// The workers hold what they use: a run that goes while they are in their pause leaves the
// replay alive until the last has ended, and then frees it.
TEST_F(RunTest, WorkersKeepWhatTheyUseAfterTheRunHasGone) {
  auto lines = std::make_shared<ReplayLines>();
  lines->Append("{}");
  lines->Finish();
  const std::weak_ptr<const ReplayLines> held = lines;
  {
    RunSettings settings = Paced(0);
    settings.pacing = BatchOptions::Pacing::kInterval;
    settings.target.intervalMs = 1000;
    settings.replay = std::move(lines);
    settings.replayLoop = true;
    batch::Run run(settings);
    run.Start();
    while (run.Now(false).sent == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(held.expired());
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (!held.expired() && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(held.expired());
}

}  // namespace
}  // namespace trelvik::batch
