#include "cli/batch_setup.h"

#include <csignal>
#include <memory>
#include <vector>

#include "cli/ramp.h"
#include "cli/replay.h"
#include "cli/report.h"
#include "cli/shard.h"
#include "platform/file.h"

namespace trelvik::cli {

namespace {

BatchOptions::Pacing PacingOf(BatchArgs::Pacing pacing) {
  switch (pacing) {
    case BatchArgs::Pacing::kRate:
      return BatchOptions::Pacing::kRate;
    case BatchArgs::Pacing::kMax:
      return BatchOptions::Pacing::kMax;
    case BatchArgs::Pacing::kInterval:
      break;
  }
  return BatchOptions::Pacing::kInterval;
}

// Each worker's source can be bound now (the address is this machine's, the ports free), so
// that a wrong --bind is named before anything is sent.
bool CheckSources(const platform::IpEndpoint& source, int workers, Failure& failure) {
  std::vector<platform::UdpSocket> probes;
  const int first = platform::NetToHost16(source.port);
  for (int i = 0; i < (first == 0 ? 1 : workers); ++i) {
    platform::IpEndpoint local = source;
    if (first != 0) local.port = platform::PortToNet(first + i);
    platform::NetStatus status;
    platform::UdpSocket probe = platform::UdpSocket::Open(local.family, &status);
    if (probe.valid()) status = probe.Bind(local);
    if (!status.ok()) {
      failure = {"--bind " + platform::FormatEndpoint(local) + ": " + platform::Describe(status)};
      return false;
    }
    probes.push_back(std::move(probe));
  }
  return true;
}

// The file (or standard input) to read the replay from; false with the failure.
bool OpenReplay(const std::string& path, Io& io, platform::File& file, ReplaySettings& settings,
                Failure& failure) {
  const std::string& name = path;
  platform::FileStatus status;
  file = platform::File::OpenForReading(path, &status, io.stop);
  if (status.code == platform::FileErrc::kInterrupted) {
    failure = {"interrupted while opening " + name + "; nothing sent", kExitInterrupted};
    return false;
  }
  // A folder opens on POSIX (and fails only at the read) but not on Windows: named alike.
  const auto identity = file.valid() ? file.Identify() : platform::IdentifyPath(path);
  if (identity && identity->kind == platform::FileIdentity::Kind::kDirectory) {
    failure = {"cannot read " + name + ": it is a folder"};
    return false;
  }
  if (!file.valid()) {
    failure = {"cannot read " + name + ": " + platform::Describe(status)};
    return false;
  }
  if (identity && identity->kind == platform::FileIdentity::Kind::kRegular) {
    settings.expectedBytes = static_cast<std::size_t>(identity->size);
  }
  return true;
}

// The replay's datagrams, this shard's lines of them.
bool LoadReplay(const BatchArgs& args, const platform::IpEndpoint& target, const Shard& shard,
                Io& io, ReplayLines& lines, Failure& failure) {
  ReplaySettings settings;
  settings.maxPayload = target.v6() ? platform::kMaxUdp6Payload : platform::kMaxUdpPayload;
  settings.gzip = args.gzip;
  settings.shard = shard.index;
  settings.shards = shard.count;
  const bool standardInput = *args.fromFile == "-";
  const std::string name = standardInput ? "standard input" : *args.fromFile;
  platform::File file;
  ReadSomeFunction read = [&io](char* buffer, std::size_t size, std::size_t& got) {
    return ReadSomeInput(io, buffer, size, got);
  };
  if (!standardInput) {
    if (!OpenReplay(*args.fromFile, io, file, settings, failure)) return false;
    read = [&file, &io](char* buffer, std::size_t size, std::size_t& got) {
      return file.ReadSome(buffer, size, got, io.stop);
    };
  }
  std::string problem;
  switch (ReadReplay(read, settings, lines, problem)) {
    case ReplayRead::kDone:
      return true;
    case ReplayRead::kInterrupted:
      failure = {"interrupted while reading " + name + "; nothing sent", kExitInterrupted};
      return false;
    case ReplayRead::kReadFailed:
      failure = {"cannot read " + name + ": " + problem};
      return false;
    case ReplayRead::kRefused:
      break;
  }
  failure = {name + ": " + problem};
  return false;
}

ShardLoad LoadOf(const BatchArgs& args, const Shard& shard, std::size_t replayLines) {
  ShardLoad load;
  load.count = args.count;
  load.rate = args.ratePerSecond;
  if (shard.count == 1) return load;
  const std::string of = "shard " + FormatShard(shard) + "'s part of ";
  if (args.count != 0) {
    load.count = ShardPart(args.count, shard);
    if (load.count == 0) load.why = of + "--count " + std::to_string(args.count) + " is 0";
  }
  if (args.pacing == BatchArgs::Pacing::kRate) {
    load.rate = ShardRate(args.ratePerSecond, shard);
    if (!(load.rate > 0.0)) load.why = of + "--rate " + FormatRate(args.ratePerSecond) + " is 0";
  }
  if (args.fromFile && replayLines == 0) {
    load.why = of + "the lines of " + *args.fromFile + " is none";
  }
  load.nothing = !load.why.empty();
  return load;
}

}  // namespace

std::optional<BatchSetup> PrepareTarget(const BatchArgs& args, Failure& failure) {
  const auto target = Resolve(args.target, failure);
  if (!target) return std::nullopt;
  BatchSetup setup;
  batch::RunSettings& settings = setup.settings;
  settings.target = {.target = *target, .threads = args.threads, .intervalMs = args.intervalMs};
  const int workers = args.threads + 1;
  const Shard shard = args.shard.value_or(Shard{});
  setup.who = {.where = platform::FormatEndpoint(*target),
               .workers = workers,
               .shard = FormatShard(shard),
               .sharded = shard.count > 1};
  if (args.source) {
    settings.source = ResolveSource(*args.source, *target, failure);
    if (!settings.source || !CheckSources(*settings.source, workers, failure)) return std::nullopt;
  }
  if (args.sendPath == platform::SendPath::kSegmented && !platform::SystemHasSegmentedSends()) {
    failure = {"--send-path segmented: this system has no segmented sends (Linux 4.18 and later)"};
    return std::nullopt;
  }
  return setup;
}

bool PrepareLoad(const BatchArgs& args, Io& io, BatchSetup& setup, Failure& failure) {
  const Shard shard = args.shard.value_or(Shard{});
  batch::RunSettings& settings = setup.settings;
  std::size_t lines = 0;
  if (args.fromFile) {
    auto replay = std::make_shared<ReplayLines>();
    if (!LoadReplay(args, settings.target.target, shard, io, *replay, failure)) return false;
    lines = replay->size();
    settings.replay = std::move(replay);
    settings.replayLoop = args.loop;
  }
  setup.load = LoadOf(args, shard, lines);
  settings.pacing = PacingOf(args.pacing);
  settings.ratePerSecond = setup.load.rate;
  settings.count = setup.load.count;
  settings.countAsked = args.count != 0;
  settings.durationSeconds = args.durationSeconds;
  settings.sendPath = args.sendPath;
  if (args.startAt) settings.startAt = setup.clocks.ToSteady(*args.startAt);
  settings.rampRates = args.rampRates;
  settings.stepSeconds = args.stepSeconds;
  settings.maxLoss = args.maxLoss;
  settings.earlyStop = args.earlyStop;
  settings.rampRepeat = args.repeat;
  settings.rampOrder = args.repeatOrder;
  settings.signalled = [&io] {
    if (!io.StopRequested()) return batch::StopSignal::kNone;
    return io.StopSignal() == SIGTERM ? batch::StopSignal::kTerminate
                                      : batch::StopSignal::kInterrupt;
  };
  return true;
}

}  // namespace trelvik::cli
