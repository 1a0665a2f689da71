#include "cli/listen_command.h"

#include <json/value.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_set>
#include <vector>

#include "cli/payload.h"
#include "cli/report.h"
#include "platform/sockets.h"

namespace trelvik::cli {

namespace {

const char* const kCommand = "listen";
using Clock = std::chrono::steady_clock;

// Longest wait in one receive, so a stop request or a limit is seen soon.
constexpr int kReceiveSliceMs = 100;
// After a stop request, what is already queued (or still on its way through a busy system)
// is read until nothing has come for a while, for at most this long.
constexpr auto kDrainLimit = std::chrono::seconds(2);
constexpr int kDrainQuietMs = 250;
// Large enough that a burst of small datagrams does not overflow it; the system may cap it.
constexpr int kReceiveBufferBytes = 8 << 20;

double Seconds(Clock::duration span) {
  return std::chrono::duration<double>(span).count();
}

// An IPv4 source as it is; an IPv6 one hashed (FNV-1a), as only the number of them is shown.
std::uint64_t SourceKey(const platform::IpEndpoint& from) {
  if (const auto v4 = from.v4()) return std::uint64_t{v4->address} << 16 | v4->port;
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const std::uint8_t byte : from.address) hash = (hash ^ byte) * 0x100000001b3u;
  return (hash ^ from.port) * 0x100000001b3u | std::uint64_t{1} << 63;
}

struct Tally {
  std::uint64_t received = 0;
  std::uint64_t bytes = 0;
  std::uint64_t zlibStreams = 0;
  std::uint64_t zlibInflated = 0;
  std::uint64_t jsonObjects = 0;
  std::uint64_t empty = 0;
  std::uint64_t invalid = 0;
  std::optional<std::uint32_t> dropped;  // unknown until the system reports it
  std::unordered_set<std::uint64_t> sources;

  void Add(const PayloadVerdict& verdict, const platform::ReceivedDatagram& datagram) {
    ++received;
    bytes += datagram.size;
    if (verdict.zlib) ++zlibStreams;
    if (verdict.inflated) ++zlibInflated;
    switch (verdict.kind) {
      case PayloadVerdict::Kind::kEmpty:
        ++empty;
        break;
      case PayloadVerdict::Kind::kJsonObject:
        ++jsonObjects;
        break;
      case PayloadVerdict::Kind::kInvalid:
        ++invalid;
        break;
    }
    // A datagram carries the count from when it was queued, which may be older than the
    // running total read since.
    if (datagram.droppedTotal) dropped = std::max(dropped.value_or(0), *datagram.droppedTotal);
    sources.insert(SourceKey(datagram.from));
  }
};

std::vector<std::string> Columns() {
  return {"record",
          "received",
          "bytes",
          "elapsed_seconds",
          "rate_per_second",
          "sources",
          "zlib_streams",
          "zlib_inflated",
          "json_objects",
          "empty",
          "invalid",
          "dropped",
          "port",
          "stopped_by",
          "interval_seconds",
          "interval_received",
          "interval_bytes",
          "interval_rate_per_second",
          "interval_invalid",
          "interval_dropped"};
}

// What arrived by a moment, for the interval reports.
struct Mark {
  double elapsed = 0.0;
  std::uint64_t received = 0;
  std::uint64_t bytes = 0;
  std::uint64_t invalid = 0;
  std::optional<std::uint32_t> dropped;
};

// Datagrams after the first over the time from the first to the last: the rate at which they
// came, whenever the sender began.
double ArrivalRate(std::uint64_t received, double firstToLast) {
  return received >= 2 && firstToLast > 0.0 ? static_cast<double>(received - 1) / firstToLast : 0.0;
}

std::string DroppedText(const Tally& tally) {
  return tally.dropped ? std::to_string(*tally.dropped) : std::string("unknown");
}

}  // namespace

int RunListen(const ListenArgs& args, Io& io) {
  platform::SocketsSession session;
  if (!session.started()) return Fail(kCommand, "the sockets start-up failed", io);
  const auto address = Resolve(kCommand, args.local, io);
  if (!address) return kExitFailed;

  platform::NetStatus status;
  platform::UdpSocket socket = platform::UdpSocket::Open(address->family, &status);
  if (!socket.valid()) return Fail(kCommand, platform::Describe(status), io);
  status = socket.Bind(*address);
  if (!status.ok()) {
    return Fail(kCommand, platform::FormatEndpoint(*address) + ": " + platform::Describe(status),
                io);
  }
  // Both are best efforts: without them the listener still works, it only drops sooner or
  // cannot say how many it dropped.
  static_cast<void>(socket.SetReceiveBufferSize(kReceiveBufferBytes));
  Tally tally;
  PayloadJudge judge;
  // The system reports drops only once there are some.
  if (socket.EnableDropCounter().ok()) tally.dropped = 0;
  const auto local = socket.LocalAddress();
  const int port = local ? platform::NetToHost16(local->port) : args.local.port;
  io.err << "trelvik listen: listening on " << platform::FormatEndpoint(local.value_or(*address))
         << '\n';
  io.err.flush();
  if (io.listening) io.listening(static_cast<std::uint16_t>(port));

  // Printed lines are the live view with --print; a status line would tear them.
  StatusLine line(io.err, io.progress && !args.print, io.columns);
  std::vector<char> buffer(platform::kMaxUdp6Payload + 1);
  const Clock::time_point start = Clock::now();
  Clock::time_point nextShow = start + std::chrono::seconds(1);
  Clock::time_point lastShow = start;
  std::uint64_t receivedAtLastShow = 0;
  std::optional<Clock::time_point> firstArrival;
  Clock::time_point lastArrival = start;
  const RecordWriter::Format format = args.json  ? RecordWriter::Format::kJson
                                      : args.csv ? RecordWriter::Format::kCsv
                                                 : RecordWriter::Format::kText;
  RecordWriter records(io.out, format, Columns());
  const auto arrivalSpan = [&] {
    return firstArrival ? Seconds(lastArrival - *firstArrival) : 0.0;
  };
  const auto record = [&](const char* kind, double elapsed) {
    Json::Value summary(Json::objectValue);
    summary["record"] = kind;
    summary["received"] = Json::UInt64(tally.received);
    summary["bytes"] = Json::UInt64(tally.bytes);
    summary["elapsed_seconds"] = elapsed;
    summary["rate_per_second"] = ArrivalRate(tally.received, arrivalSpan());
    summary["sources"] = Json::UInt64(tally.sources.size());
    summary["zlib_streams"] = Json::UInt64(tally.zlibStreams);
    summary["zlib_inflated"] = Json::UInt64(tally.zlibInflated);
    summary["json_objects"] = Json::UInt64(tally.jsonObjects);
    summary["empty"] = Json::UInt64(tally.empty);
    summary["invalid"] = Json::UInt64(tally.invalid);
    summary["dropped"] = tally.dropped ? Json::Value(Json::UInt(*tally.dropped)) : Json::Value();
    summary["port"] = port;
    summary["stopped_by"] = Json::Value();
    return summary;
  };
  const auto markAt = [&](double elapsed) {
    return Mark{elapsed, tally.received, tally.bytes, tally.invalid, tally.dropped};
  };
  Mark lastReport;
  const auto report = [&](double elapsed) {
    if (const auto dropped = socket.DroppedCount()) {
      tally.dropped = std::max(tally.dropped.value_or(0), *dropped);
    }
    const Mark now = markAt(elapsed);
    const double span = now.elapsed - lastReport.elapsed;
    const std::uint64_t received = now.received - lastReport.received;
    if (format == RecordWriter::Format::kText) {
      char range[64];
      std::snprintf(range, sizeof range, "%.1f-%.1f s  ", lastReport.elapsed, now.elapsed);
      io.out << range << received << " received  "
             << FormatRate(span > 0.0 ? static_cast<double>(received) / span : 0.0) << "/s  "
             << FormatBytes(now.bytes - lastReport.bytes) << "  invalid "
             << now.invalid - lastReport.invalid << "  dropped " << DroppedText(tally) << '\n';
      io.out.flush();
    } else {
      Json::Value interval = record("interval", elapsed);
      interval["interval_seconds"] = span;
      interval["interval_received"] = Json::UInt64(received);
      interval["interval_bytes"] = Json::UInt64(now.bytes - lastReport.bytes);
      interval["interval_rate_per_second"] =
          span > 0.0 ? static_cast<double>(received) / span : 0.0;
      interval["interval_invalid"] = Json::UInt64(now.invalid - lastReport.invalid);
      interval["interval_dropped"] =
          now.dropped ? Json::Value(Json::UInt(*now.dropped - lastReport.dropped.value_or(0)))
                      : Json::Value();
      records.Write(interval);
    }
    lastReport = now;
  };
  const auto reportEvery = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(args.reportSeconds));
  Clock::time_point nextReport = start + reportEvery;
  std::optional<Clock::time_point> drainUntil;
  const char* stoppedBy = nullptr;

  while (stoppedBy == nullptr) {
    Clock::time_point now = Clock::now();
    if (!drainUntil && io.StopRequested()) drainUntil = now + kDrainLimit;
    if (drainUntil && now >= *drainUntil) {
      stoppedBy = "signal";
      break;
    }
    const double elapsed = Seconds(now - start);
    if (args.durationSeconds > 0.0 && elapsed >= args.durationSeconds) {
      stoppedBy = "duration";
      break;
    }
    if (args.reportSeconds > 0.0 && now >= nextReport) {
      report(elapsed);
      while (nextReport <= now) nextReport += reportEvery;
    }
    if (now >= nextShow) {
      if (const auto dropped = socket.DroppedCount()) {
        tally.dropped = std::max(tally.dropped.value_or(0), *dropped);
      }
      const double current = static_cast<double>(tally.received - receivedAtLastShow) /
                             std::max(Seconds(now - lastShow), 1e-9);
      line.Show(std::to_string(tally.received) + " received  " + FormatRate(current) + "/s  " +
                FormatBytes(tally.bytes) + "  zlib " + std::to_string(tally.zlibStreams) + " (" +
                std::to_string(tally.zlibInflated) + " inflated)  json " +
                std::to_string(tally.jsonObjects) + "  empty " + std::to_string(tally.empty) +
                "  invalid " + std::to_string(tally.invalid) + "  dropped " + DroppedText(tally) +
                "  " + FormatElapsed(elapsed));
      lastShow = now;
      receivedAtLastShow = tally.received;
      while (nextShow <= now) nextShow += std::chrono::seconds(1);
    }

    int waitMs = drainUntil ? kDrainQuietMs : kReceiveSliceMs;
    if (args.durationSeconds > 0.0) {
      const double left = args.durationSeconds - elapsed;
      waitMs = std::min(waitMs, static_cast<int>(left * 1000.0) + 1);
    }
    platform::ReceivedDatagram datagram;
    status = socket.Receive(buffer.data(), buffer.size(), waitMs, datagram);
    if (status.code == platform::NetErrc::kTimeout) {
      if (drainUntil) stoppedBy = "signal";
      continue;
    }
    if (!status.ok()) {
      if (io.StopRequested()) {
        stoppedBy = "signal";
        break;
      }
      line.Finish();
      return Fail(kCommand, platform::Describe(status), io);
    }
    const std::size_t size = std::min(datagram.size, buffer.size());
    lastArrival = Clock::now();
    if (!firstArrival) firstArrival = lastArrival;
    const PayloadVerdict verdict = judge.Judge({buffer.data(), size});
    tally.Add(verdict, datagram);
    if (args.print) {
      io.out << PrintableLine(verdict.text) << '\n';
      if (verdict.zlib && !verdict.inflated) {
        io.err << "trelvik listen: a zlib stream did not inflate: " << verdict.problem << '\n';
      }
    }
    if (args.count != 0 && tally.received >= args.count) stoppedBy = "count";
  }
  // Drops after the last datagram that arrived are in the running total only.
  if (const auto dropped = socket.DroppedCount()) {
    tally.dropped = std::max(tally.dropped.value_or(0), *dropped);
  }
  const double elapsed = Seconds(Clock::now() - start);
  line.Finish();
  io.out.flush();

  if (args.reportSeconds > 0.0 && elapsed > lastReport.elapsed) report(elapsed);
  const double rate = ArrivalRate(tally.received, arrivalSpan());
  if (format != RecordWriter::Format::kText) {
    Json::Value summary = record("summary", elapsed);
    summary["stopped_by"] = stoppedBy;
    records.Write(summary);
  } else {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", elapsed);
    io.out << "received " << tally.received << " datagrams (" << FormatBytes(tally.bytes)
           << ") from " << tally.sources.size() << " sources in " << seconds << " s ("
           << FormatRate(rate) << "/s)\n"
           << "zlib streams " << tally.zlibStreams << " (" << tally.zlibInflated
           << " inflated and checked), JSON objects " << tally.jsonObjects << ", empty "
           << tally.empty << ", invalid " << tally.invalid << ", dropped by the system "
           << DroppedText(tally) << '\n';
    io.out.flush();
  }
  return kExitDone;
}

}  // namespace trelvik::cli
