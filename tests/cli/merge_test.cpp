// trelvik merge: the summaries of a load's shards as one, and every way they can fail to add
// up, against summaries written as batch and listen write them.
#include <gtest/gtest.h>
#include <json/writer.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cli/wall_time.h"
#include "cli_harness.h"

namespace trelvik::testing {
namespace {

// Shard times are offsets in seconds from this instant, so the rate test can compare first_start
// and last_end with exact texts.
constexpr double kT0 = 1798221600.0;  // 2026-12-25T18:00:00Z

// An empty indentation makes jsoncpp write the value on a single line. The line feed added here
// ends the record, so other lines can stand before it in the same file.
std::string Line(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, value) + "\n";
}

// The source addresses of shard index's two workers.
std::vector<std::string> SourcesOf(int index) {
  // Two ports per index keep the shards' sources apart: index 1 gives 41002 and 41003, index 2
  // gives 41004 and 41005. Output and Matching both take their addresses from here, which is what
  // makes a listen summary fit the shards.
  return {"127.0.0.1:" + std::to_string(41000 + 2 * index),
          "127.0.0.1:" + std::to_string(41001 + 2 * index)};
}

// One shard's output: a summary as batch --json writes it, from second `from` to `to` after
// kT0; set: keys replaced (JSON texts).
struct ShardFile {
  // Written as index/count, such as "1/3"; Output reads the number before the slash.
  std::string shard;
  std::uint64_t sent;
  double from = 0.0;
  double to = 1.0;
  // The values are JSON texts, so a string carries its own quotes: "\"workers\"" sets a string,
  // "3" a number and "null" a null.
  std::map<std::string, std::string> set = {};
  std::string before = {};  // lines before the summary
};

// countAsked is the count of the whole load, written alike into each shard's summary; file.sent is
// this shard's part of it.
std::string Output(const ShardFile& file, std::uint64_t countAsked) {
  Json::Value summary(Json::objectValue);
  // "2/3" gives 2, which picks the two source addresses below. std::stoi throws if no number
  // stands before the slash.
  const int index = std::stoi(file.shard.substr(0, file.shard.find('/')));
  summary["record"] = "summary";
  summary["shard"] = file.shard;
  summary["sent"] = Json::UInt64(file.sent);
  summary["refused"] = 0;
  summary["unreachable"] = 0;
  // A default Json::Value is null, which here stands for a key with nothing to report, as with
  // problem below.
  summary["target_dropped"] = Json::Value();
  summary["workers"] = 2;
  // Derived from the same two offsets as started_at and ended_at, so the three agree unless a row
  // replaces one of them.
  summary["elapsed_seconds"] = file.to - file.from;
  summary["stopped_by"] = "count";
  summary["count_asked"] = Json::UInt64(countAsked);
  summary["problem"] = Json::Value();
  summary["started_at"] = cli::FormatWallTime(kT0 + file.from);
  summary["ended_at"] = cli::FormatWallTime(kT0 + file.to);
  Json::Value sources(Json::arrayValue);
  for (const std::string& source : SourcesOf(index)) sources.append(source);
  summary["sources"] = sources;
  // Runs after the defaults are in place, so that a row's value wins. Even "record" can be
  // replaced, which the no_summary row uses to turn the summary into an error record.
  for (const auto& [key, json] : file.set) summary[key] = LastJsonLine(json);
  // The extra lines go in front, so the summary is the last line of the output.
  return file.before + Line(summary);
}

// A listen --json summary: per source the count given, by shard index and worker.
std::string ListenOutput(const std::map<std::string, std::uint64_t>& perSource,
                         std::uint64_t dropped, bool droppedExact = true) {
  Json::Value summary(Json::objectValue);
  // The same record value as in a batch summary, so this key alone cannot tell the two apart. The
  // last row of the table passes a batch summary to --listen and expects it to be turned down.
  summary["record"] = "summary";
  // The total is summed from the per-source counts, so the summary agrees with itself and a row
  // can disagree only with the shards.
  std::uint64_t received = 0;
  Json::Value sources(Json::objectValue);
  for (const auto& [source, count] : perSource) {
    sources[source] = Json::UInt64(count);
    received += count;
  }
  summary["received"] = Json::UInt64(received);
  // Drops can account for datagrams that did not arrive. With 10 sent, 9 arrived and 0 dropped the
  // merge fails; with 9 arrived and 1 dropped it passes, as 9 + 1 = 10; with 8 arrived and 1
  // dropped it fails, as one is still unexplained.
  summary["dropped"] = Json::UInt64(dropped);
  // False marks the dropped count as a lower bound, which the problem text then has to say with
  // "at least".
  summary["dropped_exact"] = droppedExact;
  summary["per_source"] = sources;
  summary["unlisted_source_datagrams"] = 0;
  return Line(summary);
}

// Arrivals that match the shards exactly: each shard's count split over its two sources.
std::map<std::string, std::uint64_t> Matching(const std::vector<std::uint64_t>& sent) {
  // The position in sent is the shard index, so the counts must be given in shard order.
  std::map<std::string, std::uint64_t> perSource;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const std::vector<std::string> sources = SourcesOf(static_cast<int>(i));
    // The first source takes the odd datagram: 3 is split into 2 and 1, 4 into 2 and 2, so the two
    // always add up to sent[i].
    perSource[sources[0]] = sent[i] / 2 + sent[i] % 2;
    perSource[sources[1]] = sent[i] / 2;
  }
  return perSource;
}

// An interval record carries a shard and a sent count like a summary does. The merge has to pass
// over it: its 2 must not be added to the 4 of shard 0, nor be taken for the shard's result.
const std::string kInterval = "{\"record\":\"interval\",\"shard\":\"0/3\",\"sent\":2}\n";

// One row of the table: the shard files to write, an optional listen output, and the exit code and
// problems that the merge must give.
struct MergeCase {
  const char* name;
  std::vector<ShardFile> files;
  std::string listen;  // a listen summary's output; empty: no --listen
  int code;
  // An empty list is a check too: the merge must then report no problem at all.
  std::vector<std::string> says;  // each in the problems
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name; without it a
// failure would show the bytes of the struct.
void PrintTo(const MergeCase& row, std::ostream* out) {
  *out << row.name;
}

// GoogleTest builds a new fixture object for each row, so the files of one row are not seen by
// another.
class Merge : public ::testing::TestWithParam<MergeCase> {
 protected:
  // The stream is a temporary that is closed at the end of its statement, so the text is on disk
  // before the path is handed to the command. Binary mode keeps the bytes as given.
  std::string Write(const std::string& name, const std::string& text) {
    const std::filesystem::path path = folder_.path() / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  TempFolder folder_;
};

// Ten datagrams over three shards: 4, 3, 3.
const std::vector<ShardFile> kComplete = {{"0/3", 4}, {"1/3", 3}, {"2/3", 3}};

// Works on a copy of kComplete, which the other rows share. The index is not checked, so it must
// be 0, 1 or 2.
std::vector<ShardFile> Changed(std::size_t at, const std::map<std::string, std::string>& set) {
  std::vector<ShardFile> files = kComplete;
  for (const auto& [key, json] : set) files[at].set[key] = json;
  return files;
}

TEST_P(Merge, SaysWhatIsMissingOrDoesNotAddUp) {
  const MergeCase& row = GetParam();
  std::vector<std::string> args{"merge", "--json"};
  for (std::size_t i = 0; i < row.files.size(); ++i) {
    // Files are named by their place in the row, not by their shard, so the duplicate row can hold
    // shard 1/3 twice without one file overwriting the other. Each is told that 10 were asked
    // unless its set says otherwise.
    args.push_back(Write("shard-" + std::to_string(i) + ".jsonl", Output(row.files[i], 10)));
  }
  if (!row.listen.empty()) {
    args.push_back("--listen");
    args.push_back(Write("listen.jsonl", row.listen));
  }
  const Outcome merged = RunCli(args);
  EXPECT_EQ(merged.code, row.code) << merged.out << merged.err;
  const Json::Value summary = LastJsonLine(merged.out);
  // A merge that finds problems still has to print its record. The test stops here if there is
  // none, since the checks below read from it.
  ASSERT_EQ(summary["record"].asString(), "merge") << merged.out;
  // The ok key and the exit code must tell the same story.
  EXPECT_EQ(summary["ok"].asBool(), row.code == 0);
  // The problems are joined so that each expected text may turn up in any of them, in any order.
  std::string problems;
  for (const Json::Value& problem : summary["problems"]) problems += problem.asString() + "\n";
  // Compares both ways: an unexpected problem fails a good row, and silence fails a bad one.
  EXPECT_EQ(problems.empty(), row.says.empty()) << problems;
  for (const std::string& says : row.says) {
    EXPECT_NE(problems.find(says), std::string::npos) << "no \"" << says << "\" in\n" << problems;
  }
  // Whatever is wrong, the totals are those of the summaries read.
  std::uint64_t sent = 0;
  for (const Json::Value& run : summary["runs"]) sent += run["sent"].asUInt64();
  EXPECT_EQ(summary["sent"].asUInt64(), sent);
}

// The names become test names, so they must be unique and hold only letters, digits and
// underscores. Several rows expect more than one text: in no_summary the error record yields a
// problem for its file and also leaves shard 2 missing. In several_missing, shards 0 and 6 of 8
// leave 1 to 5 and 7, and the text must fold the run into "1-5, 7".
INSTANTIATE_TEST_SUITE_P(
    Shards, Merge,
    ::testing::Values(
        MergeCase{"complete", kComplete, "", 0, {}},
        MergeCase{"complete_as_arrived", kComplete, ListenOutput(Matching({4, 3, 3}), 0), 0, {}},
        MergeCase{"intervals_and_log_text_around_the_summary",
                  {{"0/3", 4, 0, 1, {}, kInterval + "trelvik batch: starting at ...\n" + kInterval},
                   {"1/3", 3},
                   {"2/3", 3}},
                  "",
                  0,
                  {}},
        MergeCase{"one_shard_alone", {{"0/1", 10}}, "", 0, {}},
        MergeCase{"missing", {{"0/3", 4}, {"2/3", 3}}, "", 1, {"shard 1 of 0-2 is missing"}},
        MergeCase{"several_missing",
                  {{"0/8", 2}, {"6/8", 1}},
                  "",
                  1,
                  {"shards 1-5, 7 of 0-7 are missing"}},
        MergeCase{"duplicate",
                  {{"0/3", 4}, {"1/3", 3}, {"2/3", 3}, {"1/3", 3}},
                  "",
                  1,
                  {"shard 1 is there 2 times"}},
        MergeCase{"mixed_n",
                  {{"0/3", 4}, {"1/3", 3}, {"2/4", 3}},
                  "",
                  1,
                  {"do not agree on their number: 3 (", "4 ("}},
        MergeCase{"failed",
                  Changed(1, {{"problem", "\"the workers ended on their own\""},
                              {"stopped_by", "\"workers\""}}),
                  "",
                  1,
                  {"shard 1/3", "failed: the workers ended on their own"}},
        MergeCase{"refused", Changed(2, {{"refused", "3"}}), "", 1, {"refused 3 datagrams"}},
        MergeCase{
            "port_unreachable",
            Changed(0, {{"unreachable", "4"},
                        {"problem", "\"the target answered \\\"port unreachable\\\" 4 times\""}}),
            "",
            1,
            {"shard 0/3", "failed: the target answered \"port unreachable\""}},
        MergeCase{"short_of_the_count",
                  {{"0/3", 3}, {"1/3", 3}, {"2/3", 3}},
                  "",
                  1,
                  {"sent 9 of the 10 asked"}},
        MergeCase{
            "different_counts", Changed(2, {{"count_asked", "12"}}), "", 1, {"different counts"}},
        MergeCase{
            "no_summary",
            {{"0/3", 4},
             {"1/3", 3},
             {"2/3", 3, 0, 1, {{"record", "\"error\""}, {"error", "\"--bind: no such address\""}}}},
            "",
            1,
            {"holds no summary: its run failed: --bind: no such address",
             "shard 2 of 0-2 is missing"}},
        MergeCase{
            "fewer_arrived",
            kComplete,
            ListenOutput(Matching({4, 2, 3}), 0),
            1,
            {"shard 1/3", "sent 3, 2 arrived", "9 arrived from their sources and 0 were dropped"},
        },
        MergeCase{"fewer_arrived_but_the_receiver_dropped_them",
                  kComplete,
                  ListenOutput(Matching({4, 2, 3}), 1),
                  0,
                  {}},
        MergeCase{"fewer_arrived_and_the_drops_a_least_count",
                  kComplete,
                  ListenOutput(Matching({4, 1, 3}), 1, false),
                  1,
                  {"sent 3, 1 arrived", "1 were dropped by the receiver (at least:"}},
        MergeCase{"more_arrived_than_sent",
                  kComplete,
                  ListenOutput(Matching({4, 3, 5}), 0),
                  1,
                  {"shard 2/3", "sent 3 but 5 arrived"}},
        MergeCase{"arrived_from_other_sources",
                  kComplete,
                  ListenOutput({{"127.0.0.1:9", 10}}, 0),
                  1,
                  {"sent 4, 0 arrived"}},
        MergeCase{"listen_file_is_not_a_listen_summary",
                  kComplete,
                  Output({"0/3", 4}, 10),
                  1,
                  {"holds no summary of trelvik listen --json"}}),
    [](const auto& row) { return std::string(row.param.name); });

// The rate is over the union of the sending times: gaps between shards do not count, overlaps
// count once.
TEST(MergeRate, IsOverTheUnionOfTheSendingTimes) {
  // This is a plain TEST without the fixture above, so it makes its own folder.
  TempFolder folder;
  const auto merge = [&](const std::vector<ShardFile>& files) {
    std::vector<std::string> args{"merge", "--json"};
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::filesystem::path path = folder.path() / ("s" + std::to_string(i) + ".jsonl");
      // The 0 passed as the count asked does not last: each shard below replaces it with null, so
      // the merge has no total to hold the sent datagrams against.
      std::ofstream(path) << Output(files[i], 0);
      args.push_back(path.string());
    }
    const Outcome merged = RunCli(args);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns the
    // parsed summary.
    EXPECT_EQ(merged.code, 0) << merged.out;
    return LastJsonLine(merged.out);
  };
  // The shards send during 0-1 and 2-3, which makes 2 seconds of sending: 200 datagrams / 2 = 100
  // per second. Dividing by the whole span of 3 seconds would give about 67. The skew is the
  // distance between the starts, 2.0 - 0.0.
  const Json::Value apart = merge({{"0/2", 100, 0.0, 1.0, {{"count_asked", "null"}}},
                                   {"1/2", 100, 2.0, 3.0, {{"count_asked", "null"}}}});
  EXPECT_NEAR(apart["sending_seconds"].asDouble(), 2.0, 1e-6);
  EXPECT_NEAR(apart["rate_per_second"].asDouble(), 100.0, 1e-3);
  EXPECT_NEAR(apart["start_skew_seconds"].asDouble(), 2.0, 1e-6);
  // The times 0-2, 1-3 and 1.5-1.75 join into 0-3, so 300 / 3 = 100 per second; adding up the
  // lengths would give 4.25 seconds. The last shard starts latest but ends first, so taking its
  // end as the end of the union would be wrong.
  const Json::Value overlapping = merge({{"0/3", 100, 0.0, 2.0, {{"count_asked", "null"}}},
                                         {"1/3", 100, 1.0, 3.0, {{"count_asked", "null"}}},
                                         {"2/3", 100, 1.5, 1.75, {{"count_asked", "null"}}}});
  EXPECT_NEAR(overlapping["sending_seconds"].asDouble(), 3.0, 1e-6);
  EXPECT_NEAR(overlapping["rate_per_second"].asDouble(), 100.0, 1e-3);
  EXPECT_EQ(overlapping["first_start"].asString(), cli::FormatWallTime(kT0));
  EXPECT_EQ(overlapping["last_end"].asString(), cli::FormatWallTime(kT0 + 3.0));
}

TEST(MergeUsage, InputsThatCannotBeMerged) {
  // Usage errors exit with 2: no input at all, or standard input named twice although it can be
  // read only once.
  EXPECT_EQ(RunCli({"merge"}).code, 2);
  EXPECT_EQ(RunCli({"merge", "-", "-"}).code, 2);
  TempFolder folder;
  const std::string path = (folder.path() / "shard-0.jsonl").string();
  // The path is never written, so this is a failure to read, with exit code 1 and not 2.
  const Outcome missing = RunCli({"merge", path});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("cannot read " + path), std::string::npos) << missing.err;
}

// Real shards against a real listener, one of them through standard input: the merge finds
// every datagram where it was sent from, and the text says so.
TEST(MergeRun, RealShardsAgainstARealListenerAddUp) {
  TempFolder folder;
  Listener listener({"--json"});
  ASSERT_NE(listener.port(), 0);
  std::vector<std::string> outputs;
  for (int i = 0; i < 3; ++i) {
    // 301 does not divide by 3, so the shards' parts differ: shard 0 sends 101, as checked below,
    // and the other two send the remaining 200. The shards run one after another against the same
    // listener.
    const Outcome run = RunCli({"batch", "-p", listener.portText(), "-w", "2", "-c", "301", "-r",
                                "3k", "--shard", std::to_string(i) + "/3", "--json"});
    ASSERT_EQ(run.code, 0) << run.err;
    outputs.push_back(run.out);
  }
  // Gives the listener time to take the last datagrams from its socket; stopped too early, it
  // could count fewer than 301.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const Outcome listen = listener.Stop();
  ASSERT_EQ(listen.code, 0) << listen.err;
  const std::filesystem::path listenFile = folder.path() / "listen.jsonl";
  std::ofstream(listenFile) << listen.out;
  // The "-" stands first, so shard 0, fed through standard input, is also the first line of the
  // text.
  std::vector<std::string> args{"merge", "--listen", listenFile.string(), "-"};
  for (int i = 1; i < 3; ++i) {
    const std::filesystem::path path = folder.path() / ("shard-" + std::to_string(i) + ".jsonl");
    std::ofstream(path) << outputs[static_cast<std::size_t>(i)];
    args.push_back(path.string());
  }
  const Outcome merged = RunCli(args, outputs[0]);
  EXPECT_EQ(merged.code, 0) << merged.out << merged.err;
  const std::vector<std::string> lines = Lines(merged.out);
  ASSERT_EQ(lines.size(), 6u) << merged.out;
  // rfind with position 0 matches only at the start of the line, so this is a "starts with" test.
  EXPECT_EQ(lines[0].rfind("shard 0/3  sent 101 ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("arrived 101  (standard input)"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[3].rfind("3 shards of 3: sent 301 datagrams", 0), 0u) << lines[3];
  EXPECT_NE(lines[4].find("301 from the shards' sources"), std::string::npos) << lines[4];
  EXPECT_EQ(lines[5], "all well");

  // Inserted right after "merge", which leaves the order of the inputs alone. Standard input has
  // to be supplied again because this is a second run.
  args.insert(args.begin() + 1, "--json");
  const Json::Value json = LastJsonLine(RunCli(args, outputs[0]).out);
  EXPECT_EQ(json["listen"]["arrived_from_shards"].asUInt64(), 301u) << json.toStyledString();
  // Only the type is checked, as the value depends on how fast the shards ran.
  EXPECT_TRUE(json["listen"]["arrival_seconds"].isDouble()) << json.toStyledString();
  EXPECT_EQ(json["count_asked"].asUInt64(), 301u);
  EXPECT_TRUE(json["ok"].asBool());
}

}  // namespace
}  // namespace trelvik::testing
