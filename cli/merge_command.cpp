#include "cli/merge_command.h"

#include <json/value.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <ostream>
#include <set>
#include <string_view>
#include <unordered_set>

#include "cli/merge_input.h"
#include "cli/options.h"
#include "cli/ramp.h"
#include "cli/report.h"
#include "cli/shard.h"
#include "cli/wall_time.h"

namespace trelvik::cli {

namespace {

const char* const kCommand = "merge";
// A list of numbers in a problem stops after about this many characters, with the count of
// the rest, so that a problem stays one readable line.
constexpr std::size_t kListChars = 160;
// How late a shard may start after --start-at when neither it nor merge names a tolerance.
constexpr double kDefaultStartTolerance = 0.1;

// A sum of counts that says when it passed 2^64 - 1 rather than wrap.
class ExactSum {
 public:
  void Add(std::uint64_t n) {
    if (n > std::numeric_limits<std::uint64_t>::max() - value_) overflowed_ = true;
    value_ += n;
  }
  [[nodiscard]] std::optional<std::uint64_t> Known() const {
    return overflowed_ ? std::nullopt : std::optional<std::uint64_t>(value_);
  }
  [[nodiscard]] bool overflowed() const { return overflowed_; }
  // The sum, or "more than 18446744073709551615".
  [[nodiscard]] std::string Text() const {
    return overflowed_ ? "more than " + std::to_string(std::numeric_limits<std::uint64_t>::max())
                       : std::to_string(value_);
  }

 private:
  std::uint64_t value_ = 0;
  bool overflowed_ = false;
};

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

// "2, 5-9, 12": numbers as ranges, cut after about kListChars characters with the count of the
// rest ("..., 431 and 1350 more"); cut says whether it was.
std::string Ranges(const std::vector<std::uint32_t>& sorted, bool* cut = nullptr) {
  std::string text;
  if (cut != nullptr) *cut = false;
  for (std::size_t i = 0; i < sorted.size();) {
    if (text.size() >= kListChars) {
      text += " and " + std::to_string(sorted.size() - i) + " more";
      if (cut != nullptr) *cut = true;
      break;
    }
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

std::string Who(const ShardRun& run) {
  return "shard " + FormatShard(run.shard) + " (" + run.input + ")";
}

// The indices of the runs, sorted, once each.
std::vector<std::uint32_t> Indices(const std::vector<const ShardRun*>& runs) {
  std::vector<std::uint32_t> indices;
  for (const ShardRun* run : runs) indices.push_back(run->shard.index);
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  return indices;
}

// What the listener's summary says beside the shards'.
struct ListenView {
  Arrivals arrivals;
  ExactSum arrivedFromShards;
  ExactSum fromOthers;             // from senders (address:port) no shard named
  std::size_t otherSenders = 0;    // those senders
  std::size_t otherAddresses = 0;  // their distinct addresses (one behind an address translation)
  ExactSum expected;               // what the shards handed to the network
  std::uint64_t lost = 0;
};

// The merged view and everything found wrong with it.
struct Merged {
  std::size_t inputs = 0;
  std::vector<ShardRun> runs;           // by index, then input
  std::optional<std::uint32_t> shards;  // N, when the runs agree on it
  std::size_t distinct = 0;             // shards found, each counted once
  std::vector<std::string> problems;
  std::vector<std::string> notes;  // what is worth knowing but wrong with nothing
  ExactSum sent;
  ExactSum refused;
  ExactSum unreachable;
  std::optional<WallSeconds> firstStart;
  std::optional<WallSeconds> lastEnd;
  std::optional<double> startSkew;
  double sendingSeconds = 0.0;  // the union of the runs' sending times
  std::optional<std::uint64_t> countAsked;
  std::optional<double> rateAsked;
  std::optional<ListenView> listen;
};

// The union's length of the runs' [start, end] spans; without wall-clock times, the longest run.
double SendingSeconds(const std::vector<ShardRun>& runs) {
  // Sorted by start, the spans are walked once while [from, to] holds the stretch being built. For
  // [0, 10], [5, 12] and [20, 25], the second extends the stretch to 12, the third opens a new one
  // after adding 12, and the result is 12 + 5 = 17. Adding up the single spans would give 22 and
  // make the merged rate too low.
  std::vector<std::pair<double, double>> spans;
  double longest = 0.0;
  for (const ShardRun& run : runs) {
    longest = std::max(longest, run.elapsed);
    // A run that sent nothing, or whose clock was set back so that it ends before it starts, gives
    // no span. Its elapsed time still counts towards the fallback.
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
    // A span that starts later may end earlier, as [2, 3] does within [0, 10], so the end must not
    // move back.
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
  merged.distinct = byIndex.size();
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
    const std::string all = "0-" + std::to_string(*merged.shards - 1);
    bool cut = false;
    const std::string list = Ranges(missing, &cut);
    if (missing.size() == 1) {
      merged.problems.push_back("shard " + list + " of " + all + " is missing");
    } else if (cut) {
      merged.problems.push_back(std::to_string(missing.size()) + " shards of " + all +
                                " are missing: " + list);
    } else if (!missing.empty()) {
      merged.problems.push_back("shards " + list + " of " + all + " are missing");
    }
  }
  for (const auto& [index, inputs] : byIndex) {
    if (inputs.size() > 1) {
      merged.problems.push_back("shard " + std::to_string(index) + " is there " +
                                std::to_string(inputs.size()) + " times: " + Join(inputs));
    }
  }
}

// A shard that stopped at its count must have sent exactly its part of the count asked.
void CheckPart(const ShardRun& run, Merged& merged) {
  if (!run.countAsked || !run.figuresRead) return;
  const std::uint64_t part = ShardPart(*run.countAsked, run.shard);
  if (run.countPart && *run.countPart != part) {
    merged.problems.push_back(Who(run) + " names its part as " + std::to_string(*run.countPart) +
                              ", but a count of " + std::to_string(*run.countAsked) + " gives " +
                              FormatShard(run.shard) + " " + std::to_string(part));
  } else if (run.stoppedBy == "count" && run.refused == 0 && run.sent != part) {
    merged.problems.push_back(Who(run) + " stopped at its count but sent " +
                              std::to_string(run.sent) + " of its part " + std::to_string(part));
  }
}

// A run given --count or --duration that a signal ended (an older summary without "complete"
// says so by stopping at a signal with a part of a count).
bool EndedEarly(const ShardRun& run) {
  if (run.complete) return !*run.complete;
  return run.stoppedBy == "signal" && run.countPart.has_value();
}

void CheckEndedEarly(const std::vector<const ShardRun*>& early, Merged& merged) {
  if (early.empty()) return;
  std::set<std::string> signals;
  for (const ShardRun* run : early) signals.insert(run->signal.empty() ? "a signal" : run->signal);
  const std::string by = signals.size() == 1 ? *signals.begin() : "signals";
  if (early.size() == 1) {
    merged.problems.push_back(Who(*early[0]) + " was ended by " + by + " before it finished");
  } else {
    merged.problems.push_back(std::to_string(early.size()) + " shards were ended by " + by +
                              " before they finished: " + Ranges(Indices(early)));
  }
}

// Shards that started later after --start-at than their tolerance, one problem per tolerance.
void CheckLate(const std::vector<const ShardRun*>& runs, std::optional<double> tolerance,
               Merged& merged) {
  std::map<double, std::vector<const ShardRun*>> late;
  for (const ShardRun* run : runs) {
    const double allowed = tolerance.value_or(run->startTolerance.value_or(kDefaultStartTolerance));
    if (run->startLate && *run->startLate > allowed) late[allowed].push_back(run);
  }
  for (const auto& [allowed, shards] : late) {
    const ShardRun* latest = *std::max_element(
        shards.begin(), shards.end(),
        [](const ShardRun* a, const ShardRun* b) { return *a->startLate < *b->startLate; });
    const std::string limit =
        "later than the " + SecondsText(allowed) + " s allowed (--start-tolerance)";
    if (shards.size() == 1) {
      merged.problems.push_back(Who(*latest) + " started " + SecondsText(*latest->startLate) +
                                " s after the common start, " + limit);
    } else {
      merged.problems.push_back(std::to_string(shards.size()) +
                                " shards started after the common start " + limit + ": " +
                                Ranges(Indices(shards)) + "; the latest, " + Who(*latest) + ", " +
                                SecondsText(*latest->startLate) + " s after it");
    }
  }
}

void CheckRuns(Merged& merged, std::optional<double> startTolerance) {
  std::vector<const ShardRun*> all;
  std::vector<const ShardRun*> early;
  for (const ShardRun& run : merged.runs) {
    all.push_back(&run);
    if (!run.problem.empty()) {
      merged.problems.push_back(Who(run) + " failed: " + run.problem);
    } else if (run.stoppedBy == "workers") {
      merged.problems.push_back(Who(run) + " failed: its workers ended on their own");
    }
    if (run.refused > 0) {
      merged.problems.push_back(Who(run) + ": the system refused " + std::to_string(run.refused) +
                                " datagrams");
    }
    if (run.unreachable > 0 && run.problem.empty()) {
      merged.problems.push_back(Who(run) + ": the target answered \"port unreachable\" " +
                                std::to_string(run.unreachable) + " times");
    }
    CheckPart(run, merged);
    if (EndedEarly(run)) early.push_back(&run);
  }
  CheckEndedEarly(early, merged);
  CheckLate(all, startTolerance, merged);
}

// The totals, the times and whether the parts add up to what was asked.
// unsound: whether the inputs or the set of shards had problems (unreadable figures, missing or
// doubled shards), after which a total short of the count says nothing more.
void AddUp(Merged& merged, bool unsound) {
  std::set<std::uint64_t> counts;
  std::set<double> rates;
  bool everyToTheCount = !merged.runs.empty();
  for (const ShardRun& run : merged.runs) {
    merged.sent.Add(run.sent);
    merged.refused.Add(run.refused);
    merged.unreachable.Add(run.unreachable);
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
  for (const auto& [sum, what] : {std::pair{&merged.sent, "sent"},
                                  {&merged.refused, "refused"},
                                  {&merged.unreachable, "unreachable"}}) {
    if (sum->overflowed()) {
      merged.problems.push_back(std::string("the shards' ") + what + " figures add up to " +
                                sum->Text() + ", more than any count can be");
    }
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
    if (everyToTheCount && merged.shards && !unsound && merged.sent.Known() != merged.countAsked) {
      merged.problems.push_back("the shards sent " + merged.sent.Text() + " of the " +
                                std::to_string(*merged.countAsked) + " asked");
    }
  }
  if (rates.size() > 1) {
    merged.problems.push_back("the shards were given different rates (--rate)");
  } else if (rates.size() == 1) {
    merged.rateAsked = *rates.begin();
  }
}

std::uint64_t ArrivedFrom(const Arrivals& arrivals, const std::string& source) {
  const auto at = std::lower_bound(arrivals.perSource.begin(), arrivals.perSource.end(), source,
                                   [](const std::pair<std::string, std::uint64_t>& entry,
                                      const std::string& key) { return entry.first < key; });
  return at != arrivals.perSource.end() && at->first == source ? at->second : 0;
}

// What the shards sent against what arrived from the addresses they named, with the rest of
// the listener's figures: its drops, the senders past its table, and addresses no shard named.
// Returns the shards that came short, each with its line.
std::vector<std::pair<const ShardRun*, std::string>> CountArrivals(Merged& merged) {
  ListenView& view = *merged.listen;
  std::unordered_set<std::string_view> named;
  std::vector<std::pair<const ShardRun*, std::string>> shortfalls;
  for (ShardRun& run : merged.runs) {
    ExactSum arrived;
    for (const std::string& source : run.sources) {
      named.insert(source);
      arrived.Add(ArrivedFrom(view.arrivals, source));
    }
    run.arrived = arrived.Known();
    view.arrivedFromShards.Add(arrived.Known().value_or(0));
    const std::uint64_t handed = run.sent - std::min(run.sent, run.refused);
    view.expected.Add(handed);
    if (handed > 0 && run.sources.empty()) {
      merged.problems.push_back(Who(run) + " names no source address to compare");
    } else if (!run.arrived || *run.arrived > handed) {
      merged.problems.push_back(Who(run) + " sent " + std::to_string(handed) + " but " +
                                arrived.Text() + " arrived from its sources");
    } else if (*run.arrived < handed) {
      shortfalls.emplace_back(&run, Who(run) + " sent " + std::to_string(handed) + ", " +
                                        std::to_string(*run.arrived) + " arrived");
    }
  }
  std::unordered_set<std::string_view> addresses;
  for (const auto& [source, n] : view.arrivals.perSource) {
    if (n == 0 || named.count(source) != 0) continue;
    view.fromOthers.Add(n);
    ++view.otherSenders;
    // A sender is "address:port" ("[v6]:port"), as the listener's summary writes it.
    addresses.insert(std::string_view(source).substr(0, source.rfind(':')));
  }
  view.otherAddresses = addresses.size();
  return shortfalls;
}

// "11 senders no shard named (on 1 address)": a sender is an address and port, so a fleet
// behind one address translation shows as many senders on few addresses.
std::string OtherSenders(const ListenView& view) {
  std::string text = std::to_string(view.otherSenders) +
                     (view.otherSenders == 1 ? " sender" : " senders") + " no shard named";
  if (view.otherAddresses < view.otherSenders) {
    text += " (on " + std::to_string(view.otherAddresses) +
            (view.otherAddresses == 1 ? " address)" : " addresses)");
  }
  return text;
}

std::string OthersText(const ListenView& view) {
  return view.fromOthers.Text() + " came from " + OtherSenders(view);
}

std::string UnlistedText(const Arrivals& arrivals) {
  return std::to_string(arrivals.unlisted) + " came from senders past the listener's table" +
         (arrivals.sourceLimit ? " of " + std::to_string(*arrivals.sourceLimit) + " sources"
                               : std::string()) +
         " (listen --sources keeps more)";
}

// The per-shard verdicts. Drops, senders past the listener's table and addresses no shard named
// are known only in total, so a shortfall is accounted for when the totals balance with them.
void CompareArrivals(Merged& merged) {
  const std::vector<std::pair<const ShardRun*, std::string>> shortfalls = CountArrivals(merged);
  ListenView& view = *merged.listen;
  const Arrivals& arrivals = view.arrivals;
  ExactSum accounted = view.arrivedFromShards;
  accounted.Add(view.fromOthers.Known().value_or(0));
  accounted.Add(arrivals.unlisted);
  const ExactSum received = accounted;
  accounted.Add(arrivals.dropped.value_or(0));
  const bool balanced = view.expected.Known() && accounted.Known() == view.expected.Known() &&
                        !view.fromOthers.overflowed();
  if (shortfalls.empty()) {
    if (view.otherSenders > 0)
      merged.notes.push_back("of the datagrams received, " + OthersText(view));
    if (arrivals.unlisted > 0)
      merged.notes.push_back("of the datagrams received, " + UnlistedText(arrivals));
  } else {
    std::vector<const ShardRun*> shortRuns;
    for (const auto& entry : shortfalls) shortRuns.push_back(entry.first);
    if (arrivals.unlisted > 0) {
      merged.problems.push_back("the per-shard check cannot be made for " +
                                (shortfalls.size() == 1
                                     ? std::string("1 shard that shows fewer arrived than it sent")
                                     : std::to_string(shortfalls.size()) +
                                           " shards that show fewer arrived than they sent") +
                                ": of the datagrams received, " + UnlistedText(arrivals));
    } else if (balanced && view.otherSenders > 0) {
      merged.notes.push_back(
          (shortfalls.size() == 1 ? std::string("1 shard shows")
                                  : std::to_string(shortfalls.size()) + " shards show") +
          " fewer arrived from their addresses than sent (" + Ranges(Indices(shortRuns)) +
          "), and " + OthersText(view) +
          ", which makes the totals balance: an address translation (NAT) between the shards and "
          "the listener?");
    } else if (!balanced) {
      for (const auto& entry : shortfalls) merged.problems.push_back(entry.second);
    }
    if (!balanced) {
      merged.problems.push_back(
          "of the " + view.expected.Text() + " datagrams the shards sent, " +
          view.arrivedFromShards.Text() + " arrived from their sources and " +
          (arrivals.dropped ? std::to_string(*arrivals.dropped)
                            : std::string("an unknown number")) +
          " were dropped by the receiver" +
          (view.otherSenders > 0 ? "; " + OthersText(view) : std::string()) +
          (arrivals.unlisted > 0 ? "; " + UnlistedText(arrivals) : std::string()) +
          (arrivals.droppedExact ? std::string()
                                 : " (at least: its coalesced receives count a dropped piece once; "
                                   "listen --receive-path plain counts every datagram)"));
    }
  }
  const std::uint64_t expected = view.expected.Known().value_or(0);
  const std::uint64_t missed = expected - std::min(expected, received.Known().value_or(expected));
  view.lost = std::max(arrivals.dropped.value_or(0), missed);
}

// Loss at the receiver proves the counts can balance while the load did not get through.
void CheckLoss(Merged& merged, double maxLoss) {
  const ListenView& view = *merged.listen;
  const std::uint64_t expected = view.expected.Known().value_or(0);
  if (expected == 0) return;
  const double share = static_cast<double>(view.lost) / static_cast<double>(expected);
  if (share <= maxLoss) return;
  const bool least = !view.arrivals.droppedExact && view.lost == view.arrivals.dropped;
  merged.problems.push_back("the listener lost " + std::string(least ? "at least " : "") +
                            std::to_string(view.lost) + " of the " + std::to_string(expected) +
                            " datagrams the shards sent (" + FormatPercent(share) +
                            "), more than --max-loss " + FormatPercent(maxLoss));
}

// Null in the output means unknown, which a reader could not tell from a real 0 otherwise.
Json::Value Optional(const std::optional<double>& value) {
  return value ? Json::Value(*value) : Json::Value();
}

Json::Value OptionalTime(const std::optional<WallSeconds>& value) {
  return value ? Json::Value(FormatWallTime(*value)) : Json::Value();
}

Json::Value Texts(const std::vector<std::string>& texts) {
  Json::Value list(Json::arrayValue);
  for (const std::string& text : texts) list.append(text);
  return list;
}

Json::Value ListenJson(const ListenView& view, double maxLoss) {
  Json::Value listen(Json::objectValue);
  const Arrivals& arrivals = view.arrivals;
  listen["input"] = arrivals.input;
  listen["received"] = Json::UInt64(arrivals.received);
  listen["dropped"] = OptionalCount(arrivals.dropped);
  listen["dropped_exact"] = arrivals.droppedExact;
  listen["arrived_from_shards"] = OptionalCount(view.arrivedFromShards.Known());
  listen["from_other_addresses"] = OptionalCount(view.fromOthers.Known());
  listen["other_senders"] = Json::UInt64(view.otherSenders);
  listen["other_addresses"] = Json::UInt64(view.otherAddresses);
  listen["unlisted_source_datagrams"] = Json::UInt64(arrivals.unlisted);
  listen["source_limit"] = OptionalCount(arrivals.sourceLimit);
  listen["lost"] = Json::UInt64(view.lost);
  const std::uint64_t expected = view.expected.Known().value_or(0);
  listen["loss_percent"] =
      expected > 0
          ? Json::Value(100.0 * static_cast<double>(view.lost) / static_cast<double>(expected))
          : Json::Value();
  listen["max_loss_percent"] = maxLoss * 100.0;
  listen["arrival_seconds"] = Optional(arrivals.arrivalSeconds);
  return listen;
}

Json::Value RunJson(const ShardRun& run) {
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
  one["start_late_seconds"] = Optional(run.startLate);
  one["stopped_by"] = run.stoppedBy;
  one["complete"] = run.complete ? Json::Value(*run.complete) : Json::Value();
  one["problem"] = run.problem.empty() ? Json::Value() : Json::Value(run.problem);
  one["arrived"] = OptionalCount(run.arrived);
  return one;
}

Json::Value ToJson(const Merged& merged, double maxLoss) {
  Json::Value out(Json::objectValue);
  out["record"] = "merge";
  out["ok"] = merged.problems.empty();
  out["inputs"] = Json::UInt64(merged.inputs);
  out["shards"] = merged.shards ? Json::Value(*merged.shards) : Json::Value();
  out["shards_found"] = Json::UInt64(merged.distinct);
  out["sent"] = OptionalCount(merged.sent.Known());
  out["refused"] = OptionalCount(merged.refused.Known());
  out["unreachable"] = OptionalCount(merged.unreachable.Known());
  out["count_asked"] = OptionalCount(merged.countAsked);
  out["rate_asked"] = Optional(merged.rateAsked);
  out["sending_seconds"] = merged.sendingSeconds;
  out["rate_per_second"] = merged.sent.Known()
                               ? Json::Value(PerSecond(*merged.sent.Known(), merged.sendingSeconds))
                               : Json::Value();
  out["first_start"] = OptionalTime(merged.firstStart);
  out["last_end"] = OptionalTime(merged.lastEnd);
  out["start_skew_seconds"] = Optional(merged.startSkew);
  out["listen"] = merged.listen ? ListenJson(*merged.listen, maxLoss) : Json::Value();
  Json::Value runs(Json::arrayValue);
  for (const ShardRun& run : merged.runs) runs.append(RunJson(run));
  out["runs"] = runs;
  out["notes"] = Texts(merged.notes);
  out["problems"] = Texts(merged.problems);
  return out;
}

void WriteHeader(const Merged& merged, std::ostream& out) {
  out << merged.distinct << (merged.distinct == 1 ? " shard" : " shards");
  if (merged.shards) out << " of " << *merged.shards;
  if (merged.inputs != merged.distinct) {
    out << " (" << merged.inputs << (merged.inputs == 1 ? " input" : " inputs") << ")";
  }
  const double rate = merged.sent.Known() ? PerSecond(*merged.sent.Known(), merged.sendingSeconds)
                                          : std::numeric_limits<double>::infinity();
  out << ": sent " << merged.sent.Text() << " datagrams in " << FormatSeconds(merged.sendingSeconds)
      << " s of sending (" << (merged.sent.Known() ? FormatRate(rate) : "?") << "/s), "
      << merged.refused.Text() << " refused, " << merged.unreachable.Text()
      << " answered \"port unreachable\"";
  if (merged.startSkew) out << "; the starts " << SecondsText(*merged.startSkew) << " s apart";
  out << '\n';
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
  WriteHeader(merged, out);
  if (merged.listen) {
    const ListenView& view = *merged.listen;
    const Arrivals& arrivals = view.arrivals;
    out << "listen (" << arrivals.input << "): " << arrivals.received << " received, "
        << (arrivals.dropped ? std::string(arrivals.droppedExact ? "" : "at least ") +
                                   std::to_string(*arrivals.dropped)
                             : std::string("?"))
        << " dropped; " << view.arrivedFromShards.Text() << " from the shards' sources";
    if (view.otherSenders > 0)
      out << ", " << view.fromOthers.Text() << " from " << OtherSenders(view);
    if (arrivals.unlisted > 0) out << ", " << arrivals.unlisted << " from senders past its table";
    if (arrivals.arrivalSeconds) {
      out << "; arriving over " << FormatSeconds(*arrivals.arrivalSeconds) << " s";
    }
    out << '\n';
  }
  for (const std::string& note : merged.notes) out << "note: " << note << '\n';
  for (const std::string& problem : merged.problems) out << "problem: " << problem << '\n';
  out << (merged.problems.empty() ? std::string("all well")
                                  : std::to_string(merged.problems.size()) +
                                        (merged.problems.size() == 1 ? " problem" : " problems"))
      << '\n';
}

// The input read; false, with the failure written, when it cannot be read.
bool ReadNamed(const std::string& path, Io& io, MergeInput& input) {
  platform::FileStatus status;
  if (path == "-") {
    input.name = "standard input";
    status =
        ReadMergeInput([&io](char* buffer, std::size_t size,
                             std::size_t& got) { return ReadSomeInput(io, buffer, size, got); },
                       input);
  } else {
    input.name = path;
    platform::File file = platform::File::OpenForReading(path, &status, io.stop);
    if (file.valid()) {
      status = ReadMergeInput(
          [&file, &io](char* buffer, std::size_t size, std::size_t& got) {
            return file.ReadSome(buffer, size, got, io.stop);
          },
          input);
    }
  }
  if (status.ok()) return true;
  if (status.code == platform::FileErrc::kInterrupted) {
    Fail(kCommand, "interrupted while reading " + input.name, io, kExitInterrupted);
    return false;
  }
  Fail(kCommand, "cannot read " + input.name + ": " + platform::Describe(status), io);
  return false;
}

// The shards' inputs into merged; false when one cannot be read (the failure written).
bool ReadShards(const MergeArgs& args, Io& io, Merged& merged) {
  for (const std::string& path : args.inputs) {
    MergeInput input;
    if (!ReadNamed(path, io, input)) return false;
    ++merged.inputs;
    merged.problems.insert(merged.problems.end(), input.problems.begin(), input.problems.end());
    if (input.summary.isNull()) {
      merged.problems.push_back(
          input.name + " holds no summary" +
          (input.error.empty() ? std::string() : ": its run failed: " + input.error));
      continue;
    }
    if (std::optional<ShardRun> run = ReadShardRun(input, merged.problems)) {
      merged.runs.push_back(std::move(*run));
    }
  }
  std::stable_sort(
      merged.runs.begin(), merged.runs.end(),
      [](const ShardRun& a, const ShardRun& b) { return a.shard.index < b.shard.index; });
  return true;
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
  CLI::Option* listen =
      command
          ->add_option("--listen", args.listen,
                       "Also compare, per sending address, what each shard sent with what this "
                       "trelvik listen --json output received (- for standard input)")
          ->type_name("FILE|-");
  command
      ->add_option("--max-loss", args.maxLossText,
                   "With --listen: the share of what the shards sent that the listener may lose, "
                   "in percent (0 to 100)")
      ->type_name("PERCENT")
      ->transform(LossValue())
      ->capture_default_str()
      ->needs(listen);
  command
      ->add_option("--start-tolerance", args.startToleranceText,
                   "How late after --start-at a shard may start, in seconds (default: what each "
                   "shard was given, else 0.1)")
      ->type_name("S")
      ->check(SecondsValue(0.0));
  AddJson(*command, args.json, "The merged summary as one JSON object");
  command->add_flag("-q,--quiet", args.quiet,
                    "No notes on standard error (merge writes none; taken as every command "
                    "takes it)");
  command->footer(
      "Each input's last summary counts; all is well when every shard 0..N-1 ran once and all "
      "adds up.\n"
      "Examples:\n"
      "  trelvik merge shard-*.jsonl\n"
      "  trelvik merge --json --listen listen.jsonl shard-0.jsonl shard-1.jsonl");
  command->callback([listen, &args] {
    const auto stdinCount =
        std::count(args.inputs.begin(), args.inputs.end(), "-") + (args.listen == "-" ? 1 : 0);
    if (stdinCount > 1) UsageProblem("standard input (-) can be given once");
    if (listen->count() > 0 && args.listen.empty()) {
      UsageProblem("--listen needs a file (or - for standard input)");
    }
    if (std::find(args.inputs.begin(), args.inputs.end(), "") != args.inputs.end()) {
      UsageProblem("an input is an empty name; give a file or - for standard input");
    }
    args.maxLoss = ToNumber(args.maxLossText) / 100.0;
    if (!args.startToleranceText.empty()) args.startTolerance = ToNumber(args.startToleranceText);
  });
  return command;
}

int RunMerge(const MergeArgs& args, Io& io) {
  Merged merged;
  if (!ReadShards(args, io, merged)) return io.StopRequested() ? kExitInterrupted : kExitFailed;
  CheckShards(merged);
  const bool unsound = !merged.problems.empty();
  CheckRuns(merged, args.startTolerance);
  AddUp(merged, unsound);
  if (!args.listen.empty()) {
    MergeInput input;
    if (!ReadNamed(args.listen, io, input))
      return io.StopRequested() ? kExitInterrupted : kExitFailed;
    merged.problems.insert(merged.problems.end(), input.problems.begin(), input.problems.end());
    if (std::optional<Arrivals> arrivals = ReadArrivals(input, merged.problems)) {
      merged.listen = ListenView{std::move(*arrivals), {}, {}, 0, 0, {}, 0};
      CompareArrivals(merged);
      CheckLoss(merged, args.maxLoss);
    }
  }
  if (args.json) {
    WriteJsonLine(io.out, ToJson(merged, args.maxLoss));
  } else {
    WriteText(merged, io.out);
  }
  return merged.problems.empty() ? kExitDone : kExitFailed;
}

}  // namespace trelvik::cli
