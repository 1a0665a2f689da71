#include "cli/listen_command.h"

#include <json/value.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cli/options.h"
#include "cli/payload.h"
#include "cli/rate_plot.h"
#include "cli/report.h"
#include "platform/clock.h"
#include "platform/sockets.h"

namespace trelvik::cli {

namespace {

const char* const kCommand = "listen";
using Clock = std::chrono::steady_clock;

// Longest wait of a receiver in one call, so that it sees the end of the run soon.
constexpr int kReceiveSliceMs = 100;
// How often the main thread looks at the limits and the receivers.
constexpr int kTickMs = 20;
// After a stop, what is queued (or still on its way through a busy system) is read until
// nothing has come for kDrainQuietMs, for at most kDrainLimitSeconds.
constexpr double kDrainLimitSeconds = 2.0;
constexpr int kDrainQuietMs = 100;
// Large enough that a burst of small datagrams does not overflow it; the system may cap it.
constexpr int kReceiveBufferBytes = 8 << 20;
// Distinct senders counted one by one, per receiver and in all; datagrams from further senders
// are counted together, so that a flood from forged addresses cannot grow the table.
constexpr std::size_t kMaxSources = 4096;
constexpr std::size_t kSlotBytes = platform::kMaxUdp6Payload + 1;
// Slots 7 cache lines past a multiple of 64 KiB apart: at a stride near a power of two the
// datagrams of one batch would all share a few cache sets, pushing each other out before
// they are judged.
constexpr std::size_t kSlotStride = (kSlotBytes + 0xFFFF) / 0x10000 * 0x10000 + 7 * 64;

enum class Phase : int { kRun, kDrain, kEnd };

// A sender of either family, hashed by its address and port (FNV-1a).
struct SourceHash {
  std::size_t operator()(const platform::IpEndpoint& from) const {
    std::uint64_t hash = 0xcbf29ce484222325u;
    const std::size_t size = from.v6() ? 16 : 4;
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ from.address[i]) * 0x100000001b3u;
    hash = (hash ^ from.port) * 0x100000001b3u;
    return static_cast<std::size_t>(hash ^ from.scopeId);
  }
};

// IPv4 before IPv6, then by address and port, as the summary lists them.
bool SourceBefore(const platform::IpEndpoint& a, const platform::IpEndpoint& b) {
  return std::tie(a.family, a.address, a.port, a.scopeId) <
         std::tie(b.family, b.address, b.port, b.scopeId);
}

struct SourceTable {
  std::unordered_map<platform::IpEndpoint, std::uint64_t, SourceHash> counts;
  std::uint64_t unlisted = 0;  // datagrams from senders past kMaxSources

  // The sender's count, added when there is room; null for a sender past kMaxSources. It stays
  // valid as the table grows, which keeps its entries where they are.
  std::uint64_t* Slot(const platform::IpEndpoint& key) {
    const auto at = counts.find(key);
    if (at != counts.end()) return &at->second;
    if (counts.size() >= kMaxSources) return nullptr;
    return &counts.emplace(key, 0).first->second;
  }

  void Add(const platform::IpEndpoint& key, std::uint64_t n) {
    std::uint64_t* count = Slot(key);
    *(count != nullptr ? count : &unlisted) += n;
  }
};

// The counts of the senders seen last, by a cheap hash of the port: one batch holds datagrams
// of several senders interleaved, and the table's own lookup costs far more than a datagram's
// other bookkeeping.
class RecentSources {
 public:
  explicit RecentSources(SourceTable& table) : table_(table) {}

  void Count(const platform::IpEndpoint& key) {
    Entry& entry = entries_[(key.port * 0x9E3779B1u) >> (32 - kBits)];
    if (entry.count == nullptr || !(entry.key == key)) {
      entry.key = key;
      entry.count = table_.Slot(key);
      if (entry.count == nullptr) {
        ++table_.unlisted;
        return;
      }
    }
    ++*entry.count;
  }

 private:
  static constexpr int kBits = 6;
  struct Entry {
    platform::IpEndpoint key;
    std::uint64_t* count = nullptr;
  };
  SourceTable& table_;
  std::array<Entry, std::size_t{1} << kBits> entries_{};
};

// What all receivers share with the main thread.
struct Control {
  std::atomic<int> phase{static_cast<int>(Phase::kRun)};
  bool counting = false;
  // Datagrams still to be counted with --count, claimed a batch at a time.
  std::atomic<std::int64_t> budget{0};
  std::ostream* print = nullptr;  // --print, with a single receiver
  std::ostream* problems = nullptr;
};

// One receiving thread: its own judge, buffers and counts. The counts are published with a
// plain store after each batch, so no counter is shared between threads.
class Receiver {
 public:
  Receiver(const platform::UdpSocket& socket, Control& control)
      : socket_(socket), control_(control) {}

  void Start() {
    thread_ = std::thread([this] { Run(); });
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  [[nodiscard]] bool ended() const { return ended_.load(std::memory_order_acquire); }
  [[nodiscard]] bool drained() const { return drained_; }
  [[nodiscard]] const platform::NetStatus& failure() const { return failure_; }
  [[nodiscard]] bool failed() const { return failed_.load(std::memory_order_acquire); }
  [[nodiscard]] const SourceTable& sources() const { return sources_; }

  [[nodiscard]] ListenSnapshot Snapshot() const {
    ListenSnapshot s;
    s.received = published_.received.load(std::memory_order_relaxed);
    s.bytes = published_.bytes.load(std::memory_order_relaxed);
    s.zlibStreams = published_.zlibStreams.load(std::memory_order_relaxed);
    s.zlibInflated = published_.zlibInflated.load(std::memory_order_relaxed);
    s.jsonObjects = published_.jsonObjects.load(std::memory_order_relaxed);
    s.empty = published_.empty.load(std::memory_order_relaxed);
    s.invalid = published_.invalid.load(std::memory_order_relaxed);
    const Clock::rep first = published_.first.load(std::memory_order_relaxed);
    const Clock::rep last = published_.last.load(std::memory_order_relaxed);
    if (first != kNoTime) s.firstArrival = Clock::time_point(Clock::duration(first));
    if (last != kNoTime) s.lastArrival = Clock::time_point(Clock::duration(last));
    return s;
  }

 private:
  static constexpr Clock::rep kNoTime = std::numeric_limits<Clock::rep>::min();

  struct alignas(64) Published {
    std::atomic<std::uint64_t> received{0};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::uint64_t> zlibStreams{0};
    std::atomic<std::uint64_t> zlibInflated{0};
    std::atomic<std::uint64_t> jsonObjects{0};
    std::atomic<std::uint64_t> empty{0};
    std::atomic<std::uint64_t> invalid{0};
    std::atomic<Clock::rep> first{kNoTime};
    std::atomic<Clock::rep> last{kNoTime};
  };

  void Publish() {
    published_.received.store(local_.received, std::memory_order_relaxed);
    published_.bytes.store(local_.bytes, std::memory_order_relaxed);
    published_.zlibStreams.store(local_.zlibStreams, std::memory_order_relaxed);
    published_.zlibInflated.store(local_.zlibInflated, std::memory_order_relaxed);
    published_.jsonObjects.store(local_.jsonObjects, std::memory_order_relaxed);
    published_.empty.store(local_.empty, std::memory_order_relaxed);
    published_.invalid.store(local_.invalid, std::memory_order_relaxed);
    if (local_.firstArrival) {
      published_.first.store(local_.firstArrival->time_since_epoch().count(),
                             std::memory_order_relaxed);
      published_.last.store(local_.lastArrival->time_since_epoch().count(),
                            std::memory_order_relaxed);
    }
  }

  void Count(const PayloadVerdict& verdict, std::size_t size) {
    ++local_.received;
    local_.bytes += size;
    if (verdict.zlib) ++local_.zlibStreams;
    if (verdict.inflated) ++local_.zlibInflated;
    switch (verdict.kind) {
      case PayloadVerdict::Kind::kEmpty:
        ++local_.empty;
        break;
      case PayloadVerdict::Kind::kJsonObject:
        ++local_.jsonObjects;
        break;
      case PayloadVerdict::Kind::kInvalid:
        ++local_.invalid;
        break;
    }
  }

  void Run() {
    // Untouched pages of the arena cost no memory: small datagrams use the start of each slot.
    const std::unique_ptr<char[]> arena(new char[platform::kMaxReceiveBatch * kSlotStride]);
    platform::ReceiveSlot slots[platform::kMaxReceiveBatch];
    for (std::size_t i = 0; i < platform::kMaxReceiveBatch; ++i) {
      slots[i].buffer = arena.get() + i * kSlotStride;
      slots[i].capacity = kSlotBytes;
    }
    for (;;) {
      const auto phase = static_cast<Phase>(control_.phase.load(std::memory_order_acquire));
      if (phase == Phase::kEnd) break;
      const bool draining = phase == Phase::kDrain;
      std::size_t want = platform::kMaxReceiveBatch;
      if (control_.counting) {
        const std::int64_t left = control_.budget.load(std::memory_order_relaxed);
        if (left <= 0) break;
        want = std::min<std::size_t>(want, static_cast<std::size_t>(left));
      }
      std::size_t got = 0;
      const platform::NetStatus status =
          socket_.ReceiveBatch(slots, want, draining ? kDrainQuietMs : kReceiveSliceMs, got);
      if (status.code == platform::NetErrc::kTimeout) {
        // Nothing is queued, and nothing more came: a drain is done.
        if (draining) {
          drained_ = true;
          break;
        }
        continue;
      }
      if (!status.ok()) {
        failure_ = status;
        failed_.store(true, std::memory_order_release);
        break;
      }
      const Clock::time_point now = Clock::now();
      std::size_t take = got;
      if (control_.counting) {
        const std::int64_t before =
            control_.budget.fetch_sub(static_cast<std::int64_t>(got), std::memory_order_relaxed);
        take = static_cast<std::size_t>(std::clamp<std::int64_t>(before, 0, got));
      }
      if (take > 0) {
        if (!local_.firstArrival) local_.firstArrival = now;
        local_.lastArrival = now;
      }
      for (std::size_t i = 0; i < take; ++i) {
        const std::size_t size = std::min(slots[i].size, kSlotBytes);
        const PayloadVerdict verdict =
            judge_.Judge({static_cast<const char*>(slots[i].buffer), size});
        Count(verdict, slots[i].size);
        recent_.Count(slots[i].from);
        if (control_.print != nullptr) {
          *control_.print << PrintableLine(verdict.text) << '\n';
          if (verdict.zlib && !verdict.inflated) {
            *control_.problems << "trelvik listen: a zlib stream did not inflate: "
                               << verdict.problem << '\n';
          }
        }
      }
      Publish();
    }
    Publish();
    ended_.store(true, std::memory_order_release);
  }

  const platform::UdpSocket& socket_;
  Control& control_;
  PayloadJudge judge_;
  ListenSnapshot local_;
  SourceTable sources_;
  RecentSources recent_{sources_};
  Published published_;
  platform::NetStatus failure_;
  std::atomic<bool> failed_{false};
  std::atomic<bool> ended_{false};
  bool drained_ = false;
  std::thread thread_;
};

std::vector<std::string> Columns() {
  return {"record",
          "received",
          "bytes",
          "elapsed_seconds",
          "arrival_seconds",
          "rate_per_second",
          "sources",
          "unlisted_source_datagrams",
          "zlib_streams",
          "zlib_inflated",
          "json_objects",
          "empty",
          "invalid",
          "dropped",
          "port",
          "receivers",
          "drained",
          "stopped_by",
          "interval_seconds",
          "interval_received",
          "interval_bytes",
          "interval_rate_per_second",
          "interval_invalid",
          "interval_dropped"};
}

// The keys every record has, from what the receivers had counted.
Json::Value Record(const char* kind, double elapsed, const ListenSnapshot& s, int port,
                   int receivers) {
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
  record["port"] = port;
  record["receivers"] = receivers;
  return record;
}

std::string DroppedText(const ListenSnapshot& s) {
  return s.dropped ? std::to_string(*s.dropped) : std::string("unknown");
}

// The sockets to receive on: one per receiver sharing the port where the system spreads
// flows over them, else a single one. Empty, with the failure written, when binding fails.
std::vector<platform::UdpSocket> OpenSockets(const platform::IpEndpoint& address, int receivers,
                                             Io& io, int& exitCode) {
  const int port = platform::NetToHost16(address.port);
  std::vector<platform::UdpSocket> sockets;
  platform::NetStatus status;
  const auto fail = [&](int shownPort, const platform::NetStatus& why) {
    platform::IpEndpoint shown = address;
    shown.port = platform::PortToNet(shownPort);
    exitCode = Fail(kCommand, platform::FormatEndpoint(shown) + ": " + platform::Describe(why), io);
    sockets.clear();
    return std::move(sockets);
  };
  platform::UdpSocket first = platform::UdpSocket::Open(address.family, &status);
  if (!first.valid()) {
    exitCode = Fail(kCommand, platform::Describe(status), io);
    return {};
  }
  const platform::IpEndpoint& wanted = address;
  if (receivers > 1 && first.SharePortBeforeBind().ok()) {
    // A socket that does not share binds first: it fails as any bind does when the port is
    // taken, and port 0 finds a free port; the sharing sockets then take that port.
    platform::UdpSocket probe = platform::UdpSocket::Open(address.family, &status);
    if (!probe.valid()) {
      exitCode = Fail(kCommand, platform::Describe(status), io);
      return {};
    }
    status = probe.Bind(wanted);
    if (!status.ok()) return fail(port, status);
    const auto bound = probe.LocalAddress();
    const int chosen = bound ? platform::NetToHost16(bound->port) : port;
    probe.Close();
    sockets.push_back(std::move(first));
    for (int i = 1; i < receivers; ++i) {
      platform::UdpSocket more = platform::UdpSocket::Open(address.family, &status);
      if (!more.valid() || !more.SharePortBeforeBind().ok()) return fail(chosen, status);
      sockets.push_back(std::move(more));
    }
    for (platform::UdpSocket& socket : sockets) {
      platform::IpEndpoint shared = address;
      shared.port = platform::PortToNet(chosen);
      status = socket.Bind(shared);
      if (!status.ok()) return fail(chosen, status);
    }
  } else {
    status = first.Bind(wanted);
    if (!status.ok()) return fail(port, status);
    sockets.push_back(std::move(first));
  }
  for (platform::UdpSocket& socket : sockets) {
    // A best effort: without it the listener still works, it only drops sooner.
    static_cast<void>(socket.SetReceiveBufferSize(kReceiveBufferBytes));
  }
  return sockets;
}

std::optional<std::uint64_t> DroppedCount(const std::vector<platform::UdpSocket>& sockets) {
  std::optional<std::uint64_t> total;
  for (const platform::UdpSocket& socket : sockets) {
    if (const auto dropped = socket.DroppedCount()) total = total.value_or(0) + *dropped;
  }
  return total;
}

// What the parser reads for `listen`, before Finish makes ListenArgs of it.
struct ListenInput {
  std::string port;
  RunLimitTexts limits;
  std::string receivers;
};

void Finish(const ListenInput& input, ListenArgs& args) {
  args.local.port = static_cast<int>(ToWhole(input.port));
  FinishLimits(input.limits, args.durationSeconds, args.count, args.reportSeconds);
  if (!input.receivers.empty()) args.receivers = static_cast<int>(ToWhole(input.receivers));
}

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
  CLI::Option* receivers =
      command
          ->add_option("--receivers", input->receivers,
                       "Receiving threads, 1 to " + std::to_string(kMaxReceivers) + " (default " +
                           std::to_string(DefaultReceivers()) + " here, from the number of cores)")
          ->type_name("N")
          ->check(WholeNumber(1, kMaxReceivers));
  receivers->excludes(print);
  command->footer(
      "Once a second on a terminal: count, rate, bytes, zlib streams (78 9C, inflated, Adler-32\n"
      "checked), JSON objects, empty and invalid datagrams, and the system's drop count.\n"
      "Examples:\n"
      "  trelvik listen\n"
      "  trelvik listen --port 7000 --print\n"
      "  trelvik listen -6 -B :: -d 10 --json --report-interval 1\n"
      "  trelvik listen --receivers 4 --plot listen.svg");
  // Runs once the whole command line is read and checked, and only for `listen`.
  command->callback([input, &args] { Finish(*input, args); });
  return command;
}

int DefaultReceivers() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores / 4, 1u, 4u));
}

ListenSnapshot& ListenSnapshot::operator+=(const ListenSnapshot& other) {
  received += other.received;
  bytes += other.bytes;
  zlibStreams += other.zlibStreams;
  zlibInflated += other.zlibInflated;
  jsonObjects += other.jsonObjects;
  empty += other.empty;
  invalid += other.invalid;
  if (other.firstArrival && (!firstArrival || *other.firstArrival < *firstArrival)) {
    firstArrival = other.firstArrival;
  }
  if (other.lastArrival && (!lastArrival || *other.lastArrival > *lastArrival)) {
    lastArrival = other.lastArrival;
  }
  if (other.dropped) dropped = dropped.value_or(0) + *other.dropped;
  return *this;
}

double ListenSnapshot::arrivalSeconds() const {
  return firstArrival && lastArrival ? Seconds(*lastArrival - *firstArrival) : 0.0;
}

double ListenSnapshot::ratePerSecond() const {
  return PerSecond(received, arrivalSeconds());
}

int RunListen(const ListenArgs& args, Io& io) {
  platform::SocketsSession session;
  if (!session.started()) return Fail(kCommand, "the sockets start-up failed", io);
  const auto address = Resolve(kCommand, args.local, io);
  if (!address) return kExitFailed;
  const int requested =
      args.print
          ? 1
          : std::clamp(args.receivers > 0 ? args.receivers : DefaultReceivers(), 1, kMaxReceivers);

  // A chart that cannot be written is known before a long run, not after it.
  PlotFile plotFile;
  if (!args.plotPath.empty() && !plotFile.Open(kCommand, args.plotPath, io)) return kExitFailed;
  int exitCode = kExitDone;
  const std::vector<platform::UdpSocket> sockets = OpenSockets(*address, requested, io, exitCode);
  if (sockets.empty()) return exitCode;
  // Where the port cannot be shared (Windows), one thread receives: threads that wait on one
  // blocking socket together would all wake for a datagram that only one of them gets.
  const int receivers = static_cast<int>(sockets.size());
  const auto local = sockets.front().LocalAddress();
  const int port = local ? platform::NetToHost16(local->port) : args.local.port;
  const std::string where = platform::FormatEndpoint(local.value_or(*address));
  io.err << "trelvik listen: listening on " << where << '\n';
  io.err.flush();
  if (io.listening) io.listening(static_cast<std::uint16_t>(port));

  Control control;
  control.counting = args.count != 0;
  control.budget.store(static_cast<std::int64_t>(
      std::min<std::uint64_t>(args.count, std::numeric_limits<std::int64_t>::max())));
  if (args.print) {
    control.print = &io.out;
    control.problems = &io.err;
  }
  std::vector<std::unique_ptr<Receiver>> threads;
  for (int i = 0; i < receivers; ++i) {
    threads.push_back(std::make_unique<Receiver>(sockets[static_cast<std::size_t>(i)], control));
  }
  const auto snapshot = [&] {
    ListenSnapshot total;
    for (const auto& receiver : threads) total += receiver->Snapshot();
    total.dropped = DroppedCount(sockets);
    return total;
  };

  RatePlot plot({"received", "dropped"});
  const auto sample = [&plot](double at, const ListenSnapshot& s) {
    plot.Sample(at, {s.received, s.dropped.value_or(0)});
  };
  // Printed lines are the live view with --print; a status line would tear them.
  StatusLine line(io.err, io.progress && !args.print, io.columns);
  const Clock::time_point start = Clock::now();
  sample(0.0, {});
  for (auto& receiver : threads) receiver->Start();

  const RecordWriter::Format format = RecordWriter::FormatFor(args.json, args.csv);
  RecordWriter records(io.out, format, Columns());
  ListenSnapshot lastReport;
  double lastReportAt = 0.0;
  // The sources are the receivers' own until they end, so an interval has none to show.
  const auto report = [&](double at, const ListenSnapshot& now) {
    const double span = at - lastReportAt;
    const std::uint64_t received = now.received - lastReport.received;
    const double rate = PerSecond(received, span);
    if (format == RecordWriter::Format::kText) {
      io.out << FormatSpan(lastReportAt, at) << "  " << received << " received  "
             << FormatRate(rate) << "/s  " << FormatBytes(now.bytes - lastReport.bytes)
             << "  invalid " << now.invalid - lastReport.invalid << "  dropped " << DroppedText(now)
             << '\n';
      io.out.flush();
    } else {
      Json::Value interval = Record("interval", at, now, port, receivers);
      interval["interval_seconds"] = span;
      interval["interval_received"] = Json::UInt64(received);
      interval["interval_bytes"] = Json::UInt64(now.bytes - lastReport.bytes);
      interval["interval_rate_per_second"] = rate;
      interval["interval_invalid"] = Json::UInt64(now.invalid - lastReport.invalid);
      interval["interval_dropped"] = OptionalCountSince(now.dropped, lastReport.dropped);
      records.Write(interval);
    }
    lastReport = now;
    lastReportAt = at;
  };
  double nextReport = args.reportSeconds;
  double nextShow = 1.0;
  double lastShow = 0.0;
  std::uint64_t receivedAtLastShow = 0;
  std::optional<StopReason> stoppedBy;
  const Receiver* failed = nullptr;
  while (!stoppedBy) {
    double elapsed = Seconds(Clock::now() - start);
    // The wait is worked out in seconds, so that any duration the option takes works.
    double waitSeconds = std::min(kTickMs / 1000.0, nextShow - elapsed);
    if (args.reportSeconds > 0.0) waitSeconds = std::min(waitSeconds, nextReport - elapsed);
    if (args.durationSeconds > 0.0)
      waitSeconds = std::min(waitSeconds, args.durationSeconds - elapsed);
    if (waitSeconds > 0.0) platform::SleepMs(static_cast<int>(waitSeconds * 1000.0) + 1);
    elapsed = Seconds(Clock::now() - start);

    for (const auto& receiver : threads) {
      if (receiver->failed()) failed = receiver.get();
    }
    if (failed != nullptr) break;
    if (control.counting && control.budget.load() <= 0) {
      stoppedBy = StopReason::kCount;
    } else if (args.durationSeconds > 0.0 && elapsed >= args.durationSeconds) {
      stoppedBy = StopReason::kDuration;
    } else if (io.StopRequested()) {
      stoppedBy = StopReason::kSignal;
    }
    if (args.reportSeconds > 0.0 && elapsed >= nextReport) {
      report(elapsed, snapshot());
      while (nextReport <= elapsed) nextReport += args.reportSeconds;
    }
    if (elapsed >= nextShow) {
      const ListenSnapshot now = snapshot();
      sample(elapsed, now);
      const double current = static_cast<double>(now.received - receivedAtLastShow) /
                             std::max(elapsed - lastShow, 1e-9);
      line.Show(std::to_string(now.received) + " received  " + FormatRate(current) + "/s  " +
                FormatBytes(now.bytes) + "  zlib " + std::to_string(now.zlibStreams) + " (" +
                std::to_string(now.zlibInflated) + " inflated)  json " +
                std::to_string(now.jsonObjects) + "  empty " + std::to_string(now.empty) +
                "  invalid " + std::to_string(now.invalid) + "  dropped " + DroppedText(now) +
                "  " + FormatElapsed(elapsed));
      lastShow = elapsed;
      receivedAtLastShow = now.received;
      while (nextShow <= elapsed) nextShow += 1.0;
    }
  }

  // After a signal or the duration, what is already queued is still read and counted: each
  // receiver reads until its queue has stayed empty a while, for at most the drain limit.
  const bool drain = stoppedBy && *stoppedBy != StopReason::kCount;
  if (drain) {
    control.phase.store(static_cast<int>(Phase::kDrain), std::memory_order_release);
    const Clock::time_point drainStart = Clock::now();
    for (;;) {
      const bool allEnded = std::all_of(threads.begin(), threads.end(),
                                        [](const auto& receiver) { return receiver->ended(); });
      if (allEnded || Seconds(Clock::now() - drainStart) >= kDrainLimitSeconds) break;
      platform::SleepMs(5);
    }
  }
  control.phase.store(static_cast<int>(Phase::kEnd), std::memory_order_release);
  for (auto& receiver : threads) receiver->Join();
  for (const auto& receiver : threads) {
    if (failed == nullptr && receiver->failed()) failed = receiver.get();
  }
  const double elapsed = Seconds(Clock::now() - start);
  // Drops after the last datagram that arrived are in the running totals only.
  const ListenSnapshot total = snapshot();
  plot.Finish(elapsed, {total.received, total.dropped.value_or(0)});
  line.Finish();
  io.out.flush();
  if (args.reportSeconds > 0.0 && elapsed > lastReportAt) report(elapsed, total);
  if (failed != nullptr && !io.StopRequested()) {
    return Fail(kCommand, platform::Describe(failed->failure()), io);
  }
  if (!stoppedBy) stoppedBy = StopReason::kSignal;
  const bool drained = std::all_of(threads.begin(), threads.end(),
                                   [](const auto& receiver) { return receiver->drained(); });

  SourceTable sources;
  for (const auto& receiver : threads) {
    for (const auto& [key, n] : receiver->sources().counts) sources.Add(key, n);
    sources.unlisted += receiver->sources().unlisted;
  }
  std::vector<std::pair<platform::IpEndpoint, std::uint64_t>> bySource(sources.counts.begin(),
                                                                       sources.counts.end());
  std::sort(bySource.begin(), bySource.end(),
            [](const auto& a, const auto& b) { return SourceBefore(a.first, b.first); });

  if (format != RecordWriter::Format::kText) {
    Json::Value summary = Record("summary", elapsed, total, port, receivers);
    summary["sources"] = Json::UInt64(bySource.size());
    Json::Value perSource(Json::objectValue);
    for (const auto& [key, n] : bySource)
      perSource[platform::FormatEndpoint(key)] = Json::UInt64(n);
    summary["per_source"] = perSource;
    summary["unlisted_source_datagrams"] = Json::UInt64(sources.unlisted);
    if (drain) summary["drained"] = drained;
    summary["stopped_by"] = Name(*stoppedBy);
    records.Write(summary);
  } else {
    io.out << "received " << total.received << " datagrams (" << FormatBytes(total.bytes)
           << ") from " << bySource.size() << " sources in "
           << FormatSeconds(total.arrivalSeconds()) << " s of arrivals ("
           << FormatRate(total.ratePerSecond()) << "/s); listened " << FormatSeconds(elapsed)
           << " s on " << receivers << (receivers == 1 ? " thread\n" : " threads\n");
    constexpr std::size_t kSourcesShown = 16;
    for (std::size_t i = 0; i < bySource.size() && i < kSourcesShown; ++i) {
      io.out << "  " << platform::FormatEndpoint(bySource[i].first) << ": " << bySource[i].second
             << '\n';
    }
    if (bySource.size() > kSourcesShown) {
      io.out << "  ... and " << bySource.size() - kSourcesShown
             << " more sources (--json lists all)\n";
    }
    if (sources.unlisted > 0) {
      io.out << "  " << sources.unlisted << " datagrams from senders past the first " << kMaxSources
             << '\n';
    }
    io.out << "zlib streams " << total.zlibStreams << " (" << total.zlibInflated
           << " inflated and checked), JSON objects " << total.jsonObjects << ", empty "
           << total.empty << ", invalid " << total.invalid << ", dropped by the system "
           << DroppedText(total) << '\n';
    if (drain && !drained) {
      io.out << "datagrams were still arriving " << kDrainLimitSeconds
             << " s after the stop; those still queued were not read\n";
    }
    io.out.flush();
  }
  if (!args.plotPath.empty()) {
    const std::string title = "trelvik listen on " + where + ": datagrams per second";
    if (!plotFile.Commit(kCommand, plot.Svg(title), io)) return kExitFailed;
  }
  return kExitDone;
}

}  // namespace trelvik::cli
