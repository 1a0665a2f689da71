// Interval reports as scripts read them, the limits that end a run, the receiver's drops
// seen from the sender, and failures as JSON.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/report.h"
#include "cli_harness.h"
#include "util/json_check.h"

namespace trelvik::testing {
namespace {

Json::Value Parse(const std::string& line) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  EXPECT_TRUE(reader->parse(line.data(), line.data() + line.size(), &value, &errors)) << line;
  return value;
}

TEST(IntervalReports, JsonLinesAddUpToTheSummary) {
  Listener listener({"--json"});
  ASSERT_NE(listener.port(), 0);
  const Outcome batch = RunCli({"batch", "-p", listener.portText(), "-w", "2", "-r", "2k", "-c",
                                "1500", "--report-interval", "0.2", "--json"});
  listener.Stop();
  ASSERT_EQ(batch.code, 0) << batch.err;

  const std::vector<std::string> lines = Lines(batch.out);
  ASSERT_GE(lines.size(), 4u) << batch.out;
  std::uint64_t sent = 0;
  double seconds = 0.0;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const Json::Value record = Parse(lines[i]);
    ASSERT_EQ(record["record"].asString(), "interval") << lines[i];
    sent += record["interval_sent"].asUInt64();
    seconds += record["interval_seconds"].asDouble();
    EXPECT_EQ(record["sent"].asUInt64(), sent) << lines[i];
    EXPECT_TRUE(record["stopped_by"].isNull());
  }
  const Json::Value summary = Parse(lines.back());
  EXPECT_EQ(summary["record"].asString(), "summary");
  EXPECT_EQ(summary["sent"].asUInt64(), 1500u);
  EXPECT_EQ(sent, 1500u);
  EXPECT_NEAR(seconds, summary["elapsed_seconds"].asDouble(), 0.01);
}

// listen's records add up the same way, and its rate is over the time datagrams came, not
// over the wait before the first one.
TEST(IntervalReports, ListenRecordsAddUpAndTheRateIsOverTheArrivals) {
  Listener listener({"--json", "--report-interval", "0.2"});
  ASSERT_NE(listener.port(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const Outcome batch =
      RunCli({"batch", "-p", listener.portText(), "-w", "2", "-r", "1k", "-c", "300", "--json"});
  ASSERT_EQ(batch.code, 0) << batch.err;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const Outcome listen = listener.Stop();

  const std::vector<std::string> lines = Lines(listen.out);
  ASSERT_GE(lines.size(), 4u) << listen.out;
  std::uint64_t received = 0;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const Json::Value record = Parse(lines[i]);
    EXPECT_EQ(record["record"].asString(), "interval");
    received += record["interval_received"].asUInt64();
  }
  const Json::Value summary = Parse(lines.back());
  EXPECT_EQ(summary["record"].asString(), "summary");
  EXPECT_EQ(summary["received"].asUInt64(), 300u);
  EXPECT_EQ(received, 300u);
  // The first datagram came at least 0.6 s into the run, so the arrivals took at most the
  // rest of it.
  const double arrivals = summary["elapsed_seconds"].asDouble() - 0.6;
  EXPECT_GE(summary["rate_per_second"].asDouble(), 299.0 / arrivals - 1.0) << lines.back();
}

// count datagrams at 1k/s from two workers into a catcher, with reports every interval.
Outcome ReportingBatch(const std::string& count, const std::string& interval,
                       const std::string& format) {
  Catcher catcher;
  EXPECT_TRUE(catcher.ok());
  return RunCli({"batch", "-p", catcher.portText(), "-w", "2", "-r", "1k", "-c", count,
                 "--report-interval", interval, format});
}

TEST(IntervalReports, CsvHasOneHeaderAndRowsThatAddUp) {
  const Outcome batch = ReportingBatch("600", "0.25", "--csv");
  ASSERT_EQ(batch.code, 0) << batch.err;

  const std::vector<std::vector<std::string>> rows = CsvRows(batch.out);
  ASSERT_GE(rows.size(), 3u) << batch.out;
  std::map<std::string, std::size_t> column;
  for (std::size_t i = 0; i < rows[0].size(); ++i) column[rows[0][i]] = i;
  for (const char* name : {"record", "sent", "interval_sent", "target", "stopped_by"}) {
    ASSERT_TRUE(column.count(name)) << name;
  }
  std::uint64_t sent = 0;
  for (std::size_t i = 1; i + 1 < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), rows[0].size());
    EXPECT_EQ(rows[i][column["record"]], "interval");
    sent += std::stoull(rows[i][column["interval_sent"]]);
  }
  const std::vector<std::string>& summary = rows.back();
  ASSERT_EQ(summary.size(), rows[0].size());
  EXPECT_EQ(summary[column["record"]], "summary");
  EXPECT_EQ(summary[column["stopped_by"]], "count");
  EXPECT_EQ(summary[column["interval_sent"]], "");
  EXPECT_EQ(std::stoull(summary[column["sent"]]), 600u);
  EXPECT_EQ(sent, 600u);
}

// Given both limits, the run ends at whichever comes first; counts and rates take k, M and G.
struct LimitCase {
  const char* name;
  std::vector<std::string> args;
  std::uint64_t sent;  // 0: any
  const char* stoppedBy;

  friend void PrintTo(const LimitCase& row, std::ostream* out) { *out << row.name; }
};

class Limits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(Limits, EndTheRunAsTheyShould) {
  Catcher catcher;
  ASSERT_TRUE(catcher.ok());
  std::vector<std::string> args{"batch", "-p", catcher.portText(), "-w", "2", "--json"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const Outcome batch = RunCli(args);
  ASSERT_EQ(batch.code, 0) << batch.err;
  const Json::Value summary = LastJsonLine(batch.out);
  EXPECT_EQ(summary["stopped_by"].asString(), GetParam().stoppedBy) << batch.out;
  if (GetParam().sent != 0) {
    EXPECT_EQ(summary["sent"].asUInt64(), GetParam().sent);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Limits,
    ::testing::Values(
        LimitCase{"count_first", {"-c", "1.5k", "-d", "60", "-r", "max"}, 1500, "count"},
        LimitCase{"duration_first", {"-c", "1G", "-d", "0.3", "-r", "1k"}, 0, "duration"},
        LimitCase{"count_with_suffix_k", {"-c", "2k", "-r", "max"}, 2000, "count"},
        // 0.4k is 400 a second: 40 take 0.1 s (at 0.4 a second they would take 100 s).
        LimitCase{"rate_with_suffix_k", {"-c", "40", "-r", "0.4k", "-d", "30"}, 40, "count"}),
    [](const auto& row) { return std::string(row.param.name); });

// The longest interval taken waits the whole of it: no report comes before the run's end, and
// the last one runs to it.
TEST(IntervalReports, TheLongestIntervalGivesOneReportAtTheEnd) {
  const Outcome batch = ReportingBatch("50", "1000000000", "--json");
  ASSERT_EQ(batch.code, 0) << batch.err;
  const std::vector<std::string> lines = Lines(batch.out);
  ASSERT_EQ(lines.size(), 2u) << batch.out;
  EXPECT_NE(lines[0].find("\"record\":\"interval\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"interval_sent\":50"), std::string::npos) << lines[0];
  EXPECT_EQ(LastJsonLine(batch.out)["record"].asString(), "summary");
}

// The live line is cut to the terminal, field by field, never wrapped.
TEST(LiveLine, FitsTheTerminal) {
  EXPECT_EQ(cli::FitToWidth("sent 10  refused 0  5/s now", 80), "sent 10  refused 0  5/s now");
  EXPECT_EQ(cli::FitToWidth("sent 10  refused 0  5/s now", 21), "sent 10  refused 0");
  EXPECT_EQ(cli::FitToWidth("sent 10  refused 0  5/s now", 18), "sent 10");
  EXPECT_EQ(cli::FitToWidth("sent 1234567890  refused 0", 8), "sent 12");

  Catcher catcher;
  ASSERT_TRUE(catcher.ok());
  const Outcome batch =
      RunCli({"batch", "-p", catcher.portText(), "-w", "2", "-d", "1.2"}, {}, true, 30);
  ASSERT_EQ(batch.code, 0) << batch.err;
  const auto shown = batch.err.find('\r');
  ASSERT_NE(shown, std::string::npos) << batch.err;
  const std::string line = batch.err.substr(shown + 1, batch.err.find('\n', shown) - shown - 1);
  EXPECT_LE(line.size(), 29u) << line;
  EXPECT_EQ(line.rfind("sent ", 0), 0u) << line;
}

#ifdef __linux__
// A receiver that never reads, with a small queue: the kernel drops what does not fit, and the
// sender's summary says how many, so that sent = queued + dropped.
TEST(LocalWatch, ReportsTheDropsOfASlowReceiver) {
  Catcher slow("127.0.0.1", 4096);
  ASSERT_TRUE(slow.ok());
  const Outcome batch = RunCli({"batch", "-p", slow.portText(), "-w", "2", "-r", "max", "-c",
                                "3000", "--report-interval", "0.05", "--json"});
  ASSERT_EQ(batch.code, 0) << batch.err;
  const Json::Value summary = LastJsonLine(batch.out);
  ASSERT_TRUE(summary["target_dropped"].isUInt64()) << batch.out;
  const std::uint64_t dropped = summary["target_dropped"].asUInt64();
  EXPECT_GT(dropped, 0u);
  const std::size_t queued = slow.Take(3001, 200).size();
  EXPECT_EQ(summary["sent"].asUInt64() - summary["refused"].asUInt64(), queued + dropped);

  std::uint64_t inIntervals = 0;
  const std::vector<std::string> lines = Lines(batch.out);
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    inIntervals += Parse(lines[i])["interval_target_dropped"].asUInt64();
  }
  EXPECT_EQ(inIntervals, dropped);
}

TEST(LocalWatch, NoReceiverNoCount) {
  std::string port;
  {
    const Catcher gone;
    port = gone.portText();
  }
  const Outcome batch = RunCli({"batch", "-p", port, "-w", "2", "-c", "10", "--json"});
  EXPECT_TRUE(LastJsonLine(batch.out)["target_dropped"].isNull()) << batch.out;
}
#endif

TEST(JsonErrors, AFailureIsAlsoOneObjectOnStandardOutput) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"batch", "-H", "nosuch.invalid", "-c", "1", "--json"},
        std::vector<std::string>{"listen", "-J", "--count", "1.5"},
        std::vector<std::string>{"batch", "-c", "1", "--json", "--json"}}) {
    const Outcome outcome = RunCli(args);
    EXPECT_NE(outcome.code, 0);
    ASSERT_EQ(Lines(outcome.err).size(), 1u) << outcome.err;
    ASSERT_EQ(Lines(outcome.out).size(), 1u) << outcome.out;
    const Json::Value error = LastJsonLine(outcome.out);
    EXPECT_EQ(error["record"].asString(), "error");
    EXPECT_EQ(error["exit_code"].asInt(), outcome.code);
    EXPECT_NE(outcome.err.find(error["error"].asString()), std::string::npos) << outcome.err;
  }
}

struct JsonTextCase {
  const char* name;
  std::string text;
  bool readable;  // valid UTF-8: the line holds it as it is
};

void PrintTo(const JsonTextCase& row, std::ostream* out) {
  *out << row.name;
}

class JsonLineText : public ::testing::TestWithParam<JsonTextCase> {};

// Every line is UTF-8 JSON, and the string's bytes can be told back from it.
TEST_P(JsonLineText, IsUtf8AndLossless) {
  const JsonTextCase& row = GetParam();
  Json::Value record(Json::objectValue);
  record["problem"] = row.text;
  record[row.text] = 1;  // keys too
  std::ostringstream out;
  cli::WriteJsonLine(out, record);
  const std::string line = out.str();
  EXPECT_TRUE(IsValidUtf8(line)) << line;
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  const Json::Value read = LastJsonLine(line);
  ASSERT_TRUE(read.isObject()) << line;
  EXPECT_EQ(cli::BytesOfJsonString(read["problem"].asString()), row.text);
  EXPECT_EQ(cli::BytesOfJsonString(read.getMemberNames().front() == "problem"
                                       ? read.getMemberNames().back()
                                       : read.getMemberNames().front()),
            row.text);
  if (row.readable) {
    EXPECT_NE(line.find(row.text), std::string::npos) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, JsonLineText,
    ::testing::Values(JsonTextCase{"ascii", "plain text", true},
                      JsonTextCase{"chinese", "\xe5\x8f\x91\xe9\x80\x81", true},
                      JsonTextCase{"four_bytes", "\xf0\x9f\x98\x80", true},
                      JsonTextCase{"lone_ff", "/x/\xff", false},
                      JsonTextCase{"cut_sequence", "a\xe5\x8f", false},
                      JsonTextCase{"overlong_slash", "\xc0\xaf", false},
                      JsonTextCase{"surrogate_bytes", "\xed\xb3\xbf", false},
                      JsonTextCase{"past_u10ffff", "\xf4\x90\x80\x80", false},
                      JsonTextCase{"controls_quote_backslash", "a\"b\\c\n\t\x01", false},
                      // The escape as text stays text: the backslash is escaped.
                      JsonTextCase{"escape_as_text", "\\udcff", false}),
    [](const auto& row) { return std::string(row.param.name); });

// Bytes that are not UTF-8 on the command line reach the JSON failure as escapes.
TEST(JsonErrors, BytesThatAreNotUtf8KeepTheLineUtf8) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"batch", "-J", "--shard", "\xff/1"},
        std::vector<std::string>{"batch", "-J", "-f", "/x/\xff"},
        std::vector<std::string>{"listen", "-J", "-d", "1", "--plot", "/nonexistent/\xfe.svg"}}) {
    const Outcome outcome = RunCli(args);
    EXPECT_NE(outcome.code, 0);
    ASSERT_EQ(Lines(outcome.out).size(), 1u) << outcome.out;
    EXPECT_TRUE(IsValidUtf8(outcome.out)) << outcome.out;
    const Json::Value error = LastJsonLine(outcome.out);
    ASSERT_TRUE(error.isObject()) << outcome.out;
    // Standard error has the bytes as given; the JSON tells the same bytes.
    EXPECT_NE(outcome.err.find(cli::BytesOfJsonString(error["error"].asString())),
              std::string::npos)
        << outcome.err;
  }
}

}  // namespace
}  // namespace trelvik::testing
