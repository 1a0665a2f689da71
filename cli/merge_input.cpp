#include "cli/merge_input.h"

#include <json/writer.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>

#include "cli/figures.h"
#include "cli/report.h"
#include "cli/strict_json.h"

namespace trelvik::cli {

namespace {

// Lines are read in pieces of this size; a line may be any length.
constexpr std::size_t kPiece = 64 * 1024;
// The longest value a message repeats.
constexpr std::size_t kShownValue = 40;

void ReadLine(std::string_view line, std::size_t number, MergeInput& input) {
  const std::size_t first = line.find_first_not_of(" \t\r");
  if (first == std::string_view::npos || line[first] != '{') return;
  std::optional<Json::Value> parsed = ParseStrictJson(line.substr(first));
  if (!parsed || !parsed->isObject()) {
    input.problems.push_back(input.At(number) + ": opens like a record but is not a JSON object");
    return;
  }
  Json::Value& record = *parsed;
  const Json::Value& kind = record["record"];
  if (kind.isNull()) return;
  if (!kind.isString()) {
    input.problems.push_back(input.At(number) + ": its \"record\" is not a text");
    return;
  }
  if (kind.asString() == "summary") {
    input.summary = std::move(record);
    input.summaryLine = number;
  } else if (kind.asString() == "error") {
    const Json::Value& message = record["error"];
    if (message.isString() && !message.asString().empty()) {
      input.error = BytesOfJsonString(message.asString());
    } else {
      input.problems.push_back(input.At(number) + ": an error record without its message");
    }
  }
}

// A value as a message repeats it: compact, and cut when long.
std::string Shown(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  std::string text = Json::writeString(writer, value);
  if (text.size() > kShownValue) text = text.substr(0, kShownValue) + "...";
  return text;
}

// The rows of one record's figures by key, made once.
const figures::Field* RowOf(std::string_view key, figures::Record record) {
  using Index = std::unordered_map<std::string_view, const figures::Field*>;
  const auto make = [](figures::Record of) {
    Index index;
    for (const figures::Field& field : figures::Table()) {
      if ((field.records & of) != 0) index.emplace(field.key, &field);
    }
    return index;
  };
  static const Index batch = make(figures::kBatchSummary);
  static const Index listen = make(figures::kListenSummary);
  const Index& index = record == figures::kBatchSummary ? batch : listen;
  const auto at = index.find(key);
  return at != index.end() ? at->second : nullptr;
}

// What a figure of a type must be, said where one is not.
std::string RuleOf(figures::Type type) {
  switch (type) {
    case figures::Type::kCount:
      return "a count is a whole number from 0 to 18446744073709551615";
    case figures::Type::kSeconds:
      return "seconds are a number of 0 or more";
    case figures::Type::kRate:
      return "a rate is a number of 0 or more";
    case figures::Type::kPercent:
      return "a percentage is a number from 0 to 100";
    case figures::Type::kTime:
      return "a time is a text in RFC 3339 with a zone";
    case figures::Type::kText:
      return "it is a text";
    case figures::Type::kFlag:
      return "it is true or false";
    case figures::Type::kList:
      return "it is a list of texts";
    case figures::Type::kMap:
      return "it is an object of counts by name";
  }
  return {};
}

// The figures of one summary, judged by the rows of the table of figures: every figure it holds
// must have its row's form, and those every such summary has must be there. What is wrong goes
// to problems, named with where it is; a figure that is wrong then reads as unknown.
class Figures {
 public:
  Figures(const Json::Value& summary, figures::Record record, std::string where,
          std::vector<std::string>& problems)
      : summary_(summary), record_(record), where_(std::move(where)), problems_(problems) {}
  Figures(const Figures&) = delete;
  Figures& operator=(const Figures&) = delete;

  // Judges every figure; whose: "every trelvik batch" or the like, for a missing one. True when
  // all are sound.
  bool Judge(std::initializer_list<const char*> required, const char* whose) {
    for (auto at = summary_.begin(); at != summary_.end(); ++at) {
      const std::string key = at.name();
      const figures::Field* row = RowOf(key, record_);
      if (row == nullptr || at->isNull()) continue;
      if (row->type == figures::Type::kMap && at->isObject()) {
        JudgeMap(key, *at);
      } else if (!figures::Fits(*row, *at)) {
        Wrong(key, RuleOf(row->type));
      } else if (row->type == figures::Type::kTime && !ParsedTime(*at)) {
        Wrong(key, RuleOf(row->type));
      }
    }
    std::string missing;
    for (const char* key : required) {
      if (summary_[key].isNull()) missing += (missing.empty() ? "" : ", ") + std::string(key);
    }
    if (!missing.empty()) {
      problems_.push_back(where_ + ": the summary lacks " + missing + ", which " + whose +
                          " summary has");
    }
    return missing.empty() && wrong_.empty();
  }

  // A rule of the figure beyond its type's.
  void Wrong(const std::string& key, const std::string& rule) {
    problems_.push_back(where_ + ": " + key + " is " + Shown(summary_[key]) + ": " + rule);
    wrong_.insert(key);
  }

  // The figures as judged: nullopt where absent, null or wrong. Texts are the bytes they stand
  // for (a \udcXX escape of a byte that is no UTF-8 is that byte again).
  [[nodiscard]] std::optional<std::uint64_t> Count(const std::string& key) const {
    const Json::Value* value = Sound(key);
    return value != nullptr ? std::optional(value->asUInt64()) : std::nullopt;
  }
  [[nodiscard]] std::optional<double> Number(const std::string& key) const {
    const Json::Value* value = Sound(key);
    return value != nullptr ? std::optional(value->asDouble()) : std::nullopt;
  }
  [[nodiscard]] std::optional<std::string> Text(const std::string& key) const {
    const Json::Value* value = Sound(key);
    return value != nullptr ? std::optional(BytesOfJsonString(value->asString())) : std::nullopt;
  }
  [[nodiscard]] std::optional<bool> Flag(const std::string& key) const {
    const Json::Value* value = Sound(key);
    return value != nullptr ? std::optional(value->asBool()) : std::nullopt;
  }
  [[nodiscard]] std::optional<WallSeconds> Time(const std::string& key) const {
    const Json::Value* value = Sound(key);
    return value != nullptr ? ParsedTime(*value) : std::nullopt;
  }
  [[nodiscard]] std::vector<std::string> Texts(const std::string& key) const {
    std::vector<std::string> texts;
    if (const Json::Value* value = Sound(key)) {
      for (const Json::Value& item : *value) texts.push_back(BytesOfJsonString(item.asString()));
    }
    return texts;
  }
  // name and count of each member of a map figure.
  [[nodiscard]] std::vector<std::pair<std::string, std::uint64_t>> Counts(
      const std::string& key) const {
    std::vector<std::pair<std::string, std::uint64_t>> counts;
    if (const Json::Value* value = Sound(key)) {
      for (auto at = value->begin(); at != value->end(); ++at) {
        counts.emplace_back(BytesOfJsonString(at.name()), at->asUInt64());
      }
    }
    return counts;
  }

 private:
  static std::optional<WallSeconds> ParsedTime(const Json::Value& value) {
    std::string problem;
    return ParseWallTime(value.asString(), problem);
  }

  // Names the first member that is no count, and how many more are not.
  void JudgeMap(const std::string& key, const Json::Value& map) {
    std::string first;
    std::size_t wrong = 0;
    for (auto at = map.begin(); at != map.end(); ++at) {
      figures::Field count{key, record_, figures::Type::kCount, figures::Exactness::kExact, "", ""};
      if (!at->isNull() && figures::Fits(count, *at)) continue;
      if (wrong++ == 0) first = at.name() + " is " + Shown(*at);
    }
    if (wrong == 0) return;
    problems_.push_back(where_ + ": " + key + ": " + first + ": " + RuleOf(figures::Type::kCount) +
                        (wrong > 1 ? " (and " + std::to_string(wrong - 1) + " more)" : ""));
    wrong_.insert(key);
  }

  [[nodiscard]] const Json::Value* Sound(const std::string& key) const {
    const Json::Value* value = summary_.find(key.data(), key.data() + key.size());
    if (value == nullptr || value->isNull() || wrong_.count(key) != 0) return nullptr;
    return RowOf(key, record_) != nullptr ? value : nullptr;
  }

  const Json::Value& summary_;
  figures::Record record_;
  std::string where_;
  std::vector<std::string>& problems_;
  std::set<std::string> wrong_;
};

bool KnownStop(const std::string& name) {
  constexpr std::array kReasons = {StopReason::kDuration, StopReason::kCount, StopReason::kSignal,
                                   StopReason::kWorkers,  StopReason::kEnd,   StopReason::kNothing,
                                   StopReason::kSteps,    StopReason::kLoss};
  return std::any_of(kReasons.begin(), kReasons.end(),
                     [&name](StopReason reason) { return name == Name(reason); });
}

}  // namespace

std::string MergeInput::At(std::size_t line) const {
  return name + " line " + std::to_string(line);
}

platform::FileStatus ReadMergeInput(const ReadSomeBytes& read, MergeInput& input) {
  const std::unique_ptr<char[]> piece = std::make_unique_for_overwrite<char[]>(kPiece);
  std::string buffer;
  std::size_t number = 0;
  std::size_t scanned = 0;  // bytes of buffer known to hold no line feed
  for (;;) {
    std::size_t got = 0;
    const platform::FileStatus status = read(piece.get(), kPiece, got);
    if (!status.ok()) return status;
    buffer.append(piece.get(), got);
    std::size_t from = 0;
    for (std::size_t end; (end = buffer.find('\n', std::max(from, scanned))) != std::string::npos;
         from = end + 1) {
      ReadLine(std::string_view(buffer).substr(from, end - from), ++number, input);
    }
    buffer.erase(0, from);
    scanned = buffer.size();
    if (got == 0) break;
  }
  if (!buffer.empty()) ReadLine(buffer, ++number, input);
  return {};
}

std::optional<ShardRun> ReadShardRun(const MergeInput& input, std::vector<std::string>& problems) {
  const Json::Value& summary = input.summary;
  const std::string where = input.At(input.summaryLine);
  std::string shardProblem;
  const Json::Value& shardText = summary["shard"];
  const std::optional<Shard> shard =
      shardText.isString() ? ParseShard(shardText.asString(), shardProblem) : std::nullopt;
  if (!shard) {
    problems.push_back(where + ": its summary is not one of trelvik batch --json (it names no " +
                       "shard)");
    return std::nullopt;
  }
  Figures judged(summary, figures::kBatchSummary, where, problems);
  bool sound = judged.Judge(
      {"sent", "refused", "unreachable", "workers", "elapsed_seconds", "stopped_by", "sources"},
      "every trelvik batch");
  ShardRun run;
  run.input = input.name;
  run.line = input.summaryLine;
  run.shard = *shard;
  run.sent = judged.Count("sent").value_or(0);
  run.refused = judged.Count("refused").value_or(0);
  run.unreachable = judged.Count("unreachable").value_or(0);
  run.dropped = judged.Count("target_dropped");
  run.elapsed = judged.Number("elapsed_seconds").value_or(0.0);
  run.stoppedBy = judged.Text("stopped_by").value_or("");
  if (!run.stoppedBy.empty() && !KnownStop(run.stoppedBy)) {
    judged.Wrong("stopped_by", "it is a reason trelvik batch names");
    run.stoppedBy.clear();
    sound = false;
  }
  run.sources = judged.Texts("sources");
  run.problem = judged.Text("problem").value_or("");
  run.started = judged.Time("started_at");
  run.ended = judged.Time("ended_at");
  run.countAsked = judged.Count("count_asked");
  run.countPart = judged.Count("count_part");
  run.rateAsked = judged.Number("rate_asked");
  run.complete = judged.Flag("complete");
  run.signal = judged.Text("signal").value_or("");
  run.startLate = judged.Number("start_late_seconds");
  run.startTolerance = judged.Number("start_tolerance_seconds");
  run.figuresRead = sound;
  return run;
}

std::optional<Arrivals> ReadArrivals(const MergeInput& input, std::vector<std::string>& problems) {
  const Json::Value& summary = input.summary;
  if (summary.isNull() || !summary.isMember("received") || !summary.isMember("per_source")) {
    problems.push_back(input.name + " holds no summary of trelvik listen --json");
    return std::nullopt;
  }
  Figures judged(summary, figures::kListenSummary, input.At(input.summaryLine), problems);
  // Figures that cannot be read would only add wrong verdicts to the problems already named.
  if (!judged.Judge({"received", "per_source"}, "every trelvik listen")) return std::nullopt;
  Arrivals arrivals;
  arrivals.input = input.name;
  arrivals.received = judged.Count("received").value_or(0);
  arrivals.dropped = judged.Count("dropped");
  arrivals.droppedExact = judged.Flag("dropped_exact").value_or(true);
  arrivals.unlisted = judged.Count("unlisted_source_datagrams").value_or(0);
  arrivals.sourceLimit = judged.Count("source_limit");
  arrivals.arrivalSeconds = judged.Number("arrival_seconds");
  arrivals.perSource = judged.Counts("per_source");
  std::sort(arrivals.perSource.begin(), arrivals.perSource.end());
  return arrivals;
}

}  // namespace trelvik::cli
