// trelvik merge: the summaries of a load's shards as one, and every way they can fail to add
// up, against summaries written as batch and listen write them.
#include <gtest/gtest.h>
#include <json/writer.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cli/figures.h"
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
                         std::uint64_t dropped, bool droppedExact = true,
                         std::uint64_t unlisted = 0) {
  Json::Value summary(Json::objectValue);
  summary["record"] = "summary";
  std::uint64_t received = 0;
  Json::Value sources(Json::objectValue);
  for (const auto& [source, count] : perSource) {
    sources[source] = Json::UInt64(count);
    received += count;
  }
  summary["received"] = Json::UInt64(received + unlisted);
  summary["dropped"] = Json::UInt64(dropped);
  summary["dropped_exact"] = droppedExact;
  summary["per_source"] = sources;
  summary["unlisted_source_datagrams"] = Json::UInt64(unlisted);
  summary["source_limit"] = 4;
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

struct MergeCase {
  const char* name;
  std::vector<ShardFile> files;
  std::string listen;  // a listen summary's output; empty: no --listen
  int code;
  std::vector<std::string> says;        // each in the problems
  std::vector<std::string> notes = {};  // each in the notes
  std::vector<std::string> args = {};   // more of merge's options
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

std::vector<ShardFile> Changed(std::size_t at, const std::map<std::string, std::string>& set,
                               std::vector<ShardFile> files = kComplete) {
  for (const auto& [key, json] : set) files[at].set[key] = json;
  return files;
}

// Every shard of kComplete changed alike.
std::vector<ShardFile> EachChanged(const std::map<std::string, std::string>& set) {
  std::vector<ShardFile> files = kComplete;
  for (std::size_t i = 0; i < files.size(); ++i) files = Changed(i, set, files);
  return files;
}

// With --start-at: the common start at kT0 and how late each shard's first send came.
std::vector<ShardFile> Late(const std::vector<double>& late, const char* tolerance = "0.1") {
  std::vector<ShardFile> files = kComplete;
  for (std::size_t i = 0; i < files.size(); ++i) {
    files = Changed(i,
                    {{"start_at", "\"" + cli::FormatWallTime(kT0) + "\""},
                     {"start_late_seconds", std::to_string(late[i])},
                     {"start_tolerance_seconds", tolerance}},
                    files);
  }
  return files;
}

std::string Texts(const Json::Value& list) {
  std::string texts;
  for (const Json::Value& text : list) texts += text.asString() + "\n";
  return texts;
}

TEST_P(Merge, SaysWhatIsMissingOrDoesNotAddUp) {
  const MergeCase& row = GetParam();
  std::vector<std::string> args{"merge", "--json"};
  for (std::size_t i = 0; i < row.files.size(); ++i) {
    args.push_back(Write("shard-" + std::to_string(i) + ".jsonl", Output(row.files[i], 10)));
  }
  if (!row.listen.empty()) {
    args.push_back("--listen");
    args.push_back(Write("listen.jsonl", row.listen));
  }
  args.insert(args.end(), row.args.begin(), row.args.end());
  const Outcome merged = RunCli(args);
  EXPECT_EQ(merged.code, row.code) << merged.out << merged.err;
  const Json::Value summary = LastJsonLine(merged.out);
  ASSERT_EQ(summary["record"].asString(), "merge") << merged.out;
  EXPECT_EQ(summary["ok"].asBool(), row.code == 0);
  const std::string problems = Texts(summary["problems"]);
  EXPECT_EQ(problems.empty(), row.says.empty()) << problems;
  for (const std::string& says : row.says) {
    EXPECT_NE(problems.find(says), std::string::npos) << "no \"" << says << "\" in\n" << problems;
  }
  const std::string notes = Texts(summary["notes"]);
  EXPECT_EQ(notes.empty(), row.notes.empty()) << notes;
  for (const std::string& says : row.notes) {
    EXPECT_NE(notes.find(says), std::string::npos) << "no \"" << says << "\" in\n" << notes;
  }
  // Whatever is wrong, the totals are those of the summaries read (null past 2^64 - 1).
  std::uint64_t sent = 0;
  bool overflowed = false;
  for (const Json::Value& run : summary["runs"]) {
    overflowed = overflowed || run["sent"].asUInt64() > UINT64_MAX - sent;
    sent += run["sent"].asUInt64();
  }
  EXPECT_EQ(summary["sent"].isNull(), overflowed);
  if (!overflowed) {
    EXPECT_EQ(summary["sent"].asUInt64(), sent);
  }
}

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
            "sums_past_2_to_the_64",
            [] {
              std::vector<ShardFile> files = {{"0/3", UINT64_MAX}, {"1/3", 1001}, {"2/3", 2000}};
              for (ShardFile& file : files) {
                file.set = {{"count_asked", "null"}, {"stopped_by", "\"duration\""}};
              }
              return files;
            }(),
            "",
            1,
            {"the shards' sent figures add up to more than 18446744073709551615"}},
        MergeCase{"parts_that_add_up_but_are_not_the_parts",
                  {{"0/3", 5}, {"1/3", 2}, {"2/3", 3}},
                  "",
                  1,
                  {"shard 0/3 (", "stopped at its count but sent 5 of its part 4", "shard 1/3 (",
                   "stopped at its count but sent 2 of its part 3"}},
        MergeCase{"a_part_named_wrong",
                  Changed(2, {{"count_part", "4"}}),
                  "",
                  1,
                  {"shard 2/3 (", "names its part as 4, but a count of 10 gives 2/3 3"}},
        MergeCase{
            "ended_by_a_signal",
            Changed(
                1, {{"stopped_by", "\"signal\""}, {"complete", "false"}, {"signal", "\"SIGTERM\""}},
                {{"0/3", 4}, {"1/3", 1}, {"2/3", 3}}),
            "",
            1,
            {"shard 1/3 (", "was ended by SIGTERM before it finished"}},
        MergeCase{"ended_by_a_signal_as_older_summaries_say_it",
                  Changed(1, {{"stopped_by", "\"signal\""}, {"count_part", "3"}},
                          Changed(0, {{"stopped_by", "\"signal\""}, {"count_part", "4"}},
                                  {{"0/3", 2}, {"1/3", 1}, {"2/3", 3}})),
                  "",
                  1,
                  {"2 shards were ended by a signal before they finished: 0-1"}},
        MergeCase{"a_signal_is_the_end_of_a_load_without_limits",
                  EachChanged({{"stopped_by", "\"signal\""},
                               {"count_asked", "null"},
                               {"complete", "null"},
                               {"signal", "\"SIGINT\""}}),
                  "",
                  0,
                  {}},
        MergeCase{"started_within_the_tolerance", Late({0.02, 0.0, 0.09}), "", 0, {}},
        MergeCase{"one_started_late",
                  Late({0.02, 1.751, 0.01}, "0.5"),
                  "",
                  1,
                  {"shard 1/3 (",
                   "started 1.751 s after the common start, later than the 0.500 "
                   "s allowed (--start-tolerance)"}},
        MergeCase{"all_started_late",
                  Late({0.2, 1.751, 0.3}),
                  "",
                  1,
                  {"3 shards started after the common start later than the 0.100 s allowed "
                   "(--start-tolerance): 0-2; the latest, shard 1/3 (",
                   "1.751 s after it"}},
        MergeCase{"merge_allows_more_lateness",
                  Late({0.2, 1.751, 0.3}),
                  "",
                  0,
                  {},
                  {},
                  {"--start-tolerance", "2"}},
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
                  {},
                  {},
                  {"--max-loss", "10"}},
        MergeCase{"the_receiver_dropped_more_than_max_loss",
                  kComplete,
                  ListenOutput(Matching({4, 2, 3}), 1),
                  1,
                  {"the listener lost 1 of the 10 datagrams the shards sent (10%), more than "
                   "--max-loss 0.1%"}},
        MergeCase{"lost_on_the_way_more_than_max_loss",
                  kComplete,
                  ListenOutput(Matching({4, 2, 3}), 0),
                  1,
                  {"sent 3, 2 arrived", "the listener lost 1 of the 10"},
                  {},
                  {"--max-loss", "5"}},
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
                  0,
                  {},
                  {"3 shards show fewer arrived from their addresses than sent (0-2), and 10 "
                   "came from 1 sender no shard named, which makes the totals balance: an "
                   "address translation (NAT)"}},
        // A sender is an address and port: the shards' workers behind one translated address.
        MergeCase{
            "arrived_from_senders_of_one_other_address",
            kComplete,
            ListenOutput({{"192.0.2.1:40001", 4}, {"192.0.2.1:40002", 3}, {"192.0.2.1:40003", 3}},
                         0),
            0,
            {},
            {"and 10 came from 3 senders no shard named (on 1 address), which makes the "
             "totals balance"}},
        MergeCase{"arrived_from_other_sources_short_of_the_total",
                  kComplete,
                  ListenOutput({{"127.0.0.1:9", 3},
                                {"127.0.0.1:41002", 2},
                                {"127.0.0.1:41003", 1},
                                {"127.0.0.1:41004", 2},
                                {"127.0.0.1:41005", 1}},
                               0),
                  1,
                  {"shard 0/3", "sent 4, 0 arrived", "6 arrived from their sources",
                   "3 came from 1 sender no shard named", "the listener lost 1 of the 10"}},
        MergeCase{"another_sender_beside_the_shards",
                  kComplete,
                  ListenOutput(
                      [] {
                        auto perSource = Matching({4, 3, 3});
                        perSource["[::1]:9"] = 5;
                        return perSource;
                      }(),
                      0),
                  0,
                  {},
                  {"of the datagrams received, 5 came from 1 sender no shard named"}},
        MergeCase{"senders_past_the_listeners_table",
                  kComplete,
                  ListenOutput(
                      [] {
                        auto perSource = Matching({4, 3, 3});
                        perSource.erase(SourcesOf(1)[0]);
                        return perSource;
                      }(),
                      0, true, 2),
                  1,
                  {"the per-shard check cannot be made for 1 shard that shows fewer arrived than "
                   "it sent: of the datagrams received, 2 came from senders past the listener's "
                   "table of 4 sources (listen --sources keeps more)"}},
        MergeCase{"senders_past_the_listeners_table_beside_the_shards",
                  kComplete,
                  ListenOutput(Matching({4, 3, 3}), 0, true, 2),
                  0,
                  {},
                  {"of the datagrams received, 2 came from senders past the listener's table"}},
        MergeCase{"listen_file_is_not_a_listen_summary",
                  kComplete,
                  Output({"0/3", 4}, 10),
                  1,
                  {"holds no summary of trelvik listen --json"}}),
    [](const auto& row) { return std::string(row.param.name); });

// Whatever an input holds, merge reads it or names the input and line that it cannot read,
// and exits 1; it never ends otherwise. Each row is the whole of a one-shard load's input.
struct MalformedCase {
  const char* name;
  std::string text;
  std::string says;     // "{input}" stands for the input's name
  bool listen = false;  // the text is the --listen input; the shard's is sound
};

void PrintTo(const MalformedCase& row, std::ostream* out) {
  *out << row.name;
}

class MalformedInput : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedInput, IsNamedWithItsLineAndFailsTheMerge) {
  const MalformedCase& row = GetParam();
  TempFolder folder;
  const std::string path = (folder.path() / "input.jsonl").string();
  std::ofstream(path, std::ios::binary) << row.text;
  std::vector<std::string> args{"merge", "--json"};
  if (row.listen) {
    const std::string shard = (folder.path() / "shard.jsonl").string();
    std::ofstream(shard) << Output({"0/1", 10}, 10);
    args.insert(args.end(), {"--listen", path, shard});
  } else {
    args.push_back(path);
  }
  std::string says = row.says;
  says.replace(says.find("{input}"), 7, path);

  const Outcome merged = RunCli(args);
  EXPECT_EQ(merged.code, 1) << merged.out << merged.err;
  EXPECT_EQ(merged.err, "");
  const Json::Value summary = LastJsonLine(merged.out);
  ASSERT_EQ(summary["record"].asString(), "merge") << merged.out;
  const std::string problems = Texts(summary["problems"]);
  EXPECT_NE(problems.find(says), std::string::npos) << "no \"" << says << "\" in\n" << problems;
}

// A summary for shard 0/1 as batch writes it, with the figures given in place of its own.
std::string Summary(const std::map<std::string, std::string>& set) {
  return Output({"0/1", 10, 0.0, 1.0, set}, 10);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, MalformedInput,
    ::testing::Values(
        MalformedCase{"record_is_a_list", "{\"record\":[\"summary\"]}\n",
                      "{input} line 1: its \"record\" is not a text"},
        MalformedCase{"error_is_an_object", "{\"record\":\"error\",\"error\":{}}\n",
                      "{input} line 1: an error record without its message"},
        MalformedCase{"no_figures", "{\"record\":\"summary\",\"shard\":\"0/1\"}\n",
                      "{input} line 1: the summary lacks sent, refused, unreachable, workers, "
                      "elapsed_seconds, stopped_by, sources, which every trelvik batch summary "
                      "has"},
        MalformedCase{"negative_count", Summary({{"sent", "-10"}}),
                      "{input} line 1: sent is -10: a count is a whole number"},
        MalformedCase{"fractional_count", Summary({{"refused", "0.5"}}),
                      "{input} line 1: refused is 0.5: a count"},
        MalformedCase{"count_as_text", Summary({{"sent", "\"10\""}}),
                      "{input} line 1: sent is \"10\": a count"},
        MalformedCase{"count_past_2_to_the_64", Summary({{"sent", "18446744073709551616"}}),
                      "{input} line 1: sent is 1.8446744073709552e+19: a count"},
        MalformedCase{"negative_seconds", Summary({{"elapsed_seconds", "-1"}}),
                      "{input} line 1: elapsed_seconds is -1"},
        MalformedCase{"time_that_is_none", Summary({{"started_at", "\"yesterday\""}}),
                      "{input} line 1: started_at is \"yesterday\": a time is a text in RFC 3339"},
        MalformedCase{"unknown_stop", Summary({{"stopped_by", "\"\\u0000\""}}),
                      "{input} line 1: stopped_by is \"\\u0000\": it is a reason"},
        MalformedCase{"sources_not_a_list", Summary({{"sources", "\"127.0.0.1:9\""}}),
                      "{input} line 1: sources is \"127.0.0.1:9\": it is a list of texts"},
        MalformedCase{"complete_as_text", Summary({{"complete", "\"no\""}}),
                      "{input} line 1: complete is \"no\": it is true or false"},
        MalformedCase{"shard_as_a_number", Summary({{"shard", "0"}}),
                      "{input} line 1: its summary is not one of trelvik batch --json"},
        MalformedCase{"cut_short", "log text\n{\"record\":\"interval\"}\n{\"record\":\"summary\",",
                      "{input} line 3: opens like a record but is not a JSON object"},
        MalformedCase{"text_after_the_object", "{\"record\":\"summary\"} {}\n",
                      "{input} line 1: opens like a record but is not a JSON object"},
        MalformedCase{"nested_past_any_depth", "{\"a\":" + std::string(100000, '[') + "\n",
                      "{input} line 1: opens like a record but is not a JSON object"},
        MalformedCase{
            "listen_count_negative",
            "{\"record\":\"summary\",\"received\":1,\"per_source\":{\"127.0.0.1:41000\":-1}}",
            "{input} line 1: per_source: 127.0.0.1:41000 is -1: a count", true},
        MalformedCase{"listen_sources_a_list",
                      "{\"record\":\"summary\",\"received\":1,\"per_source\":[1]}",
                      "{input} line 1: per_source is [1]: it is an object", true}),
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
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"merge"},
           {"merge", "-", "-"},
           {"merge", "--listen", "-", "-"},
           {"merge", "--listen", "", "shard.jsonl"},
           {"merge", ""},
           {"merge", "--max-loss", "1", "shard.jsonl"},
           {"merge", "--listen", "l.jsonl", "--max-loss", "101", "shard.jsonl"},
           {"merge", "--start-tolerance", "-1", "shard.jsonl"}}) {
    const Outcome usage = RunCli(args);
    EXPECT_EQ(usage.code, 2) << ::testing::PrintToString(args) << usage.err;
  }
  TempFolder folder;
  const std::string path = (folder.path() / "shard-0.jsonl").string();
  const Outcome missing = RunCli({"merge", path});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("cannot read " + path), std::string::npos) << missing.err;
}

// The header counts shards, not inputs, and a long list of missing shards is cut to a line.
TEST(MergeText, CountsShardsOnceAndCutsALongList) {
  TempFolder folder;
  std::vector<std::string> args{"merge"};
  constexpr int kShards = 2000;
  std::uint32_t missing = 0;
  for (int i = 0; i < kShards; ++i) {
    if (i % 3 == 1) {
      ++missing;
      continue;
    }
    const std::string shard = std::to_string(i) + "/" + std::to_string(kShards);
    const std::filesystem::path path = folder.path() / ("s" + std::to_string(i) + ".jsonl");
    std::ofstream(path) << Output({shard, 1, 0, 1, {{"count_asked", "null"}}}, 0);
    args.push_back(path.string());
    if (i == 0) args.push_back(path.string());
  }
  const Outcome merged = RunCli(args);
  EXPECT_EQ(merged.code, 1);
  const std::vector<std::string> lines = Lines(merged.out);
  const auto header = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("shard ", 0) != 0;
  });
  ASSERT_NE(header, lines.end());
  const std::uint32_t found = kShards - missing;
  EXPECT_EQ(header->rfind(std::to_string(found) + " shards of 2000 (" + std::to_string(found + 1) +
                              " inputs): sent " + std::to_string(found + 1) + " datagrams",
                          0),
            0u)
      << *header;
  const std::string start =
      "problem: " + std::to_string(missing) + " shards of 0-1999 are missing: 1, 4, 7, ";
  const auto cut = std::find_if(lines.begin(), lines.end(), [&start](const std::string& line) {
    return line.rfind(start, 0) == 0;
  });
  ASSERT_NE(cut, lines.end()) << merged.out;
  EXPECT_LT(cut->size(), 240u) << *cut;
  // The shards shown and the count of the rest make up all that are missing.
  const std::size_t more = cut->rfind(" and ");
  ASSERT_NE(more, std::string::npos) << *cut;
  const std::string shown = cut->substr(cut->find(": ", 9) + 2, more - cut->find(": ", 9) - 2);
  const std::uint32_t listed =
      static_cast<std::uint32_t>(std::count(shown.begin(), shown.end(), ',') + 1);
  EXPECT_EQ(listed + std::stoul(cut->substr(more + 5)), missing) << *cut;
  EXPECT_NE(merged.out.find("problem: shard 0 is there 2 times"), std::string::npos);
}

// Real shards against a real listener, one of them through standard input: the merge finds
// every datagram where it was sent from, and the text says so.
TEST(MergeRun, RealShardsAgainstARealListenerAddUp) {
  TempFolder folder;
  Listener listener({"--json"});
  ASSERT_NE(listener.port(), 0);
  std::vector<std::string> outputs;
  for (int i = 0; i < 3; ++i) {
    const Outcome run = RunCli({"batch", "-p", listener.portText(), "-w", "2", "-c", "301", "-r",
                                "3k", "--shard", std::to_string(i) + "/3", "--json"});
    ASSERT_EQ(run.code, 0) << run.err;
    outputs.push_back(run.out);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const Outcome listen = listener.Stop();
  ASSERT_EQ(listen.code, 0) << listen.err;
  const std::filesystem::path listenFile = folder.path() / "listen.jsonl";
  std::ofstream(listenFile) << listen.out;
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
  EXPECT_EQ(lines[0].rfind("shard 0/3  sent 101 ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("arrived 101  (standard input)"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[3].rfind("3 shards of 3: sent 301 datagrams", 0), 0u) << lines[3];
  EXPECT_NE(lines[4].find("301 from the shards' sources"), std::string::npos) << lines[4];
  EXPECT_EQ(lines[5], "all well");

  args.insert(args.begin() + 1, "--json");
  const Json::Value json = LastJsonLine(RunCli(args, outputs[0]).out);
  EXPECT_EQ(json["listen"]["arrived_from_shards"].asUInt64(), 301u) << json.toStyledString();
  EXPECT_TRUE(json["listen"]["arrival_seconds"].isDouble()) << json.toStyledString();
  EXPECT_EQ(json["count_asked"].asUInt64(), 301u);
  EXPECT_TRUE(json["ok"].asBool());
  // Each shard's figures are those of a batch summary, under its keys and in its forms.
  ASSERT_EQ(json["runs"].size(), 3u);
  for (const Json::Value& run : json["runs"]) {
    for (const std::string& key : run.getMemberNames()) {
      if (key == "input" || key == "arrived") continue;
      const cli::figures::Field* row = cli::figures::Find(key, cli::figures::kBatchSummary);
      ASSERT_NE(row, nullptr) << key;
      EXPECT_TRUE(cli::figures::Fits(*row, run[key])) << key << ": " << run[key];
    }
  }
}

// A listener that keeps fewer senders than the shards have sockets: merge says the per-shard
// check cannot be made, with the count of datagrams whose senders it did not keep.
TEST(MergeRun, SendersPastTheListenersTableAreAProblem) {
  TempFolder folder;
  Listener listener({"--json", "--sources", "3"});
  ASSERT_NE(listener.port(), 0);
  std::vector<std::string> args{"merge", "--json"};
  for (int i = 0; i < 2; ++i) {
    const Outcome run = RunCli({"batch", "-p", listener.portText(), "-w", "2", "-c", "200", "-r",
                                "4k", "--shard", std::to_string(i) + "/2", "--json"});
    ASSERT_EQ(run.code, 0) << run.err;
    const std::filesystem::path path = folder.path() / ("shard-" + std::to_string(i) + ".jsonl");
    std::ofstream(path) << run.out;
    args.push_back(path.string());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const Outcome listen = listener.Stop();
  ASSERT_EQ(listen.code, 0) << listen.err;
  const Json::Value received = LastJsonLine(listen.out);
  ASSERT_EQ(received["source_limit"].asUInt64(), 3u) << listen.out;
  ASSERT_EQ(received["sources"].asUInt64(), 3u) << listen.out;
  const std::uint64_t unlisted = received["unlisted_source_datagrams"].asUInt64();
  ASSERT_GT(unlisted, 0u) << listen.out;
  // The listener's output comes through standard input.
  args.insert(args.begin() + 1, {"--listen", "-"});

  const Outcome merged = RunCli(args, listen.out);
  EXPECT_EQ(merged.code, 1) << merged.out;
  const Json::Value summary = LastJsonLine(merged.out);
  EXPECT_EQ(summary["listen"]["unlisted_source_datagrams"].asUInt64(), unlisted);
  // One shard or both show fewer: the system may spread a sender over threads whose tables
  // were full.
  const std::string problems = Texts(summary["problems"]);
  EXPECT_EQ(problems.rfind("the per-shard check cannot be made for ", 0), 0u) << problems;
  EXPECT_NE(problems.find(": of the datagrams received, " + std::to_string(unlisted) +
                          " came from senders past the listener's table of 3 sources (listen "
                          "--sources keeps more)\n"),
            std::string::npos)
      << problems;
}

}  // namespace
}  // namespace trelvik::testing
