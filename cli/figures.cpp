#include "cli/figures.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <set>

namespace trelvik::cli::figures {

namespace {

constexpr unsigned kBatchAll = kBatchRecords;
constexpr unsigned kBatchIntervalAndSummary = kBatchInterval | kBatchSummary;
constexpr unsigned kBatchStepAndSummary = kBatchStep | kBatchSummary;

using T = Type;
using E = Exactness;

// The rows. A text form with {} shows the value there as JSON has it (a count, a text);
// without, the words show where the figure is, its value being put for people (seconds with
// two decimals, a rate rounded).
constexpr std::array kTable = {
    // What every record says it is.
    Field{"record", kBatchAll | kListenRecords, T::kText, E::kExact, "",
          "the record's kind: interval, step or summary (the text shows one kind a line)"},
    // batch: who sent.
    Field{"shard", kBatchAll, T::kText, E::kSetting, "shard {}",
          "this sender's shard, I/N (0/1 unsharded; the text names it only when sharded)"},
    Field{"sent", kBatchAll, T::kCount, E::kExact, "sent {}",
          "datagrams handed to the socket layer since the start, refused ones included"},
    Field{"refused", kBatchInterval, T::kCount, E::kExact, "refused {}",
          "of those, datagrams the socket layer refused"},
    Field{"refused", kBatchStepAndSummary, T::kCount, E::kExact, "{} refused",
          "of those, datagrams the socket layer refused"},
    Field{"unreachable", kBatchInterval, T::kCount, E::kExact, "unreachable {}",
          "\"port unreachable\" answers of the target, as the system reports them"},
    Field{"unreachable", kBatchSummary, T::kCount, E::kExact, "{} answered \"port unreachable\"",
          "\"port unreachable\" answers of the target, as the system reports them"},
    Field{"target_dropped", kBatchInterval, T::kCount, E::kBound, "target dropped",
          "datagrams the receiving sockets on this machine dropped since the start; null where "
          "none is seen; the least dropped where target_dropped_exact is false"},
    Field{"target_dropped", kBatchStepAndSummary, T::kCount, E::kBound,
          "dropped by the receiver here",
          "datagrams the receiving sockets on this machine dropped (in the step, or since the "
          "start); null where none is seen; the least dropped where target_dropped_exact is "
          "false (\"at least\" in the text)"},
    Field{"target_dropped_exact", kBatchAll, T::kFlag, E::kExact, "",
          "false where the receiver here coalesces datagrams and has dropped some: the system "
          "counts a dropped coalesced packet once, so target_dropped is a lower bound (the text "
          "says \"at least\"); null where target_dropped is"},
    Field{"workers", kBatchAll, T::kCount, E::kSetting, "from {} workers",
          "sending threads (the text names them in the summary)"},
    Field{"send_path", kBatchAll, T::kText, E::kExact, "sent ",
          "how the workers handed datagrams over: segmented, batched, single, or "
          "\"batched (segmented refused)\" once a socket refused segmented sends"},
    Field{"elapsed_seconds", kBatchAll, T::kSeconds, E::kMeasured, " s",
          "seconds of sending: since the start, or the step's own"},
    Field{"rate_per_second", kBatchAll, T::kRate, E::kMeasured, "/s", "sent over elapsed_seconds"},
    Field{"target", kBatchAll, T::kText, E::kSetting, "to {}", "where the datagrams go, ADDR:PORT"},
    Field{"stopped_by", kBatchIntervalAndSummary, T::kText, E::kExact, "",
          "why the run ended: count, duration, signal, end, workers, nothing_to_send, steps, "
          "loss (null in an interval)"},
    // batch interval.
    Field{"interval_seconds", kBatchInterval, T::kSeconds, E::kMeasured, " s ",
          "the interval's length (the text shows its span)"},
    Field{"interval_sent", kBatchInterval, T::kCount, E::kExact, "/s now",
          "datagrams sent in the interval (the text shows its rate)"},
    Field{"interval_rate_per_second", kBatchInterval, T::kRate, E::kMeasured, "/s now",
          "interval_sent over interval_seconds"},
    Field{"interval_refused", kBatchInterval, T::kCount, E::kExact, "",
          "refused in the interval (the text shows the total)"},
    Field{"interval_unreachable", kBatchInterval, T::kCount, E::kExact, "",
          "\"port unreachable\" answers in the interval (the text shows the total)"},
    Field{"interval_target_dropped", kBatchInterval, T::kCount, E::kBound, "",
          "drops in the interval, a lower bound as target_dropped is (the text shows the "
          "total)"},
    // batch --ramp.
    Field{"step", kBatchInterval, T::kCount, E::kSetting, "step {}",
          "the --ramp step the interval belongs to, from 1", true},
    Field{"step", kBatchStep, T::kCount, E::kSetting, "step {}", "the step, from 1"},
    Field{"step_rate_per_second", kBatchInterval, T::kRate, E::kSetting, "/s)",
          "the rate the step asked for", true},
    Field{"step_rate_per_second", kBatchStep, T::kRate, E::kSetting,
          "/s:", "the rate the step asked for"},
    Field{"step_loss_percent", kBatchStep, T::kPercent, E::kBound, "%",
          "target_dropped over the datagrams delivered (sent less refused), in percent; null "
          "where the drops are not seen; the least lost where target_dropped_exact is false"},
    Field{"step_within_loss", kBatchStep, T::kFlag, E::kExact, "within ",
          "the step's loss is known, exact, and at most --max-loss (\"over\" in the text "
          "otherwise)"},
    // batch summary.
    Field{"wait_seconds", kBatchSummary, T::kSeconds, E::kMeasured, "",
          "how long the workers took to end after the stop"},
    Field{"count_asked", kBatchSummary, T::kCount, E::kSetting, "",
          "--count of the whole load; null without"},
    Field{"count_part", kBatchSummary, T::kCount, E::kSetting, "",
          "this shard's exact part of count_asked; null without --count"},
    Field{"rate_asked", kBatchSummary, T::kRate, E::kSetting, "",
          "--rate of the whole load; null without (and under --ramp, whose steps have theirs)"},
    Field{"rate_part", kBatchSummary, T::kRate, E::kSetting, "", "this shard's part of rate_asked"},
    Field{"problem", kBatchSummary, T::kText, E::kExact, "",
          "the run's failure in words, null when none (the text says it on standard error)"},
    Field{"signal", kBatchSummary, T::kText, E::kExact, "by {}",
          "SIGINT or SIGTERM when a signal ended the run, else null"},
    Field{"complete", kBatchSummary, T::kFlag, E::kExact, "",
          "the run sent what --count or --duration asked (true), or a signal ended it first "
          "(false, and the exit code is 130 or 143); null when neither was given (the text says "
          "\"ended early\" when false)"},
    Field{"sources", kBatchSummary, T::kList, E::kExact, "",
          "the addresses the workers sent from, ADDR:PORT each"},
    Field{"start_at", kBatchSummary, T::kTime, E::kSetting, "",
          "--start-at, the planned common start; null without"},
    Field{"start_late_seconds", kBatchSummary, T::kSeconds, E::kMeasured, "s late",
          "the first send's time less start_at; null without --start-at (the text names it "
          "when above start_tolerance_seconds)"},
    Field{"start_tolerance_seconds", kBatchSummary, T::kSeconds, E::kSetting, "",
          "--start-tolerance: the lateness a shard may have; null without --start-at"},
    Field{"started_at", kBatchStepAndSummary, T::kTime, E::kMeasured, "",
          "the wall-clock time of the first send (of the step, or of the run); null when "
          "nothing was sent"},
    Field{"ended_at", kBatchStepAndSummary, T::kTime, E::kMeasured, "",
          "the wall-clock time of the stop (of the step, or of the run); null when nothing was "
          "sent"},
    Field{"capacity_step", kBatchSummary, T::kCount, E::kExact, "capacity: step {}",
          "the highest step whose loss stayed within --max-loss; null when none did or the "
          "losses are not exact",
          true},
    Field{"capacity_rate_per_second", kBatchSummary, T::kRate, E::kSetting, "", "that step's rate",
          true},
    Field{"max_loss_percent", kBatchSummary, T::kPercent, E::kSetting, "%",
          "--max-loss, in percent", true},
    Field{"stopped_early", kBatchSummary, T::kFlag, E::kExact, "",
          "the search stopped after two steps in a row over the loss", true},
    // listen.
    Field{"received", kListenSummary, T::kCount, E::kExact, "received {} datagrams",
          "datagrams received since the start"},
    Field{"received", kListenInterval, T::kCount, E::kExact, "",
          "datagrams received since the start (the text shows the interval's)"},
    Field{"bytes", kListenRecords, T::kCount, E::kExact, "",
          "their payload bytes (the text puts them with a unit)"},
    Field{"elapsed_seconds", kListenRecords, T::kSeconds, E::kMeasured, " s on ",
          "seconds since the receivers started"},
    Field{"arrival_seconds", kListenRecords, T::kSeconds, E::kMeasured, " s of arrivals",
          "from the first datagram to the last"},
    Field{"rate_per_second", kListenRecords, T::kRate, E::kMeasured, "/s",
          "received over arrival_seconds"},
    Field{"sources", kListenSummary, T::kCount, E::kExact, "from {} sources",
          "distinct sending addresses kept in the table"},
    Field{"per_source", kListenSummary, T::kMap, E::kExact, ": ",
          "datagrams by sending address, ADDR:PORT each (the text shows the first 16)"},
    Field{"unlisted_source_datagrams", kListenSummary, T::kCount, E::kExact, "",
          "datagrams from sources beyond the table (the text names them when above 0)"},
    Field{"source_limit", kListenSummary, T::kCount, E::kSetting, "",
          "how many sources the table keeps (--sources; the text names it with "
          "unlisted_source_datagrams)"},
    Field{"zlib_streams", kListenRecords, T::kCount, E::kExact, "zlib streams {}",
          "datagrams that start as a zlib stream"},
    Field{"zlib_inflated", kListenRecords, T::kCount, E::kExact, "{} inflated and checked",
          "of those, streams that inflated with a matching Adler-32"},
    Field{"json_objects", kListenRecords, T::kCount, E::kExact, "JSON objects {}",
          "datagrams (inflated where zlib) that are one JSON object"},
    Field{"empty", kListenRecords, T::kCount, E::kExact, "empty {}", "datagrams of no bytes"},
    Field{"invalid", kListenSummary, T::kCount, E::kExact, "invalid {}",
          "datagrams that are neither"},
    Field{"invalid", kListenInterval, T::kCount, E::kExact, "",
          "datagrams that are neither (the text shows the interval's)"},
    Field{"dropped", kListenRecords, T::kCount, E::kBound, "dropped",
          "datagrams the system dropped at the sockets; null where it does not say; the least "
          "dropped where dropped_exact is false (\"at least\" in the text)"},
    Field{"dropped_exact", kListenRecords, T::kFlag, E::kExact, "",
          "false where coalesced receives dropped some: the system counts a dropped coalesced "
          "packet once"},
    Field{"port", kListenRecords, T::kCount, E::kSetting, "", "the port received on"},
    Field{"receivers", kListenRecords, T::kCount, E::kSetting, "{} thread",
          "receiving threads (the text names them in the summary)"},
    Field{"receive_path", kListenRecords, T::kText, E::kExact, "{} receives", "coalesced or plain"},
    Field{"drained", kListenSummary, T::kFlag, E::kExact, "",
          "after a signal or the duration, whether what was queued was all read (absent after "
          "a count; the text names an undrained end)"},
    Field{"stopped_by", kListenSummary, T::kText, E::kExact, "",
          "why listen ended: count, duration, signal"},
    Field{"interval_seconds", kListenInterval, T::kSeconds, E::kMeasured, " s ",
          "the interval's length (the text shows its span)"},
    Field{"interval_received", kListenInterval, T::kCount, E::kExact, "{} received",
          "datagrams received in the interval"},
    Field{"interval_bytes", kListenInterval, T::kCount, E::kExact, "",
          "their bytes (the text puts them with a unit)"},
    Field{"interval_rate_per_second", kListenInterval, T::kRate, E::kMeasured, "/s",
          "interval_received over interval_seconds"},
    Field{"interval_invalid", kListenInterval, T::kCount, E::kExact, "invalid {}",
          "invalid datagrams in the interval"},
    Field{"interval_dropped", kListenInterval, T::kCount, E::kBound, "",
          "drops in the interval, a lower bound as dropped is (the text shows the total)"},
};

std::string Decimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

std::string Quoted(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

// A whole number as JSON writes it: 3.0 or -1 is no count.
bool IsCount(const Json::Value& value) {
  return value.type() == Json::uintValue ||
         (value.type() == Json::intValue && value.asInt64() >= 0);
}

}  // namespace

std::span<const Field> Table() {
  return kTable;
}

const Field* Find(std::string_view key, Record record) {
  for (const Field& field : kTable) {
    if (field.key == key && (field.records & record) != 0) return &field;
  }
  return nullptr;
}

std::vector<std::string> Columns(unsigned records, bool ramp) {
  std::vector<std::string> columns;
  std::set<std::string_view> seen;
  // Step records come only from a --ramp run.
  if (!ramp) records &= ~unsigned{kBatchStep};
  for (const Field& field : kTable) {
    if ((field.records & records) == 0 || (field.rampOnly && !ramp)) continue;
    if (seen.insert(field.key).second) columns.emplace_back(field.key);
  }
  return columns;
}

std::string CsvForm(const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue:
      return {};
    case Json::booleanValue:
      return value.asBool() ? "true" : "false";
    case Json::uintValue:
      return std::to_string(value.asUInt64());
    case Json::intValue:
      return std::to_string(value.asInt64());
    case Json::realValue:
      return Decimals(value.asDouble());
    case Json::stringValue:
      return Quoted(value.asString());
    case Json::arrayValue: {
      std::string items;
      for (const Json::Value& item : value) items += (items.empty() ? "" : " ") + item.asString();
      return Quoted(items);
    }
    case Json::objectValue: {
      std::string pairs;
      for (const std::string& name : value.getMemberNames()) {
        pairs += (pairs.empty() ? "" : " ") + name + "=" + CsvForm(value[name]);
      }
      return Quoted(pairs);
    }
  }
  return {};
}

bool Fits(const Field& field, const Json::Value& value) {
  if (value.isNull()) return true;
  switch (field.type) {
    case Type::kCount:
      return IsCount(value);
    case Type::kSeconds:
    case Type::kRate:
      return value.isNumeric() && !value.isBool() && std::isfinite(value.asDouble()) &&
             value.asDouble() >= 0.0;
    case Type::kPercent:
      return value.isNumeric() && !value.isBool() && value.asDouble() >= 0.0 &&
             value.asDouble() <= 100.0;
    case Type::kTime:
    case Type::kText:
      return value.isString();
    case Type::kFlag:
      return value.isBool();
    case Type::kList:
      if (!value.isArray()) return false;
      for (const Json::Value& item : value) {
        if (!item.isString()) return false;
      }
      return true;
    case Type::kMap:
      if (!value.isObject()) return false;
      for (const std::string& name : value.getMemberNames()) {
        if (!IsCount(value[name])) return false;
      }
      return true;
  }
  return false;
}

std::string_view Name(Type type) {
  switch (type) {
    case Type::kCount:
      return "a count";
    case Type::kSeconds:
      return "seconds";
    case Type::kRate:
      return "a rate";
    case Type::kPercent:
      return "a percentage";
    case Type::kTime:
      return "an RFC 3339 time";
    case Type::kFlag:
      return "true or false";
    case Type::kText:
      return "a text";
    case Type::kList:
      return "a list of texts";
    case Type::kMap:
      return "an object of counts";
  }
  return "";
}

}  // namespace trelvik::cli::figures
