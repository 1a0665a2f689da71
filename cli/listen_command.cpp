#include "cli/listen_command.h"

#include <json/value.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/figures.h"
#include "cli/listen_metrics.h"
#include "cli/options.h"
#include "cli/printable_line.h"
#include "cli/rate_plot.h"
#include "cli/report.h"
#include "platform/clock.h"
#include "platform/sockets.h"
#include "receive/receiver.h"

namespace trelvik::cli {

namespace {

const char* const kCommand = "listen";
using Clock = std::chrono::steady_clock;

// How often the main thread looks at the limits and the receivers.
constexpr int kTickMs = 20;

std::string DroppedText(const receive::Snapshot& s, receive::ReceivePath path) {
  // Tested first because DroppedExact answers true for an absent count, and the last line would
  // then dereference an empty optional.
  if (!s.dropped) return "unknown";
  if (!DroppedExact(s, path)) {
    return "at least " + std::to_string(*s.dropped) + " (counted in coalesced packets)";
  }
  return std::to_string(*s.dropped);
}

// The keys every record has, from what the receivers had counted.
Json::Value Record(const char* kind, double elapsed, const receive::Snapshot& s, int port,
                   int receivers, receive::ReceivePath path) {
  // These counts are totals since the start in interval records too. With 100 datagrams at the
  // first report and 250 at the second, the second record has received 250, and Report adds
  // interval_received 150.
  Json::Value record(Json::objectValue);
  record["record"] = kind;
  record["received"] = Json::UInt64(s.received);
  record["bytes"] = Json::UInt64(s.bytes);
  record["elapsed_seconds"] = elapsed;
  record["arrival_seconds"] = s.arrivalSeconds();
  record["rate_per_second"] = s.ratePerSecond();
  record["zlib_streams"] = Json::UInt64(s.zlibStreams);
  record["zlib_inflated"] = Json::UInt64(s.zlibInflated);
  record["json_objects"] = Json::UInt64(s.jsonObjects);
  record["empty"] = Json::UInt64(s.empty);
  record["invalid"] = Json::UInt64(s.invalid);
  record["dropped"] = OptionalCount(s.dropped);
  record["dropped_exact"] = DroppedExact(s, path);
  record["port"] = port;
  record["receivers"] = receivers;
  record["receive_path"] = receive::Name(path);
  return record;
}

// What the parser reads for `listen`, before Finish makes ListenArgs of it.
struct ListenInput {
  std::string port;
  RunLimitTexts limits;
  std::string receivers;
  std::string receivePath = "auto";
  std::string sources;
};

void Finish(const ListenInput& input, ListenArgs& args) {
  args.local.port = static_cast<int>(ToWhole(input.port));
  FinishLimits(input.limits, args.durationSeconds, args.count, args.reportSeconds);
  if (!input.receivers.empty()) args.receivers = static_cast<int>(ToWhole(input.receivers));
  if (!input.sources.empty()) args.sources = static_cast<std::size_t>(ToWhole(input.sources));
  for (const receive::ReceivePath path :
       {receive::ReceivePath::kAuto, receive::ReceivePath::kCoalesced,
        receive::ReceivePath::kPlain}) {
    if (input.receivePath == receive::Name(path)) args.receivePath = path;
  }
}

// The receivers for the command line; null, with the failure, when they cannot bind.
std::unique_ptr<receive::Receivers> OpenReceivers(const ListenArgs& args,
                                                  const platform::IpEndpoint& address, Io& io,
                                                  Failure& failed) {
  receive::ReceiveSettings settings;
  settings.local = address;
  settings.receivers =
      args.print ? 1
                 : std::clamp(args.receivers > 0 ? args.receivers : receive::DefaultReceivers(), 1,
                              receive::kMaxReceivers);
  settings.count = args.count;
  settings.path = args.receivePath;
  settings.sources = args.sources;
  if (args.print) {
    settings.each = [&io](const receive::PayloadVerdict& verdict) {
      io.out << PrintableLine(verdict.text) << '\n';
      if (verdict.zlib && !verdict.inflated) {
        io.err << "trelvik listen: a zlib stream did not inflate: " << verdict.problem << '\n';
      }
    };
  }
  receive::OpenFailure failure;
  std::unique_ptr<receive::Receivers> receivers = receive::Receivers::Open(settings, failure);
  if (!receivers) {
    const std::string why = platform::Describe(failure.status);
    if (failure.coalescing) {
      failed = {
          "--receive-path coalesced: the system does not coalesce received datagrams (UDP_GRO, "
          "Linux 5.0 and later): " +
          why};
    } else {
      failed = {failure.at ? platform::FormatEndpoint(*failure.at) + ": " + why : why};
    }
  }
  return receivers;
}

// One run of `listen` once its sockets are bound: the live line, the interval reports and the
// chart while it receives, then the summary.
class ListenRun {
 public:
  ListenRun(const ListenArgs& args, Io& io, receive::Receivers& receivers,
            const platform::IpEndpoint& address, MetricsEndpoint& metrics)
      : args_(args),
        io_(io),
        receivers_(receivers),
        // Where the port cannot be shared (Windows), one thread receives: threads that wait on
        // one blocking socket together would all wake for a datagram that only one of them gets.
        threads_(receivers.count()),
        format_(RecordWriter::FormatFor(args.json, args.csv)),
        records_(io.out, format_, figures::Columns(figures::kListenRecords, false)),
        // Printed lines are the live view with --print; a status line would tear them.
        line_(io.err, io.progress && !args.print, io.columns) {
    const auto local = receivers.LocalAddress();
    port_ = local ? platform::NetToHost16(local->port) : args.local.port;
    where_ = platform::FormatEndpoint(local.value_or(address));
    metrics_ = std::make_unique<ListenMetrics>(metrics, receivers, where_);
  }

  // Says where it listens, then starts the receivers.
  void Start() {
    if (!args_.quiet) {
      io_.err << "trelvik listen: listening on " << where_ << '\n';
      io_.err.flush();
    }
    if (io_.listening) io_.listening(static_cast<std::uint16_t>(port_));
    start_ = Clock::now();
    Sample(0.0, {});
    metrics_->Started(start_);
    receivers_.Start();
  }

  // Shows progress until a limit, a signal or a failed receiver ends the run; no reason for
  // a failure.
  std::optional<StopReason> Watch() {
    for (;;) {
      // Each turn sleeps until the nearest thing due, one tick at most, then reads the clock
      // again, because the sleep may have run long. The tick is what bounds the delay in noticing
      // a count, a signal or a failure, none of which wakes this thread.
      double elapsed = Seconds(Clock::now() - start_);
      // The wait is worked out in seconds, so that any duration the option takes works.
      double waitSeconds = std::min(kTickMs / 1000.0, nextShow_ - elapsed);
      if (args_.reportSeconds > 0.0) waitSeconds = std::min(waitSeconds, nextReport_ - elapsed);
      if (args_.durationSeconds > 0.0)
        waitSeconds = std::min(waitSeconds, args_.durationSeconds - elapsed);
      // The cast cuts off the fraction, which alone would wake just before the moment due and then
      // go round with sleeps of 0 ms. The extra millisecond passes it: a wait of 12.5 ms becomes
      // 13.
      if (waitSeconds > 0.0) platform::SleepMs(static_cast<int>(waitSeconds * 1000.0) + 1);
      elapsed = Seconds(Clock::now() - start_);

      if (receivers_.Failure()) return std::nullopt;
      // When several reasons hold in the same turn, the count wins over the duration and the
      // duration over a signal. The choice is made before the reports but returned after them, so
      // a report due in the last turn is still written.
      std::optional<StopReason> stoppedBy;
      if (receivers_.CountReached()) {
        stoppedBy = StopReason::kCount;
      } else if (args_.durationSeconds > 0.0 && elapsed >= args_.durationSeconds) {
        stoppedBy = StopReason::kDuration;
      } else if (io_.StopRequested()) {
        stoppedBy = StopReason::kSignal;
      }
      // After a late wake one report covers all the time missed, and the next falls on the
      // original grid again. With an interval of 1 s, a report due at 2 and a wake at 3.2, one
      // report runs up to 3.2 and the next is due at 4.
      if (args_.reportSeconds > 0.0 && elapsed >= nextReport_) {
        Report(elapsed, receivers_.Counts());
        while (nextReport_ <= elapsed) nextReport_ += args_.reportSeconds;
      }
      if (elapsed >= nextShow_) Show(elapsed);
      if (stoppedBy) return stoppedBy;
    }
  }

  // Ends the receivers and reports what they counted; the exit code.
  int Finish(std::optional<StopReason> stoppedBy, PlotFile& plotFile) {
    // After a signal or the duration, what is already queued is still read and counted.
    const bool drain = stoppedBy && *stoppedBy != StopReason::kCount;
    bool drained = false;
    if (drain) {
      drained = receivers_.Drain();
    } else {
      receivers_.Stop();
    }
    const double elapsed = Seconds(Clock::now() - start_);
    // Drops after the last datagram that arrived are in the running totals only.
    const receive::Snapshot total = receivers_.Counts();
    plot_.Finish(elapsed, {total.received, total.dropped.value_or(0)});
    line_.Finish();
    io_.out.flush();
    if (args_.reportSeconds > 0.0 && elapsed > lastReportAt_) Report(elapsed, total);
    if (const auto failure = receivers_.Failure(); failure && !io_.StopRequested()) {
      return Fail(kCommand, platform::Describe(*failure), io_);
    }
    if (!stoppedBy) stoppedBy = StopReason::kSignal;
    const receive::SourceTable sources = receivers_.Sources();
    const auto bySource = sources.Sorted();
    metrics_->Ended(elapsed, total, bySource, sources.unlisted);
    if (format_ != RecordWriter::Format::kText) {
      Json::Value summary = Record("summary", elapsed, total, port_, threads_, receivers_.path());
      summary["sources"] = Json::UInt64(bySource.size());
      Json::Value perSource(Json::objectValue);
      for (const auto& [key, n] : bySource)
        perSource[platform::FormatEndpoint(key)] = Json::UInt64(n);
      summary["per_source"] = perSource;
      summary["unlisted_source_datagrams"] = Json::UInt64(sources.unlisted);
      summary["source_limit"] = Json::UInt64(sources.limit());
      if (drain) summary["drained"] = drained;
      summary["stopped_by"] = Name(*stoppedBy);
      records_.Write(summary);
    } else {
      WriteTextSummary(elapsed, total, bySource, sources.unlisted, drain && !drained);
    }
    if (!args_.plotPath.empty()) {
      const std::string title = "trelvik listen on " + where_ + ": datagrams per second";
      if (Failure failure; !plotFile.Commit(plot_.Svg(title), failure)) {
        return Fail(kCommand, failure, io_);
      }
    }
    return kExitDone;
  }

 private:
  // The chart has no way to show an unknown drop count and draws it as 0; the records and texts
  // keep the difference.
  void Sample(double at, const receive::Snapshot& s) {
    plot_.Sample(at, {s.received, s.dropped.value_or(0)});
  }

  // The sources are the receivers' own until they end, so an interval has none to show.
  void Report(double at, const receive::Snapshot& now) {
    const double span = at - lastReportAt_;
    const std::uint64_t received = now.received - lastReport_.received;
    const double rate = PerSecond(received, span);
    if (format_ == RecordWriter::Format::kText) {
      io_.out << FormatSpan(lastReportAt_, at) << "  " << received << " received  "
              << FormatRate(rate) << "/s  " << FormatBytes(now.bytes - lastReport_.bytes)
              << "  invalid " << now.invalid - lastReport_.invalid << "  dropped "
              << DroppedText(now, receivers_.path()) << '\n';
      io_.out.flush();
    } else {
      Json::Value interval = Record("interval", at, now, port_, threads_, receivers_.path());
      interval["interval_seconds"] = span;
      interval["interval_received"] = Json::UInt64(received);
      interval["interval_bytes"] = Json::UInt64(now.bytes - lastReport_.bytes);
      interval["interval_rate_per_second"] = rate;
      interval["interval_invalid"] = Json::UInt64(now.invalid - lastReport_.invalid);
      interval["interval_dropped"] = OptionalCountSince(now.dropped, lastReport_.dropped);
      records_.Write(interval);
    }
    // Saved last, since both branches above subtract the previous report from the new one.
    lastReport_ = now;
    lastReportAt_ = at;
  }

  // The live line and the chart's point, once a second.
  void Show(double elapsed) {
    const receive::Snapshot now = receivers_.Counts();
    Sample(elapsed, now);
    const double current = static_cast<double>(now.received - receivedAtLastShow_) /
                           std::max(elapsed - lastShow_, 1e-9);
    line_.Show(std::to_string(now.received) + " received  " + FormatRate(current) + "/s  " +
               FormatBytes(now.bytes) + "  zlib " + std::to_string(now.zlibStreams) + " (" +
               std::to_string(now.zlibInflated) + " inflated)  json " +
               std::to_string(now.jsonObjects) + "  empty " + std::to_string(now.empty) +
               "  invalid " + std::to_string(now.invalid) + "  dropped " +
               DroppedText(now, receivers_.path()) + "  " + FormatElapsed(elapsed));
    metrics_->Shown(current);
    lastShow_ = elapsed;
    receivedAtLastShow_ = now.received;
    while (nextShow_ <= elapsed) nextShow_ += 1.0;
  }

  void WriteTextSummary(double elapsed, const receive::Snapshot& total,
                        const std::vector<std::pair<platform::IpEndpoint, std::uint64_t>>& bySource,
                        std::uint64_t unlisted, bool undrained) {
    std::ostream& out = io_.out;
    out << "received " << total.received << " datagrams (" << FormatBytes(total.bytes) << ") from "
        << bySource.size() << " sources in " << FormatSeconds(total.arrivalSeconds())
        << " s of arrivals (" << FormatRate(total.ratePerSecond()) << "/s); listened "
        << FormatSeconds(elapsed) << " s on " << threads_
        << (threads_ == 1 ? " thread" : " threads") << ", " << receive::Name(receivers_.path())
        << " receives\n";
    constexpr std::size_t kSourcesShown = 16;
    for (std::size_t i = 0; i < bySource.size() && i < kSourcesShown; ++i) {
      out << "  " << platform::FormatEndpoint(bySource[i].first) << ": " << bySource[i].second
          << '\n';
    }
    if (bySource.size() > kSourcesShown) {
      out << "  ... and " << bySource.size() - kSourcesShown
          << " more sources (--json lists all)\n";
    }
    if (unlisted > 0) {
      out << "  " << unlisted << " datagrams from senders past the first "
          << receivers_.SourceLimit() << " (--sources)" << '\n';
    }
    out << "zlib streams " << total.zlibStreams << " (" << total.zlibInflated
        << " inflated and checked), JSON objects " << total.jsonObjects << ", empty " << total.empty
        << ", invalid " << total.invalid << ", dropped by the system "
        << DroppedText(total, receivers_.path()) << '\n';
    if (undrained) {
      out << "datagrams were still arriving " << receive::kDrainLimitSeconds
          << " s after the stop; those still queued were not read\n";
    }
    out.flush();
  }

  const ListenArgs& args_;
  Io& io_;
  receive::Receivers& receivers_;
  const int threads_;
  int port_ = 0;
  std::string where_;
  const RecordWriter::Format format_;
  RecordWriter records_;
  StatusLine line_;
  RatePlot plot_{{"received", "dropped"}};
  Clock::time_point start_;
  receive::Snapshot lastReport_;
  double lastReportAt_ = 0.0;
  double nextReport_ = args_.reportSeconds;
  double nextShow_ = 1.0;
  double lastShow_ = 0.0;
  std::uint64_t receivedAtLastShow_ = 0;
  std::unique_ptr<ListenMetrics> metrics_;
};

}  // namespace

CLI::App* AddListenCommand(CLI::App& app, ListenArgs& args) {
  auto input = std::make_shared<ListenInput>();
  CLI::App* command =
      app.add_subcommand(kCommand, "Receive datagrams, verify them and count what they hold");
  AddHost(*command, "-B,--bind", args.local,
          "Local address to receive on, IPv4 or IPv6 (:: or 0.0.0.0: all)");
  AddPort(*command, input->port, 0, "UDP port to receive on, 0 (any free port) to 65535");
  AddLimits(*command, input->limits, "Stop after N datagrams (k, M, G: 10k)");
  CLI::Option* print = command->add_flag(
      "--print", args.print,
      "Write each payload as one line, a zlib stream inflated (on one receiving thread)");
  CLI::Option* json =
      AddJson(*command, args.json, "Reports and the summary as JSON, one object a line");
  // Payload lines and report lines would share standard output.
  AddReports(*command, input->limits, json, args.csv)->excludes(print);
  AddPlot(*command, args.plotPath, "received and dropped");
  AddMetricsOptions(*command, args.metrics);
  command->add_flag("-q,--quiet", args.quiet,
                    "No notes on standard error, such as where it listens (failures still)");
  CLI::Option* receivers =
      command
          ->add_option("--receivers", input->receivers,
                       "Receiving threads, 1 to " + std::to_string(receive::kMaxReceivers) +
                           " (default " + std::to_string(receive::DefaultReceivers()) +
                           " here, from the CPUs it may use)")
          ->type_name("N")
          ->check(WholeNumber(1, receive::kMaxReceivers));
  receivers->excludes(print);
  command
      ->add_option("--sources", input->sources,
                   "Senders counted one by one, 1 to " + std::to_string(receive::kMaxSourceLimit) +
                       " (default " + std::to_string(receive::kDefaultSourceLimit) +
                       ": every socket of 10000 shards of 101 workers; about " +
                       std::to_string(receive::kSourceBytes) +
                       " bytes a sender seen, on each receiving thread that sees it); datagrams "
                       "of further senders are counted together")
      ->type_name("N")
      ->check(WholeNumber(1, receive::kMaxSourceLimit));
  command
      ->add_option("--receive-path", input->receivePath,
                   "How the sockets take datagrams: auto (coalesced where the system can), "
                   "coalesced (those of one segmented send still joined, then split: Linux 5.0 "
                   "and later), plain (one by one)")
      ->type_name("PATH")
      ->check(CLI::IsMember({"auto", "coalesced", "plain"}));
  command->footer(
      "Once a second on a terminal: count, rate, bytes, zlib streams and how many inflated "
      "with a matching Adler-32, JSON objects, empty and invalid datagrams, and the system's "
      "drop count. A zlib stream opens with a valid RFC 1950 header at any level (78 01, 78 5E, "
      "78 9C, 78 DA, ...); one that needs a preset dictionary does not inflate.\n"
      "A coalesced datagram is split at its segment size; each segment counts as one datagram.\n"
      "Examples:\n"
      "  trelvik listen\n"
      "  trelvik listen --port 7000 --print\n"
      "  trelvik listen -6 -B :: -d 10 --json --report-interval 1\n"
      "  trelvik listen --receivers 4 --plot listen.svg");
  // Runs once the whole command line is read and checked, and only for `listen`.
  command->callback([input, &args] { Finish(*input, args); });
  return command;
}

int RunListen(const ListenArgs& args, Io& io) {
  platform::SocketsSession session;
  if (!session.started()) return Fail(kCommand, "the sockets start-up failed", io);
  Failure failure;
  const auto address = Resolve(args.local, failure);
  if (!address) return Fail(kCommand, failure, io);
  // A chart that cannot be written is known before a long run, not after it.
  PlotFile plotFile;
  if (!args.plotPath.empty() && !plotFile.Open(args.plotPath, failure)) {
    return Fail(kCommand, failure, io);
  }
  MetricsEndpoint metrics;
  if (!metrics.Open(kCommand, args.metrics, io, args.quiet)) return kExitFailed;
  const std::unique_ptr<receive::Receivers> receivers = OpenReceivers(args, *address, io, failure);
  if (!receivers) return Fail(kCommand, failure, io);
  ListenRun run(args, io, *receivers, *address, metrics);
  run.Start();
  const int code = run.Finish(run.Watch(), plotFile);
  metrics.Linger(io);
  return code;
}

// With coalesced receives the system counts a dropped packet once, however many datagrams it
// joined (up to 64), so a drop count above 0 is then only the least that were lost.
bool DroppedExact(const receive::Snapshot& s, receive::ReceivePath path) {
  // An unknown count is taken as 0 and so gives true; a caller has to look at s.dropped itself to
  // tell unknown from none. On the coalesced path 0 drops is exact and 3 drops is not.
  return path != receive::ReceivePath::kCoalesced || s.dropped.value_or(0) == 0;
}

}  // namespace trelvik::cli
