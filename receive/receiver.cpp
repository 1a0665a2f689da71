#include "receive/receiver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/clock.h"
#include "platform/cpu_count.h"

namespace trelvik::receive {

namespace {

using Clock = std::chrono::steady_clock;

// Longest wait of a receiver in one call, so that it sees the end of the run soon.
constexpr int kReceiveSliceMs = 100;
// A drain is done once nothing has come for this long.
constexpr int kDrainQuietMs = 100;
// Large enough that a burst of small datagrams does not overflow it; the system may cap it.
constexpr int kReceiveBufferBytes = 8 << 20;
constexpr std::size_t kSlotBytes = platform::kMaxUdp6Payload + 1;
// Slots 7 cache lines past a multiple of 64 KiB apart: at a stride near a power of two the
// datagrams of one batch would all share a few cache sets, pushing each other out before
// they are judged.
constexpr std::size_t kSlotStride = (kSlotBytes + 0xFFFF) / 0x10000 * 0x10000 + 7 * 64;

// While datagrams come densely (a receive brought several, and found the first queued or
// waited less than kDenseWait for it), a receiver that emptied the queue pauses before the next
// receive so that more is queued by then: on such traffic a wake-up for each datagram, or each
// segmented send, costs more than judging it. A receive that filled every slot (the receiver
// behind) or brought a sizeable part of the buffer is followed at once, and a drain never
// pauses; nor does a system that hands over one datagram a call (Windows), where a receive
// never brings several. Only where the socket's buffer holds what comes meanwhile by a wide
// margin (4 MiB: 0.4 ms of 10 GB/s).
constexpr auto kPause = std::chrono::microseconds(400);
constexpr auto kDenseWait = kPause / 4;
constexpr int kPauseBufferBytes = 4 << 20;
constexpr int kPauseBufferShare = 16;  // a receive of more than this share is followed at once

enum class Phase : int { kRun, kDrain, kEnd };

// The datagrams a slot holds: one, or the segments the system joined into it.
std::size_t DatagramsIn(const platform::ReceiveSlot& slot) {
  if (slot.segmentSize == 0 || slot.size <= slot.segmentSize) return 1;
  return (slot.size + slot.segmentSize - 1) / slot.segmentSize;
}

// Switches every socket to coalesced receives where the path asks for it and the system can;
// the path taken, or nothing (failure filled in) when coalesced was required and refused.
std::optional<ReceivePath> ChoosePath(std::vector<platform::UdpSocket>& sockets, ReceivePath path,
                                      OpenFailure& failure) {
  if (path == ReceivePath::kPlain) return ReceivePath::kPlain;
  for (platform::UdpSocket& socket : sockets) {
    const platform::NetStatus status = socket.EnableCoalescedReceive();
    if (status.ok()) continue;
    if (path == ReceivePath::kCoalesced) {
      failure = {status, std::nullopt, true};
      return std::nullopt;
    }
    // The sockets switched before it still split what comes joined; the run counts as plain.
    return ReceivePath::kPlain;
  }
  return ReceivePath::kCoalesced;
}

double SecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The sockets to receive on: one per receiver sharing the port where the system spreads
// flows over them, else a single one. Empty, with the failure filled in, when binding fails.
std::vector<platform::UdpSocket> OpenSockets(const platform::IpEndpoint& address, int receivers,
                                             OpenFailure& failure) {
  const int port = platform::NetToHost16(address.port);
  std::vector<platform::UdpSocket> sockets;
  platform::NetStatus status;
  const auto fail = [&](int shownPort, const platform::NetStatus& why) {
    platform::IpEndpoint shown = address;
    shown.port = platform::PortToNet(shownPort);
    failure = {why, shown};
    sockets.clear();
    return std::move(sockets);
  };
  platform::UdpSocket first = platform::UdpSocket::Open(address.family, &status);
  if (!first.valid()) {
    failure = {status, std::nullopt};
    return {};
  }
  const platform::IpEndpoint& wanted = address;
  if (receivers > 1 && first.SharePortBeforeBind().ok()) {
    // A socket that does not share binds first: it fails as any bind does when the port is
    // taken, and port 0 finds a free port; the sharing sockets then take that port.
    platform::UdpSocket probe = platform::UdpSocket::Open(address.family, &status);
    if (!probe.valid()) {
      failure = {status, std::nullopt};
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
    // The system's spreading keeps a flow on one socket: a few busy senders can fill one
    // receiver while another idles. A best effort, as the system's spreading still works.
    static_cast<void>(sockets.front().SpreadSharedPort(receivers));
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

}  // namespace

// What all receivers share with the thread that runs them.
struct ReceiveControl {
  std::atomic<int> phase{static_cast<int>(Phase::kRun)};
  bool counting = false;
  // Datagrams still to be counted with a count, claimed a batch at a time.
  std::atomic<std::int64_t> budget{0};
  std::function<void(const PayloadVerdict&)> each;
  std::size_t sourceLimit = kDefaultSourceLimit;  // senders each thread's table keeps
};

// One receiving thread: its own judge, buffers and counts. The counts are published with a
// plain store after each batch, so no counter is shared between threads.
class ReceivingThread {
 public:
  ReceivingThread(const platform::UdpSocket& socket, ReceiveControl& control)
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

  [[nodiscard]] Snapshot Published() const {
    Snapshot s;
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

  struct alignas(64) Counters {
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

  void Count(const PayloadCount& verdict, std::size_t size) {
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

  // How many of the datagrams just received are counted: with a count, what is left of it.
  std::size_t Claim(std::size_t got) {
    if (!control_.counting) return got;
    const std::int64_t before =
        control_.budget.fetch_sub(static_cast<std::int64_t>(got), std::memory_order_relaxed);
    return static_cast<std::size_t>(std::clamp<std::int64_t>(before, 0, got));
  }

  void Judge(std::string_view payload, std::size_t size) {
    if (!control_.each) {
      Count(judge_.Count(payload), size);
      return;
    }
    const PayloadVerdict verdict = judge_.Judge(payload);
    Count(CountOf(verdict), size);
    control_.each(verdict);
  }

  // Judges the slot's datagrams, at most limit of them; how many it judged.
  std::size_t JudgeSlot(const platform::ReceiveSlot& slot, std::size_t limit) {
    const auto* bytes = static_cast<const char*>(slot.buffer);
    // What the buffer holds of it: a datagram longer than its slot is judged on what fits.
    const std::size_t held = std::min(slot.size, kSlotBytes);
    if (slot.segmentSize == 0 || slot.size <= slot.segmentSize) {
      Judge({bytes, held}, slot.size);
      recent_.Count(slot.from);
      return 1;
    }
    std::size_t judged = 0;
    for (std::size_t at = 0; at < slot.size && judged < limit; at += slot.segmentSize, ++judged) {
      const std::size_t size = std::min(slot.segmentSize, slot.size - at);
      const std::size_t start = std::min(at, held);
      Judge({bytes + start, std::min(size, held - start)}, size);
    }
    recent_.Count(slot.from, judged);
    return judged;
  }

  void Run() {
    // Untouched pages of the arena cost no memory: small datagrams use the start of each slot.
    const std::unique_ptr<char[]> arena(new char[platform::kMaxReceiveBatch * kSlotStride]);
    platform::ReceiveSlot slots[platform::kMaxReceiveBatch];
    for (std::size_t i = 0; i < platform::kMaxReceiveBatch; ++i) {
      slots[i].buffer = arena.get() + i * kSlotStride;
      slots[i].capacity = kSlotBytes;
    }
    const int buffer = socket_.ReceiveBufferSize().value_or(0);
    const bool mayPause = buffer >= kPauseBufferBytes;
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
      const Clock::time_point asked = Clock::now();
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
      std::size_t datagrams = 0;
      std::size_t bytes = 0;
      for (std::size_t i = 0; i < got; ++i) {
        datagrams += DatagramsIn(slots[i]);
        bytes += slots[i].size;
      }
      std::size_t take = Claim(datagrams);
      if (take > 0) {
        if (!local_.firstArrival) local_.firstArrival = now;
        local_.lastArrival = now;
      }
      for (std::size_t i = 0; i < got && take > 0; ++i) take -= JudgeSlot(slots[i], take);
      Publish();
      if (mayPause && !draining && datagrams > 1 && got < want && now - asked < kDenseWait &&
          bytes <= static_cast<std::size_t>(buffer / kPauseBufferShare)) {
        std::this_thread::sleep_for(kPause);
      }
    }
    Publish();
    ended_.store(true, std::memory_order_release);
  }

  const platform::UdpSocket& socket_;
  ReceiveControl& control_;
  PayloadJudge judge_;
  Snapshot local_;
  SourceTable sources_{control_.sourceLimit};
  RecentSources recent_{sources_};
  Counters published_;
  platform::NetStatus failure_;
  std::atomic<bool> failed_{false};
  std::atomic<bool> ended_{false};
  bool drained_ = false;
  std::thread thread_;
};

const char* Name(ReceivePath path) {
  switch (path) {
    case ReceivePath::kAuto:
      return "auto";
    case ReceivePath::kCoalesced:
      return "coalesced";
    case ReceivePath::kPlain:
      return "plain";
  }
  return "auto";
}

int DefaultReceivers() {
  return std::clamp(platform::UsableCpuCount() / 4, 1, 4);
}

Snapshot& Snapshot::operator+=(const Snapshot& other) {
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

double Snapshot::arrivalSeconds() const {
  return firstArrival && lastArrival ? SecondsBetween(*firstArrival, *lastArrival) : 0.0;
}

double Snapshot::ratePerSecond() const {
  const double seconds = arrivalSeconds();
  return seconds > 0.0 ? static_cast<double>(received) / seconds : 0.0;
}

std::unique_ptr<Receivers> Receivers::Open(const ReceiveSettings& settings, OpenFailure& failure) {
  std::vector<platform::UdpSocket> sockets =
      OpenSockets(settings.local, std::clamp(settings.receivers, 1, kMaxReceivers), failure);
  if (sockets.empty()) return nullptr;
  const std::optional<ReceivePath> path = ChoosePath(sockets, settings.path, failure);
  if (!path) return nullptr;
  return std::unique_ptr<Receivers>(new Receivers(std::move(sockets), settings, *path));
}

Receivers::Receivers(std::vector<platform::UdpSocket> sockets, const ReceiveSettings& settings,
                     ReceivePath path)
    : sockets_(std::move(sockets)),
      control_(std::make_unique<ReceiveControl>()),
      sourceLimit_(std::clamp<std::size_t>(settings.sources, 1, kMaxSourceLimit)),
      path_(path) {
  control_->counting = settings.count != 0;
  control_->sourceLimit = sourceLimit_;
  control_->budget.store(static_cast<std::int64_t>(
      std::min<std::uint64_t>(settings.count, std::numeric_limits<std::int64_t>::max())));
  // Calls in arrival order need a single receiver.
  if (sockets_.size() == 1) control_->each = settings.each;
  for (const platform::UdpSocket& socket : sockets_) {
    threads_.push_back(std::make_unique<ReceivingThread>(socket, *control_));
  }
}

Receivers::~Receivers() {
  Stop();
}

std::optional<platform::IpEndpoint> Receivers::LocalAddress() const {
  return sockets_.front().LocalAddress();
}

void Receivers::Start() {
  for (auto& thread : threads_) thread->Start();
}

Snapshot Receivers::Counts() const {
  Snapshot total;
  for (const auto& thread : threads_) total += thread->Published();
  for (const platform::UdpSocket& socket : sockets_) {
    if (const auto dropped = socket.DroppedCount())
      total.dropped = total.dropped.value_or(0) + *dropped;
  }
  return total;
}

bool Receivers::CountReached() const {
  return control_->counting && control_->budget.load() <= 0;
}

std::optional<platform::NetStatus> Receivers::Failure() const {
  for (const auto& thread : threads_) {
    if (thread->failed()) return thread->failure();
  }
  return std::nullopt;
}

bool Receivers::Drain() {
  control_->phase.store(static_cast<int>(Phase::kDrain), std::memory_order_release);
  const Clock::time_point start = Clock::now();
  for (;;) {
    const bool allEnded = std::all_of(threads_.begin(), threads_.end(),
                                      [](const auto& thread) { return thread->ended(); });
    if (allEnded || SecondsBetween(start, Clock::now()) >= kDrainLimitSeconds) break;
    platform::SleepMs(5);
  }
  Stop();
  return std::all_of(threads_.begin(), threads_.end(),
                     [](const auto& thread) { return thread->drained(); });
}

void Receivers::Stop() {
  if (stopped_) return;
  control_->phase.store(static_cast<int>(Phase::kEnd), std::memory_order_release);
  for (auto& thread : threads_) thread->Join();
  stopped_ = true;
}

SourceTable Receivers::Sources() const {
  SourceTable all(sourceLimit_);
  for (const auto& thread : threads_) all.Merge(thread->sources());
  return all;
}

}  // namespace trelvik::receive
