#include "cli/batch_output.h"

#include <json/value.h>

#include <algorithm>
#include <ostream>

#include "cli/figures.h"
#include "cli/ramp.h"
#include "cli/repeat_report.h"
#include "cli/wall_time.h"

namespace trelvik::cli {

namespace {

using batch::Clock;
using batch::Figures;

Json::Value Exactness(const Figures& figures) {
  return figures.dropped ? Json::Value(figures.droppedExact) : Json::Value();
}

// The keys every batch record has.
Json::Value Record(const char* kind, const Figures& now, const Reporter& who) {
  Json::Value record(Json::objectValue);
  record["record"] = kind;
  record["shard"] = who.shard;
  record["sent"] = Json::UInt64(now.sent);
  record["refused"] = Json::UInt64(now.refused);
  record["unreachable"] = Json::UInt64(now.unreachable);
  record["target_dropped"] = OptionalCount(now.dropped);
  record["target_dropped_exact"] = Exactness(now);
  record["workers"] = who.workers;
  record["send_path"] = now.sendPath;
  record["elapsed_seconds"] = now.elapsed;
  record["rate_per_second"] = PerSecond(now.sent, now.elapsed);
  record["target"] = who.where;
  return record;
}

Json::Value Interval(const Figures& from, const Figures& to, const Reporter& who) {
  Json::Value record = Record("interval", to, who);
  record["stopped_by"] = Json::Value();
  const double span = to.elapsed - from.elapsed;
  const std::uint64_t sent = to.sent - from.sent;
  record["interval_seconds"] = span;
  record["interval_sent"] = Json::UInt64(sent);
  record["interval_rate_per_second"] = PerSecond(sent, span);
  record["interval_refused"] = Json::UInt64(to.refused - from.refused);
  record["interval_unreachable"] = Json::UInt64(to.unreachable - from.unreachable);
  record["interval_target_dropped"] = OptionalCountSince(to.dropped, from.dropped);
  return record;
}

std::string DroppedText(const Figures& now) {
  return (now.droppedExact ? "" : "at least ") + std::to_string(now.dropped.value_or(0));
}

std::string LiveText(const Figures& now, double currentRate) {
  std::string text = "sent " + std::to_string(now.sent) + "  refused " +
                     std::to_string(now.refused) + "  unreachable " +
                     std::to_string(now.unreachable);
  if (now.dropped) text += "  target dropped " + DroppedText(now);
  return text + "  " + FormatRate(currentRate) + "/s now  " +
         FormatRate(PerSecond(now.sent, now.elapsed)) + "/s average  " +
         FormatElapsed(now.elapsed) + "  " + now.sendPath;
}

Json::Value WallTime(const BatchSetup& setup, const std::optional<Clock::time_point>& at) {
  return at ? Json::Value(FormatWallTime(setup.clocks.ToWall(*at))) : Json::Value();
}

// With --start-at: the first send's time less the planned start, measured.
std::optional<double> Lateness(const batch::Ending& ending, const BatchArgs& args,
                               const BatchSetup& setup) {
  if (!args.startAt || !ending.startedAt) return std::nullopt;
  return std::max(0.0, setup.clocks.ToWall(*ending.startedAt) - *args.startAt);
}

void WriteSummaryText(const batch::Ending& ending, const BatchArgs& args, const BatchSetup& setup,
                      const batch::Run& run, Io& io) {
  const Figures& final = ending.final;
  const Reporter& who = setup.who;
  if (who.sharded) io.out << "shard " << who.shard << ": ";
  io.out << "sent " << final.sent << " datagrams to " << who.where << " from " << who.workers
         << " workers in " << FormatSeconds(final.elapsed) << " s ("
         << FormatRate(PerSecond(final.sent, final.elapsed)) << "/s), " << final.refused
         << " refused, " << final.unreachable << " answered \"port unreachable\"";
  if (final.dropped) io.out << ", " << DroppedText(final) << " dropped by the receiver here";
  if (const auto late = Lateness(ending, args, setup); late && *late > args.startTolerance) {
    io.out << ", started " << FormatSeconds(*late) << " s late (more than the "
           << FormatSeconds(args.startTolerance) << " s allowed)";
  }
  io.out << ", sent " << platform::Name(run.path());
  if (final.sendPath != platform::Name(run.path())) {
    io.out << " until the system refused it ("
           << platform::Describe({platform::NetErrc::kSendFailed, final.segmentRefusal})
           << "), then batched";
  }
  if (ending.complete(run.settings()) == false) {
    io.out << ", ended early by " << batch::Name(ending.signal);
  }
  io.out << '\n';
  io.out.flush();
}

// The members of a --ramp run's summary, or the ones it puts in place of others.
void AddRampFields(const batch::Ending& ending, const BatchArgs& args, Json::Value& summary) {
  const Json::Value fields = CapacityFields(ending.ramp, args.maxLoss);
  for (const std::string& name : fields.getMemberNames()) summary[name] = fields[name];
  if (args.repeat > 1) {
    const Json::Value repeated =
        RepeatFields(ending.ramp, args.maxLoss, args.repeat, args.repeatOrder);
    for (const std::string& name : repeated.getMemberNames()) summary[name] = repeated[name];
  }
  // The steps' rates stand in the step records, not as one rate asked for.
  summary["rate_asked"] = Json::Value();
  summary["rate_part"] = Json::Value();
}

}  // namespace

BatchView::BatchView(const BatchArgs& args, const BatchSetup& setup, const batch::Run& run, Io& io)
    : args_(args),
      setup_(setup),
      run_(run),
      io_(io),
      format_(RecordWriter::FormatFor(args.json, args.csv)),
      records_(io.out, format_, figures::Columns(figures::kBatchRecords, !args.rampRates.empty())),
      line_(io.err, io.progress, io.columns),
      plot_(args.rampRates.empty()
                ? std::vector<std::string>{"sent", "refused"}
                : std::vector<std::string>{"sent", "refused", "target dropped"}) {
  plot_.Sample(0.0, PlotTotals({}));
  Restart(Clock::now());
}

std::vector<std::uint64_t> BatchView::PlotTotals(const Figures& figures) const {
  // With --ramp the target's drops beside what was sent.
  if (args_.rampRates.empty()) return {figures.sent, figures.refused};
  return {figures.sent, figures.refused, figures.dropped.value_or(0)};
}

void BatchView::Restart(Clock::time_point from) {
  nextShow_ = from + std::chrono::seconds(1);
  nextReport_ = from + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(args_.reportSeconds));
}

void BatchView::Waiting(double secondsLeft) {
  if (!io_.progress && !noted_) {
    // Once, for logs (a pod's, a Slurm job's): why nothing happens yet.
    io_.err << "trelvik batch: starting at " << FormatWallTime(*args_.startAt) << ", in "
            << FormatSeconds(secondsLeft) << " s\n";
    io_.err.flush();
    noted_ = true;
  }
  line_.Show("starting in " + FormatSeconds(secondsLeft) + " s, at " +
             FormatWallTime(*args_.startAt));
  Restart(Clock::now() +
          std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(secondsLeft)));
}

void BatchView::Looked(Clock::time_point now) {
  if (args_.reportSeconds > 0.0 && now >= nextReport_) {
    Report(run_.Now());
    const auto every = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(args_.reportSeconds));
    while (nextReport_ <= now) nextReport_ += every;
  }
  if (now >= nextShow_) {
    const Figures figures = run_.Now();
    plot_.Sample(figures.elapsed, PlotTotals(figures));
    const double seconds = std::max(figures.elapsed - lastShow_.elapsed, 1e-9);
    const double rateNow = static_cast<double>(figures.sent - lastShow_.sent) / seconds;
    line_.Show(LiveText(figures, rateNow));
    if (shown_) shown_(figures, rateNow);
    lastShow_ = figures;
    while (nextShow_ <= now) nextShow_ += std::chrono::seconds(1);
  }
}

void BatchView::StepStarting(std::size_t step, double rate) {
  step_ = step;
  stepRate_ = rate;
  Restart(Clock::now());
}

void BatchView::StepEnded(const batch::StepResult& step, const Figures& total) {
  // Each step's last interval ends with it, so that every report belongs to one step.
  if (args_.reportSeconds > 0.0 && total.elapsed > lastReport_.elapsed) Report(total);
  if (format_ == RecordWriter::Format::kText) {
    io_.out << StepText(step, args_.maxLoss) << '\n';
    io_.out.flush();
    return;
  }
  Figures figures;
  figures.elapsed = step.seconds;
  figures.sent = step.sent;
  figures.refused = step.refused;
  figures.dropped = step.dropped;
  figures.droppedExact = step.droppedExact;
  figures.sendPath = step.sendPath;
  Json::Value record = Record("step", figures, setup_.who);
  record.removeMember("unreachable");
  const Json::Value fields = StepFields(step, args_.maxLoss);
  for (const std::string& name : fields.getMemberNames()) record[name] = fields[name];
  record["started_at"] = WallTime(setup_, step.startedAt);
  record["ended_at"] = WallTime(setup_, step.endedAt);
  records_.Write(record);
}

void BatchView::Report(const Figures& to) {
  if (format_ == RecordWriter::Format::kText) {
    const double seconds = std::max(to.elapsed - lastReport_.elapsed, 1e-9);
    if (setup_.who.sharded) io_.out << "shard " << setup_.who.shard << "  ";
    io_.out << FormatSpan(lastReport_.elapsed, to.elapsed) << "  ";
    if (step_ != 0) io_.out << "step " << step_ << " (" << FormatRate(stepRate_) << "/s)  ";
    io_.out << LiveText(to, static_cast<double>(to.sent - lastReport_.sent) / seconds) << '\n';
    io_.out.flush();
  } else {
    Json::Value record = Interval(lastReport_, to, setup_.who);
    if (step_ != 0) {
      record["step"] = Json::UInt64(step_);
      record["step_rate_per_second"] = stepRate_;
    }
    records_.Write(record);
  }
  lastReport_ = to;
}

void BatchView::Finish(const batch::Ending& ending) {
  line_.Finish();
  if (ending.beforeStart) return;
  plot_.Finish(ending.final.elapsed, PlotTotals(ending.final));
  if (args_.reportSeconds > 0.0 && ending.final.elapsed > lastReport_.elapsed) Report(ending.final);
}

void WriteSummary(const batch::Ending& ending, const BatchArgs& args, const BatchSetup& setup,
                  const batch::Run& run, const std::string& problem, BatchView& view, Io& io) {
  if (view.text()) {
    WriteSummaryText(ending, args, setup, run, io);
    return;
  }
  const Figures& final = ending.final;
  Json::Value summary = Record("summary", final, setup.who);
  summary["stopped_by"] = batch::Name(ending.reason);
  summary["wait_seconds"] = ending.waitSeconds;
  const bool rated = args.pacing == BatchArgs::Pacing::kRate;
  summary["count_asked"] = args.count != 0 ? Json::Value(Json::UInt64(args.count)) : Json::Value();
  summary["count_part"] =
      args.count != 0 ? Json::Value(Json::UInt64(setup.load.count)) : Json::Value();
  summary["rate_asked"] = rated ? Json::Value(args.ratePerSecond) : Json::Value();
  summary["rate_part"] = rated ? Json::Value(setup.load.rate) : Json::Value();
  summary["problem"] = problem.empty() ? Json::Value() : Json::Value(problem);
  summary["signal"] = ending.signal != batch::StopSignal::kNone
                          ? Json::Value(batch::Name(ending.signal))
                          : Json::Value();
  const std::optional<bool> complete = ending.complete(run.settings());
  summary["complete"] = complete ? Json::Value(*complete) : Json::Value();
  Json::Value addresses(Json::arrayValue);
  for (const platform::IpEndpoint& source : run.Sources()) {
    addresses.append(platform::FormatEndpoint(source));
  }
  summary["sources"] = addresses;
  summary["start_at"] = args.startAt ? Json::Value(FormatWallTime(*args.startAt)) : Json::Value();
  const std::optional<double> late = Lateness(ending, args, setup);
  summary["start_late_seconds"] = late ? Json::Value(*late) : Json::Value();
  summary["start_tolerance_seconds"] =
      args.startAt ? Json::Value(args.startTolerance) : Json::Value();
  summary["started_at"] = WallTime(setup, ending.startedAt);
  summary["ended_at"] = WallTime(setup, ending.endedAt);
  if (!args.rampRates.empty()) AddRampFields(ending, args, summary);
  view.records().Write(summary);
}

}  // namespace trelvik::cli
