// Trelvik's traffic into real collectors (private instances of syslog-ng and rsyslog with the
// settings in examples/collectors/): every datagram kept byte for byte and parsed, and the
// counts of both sides agree.
#include "collector.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <string>
#include <vector>

#include "../batch/record_oracle.h"
#include "../cli/cli_harness.h"
#include "platform/clock.h"

namespace trelvik::testing {
namespace {

class ShippedCollector : public ::testing::TestWithParam<CollectorKind> {
 protected:
  void SetUp() override {
    // A machine without the collectors fails: these tests are the proof that they work.
    ASSERT_EQ(MissingCollectors(), "");
    collector_ = std::make_unique<Collector>(GetParam(), ShippedConfig(GetParam()));
    ASSERT_EQ(collector_->problem(), "");
  }
  void TearDown() override {
    if (collector_) {
      EXPECT_TRUE(collector_->Stop()) << Name(GetParam()) << " ignored SIGTERM";
    }
  }

  std::unique_ptr<Collector> collector_;
};

// Batch records at a moderate rate (a loaded machine keeps up): the collector's count and the
// kernel's drops add up to what batch sent, and every record kept is exactly a record.
TEST_P(ShippedCollector, BatchRecordsArriveExactAndCounted) {
  const std::uint32_t started = platform::CalendarSeconds();
  const Outcome run = RunCli(
      {"batch", "-p", collector_->portText(), "-w", "2", "-r", "2000", "-c", "6000", "--json"});
  ASSERT_EQ(run.code, 0) << run.err;
  const Json::Value summary = LastJsonLine(run.out);
  ASSERT_TRUE(summary.isObject()) << run.out;
  const std::uint64_t sent = summary["sent"].asUInt64() - summary["refused"].asUInt64();
  ASSERT_EQ(sent, 6000U);
  ASSERT_TRUE(summary["target_dropped"].isUInt64()) << "the local watch saw no receiver";
  const std::uint64_t dropped = summary["target_dropped"].asUInt64();
  // A fresh socket: the kernel's whole count is the run's.
  EXPECT_EQ(collector_->KernelDrops(), dropped);

  const CollectorOutput output = collector_->WaitForOutput(sent - dropped);
  const auto counts = collector_->Counts();
  ASSERT_TRUE(counts) << collector_->problem();
  EXPECT_EQ(counts->received + dropped, sent);
  EXPECT_EQ(counts->passed + dropped, sent);
  ASSERT_TRUE(output.wellFormed);
  EXPECT_EQ(output.unparsed.size(), 0U) << output.unparsed.front();
  ASSERT_EQ(output.parsed.size(), counts->passed);
  std::size_t inexact = 0;
  for (const std::string& payload : output.parsed) {
    if (!IsRecordPayload(payload) || !TraceRecord(payload, started, 60)) {
      if (++inexact == 1) ADD_FAILURE() << "not a record as built: " << payload;
    }
  }
  EXPECT_EQ(inexact, 0U);
}

// The single sends a user makes from the window or `trelvik send`.
TEST_P(ShippedCollector, SingleSendsArriveExactAndParsed) {
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"default text", R"({"aaa":"111","ccc":{"123":"***","ppp":"456"},"bbb":"222"})"},
      {"Chinese text", R"({"user_name":"张三","action":"登录","cli_location":"北京市"})"},
      // The window sends a text typed over several lines with CR LF.
      {"CR LF text", "{\r\n  \"aaa\": \"111\",\r\n  \"bbb\": \"222\"\r\n}"},
      {"65,507-byte text",
       [] {
         const std::string head = R"({"content":")";
         return head + std::string(65507 - head.size() - 2, 'x') + "\"}";
       }()},
  };
  for (const auto& [name, text] : texts) {
    const Outcome sent = RunCli({"send", "-p", collector_->portText(), text});
    ASSERT_EQ(sent.code, 0) << name << ": " << sent.err;
  }
  const CollectorOutput output = collector_->WaitForOutput(texts.size());
  ASSERT_TRUE(output.wellFormed);
  EXPECT_EQ(output.unparsed.size(), 0U);
  ASSERT_EQ(output.parsed.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string& kept = output.parsed[i];
    EXPECT_EQ(kept.size(), texts[i].second.size()) << texts[i].first;
    EXPECT_TRUE(kept == texts[i].second)
        << texts[i].first << " came out as " << kept.substr(0, 200);
  }
  const auto counts = collector_->Counts();
  ASSERT_TRUE(counts) << collector_->problem();
  EXPECT_EQ(counts->passed, texts.size());
  EXPECT_EQ(collector_->KernelDrops(), 0U);
}

INSTANTIATE_TEST_SUITE_P(Collectors, ShippedCollector,
                         ::testing::Values(CollectorKind::kSyslogNg, CollectorKind::kRsyslog),
                         [](const ::testing::TestParamInfo<CollectorKind>& row) {
                           return row.param == CollectorKind::kSyslogNg ? "syslog_ng" : "rsyslog";
                         });

}  // namespace
}  // namespace trelvik::testing
