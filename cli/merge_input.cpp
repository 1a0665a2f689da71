#include "cli/merge_input.h"

#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "cli/report.h"

namespace trelvik::cli {

namespace {

// Lines are read in pieces of this size; a line may be any length.
constexpr std::size_t kPiece = 64 * 1024;
// The longest value a message repeats.
constexpr std::size_t kShownValue = 40;
// Integers above this are not all exact as JSON reals.
constexpr double kExactReal = 9007199254740992.0;  // 2^53

// Records are read as RFC 8259 has them: no comments, no trailing text, no key twice.
class RecordParser {
 public:
  RecordParser() {
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    reader_.reset(builder.newCharReader());
  }
  bool Parse(std::string_view text, Json::Value& value) {
    std::string errors;
    try {
      return reader_->parse(text.data(), text.data() + text.size(), &value, &errors) &&
             value.isObject();
    } catch (const Json::Exception&) {
      // Nesting past the reader's depth limit is thrown, not returned.
      return false;
    }
  }

 private:
  std::unique_ptr<Json::CharReader> reader_;
};

void ReadLine(RecordParser& parser, std::string_view line, std::size_t number, MergeInput& input) {
  const std::size_t first = line.find_first_not_of(" \t\r");
  if (first == std::string_view::npos || line[first] != '{') return;
  Json::Value record;
  if (!parser.Parse(line.substr(first), record)) {
    input.problems.push_back(input.At(number) + ": opens like a record but is not a JSON object");
    return;
  }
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
      input.error = message.asString();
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

// The figures of one summary, each checked for its kind; what is wrong goes to problems, named
// with where it is.
class Figures {
 public:
  Figures(const Json::Value& summary, std::string where, std::vector<std::string>& problems)
      : summary_(summary), where_(std::move(where)), problems_(problems) {}
  Figures(const Figures&) = delete;
  Figures& operator=(const Figures&) = delete;

  // Whether the figure is there; a missing required one is noted.
  bool Present(const std::string& key, bool required) {
    if (!summary_[key].isNull()) return true;
    if (required) missing_ += (missing_.empty() ? "" : ", ") + std::string(key);
    return false;
  }

  // A whole number from 0 to 2^64 - 1.
  std::optional<std::uint64_t> Count(const std::string& key, bool required = false) {
    if (!Present(key, required)) return std::nullopt;
    const Json::Value& value = summary_[key];
    if (value.type() == Json::uintValue) return value.asUInt64();
    if (value.type() == Json::intValue && value.asInt64() >= 0) return value.asUInt64();
    // 1000.0 is a count too, where the real is exact.
    if (value.type() == Json::realValue) {
      const double real = value.asDouble();
      if (real >= 0.0 && real <= kExactReal && std::floor(real) == real) {
        return static_cast<std::uint64_t>(real);
      }
    }
    Wrong(key, "a count is a whole number from 0 to 18446744073709551615");
    return std::nullopt;
  }

  // A finite number, at least lowest.
  std::optional<double> Number(const std::string& key, bool required = false,
                               double lowest = -std::numeric_limits<double>::infinity()) {
    if (!Present(key, required)) return std::nullopt;
    const Json::Value& value = summary_[key];
    if (value.isNumeric() && std::isfinite(value.asDouble()) && value.asDouble() >= lowest) {
      return value.asDouble();
    }
    Wrong(key, lowest == 0.0 ? "it is a number of 0 or more" : "it is a number");
    return std::nullopt;
  }

  std::optional<std::string> Text(const std::string& key, bool required = false) {
    if (!Present(key, required)) return std::nullopt;
    if (summary_[key].isString()) return summary_[key].asString();
    Wrong(key, "it is a text");
    return std::nullopt;
  }

  std::optional<bool> Flag(const std::string& key) {
    if (!Present(key, false)) return std::nullopt;
    if (summary_[key].isBool()) return summary_[key].asBool();
    Wrong(key, "it is true or false");
    return std::nullopt;
  }

  std::optional<WallSeconds> Time(const std::string& key) {
    const std::optional<std::string> text = Text(key);
    if (!text) return std::nullopt;
    std::string problem;
    const std::optional<WallSeconds> at = ParseWallTime(*text, problem);
    if (!at) Wrong(key, "it is a time (RFC 3339 with a zone)");
    return at;
  }

  // A list of texts.
  std::vector<std::string> Texts(const std::string& key, bool required = false) {
    std::vector<std::string> texts;
    if (!Present(key, required)) return texts;
    const Json::Value& value = summary_[key];
    bool allTexts = value.isArray();
    if (allTexts) {
      for (const Json::Value& item : value) {
        allTexts = allTexts && item.isString();
        if (item.isString()) texts.push_back(item.asString());
      }
    }
    if (!allTexts) Wrong(key, "it is a list of texts");
    return texts;
  }

  void Wrong(const std::string& key, const char* rule) {
    problems_.push_back(where_ + ": " + key + " is " + Shown(summary_[key]) + ": " + rule);
    wrong_ = true;
  }

  // Says which required figures were missing; true when every figure read was sound.
  bool Finish(const char* whose) {
    if (!missing_.empty()) {
      problems_.push_back(where_ + ": the summary lacks " + missing_ + ", which " + whose +
                          " summary has");
    }
    return missing_.empty() && !wrong_;
  }

 private:
  const Json::Value& summary_;
  std::string where_;
  std::vector<std::string>& problems_;
  std::string missing_;
  bool wrong_ = false;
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
  // One parser for every input: making one costs more than reading a short input.
  static thread_local RecordParser parser;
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
      ReadLine(parser, std::string_view(buffer).substr(from, end - from), ++number, input);
    }
    buffer.erase(0, from);
    scanned = buffer.size();
    if (got == 0) break;
  }
  if (!buffer.empty()) ReadLine(parser, buffer, ++number, input);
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
  ShardRun run;
  run.input = input.name;
  run.line = input.summaryLine;
  run.shard = *shard;
  Figures figures(summary, where, problems);
  const std::optional<std::uint64_t> sent = figures.Count("sent", true);
  run.sent = sent.value_or(0);
  run.refused = figures.Count("refused", true).value_or(0);
  run.unreachable = figures.Count("unreachable", true).value_or(0);
  figures.Count("workers", true);
  run.dropped = figures.Count("target_dropped");
  run.elapsed = figures.Number("elapsed_seconds", true, 0.0).value_or(0.0);
  run.stoppedBy = figures.Text("stopped_by", true).value_or("");
  if (!run.stoppedBy.empty() && !KnownStop(run.stoppedBy)) {
    figures.Wrong("stopped_by", "it is a reason trelvik batch names");
    run.stoppedBy.clear();
  }
  run.sources = figures.Texts("sources", true);
  run.problem = figures.Text("problem").value_or("");
  run.started = figures.Time("started_at");
  run.ended = figures.Time("ended_at");
  figures.Time("start_at");
  run.countAsked = figures.Count("count_asked");
  run.countPart = figures.Count("count_part");
  run.rateAsked = figures.Number("rate_asked", false, 0.0);
  figures.Number("rate_part", false, 0.0);
  run.complete = figures.Flag("complete");
  run.signal = figures.Text("signal").value_or("");
  run.startLate = figures.Number("start_late_seconds");
  run.startTolerance = figures.Number("start_tolerance_seconds", false, 0.0);
  run.figuresRead = figures.Finish("every trelvik batch");
  return run;
}

std::optional<Arrivals> ReadArrivals(const MergeInput& input, std::vector<std::string>& problems) {
  const Json::Value& summary = input.summary;
  if (summary.isNull() || !summary.isMember("received") || !summary.isMember("per_source")) {
    problems.push_back(input.name + " holds no summary of trelvik listen --json");
    return std::nullopt;
  }
  Arrivals arrivals;
  arrivals.input = input.name;
  const std::string where = input.At(input.summaryLine);
  Figures figures(summary, where, problems);
  arrivals.received = figures.Count("received", true).value_or(0);
  arrivals.dropped = figures.Count("dropped");
  arrivals.droppedExact = figures.Flag("dropped_exact").value_or(true);
  arrivals.unlisted = figures.Count("unlisted_source_datagrams").value_or(0);
  arrivals.sourceLimit = figures.Count("source_limit");
  arrivals.arrivalSeconds = figures.Number("arrival_seconds", false, 0.0);
  const Json::Value& perSource = summary["per_source"];
  bool countsRead = true;
  if (!perSource.isObject()) {
    figures.Wrong("per_source", "it is an object of counts by source");
  } else {
    // Json::Value keeps its members sorted, so the list is sorted too.
    Figures counts(perSource, where + ": per_source", problems);
    for (const std::string& source : perSource.getMemberNames()) {
      arrivals.perSource.emplace_back(source, counts.Count(source).value_or(0));
    }
    countsRead = counts.Finish("");
  }
  // Counts that cannot be read would only add wrong verdicts to the problems already named.
  if (!figures.Finish("every trelvik listen") || !countsRead) return std::nullopt;
  return arrivals;
}

}  // namespace trelvik::cli
