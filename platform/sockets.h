// UDP sockets with the Windows Sockets start-up model: a process-wide start-up count,
// sockets only while it is above zero, and sends that fail once the last clean-up ran.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace trelvik::testing {
class ScopedStartupFault;
}  // namespace trelvik::testing

namespace trelvik::testing {
class ScopedSegmentFault;
}  // namespace trelvik::testing

namespace trelvik::platform {

namespace detail {
struct SegmentedSends;
}  // namespace detail

// Version words are packed as Windows Sockets packs them: low byte major, high byte minor.
inline constexpr std::uint16_t kSocketsVersion11 = 0x0101;
// What InetAddr returns for text it cannot parse (and, as with inet_addr, for 255.255.255.255).
inline constexpr std::uint32_t kInaddrNone = 0xFFFFFFFFu;
// The largest UDP payload over IPv4.
inline constexpr std::size_t kMaxUdpPayload = 65507;
// The largest UDP payload over IPv6 (without jumbograms).
inline constexpr std::size_t kMaxUdp6Payload = 65527;

enum class NetErrc {
  kOk,
  kNotStarted,     // no sockets start-up is in force
  kStartupFailed,  // the start-up itself failed
  kSocketFailed,   // the socket could not be created
  kBindFailed,
  kSendFailed,  // the system refused the datagram
  kReceiveFailed,
  kTimeout,        // nothing arrived in time
  kOptionFailed,   // a socket option was refused
  kResolveFailed,  // a host name did not resolve (to the family asked for)
  kWrongFamily,    // an address literal of the other family than the one asked for
  kNoIpv6,         // the system has no IPv6 sockets
  kListenFailed,   // a TCP socket would not listen
};

struct NetStatus {
  NetErrc code = NetErrc::kOk;
  int systemError = 0;  // errno or WSAGetLastError(); 0 when the failure is not the system's

  [[nodiscard]] bool ok() const { return code == NetErrc::kOk; }
};

// "send failed: Message too long", "ok", ...
std::string Describe(const NetStatus& status);

struct SocketsStartupResult {
  int error = 0;  // 0: the start-up counted and owes one SocketsCleanup()
  std::uint16_t grantedVersion = 0;
};

SocketsStartupResult SocketsStartup(std::uint16_t requestedVersion);
// False when no start-up was outstanding.
bool SocketsCleanup();
int SocketsStartupCount();

// Test seam: make the next start-ups fail, or succeed granting another version. Only the
// tests' scoped guard can set it (testing::ScopedStartupFault, tests/platform/), and it
// switches the fault off again when its scope ends.
enum class StartupFault { kNone, kFail, kGrantVersion };
class StartupFaultSeam {
  friend class testing::ScopedStartupFault;
  static void Set(StartupFault fault, std::uint16_t grantedVersion);
};

// Test seam: make segmented sends fail. kRefuse answers each segmented call as a device
// without checksum offload does (EIO), with no system call; kNoChecksum opens IPv4 sockets
// that send without UDP checksums, which the kernel itself refuses to segment. Only the tests'
// scoped guard (testing::ScopedSegmentFault, tests/platform/) sets it.
enum class SegmentFault { kNone, kRefuse, kNoChecksum };
class SegmentFaultSeam {
  friend class testing::ScopedSegmentFault;
  static void Set(SegmentFault fault);
};

// One start-up for the lifetime of the object; cleaned up only if it succeeded.
class SocketsSession {
 public:
  explicit SocketsSession(std::uint16_t requestedVersion = kSocketsVersion11);
  ~SocketsSession();
  SocketsSession(const SocketsSession&) = delete;
  SocketsSession& operator=(const SocketsSession&) = delete;

  [[nodiscard]] bool started() const { return started_; }
  [[nodiscard]] std::uint16_t grantedVersion() const { return grantedVersion_; }

 private:
  bool started_ = false;
  std::uint16_t grantedVersion_ = 0;
};

// An IPv4 socket address; both fields in network byte order, as in sockaddr_in.
struct Ipv4Endpoint {
  std::uint32_t address = 0;
  std::uint16_t port = 0;

  friend bool operator==(const Ipv4Endpoint&, const Ipv4Endpoint&) = default;
};

enum class IpFamily { kV4, kV6 };

// An IPv4 or IPv6 socket address; address bytes and port in network byte order.
struct IpEndpoint {
  IpFamily family = IpFamily::kV4;
  std::array<std::uint8_t, 16> address{};  // IPv4: the first four bytes
  std::uint16_t port = 0;
  std::uint32_t scopeId = 0;  // IPv6: the interface of a link-local address

  IpEndpoint() = default;
  // Every IPv4 endpoint is one, so IPv4 callers pass theirs unchanged.
  IpEndpoint(const Ipv4Endpoint& v4);  // NOLINT(google-explicit-constructor)
  // An IPv4 address and port in network byte order, as an Ipv4Endpoint is written: {a, p}.
  IpEndpoint(std::uint32_t v4Address, std::uint16_t v4Port)
      : IpEndpoint(Ipv4Endpoint{v4Address, v4Port}) {}

  [[nodiscard]] bool v6() const { return family == IpFamily::kV6; }
  // The IPv4 endpoint, when it is one.
  [[nodiscard]] std::optional<Ipv4Endpoint> v4() const;

  friend bool operator==(const IpEndpoint&, const IpEndpoint&) = default;
};

// "127.0.0.1" and "::1" (the address only), "127.0.0.1:6789" and "[::1]:6789".
std::string FormatAddress(const IpEndpoint& endpoint);
std::string FormatEndpoint(const IpEndpoint& endpoint);

// Which family a host may resolve to.
enum class FamilyChoice { kAny, kV4, kV6 };

// An address literal of either family (IPv6 also in brackets, "[::1]") or a name looked up
// with the system's resolver, which also orders the addresses: the first of the family
// chosen is taken. Names under "localhost" are the loopback address (127.0.0.1, or ::1 when
// IPv6 is chosen) and names under "invalid" fail, with no look-up. port: its low 16 bits.
std::optional<IpEndpoint> ResolveHost(const std::string& host, int port, FamilyChoice family,
                                      NetStatus* status = nullptr);

// Whether this machine holds the address (it can bind a socket to it): loopback and the
// addresses of its own interfaces.
bool IsLocalAddress(const IpEndpoint& endpoint);

std::uint16_t HostToNet16(std::uint16_t value);
std::uint16_t NetToHost16(std::uint16_t value);
std::uint32_t HostToNet32(std::uint32_t value);
std::uint32_t NetToHost32(std::uint32_t value);

// inet_addr: one to four parts separated by dots, each decimal, octal (leading 0) or hex
// (0x); the last part fills the remaining bytes; trailing white space ends the text.
// Returns the address in network byte order, or kInaddrNone.
std::uint32_t InetAddr(const char* text);
// Dotted decimal of an address in network byte order.
std::string FormatIpv4(std::uint32_t networkOrderAddress);
// ResolveHost for IPv4 only, the address in network byte order.
std::optional<std::uint32_t> ResolveIpv4(const std::string& host, NetStatus* status = nullptr);
// A port number's low 16 bits in network byte order: 70000 is port 4464.
std::uint16_t PortToNet(int port);
// Endpoint from a host-order address and a port number (only its low 16 bits are used).
Ipv4Endpoint MakeEndpoint(std::uint32_t hostOrderAddress, int port);

struct Datagram {
  const void* data = nullptr;
  std::size_t size = 0;
};

// How a run of datagrams leaves: many segments of one buffer in one system call (Linux
// UDP_SEGMENT), many datagrams in one call (sendmmsg; Windows: one call each), or one call each.
enum class SendPath { kSegmented, kBatched, kSingle };
// "segmented", "batched", "single".
const char* Name(SendPath path);
// Whether the system can send segmented at all (Linux 4.18 and later; decided per socket on
// its first segmented send).
bool SystemHasSegmentedSends();
// The largest segment sent segmented: a closed port's answer to a whole segmented send must
// show as longer than any one datagram's (see TakeUnreachable), so larger segments go batched.
std::size_t MaxSegmentSize(IpFamily family);

struct ReceivedDatagram {
  std::size_t size = 0;  // the datagram's full size, even when the buffer held less
  IpEndpoint from;
  // Datagrams the kernel dropped on this socket before this one was queued, where the system
  // reports it (Linux omits it while that count is still 0).
  std::optional<std::uint32_t> droppedTotal;
};

// One datagram of a batch receive: the caller's buffer in; the size and the sender out.
struct ReceiveSlot {
  void* buffer = nullptr;
  std::size_t capacity = 0;
  std::size_t size = 0;  // the datagram's full size, even when the buffer held less
  IpEndpoint from;
  // On a socket with coalesced receives: the size of each datagram the system joined into this
  // one, in order (the last may be shorter); 0 when it holds a single datagram.
  std::size_t segmentSize = 0;
};

// The most slots one ReceiveBatch call fills.
inline constexpr std::size_t kMaxReceiveBatch = 64;

// An unbound UDP socket (AF_INET or AF_INET6, SOCK_DGRAM, protocol 0), closed on destruction.
// Signals (POSIX): the sends (SendTo, Send, SendBatch) and TakeUnreachable's reads are made
// again when a signal interrupts them (Retrying, posix/retrying.h), so a signal never reads as
// a refusal; Receive and ReceiveBatch instead end with kTimeout, so that a caller waiting on
// them sees its stop flag at once. Nothing else can be interrupted.
class UdpSocket {
 public:
  UdpSocket();
  ~UdpSocket();
  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Fails with kNotStarted unless a sockets start-up is in force; an IPv6 one with kNoIpv6
  // where the system has no IPv6.
  static UdpSocket Open(NetStatus* status = nullptr);
  static UdpSocket Open(IpFamily family, NetStatus* status = nullptr);

  [[nodiscard]] bool valid() const;
  void Close();

  // The endpoint's family must be the socket's.
  NetStatus Bind(const IpEndpoint& local);
  // Where the socket is bound, of either family; LocalEndpoint only for an IPv4 one.
  [[nodiscard]] std::optional<IpEndpoint> LocalAddress() const;
  [[nodiscard]] std::optional<Ipv4Endpoint> LocalEndpoint() const;

  // A send that the system fails with "connection refused" only hands on an earlier datagram's
  // answer (Linux: on a connected socket, or with error reports on); that datagram is sent
  // again, so a failure is always a verdict on the datagram given.
  NetStatus SendTo(const IpEndpoint& to, const void* data, std::size_t size) const;
  // Attempts every datagram, in as few system calls as the platform allows. Returns how many
  // the system accepted; firstFailure, when given, receives the reason of the first refusal.
  std::size_t SendBatch(const IpEndpoint& to, const Datagram* datagrams, std::size_t count,
                        NetStatus* firstFailure = nullptr) const;

  // The datagrams data holds back to back, each segmentSize bytes but the last, which may be
  // shorter (size bytes in all), sent in as few system calls as the kernel cuts them in (up
  // to 64 or 128 segments and a datagram's payload per call). A system that refuses (an old
  // kernel, a device without checksum offload) has this call's datagrams and every later one
  // sent by SendBatch instead; segmentRefusal() then says why. Segments larger than
  // MaxSegmentSize go batched too. Returns how many datagrams the system accepted: a refused
  // call refuses all of its datagrams; firstFailure as SendBatch.
  std::size_t SendSegmented(const IpEndpoint& to, const void* data, std::size_t size,
                            std::size_t segmentSize, NetStatus* firstFailure = nullptr) const;

  // Fixes the peer, so that each send skips the system's route look-up; kSendFailed when the
  // system will not send there (a broadcast address, no route).
  NetStatus Connect(const IpEndpoint& to);
  // SendTo and SendBatch to the connected peer.
  NetStatus Send(const void* data, std::size_t size) const;
  std::size_t SendBatch(const Datagram* datagrams, std::size_t count,
                        NetStatus* firstFailure = nullptr) const;
  std::size_t SendSegmented(const void* data, std::size_t size, std::size_t segmentSize,
                            NetStatus* firstFailure = nullptr) const;
  // Not ok once the system refused a segmented send of this socket (and where it has none).
  [[nodiscard]] NetStatus segmentRefusal() const;

  // Asks the system to keep the answers to this socket's datagrams for TakeUnreachable (Linux
  // IP_RECVERR; Windows keeps them unasked); kOptionFailed where it cannot.
  NetStatus EnableErrorReports();
  // The datagrams that the "port unreachable" answers that came since the last call were for,
  // read without waiting. A segmented send that stays whole up to the receiver (loopback, a
  // virtual link) is answered once for all its datagrams, which are then all counted.
  std::uint64_t TakeUnreachable() const;
  // False when TakeUnreachable would find nothing, so a fast sender need not look after every
  // send (Linux: an answer fails the next send, which is then sent again). An answer that comes
  // after the last send shows only to TakeUnreachable.
  [[nodiscard]] bool AnswersWaiting() const;

  NetStatus SetReceiveBufferSize(int bytes);
  // The bytes the system lets queue on this socket, its own bookkeeping per datagram included
  // (Linux reports twice what was set, within its cap); nothing where it cannot say.
  [[nodiscard]] std::optional<int> ReceiveBufferSize() const;
  // Asks the system to report drops with each datagram (Linux SO_RXQ_OVFL); kOptionFailed
  // where it cannot.
  NetStatus EnableDropCounter();
  // Datagrams the system has dropped on this socket so far, where it can say (Linux).
  [[nodiscard]] std::optional<std::uint32_t> DroppedCount() const;
  // Waits up to timeoutMs (negative: for ever); kTimeout when nothing arrived.
  NetStatus Receive(void* buffer, std::size_t capacity, int timeoutMs, ReceivedDatagram& out) const;
  // Waits up to timeoutMs (0: not at all) for a datagram, then takes what is queued, up to
  // count (at most kMaxReceiveBatch), in one system call where the platform has one (Linux
  // recvmmsg, which waits itself; Windows: one datagram per call). kTimeout with received 0
  // when nothing came or a signal interrupted the wait. One thread at a time per socket: the
  // wait last set is kept with it.
  NetStatus ReceiveBatch(ReceiveSlot* slots, std::size_t count, int timeoutMs,
                         std::size_t& received) const;
  // Asks the system to hand over datagrams that one sender sent in one segmented send still
  // joined, with their size in the slot's segmentSize (Linux 5.0 and later: UDP_GRO);
  // kOptionFailed where it cannot, and receives stay as they were.
  NetStatus EnableCoalescedReceive();
  // Lets further sockets of this user bind the same address and port before binding, the
  // system spreading the senders' flows over them (SO_REUSEPORT); kOptionFailed where the
  // system has no such spreading.
  NetStatus SharePortBeforeBind();
  // Spreads what comes to the shared port evenly over the sockets sharing it, each datagram
  // (or coalesced run) to one of them at random, where the system would keep each flow on one
  // socket however busy it is (Linux: a reuseport program). Called on one socket of the group
  // once all sockets are bound, with their count (1 to 65535); kOptionFailed where it cannot,
  // and the system's own spreading stays.
  NetStatus SpreadSharedPort(int sockets);

 private:
  using Handle = std::intptr_t;
  static constexpr Handle kInvalid = -1;
  explicit UdpSocket(Handle handle);

  Handle handle_ = kInvalid;
  // Sends since the last TakeUnreachable that failed with an earlier datagram's answer and went
  // again (Windows counts these as the answers; Linux reads them from the error queue).
  mutable std::uint64_t answeredSends_ = 0;
  // The wait ReceiveBatch last set on the socket (POSIX SO_RCVTIMEO; 0: none set, for ever).
  mutable int receiveTimeoutMs_ = 0;
  // Made at the first segmented send: whether the system segments, and the sends an answer
  // may be for.
  mutable std::unique_ptr<detail::SegmentedSends> segmented_;
};

}  // namespace trelvik::platform
