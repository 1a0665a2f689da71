// Trelvik's traffic into real collectors (private instances of syslog-ng and rsyslog with the
// settings in examples/collectors/, or a user's own named by TRELVIK_SYSLOG_NG_CONF and
// TRELVIK_RSYSLOG_CONF): every datagram kept byte for byte and parsed as JSON, a burst that a
// stock receive buffer cannot hold kept whole, and the counts of both sides agree.
#include "collector.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <algorithm>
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
    RecordProperty("settings", ShippedConfig(GetParam()).string());
    collector_ = std::make_unique<Collector>(GetParam(), ShippedConfig(GetParam()));
    ASSERT_EQ(collector_->problem(), "") << "settings " << ShippedConfig(GetParam());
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

// A flat-out burst of 4,000 records: the stock receive buffer (net.core.rmem_default, 208 kB)
// holds about 170 of them, so a collector without its larger buffer loses most of the burst
// (measured here: 2,817 of 3,000 for syslog-ng, 2,969 of 4,000 for rsyslog). The shipped 16 MB
// (the system grants twice net.core.rmem_max, 8 MB here: 6,500 records) holds all of it however
// slowly the collector reads, so none may be lost.
TEST_P(ShippedCollector, BurstBeyondTheStockBufferKeptWhole) {
  const std::uint32_t started = platform::CalendarSeconds();
  const Outcome run = RunCli(
      {"batch", "-p", collector_->portText(), "-w", "2", "-r", "max", "-c", "4000", "--json"});
  ASSERT_EQ(run.code, 0) << run.err;
  const Json::Value summary = LastJsonLine(run.out);
  ASSERT_EQ(summary["sent"].asUInt64(), 4000U) << run.out;
  ASSERT_TRUE(summary["target_dropped"].isUInt64()) << "the local watch saw no receiver";
  const std::uint64_t dropped = summary["target_dropped"].asUInt64();
  EXPECT_EQ(dropped, 0U) << "the receive buffer did not hold the burst";
  EXPECT_EQ(collector_->KernelDrops(), dropped);
  const CollectorOutput output = collector_->WaitForOutput(4000 - std::min<std::uint64_t>(dropped, 4000));
  ASSERT_TRUE(output.wellFormed);
  EXPECT_EQ(output.unparsed.size(), 0U);
  ASSERT_EQ(output.parsed.size(), 4000U);
  std::size_t inexact = 0;
  for (const std::string& payload : output.parsed) {
    if (!IsRecordPayload(payload) || !TraceRecord(payload, started, 60)) ++inexact;
  }
  EXPECT_EQ(inexact, 0U);
}

// The single sends a user makes from the window or `trelvik send`, each kept exactly; every
// JSON text in the parsed file and a text that is not JSON in the other, which shows that the
// collector really parsed them (a configuration without its JSON parser writes both to one).
TEST_P(ShippedCollector, SingleSendsArriveExactAndParsed) {
  struct Text {
    const char* name;
    std::string bytes;
    bool json;
  };
  const std::vector<Text> texts = {
      {"default text", R"({"aaa":"111","ccc":{"123":"***","ppp":"456"},"bbb":"222"})", true},
      {"Chinese text", R"({"user_name":"张三","action":"登录","cli_location":"北京市"})", true},
      // The window sends a text typed over several lines with CR LF.
      {"CR LF text", "{\r\n  \"aaa\": \"111\",\r\n  \"bbb\": \"222\"\r\n}", true},
      {"65,507-byte text",
       [] {
         const std::string head = R"({"content":")";
         return head + std::string(65507 - head.size() - 2, 'x') + "\"}";
       }(),
       true},
      // A text typed after an empty line: a collector that parses the message part it cuts
      // from the datagram, not the datagram, loses the line break and fails to parse it.
      {"CR LF first", "\r\n{\"aaa\":\"111\"}", true},
      {"JSON cut short", R"({"aaa":"111","bbb":)", false},
      // Not JSON, though what follows a syslog header would be.
      {"syslog header", R"(<13>{"aaa":"111"})", false},
      {"plain words", "user u1 logged in", false},
  };
  std::vector<std::string> parsed;
  std::vector<std::string> unparsed;
  for (const Text& text : texts) {
    const Outcome sent = RunCli({"send", "-p", collector_->portText(), text.bytes});
    ASSERT_EQ(sent.code, 0) << text.name << ": " << sent.err;
    (text.json ? parsed : unparsed).push_back(text.bytes);
  }
  const CollectorOutput output = collector_->WaitForOutput(texts.size());
  ASSERT_TRUE(output.wellFormed);
  const auto expect = [](const std::vector<std::string>& kept,
                         const std::vector<std::string>& wanted, const char* file) {
    ASSERT_EQ(kept.size(), wanted.size()) << "in the " << file << " file";
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      EXPECT_EQ(kept[i].size(), wanted[i].size()) << file << " entry " << i;
      EXPECT_TRUE(kept[i] == wanted[i])
          << file << " entry " << i << " came out as " << kept[i].substr(0, 200);
    }
  };
  expect(output.parsed, parsed, "parsed");
  expect(output.unparsed, unparsed, "unparsed");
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
