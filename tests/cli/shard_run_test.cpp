// batch --shard on real sockets: the shards of one load together send it exactly once, and
// every record says which shard it is.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace trelvik::testing {
namespace {

// Three shards of a ten-line replay: each sends its lines I, I+3, ... from the sources its
// summary names, and together they send the file once.
TEST(ShardRun, ReplayShardsSendTheFileOnceFromTheSourcesTheyName) {
  TempFolder folder;
  const std::filesystem::path file = folder.path() / "records.jsonl";
  std::vector<std::string> lines;
  {
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < 10; ++i) {
      lines.push_back("{\"n\":" + std::to_string(i) + "}");
      out << lines.back() << '\n';
    }
  }
  Catcher catcher;
  ASSERT_TRUE(catcher.ok());
  std::map<std::string, int> shardOfSource;
  for (int i = 0; i < 3; ++i) {
    const std::string shard = std::to_string(i) + "/3";
    const Outcome run = RunCli({"batch", "-p", catcher.portText(), "-w", "2", "-f", file.string(),
                                "--shard", shard, "--json"});
    ASSERT_EQ(run.code, 0) << run.err;
    const Json::Value summary = LastJsonLine(run.out);
    EXPECT_EQ(summary["shard"].asString(), shard);
    EXPECT_EQ(summary["sent"].asUInt64(), i == 0 ? 4u : 3u) << run.out;
    ASSERT_EQ(summary["sources"].size(), 2u) << run.out;
    for (const Json::Value& source : summary["sources"]) shardOfSource[source.asString()] = i;
  }
  const std::vector<Catcher::Caught> got = catcher.Take(10);
  ASSERT_EQ(got.size(), 10u);
  std::multiset<std::string> payloads;
  for (const Catcher::Caught& one : got) {
    payloads.insert(one.payload);
    const auto shard = shardOfSource.find(platform::FormatEndpoint(one.from));
    ASSERT_NE(shard, shardOfSource.end())
        << "from a source no summary names: " << platform::FormatEndpoint(one.from);
    const int n = std::stoi(one.payload.substr(5));
    EXPECT_EQ(n % 3, shard->second) << one.payload << " came from shard " << shard->second;
  }
  EXPECT_EQ(payloads, std::multiset<std::string>(lines.begin(), lines.end()));
  EXPECT_TRUE(catcher.Take(1, 200).empty()) << "a line was sent twice";
}

struct PartCase {
  const char* name;
  std::vector<std::string> args;  // after the target and --shard
  const char* shard;
  std::uint64_t sent;
  const char* stoppedBy;
};

void PrintTo(const PartCase& row, std::ostream* out) {
  *out << row.name;
}

class ShardPartRun : public ::testing::TestWithParam<PartCase> {};

// The shard sends its exact part, says so in its summary, and a shard whose part is empty
// sends nothing, says why, and has not failed.
TEST_P(ShardPartRun, SendsItsPartAndNamesIt) {
  const PartCase& row = GetParam();
  Catcher catcher;
  ASSERT_TRUE(catcher.ok());
  std::vector<std::string> args{"batch", "-p", catcher.portText(), "--shard", row.shard, "--json"};
  args.insert(args.end(), row.args.begin(), row.args.end());
  const Outcome run = RunCli(args);
  ASSERT_EQ(run.code, 0) << run.err;
  const std::vector<std::string> records = Lines(run.out);
  ASSERT_FALSE(records.empty());
  for (const std::string& line : records) {
    EXPECT_NE(line.find(std::string("\"shard\":\"") + row.shard + "\""), std::string::npos) << line;
  }
  const Json::Value summary = LastJsonLine(run.out);
  EXPECT_EQ(summary["sent"].asUInt64(), row.sent) << run.out;
  EXPECT_EQ(summary["stopped_by"].asString(), row.stoppedBy) << run.out;
  EXPECT_EQ(catcher.Take(row.sent).size(), row.sent);
  if (row.sent == 0) {
    EXPECT_NE(run.err.find("nothing to send"), std::string::npos) << run.err;
  } else {
    EXPECT_EQ(run.err, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shards, ShardPartRun,
    ::testing::Values(
        PartCase{"first_takes_the_remainder", {"-c", "11", "-w", "2"}, "0/3", 4, "count"},
        PartCase{"last_has_the_plain_part", {"-c", "11", "-w", "2"}, "2/3", 3, "count"},
        PartCase{"paced_with_reports",
                 {"-c", "30", "-r", "300", "-w", "2", "--report-interval", "0.02"},
                 "2/4",
                 7,
                 "count"},
        PartCase{"count_smaller_than_n", {"-c", "3"}, "5/7", 0, "nothing_to_send"},
        PartCase{"rate_smaller_than_n", {"-r", "2", "-d", "5"}, "2/3", 0, "nothing_to_send"}),
    [](const auto& row) { return std::string(row.param.name); });

// Text and CSV name the shard too, so that their lines can be told apart once gathered.
TEST(ShardRun, TextAndCsvNameTheShard) {
  Catcher catcher;
  ASSERT_TRUE(catcher.ok());
  const Outcome text =
      RunCli({"batch", "-p", catcher.portText(), "-c", "5", "-w", "2", "--shard", "1/2"});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(text.out.rfind("shard 1/2: sent 2 datagrams", 0), 0u) << text.out;

  const Outcome csv =
      RunCli({"batch", "-p", catcher.portText(), "-c", "5", "-w", "2", "--shard", "0/2", "--csv"});
  ASSERT_EQ(csv.code, 0) << csv.err;
  const std::vector<std::vector<std::string>> rows = CsvRows(csv.out);
  ASSERT_EQ(rows.size(), 2u) << csv.out;
  ASSERT_EQ(rows[0].size(), rows[1].size());
  std::map<std::string, std::string> summary;
  for (std::size_t i = 0; i < rows[0].size(); ++i) summary[rows[0][i]] = rows[1][i];
  EXPECT_EQ(summary["shard"], "0/2");
  EXPECT_EQ(summary["sent"], "3");
  EXPECT_EQ(summary["count_part"], "3");
}

}  // namespace
}  // namespace trelvik::testing
