// The one table of figures against what the commands write: every JSON key is a row of the
// table and has that row's type, the CSV header holds every key the JSON has, lists and maps
// included, and the text for people shows the rows that say it does, with the same values.
#include "cli/figures.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace trelvik::testing {
namespace {

using cli::figures::Record;

Record KindOf(const Json::Value& record, bool listen) {
  const std::string kind = record["record"].asString();
  if (listen)
    return kind == "interval" ? cli::figures::kListenInterval : cli::figures::kListenSummary;
  if (kind == "interval") return cli::figures::kBatchInterval;
  return kind == "step" ? cli::figures::kBatchStep : cli::figures::kBatchSummary;
}

// Every key of every JSON record has its row, and its value that row's type; returns the keys.
std::set<std::string> CheckJson(const std::string& out, bool listen) {
  std::set<std::string> keys;
  for (const std::string& line : Lines(out)) {
    const Json::Value record = LastJsonLine(line);
    EXPECT_TRUE(record.isObject()) << line;
    const Record kind = KindOf(record, listen);
    for (const std::string& key : record.getMemberNames()) {
      keys.insert(key);
      const cli::figures::Field* field = cli::figures::Find(key, kind);
      if (field == nullptr) {
        ADD_FAILURE() << key << " has no row for " << line;
        continue;
      }
      EXPECT_TRUE(cli::figures::Fits(*field, record[key]))
          << key << " is not " << cli::figures::Name(field->type) << " in " << line;
    }
  }
  return keys;
}

// The text form of field, with the JSON's value where the row shows it verbatim.
std::string Expected(const cli::figures::Field& field, const Json::Value& value) {
  std::string text(field.text);
  const auto at = text.find("{}");
  if (at == std::string::npos) return text;
  const std::string shown = value.isString() ? value.asString() : value.toStyledString();
  return text.replace(at, 2, shown.substr(0, shown.find_last_not_of('\n') + 1));
}

// The summary's text shows every row that has a text form and a value.
void CheckText(const std::string& text, const Json::Value& summary, Record kind) {
  for (const cli::figures::Field& field : cli::figures::Table()) {
    if ((field.records & kind) == 0 || field.text.empty()) continue;
    const Json::Value& value = summary[std::string(field.key)];
    if (value.isNull() || (value.isBool() && !value.asBool())) continue;
    EXPECT_NE(text.find(Expected(field, value)), std::string::npos)
        << field.key << ": \"" << Expected(field, value) << "\" not in\n"
        << text;
  }
}

void CheckCsvHasEveryKey(const std::string& csv, const std::set<std::string>& keys) {
  const auto rows = CsvRows(csv);
  ASSERT_FALSE(rows.empty()) << csv;
  const std::set<std::string> header(rows[0].begin(), rows[0].end());
  for (const std::string& key : keys) EXPECT_TRUE(header.count(key)) << key << " not in CSV";
}

TEST(Figures, BatchJsonCsvAndTextCarryTheTablesFields) {
  Catcher catcher;
  ASSERT_TRUE(catcher.ok());
  const std::vector<std::string> base = {
      "batch",   "-p",  catcher.portText(),  "-w",  "2", "-r", "2k", "-c", "600",
      "--shard", "1/2", "--report-interval", "0.05"};
  auto with = [&](const char* format) {
    std::vector<std::string> args = base;
    if (*format != '\0') args.emplace_back(format);
    const Outcome outcome = RunCli(args);
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    return outcome;
  };
  const Outcome json = with("--json");
  const std::set<std::string> keys = CheckJson(json.out, false);
  EXPECT_TRUE(keys.count("sources"));
  // And every row of the interval and summary records is written.
  for (const std::string& line : Lines(json.out)) {
    const Json::Value record = LastJsonLine(line);
    const Record kind = KindOf(record, false);
    for (const cli::figures::Field& field : cli::figures::Table()) {
      if ((field.records & kind) == 0 || field.rampOnly) continue;
      EXPECT_TRUE(record.isMember(std::string(field.key))) << field.key << " not in " << line;
    }
  }
  CheckCsvHasEveryKey(with("--csv").out, keys);
  const Outcome text = with("");
  CheckText(text.out, LastJsonLine(json.out), cli::figures::kBatchSummary);
}

TEST(Figures, ListenJsonCsvAndTextCarryTheTablesFields) {
  auto listen = [](const char* format) {
    std::vector<std::string> args = {"-c", "300", "--report-interval", "0.05"};
    if (*format != '\0') args.emplace_back(format);
    Listener listener(args);
    EXPECT_NE(listener.port(), 0);
    const Outcome batch = RunCli({"batch", "-p", listener.portText(), "-w", "2", "-r", "2k", "-c",
                                  "300", "--send-path", "batched"});
    EXPECT_EQ(batch.code, 0) << batch.err;
    return listener.Join();
  };
  const Outcome json = listen("--json");
  const std::set<std::string> keys = CheckJson(json.out, true);
  EXPECT_TRUE(keys.count("per_source"));
  CheckCsvHasEveryKey(listen("--csv").out, keys);
  CheckText(listen("").out, LastJsonLine(json.out), cli::figures::kListenSummary);
}

// The CSV forms the table states, lists and maps among them.
TEST(Figures, CsvForms) {
  Json::Value list(Json::arrayValue);
  list.append("127.0.0.1:5000");
  list.append("[::1]:5001");
  Json::Value map(Json::objectValue);
  map["127.0.0.1:5000"] = Json::UInt64(7);
  map["[::1]:5001"] = Json::UInt64(18446744073709551615u);
  EXPECT_EQ(cli::figures::CsvForm(list), "127.0.0.1:5000 [::1]:5001");
  EXPECT_EQ(cli::figures::CsvForm(map), "127.0.0.1:5000=7 [::1]:5001=18446744073709551615");
  EXPECT_EQ(cli::figures::CsvForm(Json::Value()), "");
  EXPECT_EQ(cli::figures::CsvForm(Json::Value(2.5)), "2.500");
  EXPECT_EQ(cli::figures::CsvForm(Json::Value("a, \"b\"")), "\"a, \"\"b\"\"\"");
}

// What merge leans on: a count is a whole number from 0 up, written as one.
TEST(Figures, FitsTellsACountFromOtherNumbers) {
  const cli::figures::Field* sent = cli::figures::Find("sent", cli::figures::kBatchSummary);
  ASSERT_NE(sent, nullptr);
  EXPECT_TRUE(cli::figures::Fits(*sent, LastJsonLine("18446744073709551615")));
  EXPECT_TRUE(cli::figures::Fits(*sent, LastJsonLine("0")));
  for (const char* bad : {"-1", "1.5", "3.0", "\"3\"", "true", "[]"}) {
    EXPECT_FALSE(cli::figures::Fits(*sent, LastJsonLine(bad))) << bad;
  }
  const auto* sources = cli::figures::Find("sources", cli::figures::kListenSummary);
  const auto* addresses = cli::figures::Find("sources", cli::figures::kBatchSummary);
  ASSERT_TRUE(sources != nullptr && addresses != nullptr);
  EXPECT_TRUE(cli::figures::Fits(*sources, LastJsonLine("4")));
  EXPECT_TRUE(cli::figures::Fits(*addresses, LastJsonLine("[\"127.0.0.1:1\"]")));
  EXPECT_FALSE(cli::figures::Fits(*addresses, LastJsonLine("4")));
}

}  // namespace
}  // namespace trelvik::testing
