// The receiving engine of `listen`: sockets on one port, a thread on each, every datagram
// judged and counted per kind and per sender.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/sockets.h"
#include "receive/payload.h"
#include "receive/snapshot.h"
#include "receive/sources.h"

namespace trelvik::receive {

inline constexpr int kMaxReceivers = 64;
// The receiving threads when none are asked for: a quarter of the CPUs this process may use
// (platform::UsableCpuCount), 1 to 4; enough for a million records a second on the machines
// measured, fewer on small machines or under a CPU limit.
int DefaultReceivers();

// After a stop, what is queued (or still on its way through a busy system) is read until
// nothing has come for a tenth of a second, for at most this long.
inline constexpr double kDrainLimitSeconds = 2.0;

// How the sockets take datagrams: coalesced asks the system to keep the datagrams of one
// segmented send joined (Linux 5.0 and later), which the receivers split again; plain takes
// them one by one; auto is coalesced where the system can, plain elsewhere.
enum class ReceivePath { kAuto, kCoalesced, kPlain };
// "auto", "coalesced", "plain".
const char* Name(ReceivePath path);

struct ReceiveSettings {
  platform::IpEndpoint local;  // port 0: the system picks one
  int receivers = 1;           // 1 to kMaxReceivers; one where the port cannot be shared
  std::uint64_t count = 0;     // stop after this many datagrams; 0: no limit
  ReceivePath path = ReceivePath::kAuto;
  // Distinct senders counted one by one (1 to kMaxSourceLimit), by each receiver and in all.
  std::size_t sources = kDefaultSourceLimit;
  // Called on the receiving thread with each datagram's verdict; only with one receiver, so
  // that the calls come in arrival order.
  std::function<void(const PayloadVerdict&)> each;
};

// Why the sockets could not be opened: the system's reason, and where a bind failed.
struct OpenFailure {
  platform::NetStatus status;
  std::optional<platform::IpEndpoint> at;
  bool coalescing = false;  // coalesced receives were asked for and the system refused them
};

struct ReceiveControl;
class ReceivingThread;

// Receives from Start() until Stop() (or the count), on as many sockets as it could open.
class Receivers {
 public:
  // Opens and binds the sockets; null, with failure filled in, when that fails.
  static std::unique_ptr<Receivers> Open(const ReceiveSettings& settings, OpenFailure& failure);
  ~Receivers();
  Receivers(const Receivers&) = delete;
  Receivers& operator=(const Receivers&) = delete;

  // The threads that receive: the sockets opened.
  [[nodiscard]] int count() const { return static_cast<int>(sockets_.size()); }
  // Where the sockets are bound.
  [[nodiscard]] std::optional<platform::IpEndpoint> LocalAddress() const;
  // kCoalesced or kPlain: the path the sockets take.
  [[nodiscard]] ReceivePath path() const { return path_; }

  void Start();
  // The counts so far, with the system's drop count.
  [[nodiscard]] Snapshot Counts() const;
  // All the datagrams the count asked for have come.
  [[nodiscard]] bool CountReached() const;
  // The first receiver that failed, and why.
  [[nodiscard]] std::optional<platform::NetStatus> Failure() const;
  // Each receiver reads what is queued until its queue has stayed empty a while, for at most
  // kDrainLimitSeconds in all; true when every one of them found it empty.
  bool Drain();
  // Ends and joins the threads; their counts stay.
  void Stop();
  // Datagrams per sender, in all; only once stopped.
  [[nodiscard]] SourceTable Sources() const;
  // How many senders Sources can tell apart.
  [[nodiscard]] std::size_t SourceLimit() const { return sourceLimit_; }

 private:
  Receivers(std::vector<platform::UdpSocket> sockets, const ReceiveSettings& settings,
            ReceivePath path);

  std::vector<platform::UdpSocket> sockets_;
  std::unique_ptr<ReceiveControl> control_;
  std::vector<std::unique_ptr<ReceivingThread>> threads_;
  std::size_t sourceLimit_;
  ReceivePath path_;
  bool stopped_ = false;
};

}  // namespace trelvik::receive
