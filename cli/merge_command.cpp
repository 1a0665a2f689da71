#include "cli/merge_command.h"

#include <json/reader.h>
#include <json/value.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <set>

#include "cli/options.h"
#include "cli/report.h"
#include "cli/shard.h"
#include "cli/wall_time.h"

namespace trelvik::cli {

namespace {

const char* const kCommand = "merge";

// What one input holds: its last summary, and its last failure record.
struct Input {
  std::string name;     // the file, or "standard input"
  Json::Value summary;  // null: none
  std::string error;    // the last error record's message; empty: none
};

std::optional<Json::Value> ParseObject(const std::string& line) {
  const std::size_t first = line.find_first_not_of(" \t\r");
  if (first == std::string::npos || line[first] != '{') return std::nullopt;
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  if (!reader->parse(line.data() + first, line.data() + line.size(), &value, &errors) ||
      !value.isObject()) {
    return std::nullopt;
  }
  return value;
}

// Lines that are not JSON objects (text a log collector put between them) are passed over.
bool ReadInput(std::istream& in, Input& input) {
  std::string line;
  while (std::getline(in, line)) {
    const std::optional<Json::Value> record = ParseObject(line);
    if (!record) continue;
    const std::string kind = record->get("record", "").asString();
    if (kind == "summary") input.summary = *record;
    if (kind == "error") input.error = record->get("error", "").asString();
  }
  return !in.bad();
}

bool ReadNamed(const std::string& path, Io& io, Input& input) {
  if (path == "-") {
    input.name = "standard input";
    if (ReadInput(io.in, input)) return true;
  } else {
    input.name = path;
    std::ifstream file(path, std::ios::binary);
    if (file && ReadInput(file, input)) return true;
  }
  Fail(kCommand, "cannot read " + input.name, io);
  return false;
}

std::optional<std::uint64_t> CountOf(const Json::Value& value) {
  if (!value.isUInt64()) return std::nullopt;
  return value.asUInt64();
}

std::optional<double> WallOf(const Json::Value& value) {
  if (!value.isString()) return std::nullopt;
  std::string problem;
  return ParseWallTime(value.asString(), problem);
}

// One shard's run, from its summary.
struct ShardRun {
  std::string input;
  Shard shard;
  std::uint64_t sent = 0;
  std::uint64_t refused = 0;
  std::uint64_t unreachable = 0;
  std::optional<std::uint64_t> dropped;
  double elapsed = 0.0;
  std::optional<WallSeconds> started;
  std::optional<WallSeconds> ended;
  std::string stoppedBy;
  std::string problem;
  std::vector<std::string> sources;
  std::optional<std::uint64_t> countAsked;
  std::optional<double> rateAsked;
  std::optional<std::uint64_t> arrived;  // with --listen: from its sources
};

ShardRun RunOf(const std::string& input, const Shard& shard, const Json::Value& summary) {
  ShardRun run;
  run.input = input;
  run.shard = shard;
  run.sent = CountOf(summary["sent"]).value_or(0);
  run.refused = CountOf(summary["refused"]).value_or(0);
  run.unreachable = CountOf(summary["unreachable"]).value_or(0);
  run.dropped = CountOf(summary["target_dropped"]);
  run.elapsed = summary["elapsed_seconds"].isNumeric() ? summary["elapsed_seconds"].asDouble() : 0;
  run.started = WallOf(summary["started_at"]);
  run.ended = WallOf(summary["ended_at"]);
  run.stoppedBy = summary["stopped_by"].isString() ? summary["stopped_by"].asString() : "";
  run.problem = summary["problem"].isString() ? summary["problem"].asString() : "";
  for (const Json::Value& source : summary["sources"]) {
    if (source.isString()) run.sources.push_back(source.asString());
  }
  run.countAsked = CountOf(summary["count_asked"]);
  if (summary["rate_asked"].isNumeric()) run.rateAsked = summary["rate_asked"].asDouble();
  return run;
}

// "2, 5-9, 12": indices as ranges, so that a thousand missing shards stay one line.
std::string Ranges(const std::vector<std::uint32_t>& sorted) {
  std::string text;
  for (std::size_t i = 0; i < sorted.size();) {
    std::size_t j = i;
    while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1) ++j;
    if (!text.empty()) text += ", ";
    text += std::to_string(sorted[i]);
    if (j > i) text += "-" + std::to_string(sorted[j]);
    i = j + 1;
  }
  return text;
}

std::string Join(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// What a listener received, from its summary.
struct Arrivals {
  std::string input;
  std::map<std::string, std::uint64_t> perSource;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> dropped;
  bool droppedExact = true;              // false: the least lost (coalesced receives)
  std::uint64_t unlisted = 0;            // from senders past the listener's table
  std::optional<double> arrivalSeconds;  // from the first datagram to the last
};

// The merged view and everything found wrong with it.
struct Merged {
  std::vector<ShardRun> runs;           // by index, then input
  std::optional<std::uint32_t> shards;  // N, when the runs agree on it
  std::vector<std::string> problems;
  std::uint64_t sent = 0;
  std::uint64_t refused = 0;
  std::uint64_t unreachable = 0;
  std::optional<WallSeconds> firstStart;
  std::optional<WallSeconds> lastEnd;
  std::optional<double> startSkew;
  double sendingSeconds = 0.0;  // the union of the runs' sending times
  std::optional<std::uint64_t> countAsked;
  std::optional<double> rateAsked;
  std::optional<Arrivals> listen;
  std::uint64_t arrivedFromShards = 0;
};

// The union's length of the runs' [start, end] spans; without wall-clock times, the longest run.
double SendingSeconds(const std::vector<ShardRun>& runs) {
  std::vector<std::pair<double, double>> spans;
  double longest = 0.0;
  for (const ShardRun& run : runs) {
    longest = std::max(longest, run.elapsed);
    if (run.started && run.ended && *run.ended >= *run.started && run.sent > 0) {
      spans.emplace_back(*run.started, *run.ended);
    }
  }
  if (spans.empty()) return longest;
  std::sort(spans.begin(), spans.end());
  double total = 0.0;
  double from = spans[0].first;
  double to = spans[0].second;
  for (const auto& [start, end] : spans) {
    if (start > to) {
      total += to - from;
      from = start;
    }
    to = std::max(to, end);
  }
  return total + (to - from);
}

void CheckShards(Merged& merged) {
  std::map<std::uint32_t, std::vector<std::string>> byCount;
  std::map<std::uint32_t, std::vector<std::string>> byIndex;
  for (const ShardRun& run : merged.runs) {
    byCount[run.shard.count].push_back(run.input);
    byIndex[run.shard.index].push_back(run.input);
  }
  if (byCount.size() > 1) {
    std::string text = "the shards do not agree on their number:";
    for (const auto& [count, inputs] : byCount) {
      text += " " + std::to_string(count) + " (" + Join(inputs) + ")";
    }
    merged.problems.push_back(text);
  } else if (byCount.size() == 1) {
    merged.shards = byCount.begin()->first;
    std::vector<std::uint32_t> missing;
    for (std::uint32_t i = 0; i < *merged.shards; ++i) {
      if (byIndex.count(i) == 0) missing.push_back(i);
    }
    if (!missing.empty()) {
      merged.problems.push_back(std::string(missing.size() == 1 ? "shard " : "shards ") +
                                Ranges(missing) + " of 0-" + std::to_string(*merged.shards - 1) +
                                (missing.size() == 1 ? " is" : " are") + " missing");
    }
  }
  for (const auto& [index, inputs] : byIndex) {
    if (inputs.size() > 1) {
      merged.problems.push_back("shard " + std::to_string(index) + " is there " +
                                std::to_string(inputs.size()) + " times: " + Join(inputs));
    }
  }
}

void CheckRuns(Merged& merged) {
  for (const ShardRun& run : merged.runs) {
    const std::string who = "shard " + FormatShard(run.shard) + " (" + run.input + ")";
    if (!run.problem.empty()) {
      merged.problems.push_back(who + " failed: " + run.problem);
    } else if (run.stoppedBy == "workers") {
      merged.problems.push_back(who + " failed: its workers ended on their own");
    }
    if (run.refused > 0) {
      merged.problems.push_back(who + ": the system refused " + std::to_string(run.refused) +
                                " datagrams");
    }
    if (run.unreachable > 0 && run.problem.empty()) {
      merged.problems.push_back(who + ": the target answered \"port unreachable\" " +
                                std::to_string(run.unreachable) + " times");
    }
  }
}

// The totals, the times and whether the parts add up to what was asked.
void AddUp(Merged& merged) {
  std::set<std::uint64_t> counts;
  std::set<double> rates;
  bool everyToTheCount = !merged.runs.empty();
  for (const ShardRun& run : merged.runs) {
    merged.sent += run.sent;
    merged.refused += run.refused;
    merged.unreachable += run.unreachable;
    if (run.started && run.sent > 0) {
      merged.firstStart = std::min(merged.firstStart.value_or(*run.started), *run.started);
    }
    if (run.ended && run.sent > 0) {
      merged.lastEnd = std::max(merged.lastEnd.value_or(*run.ended), *run.ended);
    }
    if (run.countAsked) counts.insert(*run.countAsked);
    if (run.rateAsked) rates.insert(*run.rateAsked);
    everyToTheCount = everyToTheCount && run.countAsked &&
                      (run.stoppedBy == "count" || run.stoppedBy == "nothing_to_send");
  }
  // How far apart the shards that sent began.
  if (merged.firstStart) {
    double latest = *merged.firstStart;
    for (const ShardRun& run : merged.runs) {
      if (run.started && run.sent > 0) latest = std::max(latest, *run.started);
    }
    merged.startSkew = latest - *merged.firstStart;
  }
  merged.sendingSeconds = SendingSeconds(merged.runs);
  if (counts.size() > 1) {
    merged.problems.push_back("the shards were given different counts (--count)");
  } else if (counts.size() == 1) {
    merged.countAsked = *counts.begin();
    if (everyToTheCount && merged.shards && merged.problems.empty() &&
        merged.sent != *merged.countAsked) {
      merged.problems.push_back("the shards sent " + std::to_string(merged.sent) + " of the " +
                                std::to_string(*merged.countAsked) + " asked");
    }
  }
  if (rates.size() > 1) {
    merged.problems.push_back("the shards were given different rates (--rate)");
  } else if (rates.size() == 1) {
    merged.rateAsked = *rates.begin();
  }
}

bool ReadArrivals(const Input& input, Arrivals& arrivals, std::string& problem) {
  const Json::Value& summary = input.summary;
  if (summary.isNull() || !summary["received"].isUInt64() || !summary["per_source"].isObject()) {
    problem = input.name + " holds no summary of trelvik listen --json";
    return false;
  }
  arrivals.input = input.name;
  arrivals.received = summary["received"].asUInt64();
  arrivals.dropped = CountOf(summary["dropped"]);
  arrivals.droppedExact = !summary["dropped_exact"].isBool() || summary["dropped_exact"].asBool();
  arrivals.unlisted = CountOf(summary["unlisted_source_datagrams"]).value_or(0);
  if (summary["arrival_seconds"].isNumeric()) {
    arrivals.arrivalSeconds = summary["arrival_seconds"].asDouble();
  }
  for (const std::string& source : summary["per_source"].getMemberNames()) {
    arrivals.perSource[source] = CountOf(summary["per_source"][source]).value_or(0);
  }
  return true;
}

// Per sending address: what each shard handed to the network against what arrived from its
// sources. Drops and senders past the listener's table are counted only in total, so a
// shortfall is accounted for when the totals balance with them.
void CompareArrivals(Merged& merged) {
  Arrivals& arrivals = *merged.listen;
  std::uint64_t expected = 0;
  std::vector<std::string> shortfalls;
  for (ShardRun& run : merged.runs) {
    std::uint64_t arrived = 0;
    for (const std::string& source : run.sources) {
      const auto at = arrivals.perSource.find(source);
      if (at != arrivals.perSource.end()) arrived += at->second;
    }
    run.arrived = arrived;
    merged.arrivedFromShards += arrived;
    const std::uint64_t handed = run.sent - std::min(run.sent, run.refused);
    expected += handed;
    const std::string who = "shard " + FormatShard(run.shard) + " (" + run.input + ")";
    if (handed > 0 && run.sources.empty()) {
      merged.problems.push_back(who + " names no source address to compare");
    } else if (arrived > handed) {
      merged.problems.push_back(who + " sent " + std::to_string(handed) + " but " +
                                std::to_string(arrived) + " arrived from its sources");
    } else if (arrived < handed) {
      shortfalls.push_back(who + " sent " + std::to_string(handed) + ", " +
                           std::to_string(arrived) + " arrived");
    }
  }
  if (shortfalls.empty()) return;
  const std::uint64_t accounted =
      merged.arrivedFromShards + arrivals.dropped.value_or(0) + arrivals.unlisted;
  if (accounted == expected) return;
  for (const std::string& text : shortfalls) merged.problems.push_back(text);
  merged.problems.push_back(
      "of the " + std::to_string(expected) + " datagrams the shards sent, " +
      std::to_string(merged.arrivedFromShards) + " arrived from their sources and " +
      (arrivals.dropped ? std::to_string(*arrivals.dropped) : std::string("an unknown number")) +
      " were dropped by the receiver" +
      (arrivals.unlisted > 0
           ? ", " + std::to_string(arrivals.unlisted) + " came from unlisted senders"
           : std::string()) +
      (arrivals.droppedExact ? std::string()
                             : " (at least: its coalesced receives count a dropped piece once; "
                               "listen --receive-path plain counts every datagram)"));
}

Json::Value Optional(const std::optional<double>& value) {
  return value ? Json::Value(*value) : Json::Value();
}

Json::Value OptionalTime(const std::optional<WallSeconds>& value) {
  return value ? Json::Value(FormatWallTime(*value)) : Json::Value();
}

Json::Value ToJson(const Merged& merged) {
  Json::Value out(Json::objectValue);
  out["record"] = "merge";
  out["ok"] = merged.problems.empty();
  out["shards"] = merged.shards ? Json::Value(*merged.shards) : Json::Value();
  out["shards_found"] = Json::UInt64(merged.runs.size());
  out["sent"] = Json::UInt64(merged.sent);
  out["refused"] = Json::UInt64(merged.refused);
  out["unreachable"] = Json::UInt64(merged.unreachable);
  out["count_asked"] = OptionalCount(merged.countAsked);
  out["rate_asked"] = Optional(merged.rateAsked);
  out["sending_seconds"] = merged.sendingSeconds;
  out["rate_per_second"] = PerSecond(merged.sent, merged.sendingSeconds);
  out["first_start"] = OptionalTime(merged.firstStart);
  out["last_end"] = OptionalTime(merged.lastEnd);
  out["start_skew_seconds"] = Optional(merged.startSkew);
  if (merged.listen) {
    Json::Value listen(Json::objectValue);
    listen["input"] = merged.listen->input;
    listen["received"] = Json::UInt64(merged.listen->received);
    listen["dropped"] = OptionalCount(merged.listen->dropped);
    listen["arrived_from_shards"] = Json::UInt64(merged.arrivedFromShards);
    listen["unlisted_source_datagrams"] = Json::UInt64(merged.listen->unlisted);
    listen["arrival_seconds"] = Optional(merged.listen->arrivalSeconds);
    out["listen"] = listen;
  } else {
    out["listen"] = Json::Value();
  }
  Json::Value runs(Json::arrayValue);
  for (const ShardRun& run : merged.runs) {
    Json::Value one(Json::objectValue);
    one["shard"] = FormatShard(run.shard);
    one["input"] = run.input;
    one["sent"] = Json::UInt64(run.sent);
    one["refused"] = Json::UInt64(run.refused);
    one["unreachable"] = Json::UInt64(run.unreachable);
    one["target_dropped"] = OptionalCount(run.dropped);
    one["elapsed_seconds"] = run.elapsed;
    one["rate_per_second"] = PerSecond(run.sent, run.elapsed);
    one["started_at"] = OptionalTime(run.started);
    one["ended_at"] = OptionalTime(run.ended);
    one["stopped_by"] = run.stoppedBy;
    one["problem"] = run.problem.empty() ? Json::Value() : Json::Value(run.problem);
    one["arrived"] = OptionalCount(run.arrived);
    runs.append(one);
  }
  out["runs"] = runs;
  Json::Value problems(Json::arrayValue);
  for (const std::string& problem : merged.problems) problems.append(problem);
  out["problems"] = problems;
  return out;
}

void WriteText(const Merged& merged, std::ostream& out) {
  for (const ShardRun& run : merged.runs) {
    out << "shard " << FormatShard(run.shard) << "  sent " << run.sent << "  refused "
        << run.refused << "  unreachable " << run.unreachable << "  " << FormatSeconds(run.elapsed)
        << " s  " << FormatRate(PerSecond(run.sent, run.elapsed)) << "/s  "
        << (run.stoppedBy.empty() ? "?" : run.stoppedBy);
    if (run.arrived) out << "  arrived " << *run.arrived;
    out << "  (" << run.input << ")\n";
  }
  out << merged.runs.size() << (merged.runs.size() == 1 ? " shard" : " shards");
  if (merged.shards) out << " of " << *merged.shards;
  out << ": sent " << merged.sent << " datagrams in " << FormatSeconds(merged.sendingSeconds)
      << " s of sending (" << FormatRate(PerSecond(merged.sent, merged.sendingSeconds)) << "/s), "
      << merged.refused << " refused, " << merged.unreachable << " answered \"port unreachable\"";
  if (merged.startSkew) {
    char skew[32];
    std::snprintf(skew, sizeof skew, "%.3f", *merged.startSkew);
    out << "; the starts " << skew << " s apart";
  }
  out << '\n';
  if (merged.listen) {
    out << "listen (" << merged.listen->input << "): " << merged.listen->received << " received, "
        << (merged.listen->dropped ? std::to_string(*merged.listen->dropped) : std::string("?"))
        << " dropped; " << merged.arrivedFromShards << " from the shards' sources";
    if (merged.listen->arrivalSeconds) {
      out << "; arriving over " << FormatSeconds(*merged.listen->arrivalSeconds) << " s";
    }
    out << '\n';
  }
  for (const std::string& problem : merged.problems) out << "problem: " << problem << '\n';
  out << (merged.problems.empty() ? std::string("all well")
                                  : std::to_string(merged.problems.size()) +
                                        (merged.problems.size() == 1 ? " problem" : " problems"))
      << '\n';
  out.flush();
}

}  // namespace

CLI::App* AddMergeCommand(CLI::App& app, MergeArgs& args) {
  CLI::App* command = app.add_subcommand(
      kCommand, "Merge the JSON summaries of the shards of one batch load into one summary");
  command
      ->add_option("inputs", args.inputs,
                   "Files of trelvik batch --json output (- for standard input), one a shard")
      ->type_name("FILE|-")
      ->required();
  command
      ->add_option("--listen", args.listen,
                   "Also compare, per sending address, what each shard sent with what this "
                   "trelvik listen --json output received")
      ->type_name("FILE");
  AddJson(*command, args.json, "The merged summary as one JSON object");
  command->add_flag("-q,--quiet", args.quiet,
                    "No notes on standard error (merge writes none; taken as every command "
                    "takes it)");
  command->footer(
      "Each input's last summary counts. Exits 0 when every shard 0..N-1 ran once and all adds "
      "up, 1 when anything is missing, failed or does not add up.\n"
      "Examples:\n"
      "  trelvik merge shard-*.jsonl\n"
      "  trelvik merge --json --listen listen.jsonl shard-0.jsonl shard-1.jsonl");
  command->callback([&args] {
    if (std::count(args.inputs.begin(), args.inputs.end(), "-") > 1) {
      UsageProblem("standard input (-) can be given once");
    }
  });
  return command;
}

int RunMerge(const MergeArgs& args, Io& io) {
  Merged merged;
  for (const std::string& path : args.inputs) {
    Input input;
    if (!ReadNamed(path, io, input)) return kExitFailed;
    if (input.summary.isNull()) {
      merged.problems.push_back(
          input.name + " holds no summary" +
          (input.error.empty() ? std::string() : ": its run failed: " + input.error));
      continue;
    }
    std::string problem;
    const Json::Value& shardText = input.summary["shard"];
    const std::optional<Shard> shard =
        shardText.isString() ? ParseShard(shardText.asString(), problem) : std::nullopt;
    if (!shard) {
      merged.problems.push_back(input.name + ": its summary is not one of trelvik batch --json " +
                                "(it names no shard)");
      continue;
    }
    merged.runs.push_back(RunOf(input.name, *shard, input.summary));
  }
  std::stable_sort(
      merged.runs.begin(), merged.runs.end(),
      [](const ShardRun& a, const ShardRun& b) { return a.shard.index < b.shard.index; });
  CheckShards(merged);
  CheckRuns(merged);
  AddUp(merged);
  if (!args.listen.empty()) {
    Input input;
    if (!ReadNamed(args.listen, io, input)) return kExitFailed;
    Arrivals arrivals;
    std::string problem;
    if (ReadArrivals(input, arrivals, problem)) {
      merged.listen = arrivals;
      CompareArrivals(merged);
    } else {
      merged.problems.push_back(problem);
    }
  }
  if (args.json) {
    WriteJsonLine(io.out, ToJson(merged));
  } else {
    WriteText(merged, io.out);
  }
  return merged.problems.empty() ? kExitDone : kExitFailed;
}

}  // namespace trelvik::cli
