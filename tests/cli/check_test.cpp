// `trelvik check`: a store against the manifest of what was sent, counted per record (intact,
// missing, duplicated, altered with its example, foreign), for generated records, for a replay,
// by bytes and by JSON value, per --ramp step; and a real batch run's manifest against what a
// receiver kept.
#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "batch/behaviour_record.h"
#include "batch/manifest.h"
#include "batch/record_text.h"
#include "cli_harness.h"

namespace trelvik::testing {
namespace {

// 2027-01-02 06:00:00 UTC.
constexpr std::int64_t kUnix = 1798869600;
const platform::LocalTime kLocal{2027, 1, 2, 6, 0, 0, 0};

std::string Record(int ms, std::int64_t unix = kUnix) {
  platform::LocalTime local = kLocal;
  local.second += static_cast<int>(unix - kUnix);
  local.millisecond = ms;
  return RecordText(BuildBehaviourRecordAt(local, static_cast<std::uint32_t>(unix)));
}

void Write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Entries(const std::vector<std::string>& records) {
  std::string text;
  for (const std::string& record : records) text += std::to_string(record.size()) + " " + record + "\n";
  return text;
}

// A manifest of generated records: counts[ms] of second kUnix + offset, per step.
std::string RecordsManifest(const std::vector<std::pair<std::uint32_t, std::vector<int>>>& steps,
                            bool withSteps = false) {
  ManifestData data;
  data.target = "127.0.0.1:6789";
  std::int64_t unix = kUnix;
  for (const auto& [step, millis] : steps) {
    ManifestSecond second;
    second.step = step;
    second.unix = unix;
    second.local = kLocal;
    second.local.second += static_cast<int>(unix - kUnix);
    for (const int ms : millis) ++second.counts[static_cast<std::size_t>(ms)];
    data.seconds.push_back(second);
    if (withSteps) {
      data.steps.push_back({step, 1000.0 * step, static_cast<double>(unix),
                            static_cast<double>(unix + 1)});
    }
    ++unix;
  }
  std::ostringstream out;
  WriteManifest(data, out);
  return out.str();
}

class Check : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return (folder_.path() / name).string(); }
  TempFolder folder_;
};

// Every kind at once: the counts balance (sent = intact + altered + missing, stored = intact +
// altered + duplicated + foreign) and the altered record is shown against the one sent.
TEST_F(Check, CountsEveryKindOfRecord) {
  Write(Path("m"), RecordsManifest({{0, {0, 0, 1, 2, 5}}}));
  const std::string cut = Record(2).substr(0, 150);
  Write(Path("store"), Entries({Record(0), Record(1), Record(0), Record(1), cut,
                                Record(3, kUnix + 1), "not a record"}));
  const Outcome run = RunCli({"check", "--json", "--manifest", Path("m"), Path("store")});
  EXPECT_EQ(run.code, 1) << run.err;
  const Json::Value result = LastJsonLine(run.out);
  ASSERT_TRUE(result.isObject()) << run.out;
  EXPECT_EQ(result["sent"].asUInt64(), 5U);
  EXPECT_EQ(result["stored"].asUInt64(), 7U);
  EXPECT_EQ(result["missing"].asUInt64(), 1U);  // ms 5
  EXPECT_EQ(result["duplicated"].asUInt64(), 1U);  // ms 1 twice
  EXPECT_EQ(result["altered"].asUInt64(), 1U);  // ms 2, cut
  EXPECT_EQ(result["foreign"].asUInt64(), 2U);  // another second, and no record
  EXPECT_EQ(result["stores"][0]["format"].asString(), "length-prefixed");
  ASSERT_EQ(result["seconds"].size(), 1U);
  EXPECT_EQ(result["seconds"][0]["second"].asString(), "2027-01-02 06:00:00");
  EXPECT_EQ(result["seconds"][0]["missing"].asUInt64(), 1U);
  ASSERT_EQ(result["alterations"].size(), 1U);
  const Json::Value& cutExample = result["alterations"][0];
  EXPECT_EQ(cutExample["kind"].asString(), "cut at 150 bytes");
  // Cut before its session_no: the record names its second, not its millisecond.
  EXPECT_EQ(cutExample["first"].asString(), "second 2027-01-02 06:00:00");
  EXPECT_EQ(cutExample["first_difference"].asUInt64(), 150U);
  EXPECT_EQ(cutExample["sent_bytes"].asUInt64(), Record(2).size());
  EXPECT_EQ(cutExample["stored_hex"].asString(), "");

  const Outcome text = RunCli({"check", "--manifest", Path("m"), Path("store")});
  EXPECT_EQ(text.code, 1);
  EXPECT_NE(text.out.find("altered, cut at 150 bytes: 1 record; the first, of second "
                          "2027-01-02 06:00:00, differs at byte 150"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("result: 1 missing, 1 duplicated, 1 altered"), std::string::npos);
}

TEST_F(Check, AStoreThatHoldsWhatWasSentPasses) {
  Write(Path("m"), RecordsManifest({{0, {7, 7, 999}}, {0, {0}}}));
  // One record a line, across two stores; the second through standard input.
  Write(Path("a"), Record(7) + "\n" + Record(0, kUnix + 1) + "\n");
  const Outcome run = RunCli({"check", "-m", Path("m"), Path("a"), "-"},
                             Record(999) + "\n" + Record(7) + "\n");
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("result: every record sent is stored, once and unchanged"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("2027-01-02 06:00:01"), std::string::npos);
}

// A store that writes the JSON again (members in its own order and spacing) is altered by the
// bytes and intact by the values; a changed value is altered either way.
TEST_F(Check, ValuesCompareAcceptsJsonWrittenAgain) {
  Write(Path("m"), RecordsManifest({{0, {4, 8}}}));
  const auto rewritten = [](const std::string& record) {
    Json::Value value = LastJsonLine(record);
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, value);
  };
  std::string changed = Record(8);
  changed.replace(changed.find("南京"), std::string("南京").size(), "北京");
  Write(Path("store"), rewritten(Record(4)) + "\n" + rewritten(changed) + "\n");
  const Outcome bytes = RunCli({"check", "--json", "-m", Path("m"), Path("store")});
  EXPECT_EQ(LastJsonLine(bytes.out)["altered"].asUInt64(), 2U) << bytes.out;
  const Outcome values =
      RunCli({"check", "--json", "--compare", "values", "-m", Path("m"), Path("store")});
  const Json::Value result = LastJsonLine(values.out);
  EXPECT_EQ(values.code, 1);
  EXPECT_EQ(result["altered"].asUInt64(), 1U) << values.out;
  EXPECT_EQ(result["missing"].asUInt64(), 0U);
  EXPECT_EQ(result["alterations"][0]["first"].asString(), "second 2027-01-02 06:00:00.008");
}

// A replay: records are known by their line, the usual alterations find their line (an
// escaped CR, a dropped trailing LF, a cut), and the file must be the one the run sent.
TEST_F(Check, ReplayedLinesAreMatchedByLine) {
  const std::vector<std::string> lines = {"{\"n\":1,\"t\":\"a\rb\"}", "{\"n\":2,\"t\":\"plain\"}",
                                          "{\"n\":3,\"t\":\"" + std::string(200, 'x') + "\"}",
                                          "{\"n\":4}"};
  std::string file;
  for (const std::string& line : lines) file += line + "\n";
  Write(Path("lines.txt"), file);
  ManifestData data;
  data.replay = true;
  data.target = "127.0.0.1:6789";
  std::uint64_t hash = Fnv1a(nullptr, 0);
  std::uint64_t bytes = 0;
  for (const std::string& line : lines) {
    hash = Fnv1a(line.data(), line.size(), hash);
    bytes += line.size();
  }
  data.replayFile = {bytes, lines.size(), hash, false, Path("lines.txt")};
  data.lines = {{0, 0, 3, 1}};
  std::ostringstream manifest;
  WriteManifest(data, manifest);
  Write(Path("m"), manifest.str());
  std::string escaped = lines[0];
  escaped.replace(escaped.find('\r'), 1, "#015");
  Write(Path("store"), Entries({escaped, lines[1], lines[1], lines[2].substr(0, 150), "{}"}));
  const Outcome run = RunCli({"check", "--json", "-m", Path("m"), Path("store")});
  EXPECT_EQ(run.code, 1) << run.err;
  const Json::Value result = LastJsonLine(run.out);
  EXPECT_EQ(result["kind"].asString(), "replay");
  EXPECT_EQ(result["sent"].asUInt64(), 4U);
  EXPECT_EQ(result["missing"].asUInt64(), 1U);  // line 4
  EXPECT_EQ(result["duplicated"].asUInt64(), 1U);
  EXPECT_EQ(result["altered"].asUInt64(), 2U);
  EXPECT_EQ(result["foreign"].asUInt64(), 1U);
  ASSERT_EQ(result["alterations"].size(), 2U);
  EXPECT_EQ(result["alterations"][0]["kind"].asString(), "control bytes escaped as #ooo");
  EXPECT_EQ(result["alterations"][0]["first"].asString(), "line 1");
  EXPECT_EQ(result["alterations"][1]["first"].asString(), "line 3");

  // Moved: --replay names where it is now; another file is not taken for it.
  std::filesystem::rename(Path("lines.txt"), Path("moved.txt"));
  EXPECT_EQ(RunCli({"check", "-m", Path("m"), Path("store")}).code, 1);
  const Outcome moved =
      RunCli({"check", "--json", "--replay", Path("moved.txt"), "-m", Path("m"), Path("store")});
  EXPECT_EQ(LastJsonLine(moved.out)["altered"].asUInt64(), 2U) << moved.out << moved.err;
  Write(Path("other.txt"), "{\"n\":1}\n");
  const Outcome other = RunCli({"check", "--replay", Path("other.txt"), "-m", Path("m"), Path("store")});
  EXPECT_EQ(other.code, 1);
  EXPECT_NE(other.err.find("is not the one the run sent"), std::string::npos) << other.err;
}

// A collector that takes a fixed start off every line (syslog-ng reading JSON as a header) can
// leave one line's rest the end of another's too: each stored record still finds its own line,
// whatever order the store holds them in.
TEST_F(Check, LinesWithTheirStartTakenOffFindTheirOwnLine) {
  std::vector<std::string> lines;
  for (int n = 0; n < 40; ++n) lines.push_back("{\"n\":" + std::to_string(n) + ",\"u\":\"张三\"}");
  std::string file;
  std::uint64_t hash = Fnv1a(nullptr, 0);
  std::uint64_t bytes = 0;
  for (const std::string& line : lines) {
    file += line + "\n";
    hash = Fnv1a(line.data(), line.size(), hash);
    bytes += line.size();
  }
  Write(Path("lines.txt"), file);
  ManifestData data;
  data.replay = true;
  data.target = "127.0.0.1:6789";
  data.replayFile = {bytes, lines.size(), hash, false, Path("lines.txt")};
  data.lines = {{0, 0, 39, 1}};
  std::ostringstream manifest;
  WriteManifest(data, manifest);
  Write(Path("m"), manifest.str());
  for (const bool reversed : {false, true}) {
    std::vector<std::string> stored;
    for (const std::string& line : lines) stored.push_back(line.substr(5));
    if (reversed) std::reverse(stored.begin(), stored.end());
    Write(Path("store"), Entries(stored));
    const Outcome run = RunCli({"check", "--json", "-m", Path("m"), Path("store")});
    const Json::Value result = LastJsonLine(run.out);
    EXPECT_EQ(result["altered"].asUInt64(), 40U) << run.out;
    EXPECT_EQ(result["missing"].asUInt64(), 0U) << (reversed ? "reversed" : "in order");
    EXPECT_EQ(result["duplicated"].asUInt64(), 0U);
  }
}

// Each --ramp step's loss as the store saw it, and the highest step within --max-loss.
TEST_F(Check, RampStepsGiveTheCapacityTheStoreSaw) {
  std::vector<int> all(1000);
  for (int i = 0; i < 1000; ++i) all[static_cast<std::size_t>(i)] = i;
  Write(Path("m"), RecordsManifest({{1, all}, {2, all}, {3, all}}, true));
  std::vector<std::string> kept;
  for (int ms = 0; ms < 1000; ++ms) {
    kept.push_back(Record(ms));                                // step 1: all
    if (ms % 100 != 0) kept.push_back(Record(ms, kUnix + 1));  // step 2: 1% lost
    if (ms != 0) kept.push_back(Record(ms, kUnix + 2));        // step 3: 0.1% lost
  }
  Write(Path("store"), Entries(kept));
  const Outcome run =
      RunCli({"check", "--json", "--max-loss", "0.1", "-m", Path("m"), Path("store")});
  const Json::Value result = LastJsonLine(run.out);
  ASSERT_EQ(result["steps"].size(), 3U) << run.out;
  EXPECT_DOUBLE_EQ(result["steps"][1]["loss_percent"].asDouble(), 1.0);
  EXPECT_FALSE(result["steps"][1]["within_loss"].asBool());
  EXPECT_TRUE(result["steps"][2]["within_loss"].asBool());
  EXPECT_EQ(result["capacity_step"].asUInt64(), 3U);
  EXPECT_EQ(result["capacity_rate_per_second"].asDouble(), 3000.0);
  const Outcome strict =
      RunCli({"check", "--max-loss", "0.05", "-m", Path("m"), Path("store")});
  EXPECT_NE(strict.out.find("capacity: 1000/s, the highest rate whose loss as the store saw it "
                            "stayed within 0.050% (step 1)"),
            std::string::npos)
      << strict.out;
}

// --repeat: a rate holds only when every one of its runs did.
TEST_F(Check, RepeatedStepsHoldOnlyWhenEveryRunDid) {
  std::vector<int> all(1000);
  for (int i = 0; i < 1000; ++i) all[static_cast<std::size_t>(i)] = i;
  ManifestData data;
  data.target = "127.0.0.1:6789";
  std::vector<std::string> kept;
  // Runs 1..4 at 1000, 2000, 1000, 2000/s; the second run of 2000/s lost 1%.
  for (std::uint32_t run = 1; run <= 4; ++run) {
    const std::int64_t unix = kUnix + run;
    data.steps.push_back({run, run % 2 == 1 ? 1000.0 : 2000.0, static_cast<double>(unix),
                          static_cast<double>(unix + 1)});
    ManifestSecond second;
    second.step = run;
    second.unix = unix;
    second.local = kLocal;
    second.local.second += static_cast<int>(run);
    second.counts.fill(1);
    data.seconds.push_back(second);
    for (int ms = 0; ms < 1000; ++ms) {
      if (run != 4 || ms % 100 != 0) kept.push_back(Record(ms, unix));
    }
  }
  std::ostringstream manifest;
  WriteManifest(data, manifest);
  Write(Path("m"), manifest.str());
  Write(Path("store"), Entries(kept));
  const Outcome run = RunCli({"check", "--json", "-m", Path("m"), Path("store")});
  const Json::Value result = LastJsonLine(run.out);
  EXPECT_EQ(result["capacity_rate_per_second"].asDouble(), 1000.0) << run.out;
  EXPECT_EQ(result["capacity_runs"].asUInt64(), 2U);
  EXPECT_TRUE(result["capacity_step"].isNull());
  const Outcome text = RunCli({"check", "-m", Path("m"), Path("store")});
  EXPECT_NE(text.out.find("rate 2000/s: 2 runs, loss median 0.500%, from 0.000% to 1.000%, not "
                          "every run within 0.100%"),
            std::string::npos)
      << text.out;
}

// A stored line nested past any JSON reader's depth (outside input, as every store is) is a
// record that does not hold the value sent, not the end of check.
TEST_F(Check, ARecordNestedPastAnyDepthIsAltered) {
  Write(Path("m"), RecordsManifest({{0, {4}}}));
  std::string record = Record(4);
  record.insert(record.rfind('}'), ",\"x\":" + std::string(5000, '[') + std::string(5000, ']'));
  Write(Path("store"), record + "\n");
  const Outcome values =
      RunCli({"check", "--json", "--compare", "values", "-m", Path("m"), Path("store")});
  EXPECT_EQ(values.code, 1) << values.out << values.err;
  EXPECT_EQ(LastJsonLine(values.out)["altered"].asUInt64(), 1U) << values.out;
}

struct BadInput {
  const char* name;
  std::string manifest;  // written as "m"
  std::string store;     // written as "store"
  int code;
  const char* says;  // on standard error or in the result
};
void PrintTo(const BadInput& row, std::ostream* out) {
  *out << row.name;
}

class CheckBadInput : public Check, public ::testing::WithParamInterface<BadInput> {};

TEST_P(CheckBadInput, GivesAClearResult) {
  const BadInput& row = GetParam();
  Write(Path("m"), row.manifest);
  Write(Path("store"), row.store);
  const Outcome run = RunCli({"check", "-m", Path("m"), Path("store")});
  EXPECT_EQ(run.code, row.code) << run.out << run.err;
  EXPECT_NE((run.out + run.err).find(row.says), std::string::npos) << run.out << run.err;
}

const std::string kManifest = RecordsManifest({{0, {1, 2}}});

INSTANTIATE_TEST_SUITE_P(
    Rows, CheckBadInput,
    ::testing::Values(
        BadInput{"manifest_of_another_version",
                 "trelvik-manifest 9" + kManifest.substr(kManifest.find('\n')), "", 1,
                 "version 9"},
        BadInput{"manifest_cut_short", kManifest.substr(0, kManifest.size() - 4), "", 1,
                 "cut short"},
        BadInput{"store_that_is_not_text", kManifest, std::string("\0\x89PNG\r\n\x1a\n\0\0", 11),
                 1, "2 missing"},
        BadInput{"store_of_another_run", kManifest, Record(1, kUnix + 100) + "\n", 1,
                 "name no second and millisecond of the run"},
        BadInput{"length_prefixed_store_broken_off", kManifest, Entries({Record(1)}) + "300 {", 1,
                 "cut short inside a record of 300 bytes"}),
    [](const ::testing::TestParamInfo<BadInput>& row) { return std::string(row.param.name); });

TEST_F(Check, UsageErrors) {
  Write(Path("m"), kManifest);
  EXPECT_EQ(RunCli({"check", "-m", Path("m")}).code, 2);
  EXPECT_EQ(RunCli({"check", "--format", "csv", "-m", Path("m"), Path("m")}).code, 2);
  EXPECT_EQ(RunCli({"check", "--compare", "hash", "-m", Path("m"), Path("m")}).code, 2);
  EXPECT_EQ(RunCli({"check", "-m", Path("m"), "-", "-"}).code, 2);
  EXPECT_EQ(RunCli({"check", "store"}).code, 2);
}

// A real run: what batch --manifest says it sent is what a receiver got, record for record;
// a paced replay stopped by its duration (tickets claimed and left unsent) counts only what
// went.
TEST_F(Check, RealRunsManifestMatchesWhatArrived) {
  Catcher catcher("127.0.0.1", 8 << 20);
  ASSERT_TRUE(catcher.ok());
  const Outcome run = RunCli({"batch", "-p", catcher.portText(), "-w", "3", "-r", "3000", "-c",
                              "2500", "--json", "--manifest", Path("m")});
  ASSERT_EQ(run.code, 0) << run.err;
  std::vector<std::string> got;
  for (const Catcher::Caught& caught : catcher.Take(2500)) got.push_back(caught.payload);
  ASSERT_EQ(got.size(), 2500U);
  Write(Path("store"), Entries(got));
  const Outcome check = RunCli({"check", "--json", "-m", Path("m"), Path("store")});
  EXPECT_EQ(check.code, 0) << check.out;
  EXPECT_EQ(LastJsonLine(check.out)["sent"].asUInt64(), 2500U);

  std::string lines;
  for (int i = 0; i < 50; ++i) lines += "{\"line\":" + std::to_string(i) + "}\n";
  Write(Path("lines.txt"), lines);
  const Outcome replay = RunCli({"batch", "-p", catcher.portText(), "-w", "4", "-r", "400", "-d",
                                 "0.5", "-f", Path("lines.txt"), "--loop", "--json", "--manifest",
                                 Path("rm")});
  ASSERT_EQ(replay.code, 0) << replay.err;
  const std::uint64_t sent = LastJsonLine(replay.out)["sent"].asUInt64();
  std::vector<std::string> arrived;
  for (const Catcher::Caught& caught : catcher.Take(static_cast<std::size_t>(sent), 2000))
    arrived.push_back(caught.payload);
  ASSERT_EQ(arrived.size(), sent);
  Write(Path("rstore"), Entries(arrived));
  const Outcome replayCheck = RunCli({"check", "--json", "-m", Path("rm"), Path("rstore")});
  EXPECT_EQ(replayCheck.code, 0) << replayCheck.out;
  EXPECT_EQ(LastJsonLine(replayCheck.out)["sent"].asUInt64(), sent);
}

}  // namespace
}  // namespace trelvik::testing
