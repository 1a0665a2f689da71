// Trelvik's traffic into real collectors (private instances of syslog-ng and rsyslog with the
// settings in examples/collectors/, or a user's own named by TRELVIK_SYSLOG_NG_CONF and
// TRELVIK_RSYSLOG_CONF): every datagram kept byte for byte and parsed as JSON, a burst that a
// stock receive buffer cannot hold kept whole, and the counts of both sides agree.
#include "collector.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../batch/record_oracle.h"
#include "../cli/cli_harness.h"
#include "platform/clock.h"

namespace trelvik::testing {
namespace {

// `trelvik check --json -m MANIFEST` over the output files the collector has written (a file
// it never needed is not there).
Outcome CheckStores(const Collector& collector, const std::string& manifest,
                    std::vector<std::string> options = {}) {
  std::vector<std::string> args = {"check", "--json", "-m", manifest};
  args.insert(args.begin() + 1, options.begin(), options.end());
  for (const bool parsed : {true, false}) {
    if (std::filesystem::exists(collector.OutputFile(parsed)))
      args.push_back(collector.OutputFile(parsed).string());
  }
  return RunCli(args);
}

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
  const std::string manifest = (collector_->folder() / "run.manifest").string();
  const Outcome run = RunCli({"batch", "-p", collector_->portText(), "-w", "2", "-r", "2000", "-c",
                              "6000", "--json", "--manifest", manifest});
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

  // What check makes of the store: all of it, each record once and unchanged (or exactly the
  // kernel's drops missing, on a machine too loaded to keep up).
  const Outcome check = CheckStores(*collector_, manifest);
  const Json::Value result = LastJsonLine(check.out);
  EXPECT_EQ(check.code, dropped == 0 ? 0 : 1) << check.out << check.err;
  EXPECT_EQ(result["sent"].asUInt64(), 6000U);
  EXPECT_EQ(result["missing"].asUInt64(), dropped);
  EXPECT_EQ(result["altered"].asUInt64() + result["duplicated"].asUInt64() +
                result["foreign"].asUInt64(),
            0U);
}

// An overload: the shipped settings without their receive buffer, and a flat-out burst. What
// check finds missing is what the collector did not count (the kernel dropped it on its socket):
// the two sides balance record for record.
TEST_P(ShippedCollector, OverloadMissingIsWhatTheCollectorDidNotCount) {
  ASSERT_TRUE(collector_->Stop());
  std::string text;
  {
    std::ifstream in(ShippedConfig(GetParam()), std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      if (line.find("so-rcvbuf(") == std::string::npos &&
          line.find("rcvbufSize=") == std::string::npos)
        text += line + "\n";
    }
  }
  const auto variant = std::filesystem::path(::testing::TempDir()) /
                       (std::string("stock-buffer-") + Name(GetParam()) + ".conf");
  std::ofstream(variant, std::ios::binary) << text;
  collector_ = std::make_unique<Collector>(GetParam(), variant);
  ASSERT_EQ(collector_->problem(), "");
  const std::string manifest = (collector_->folder() / "run.manifest").string();
  const Outcome run = RunCli({"batch", "-p", collector_->portText(), "-w", "2", "-r", "max", "-c",
                              "4000", "--json", "--manifest", manifest});
  ASSERT_EQ(run.code, 0) << run.err;
  const std::uint64_t dropped = collector_->KernelDrops();
  ASSERT_GT(dropped, 0U) << "a stock buffer held a flat-out burst";
  collector_->WaitForOutput(4000 - std::min<std::uint64_t>(dropped, 4000));
  const auto counts = collector_->Counts();
  ASSERT_TRUE(counts) << collector_->problem();
  const Outcome check = CheckStores(*collector_, manifest);
  EXPECT_EQ(check.code, 1);
  const Json::Value result = LastJsonLine(check.out);
  EXPECT_EQ(result["sent"].asUInt64(), 4000U) << check.out;
  EXPECT_EQ(result["missing"].asUInt64(), 4000U - counts->received);
  EXPECT_EQ(result["missing"].asUInt64(), dropped);
  EXPECT_EQ(result["stored"].asUInt64(), counts->passed);
  EXPECT_EQ(result["altered"].asUInt64() + result["duplicated"].asUInt64(), 0U);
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

// The stock settings change what they keep, and check shows how: rsyslog writes a CR as #015
// and cuts a long text at 8,096 bytes; syslog-ng reads the JSON's start as a syslog header.
class StockCollector : public ::testing::TestWithParam<CollectorKind> {};

TEST_P(StockCollector, CheckShowsTheEscapeOrTheCut) {
  ASSERT_EQ(MissingCollectors(), "");
  Collector collector(GetParam(), StockConfig(GetParam()));
  ASSERT_EQ(collector.problem(), "");
  const std::filesystem::path lines = collector.folder() / "lines.txt";
  {
    std::ofstream out(lines, std::ios::binary);
    for (int i = 0; i < 20; ++i) {
      out << "{\r  \"n\": " << i << ",\r  \"t\": \"typed over lines\"\r}\n";
      out << "{\"n\":" << i << ",\"content\":\"" << std::string(10000, 'x') << "\"}\n";
    }
  }
  const std::string manifest = (collector.folder() / "run.manifest").string();
  const Outcome run = RunCli({"batch", "-p", collector.portText(), "-w", "2", "-r", "500", "-f",
                              lines.string(), "--manifest", manifest});
  ASSERT_EQ(run.code, 0) << run.err;
  collector.WaitForOutput(40);
  const Outcome check = CheckStores(collector, manifest);
  EXPECT_EQ(check.code, 1);
  const Json::Value result = LastJsonLine(check.out);
  EXPECT_EQ(result["sent"].asUInt64(), 40U) << check.out;
  EXPECT_EQ(result["altered"].asUInt64(), 40U) << check.out;
  EXPECT_EQ(result["missing"].asUInt64(), 0U);
  std::vector<std::string> kinds;
  for (const Json::Value& alteration : result["alterations"]) {
    kinds.push_back(alteration["kind"].asString());
    EXPECT_NE(alteration["sent"].asString(), alteration["stored"].asString());
  }
  const auto has = [&](const std::string& kind) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
  };
  if (GetParam() == CollectorKind::kRsyslog) {
    EXPECT_TRUE(has("control bytes escaped as #ooo")) << check.out;
    EXPECT_TRUE(has("cut at 8096 bytes")) << check.out;
  } else {
    EXPECT_TRUE(std::any_of(kinds.begin(), kinds.end(), [](const std::string& kind) {
      return kind.find("taken off (read as a header)") != std::string::npos;
    })) << check.out;
  }
}

// rsyslog writing each parsed record as its JSON again ($!all-json): not the bytes sent, but the
// same values, which --compare values accepts.
TEST(RsyslogParsedJson, PassesWhenComparedByValue) {
  ASSERT_EQ(MissingCollectors(), "");
  std::string text;
  {
    std::ifstream in(ShippedConfig(CollectorKind::kRsyslog), std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
  }
  const std::string ruleset = "ruleset(name=\"trelvik\") {";
  const std::string parsedOutput = "rsyslog-parsed.log\" template=\"exact\"";
  ASSERT_NE(text.find(ruleset), std::string::npos);
  ASSERT_NE(text.find(parsedOutput), std::string::npos);
  text.replace(text.find(ruleset), ruleset.size(),
               "template(name=\"json\" type=\"list\") {\n  property(name=\"$!all-json\")\n"
               "  constant(value=\"\\n\")\n}\n" + ruleset);
  text.replace(text.find(parsedOutput), parsedOutput.size(),
               "rsyslog-parsed.log\" template=\"json\"");
  const auto variant = std::filesystem::path(::testing::TempDir()) / "rsyslog-json.conf";
  std::ofstream(variant, std::ios::binary) << text;
  Collector collector(CollectorKind::kRsyslog, variant);
  ASSERT_EQ(collector.problem(), "");
  const std::string manifest = (collector.folder() / "run.manifest").string();
  const Outcome run = RunCli({"batch", "-p", collector.portText(), "-w", "2", "-r", "2000", "-c",
                              "3000", "--manifest", manifest});
  ASSERT_EQ(run.code, 0) << run.err;
  // One JSON text a line: wait until the file holds them all.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::size_t lines = 0;
  while (std::chrono::steady_clock::now() < limit) {
    std::ifstream in(collector.OutputFile(true), std::ios::binary);
    lines = static_cast<std::size_t>(
        std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
    if (lines >= 3000 - collector.KernelDrops()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(collector.KernelDrops(), 0U);
  const std::string store = collector.OutputFile(true).string();
  const Outcome values =
      RunCli({"check", "--json", "--compare", "values", "--format", "lines", "-m", manifest, store});
  EXPECT_EQ(values.code, 0) << values.out;
  EXPECT_EQ(LastJsonLine(values.out)["sent"].asUInt64(), 3000U);
  const Outcome bytes = RunCli({"check", "--json", "--format", "lines", "-m", manifest, store});
  EXPECT_EQ(bytes.code, 1);
  EXPECT_EQ(LastJsonLine(bytes.out)["altered"].asUInt64(), 3000U) << bytes.out;
  EXPECT_TRUE(collector.Stop());
}

INSTANTIATE_TEST_SUITE_P(Collectors, StockCollector,
                         ::testing::Values(CollectorKind::kSyslogNg, CollectorKind::kRsyslog),
                         [](const ::testing::TestParamInfo<CollectorKind>& row) {
                           return row.param == CollectorKind::kSyslogNg ? "syslog_ng" : "rsyslog";
                         });

INSTANTIATE_TEST_SUITE_P(Collectors, ShippedCollector,
                         ::testing::Values(CollectorKind::kSyslogNg, CollectorKind::kRsyslog),
                         [](const ::testing::TestParamInfo<CollectorKind>& row) {
                           return row.param == CollectorKind::kSyslogNg ? "syslog_ng" : "rsyslog";
                         });

}  // namespace
}  // namespace trelvik::testing
