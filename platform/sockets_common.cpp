#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/detail/segmented_sends.h"
#include "platform/detail/system.h"
#include "platform/sockets.h"

namespace trelvik::platform {
namespace {

std::mutex gStartupLock;
// Guarded by gStartupLock, as are gFault and gFaultVersion. Each change is copied to
// gPublishedCount before the lock is released.
int gStartupCount = 0;
std::atomic<int> gPublishedCount{0};  // read without the lock on every socket operation
StartupFault gFault = StartupFault::kNone;
std::atomic<SegmentFault> gSegmentFault{SegmentFault::kNone};
std::uint16_t gFaultVersion = 0;

const char* ErrcName(NetErrc code) {
  switch (code) {
    case NetErrc::kOk:
      return "ok";
    case NetErrc::kNotStarted:
      return "sockets not started";
    case NetErrc::kStartupFailed:
      return "sockets start-up failed";
    case NetErrc::kSocketFailed:
      return "socket creation failed";
    case NetErrc::kBindFailed:
      return "bind failed";
    case NetErrc::kSendFailed:
      return "send failed";
    case NetErrc::kReceiveFailed:
      return "receive failed";
    case NetErrc::kTimeout:
      return "timed out";
    case NetErrc::kOptionFailed:
      return "socket option refused";
    case NetErrc::kResolveFailed:
      return "host not resolved";
    case NetErrc::kWrongFamily:
      return "the address is not of the family asked for";
    case NetErrc::kNoIpv6:
      return "IPv6 is not available on this system";
    case NetErrc::kListenFailed:
      return "listen failed";
  }
  return "unknown error";
}

// One part of an inet_addr text: decimal, octal after a leading 0, hex after 0x.
bool ParsePart(const char*& p, std::uint32_t& value) {
  // On success p is left on the first character that does not belong to the part, where InetAddr
  // looks for a dot or the end.
  int base = 10;
  if (*p == '0') {
    base = 8;
    if (p[1] == 'x' || p[1] == 'X') {
      base = 16;
      p += 2;
      if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
    }
  }
  // An empty part fails here. A letter in a decimal part passes with the value 0, but p stays on
  // it and InetAddr then refuses the text.
  if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
  std::uint64_t v = 0;
  for (;; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    int digit;
    if (std::isdigit(c)) {
      digit = c - '0';
    } else if (base == 16 && std::isxdigit(c)) {
      digit = std::tolower(c) - 'a' + 10;
    } else {
      break;
    }
    // Catches 8 and 9 in an octal part: "08" fails, while "010" gives 8.
    if (digit >= base) return false;
    v = v * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    // Checked after each digit, so v fits 32 bits before the next multiplication and the 64-bit
    // sum cannot overflow.
    if (v > 0xFFFFFFFFu) return false;
  }
  value = static_cast<std::uint32_t>(v);
  return true;
}

// The names that are never sent to a resolver: "localhost" and the names below it are the
// loopback address; no name, and the names below "invalid", never exist.
enum class ReservedName { kNone, kLoopback, kInvalid };

ReservedName Classify(std::string name) {
  if (name.empty()) return ReservedName::kInvalid;
  // A fully qualified name may end in a dot; "LOCALHOST." is to match like "localhost".
  if (name.back() == '.') name.pop_back();
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto under = [&name](const std::string& domain) {
    // The dot is part of the comparison, so "a.localhost" matches and "mylocalhost" does not.
    return name == domain ||
           (name.size() > domain.size() &&
            name.compare(name.size() - domain.size() - 1, std::string::npos, "." + domain) == 0);
  };
  if (under("localhost")) return ReservedName::kLoopback;
  if (under("invalid")) return ReservedName::kInvalid;
  return ReservedName::kNone;
}

// An IPv6 address as RFC 5952 writes it: lower-case hex, the longest run of two or more zero
// groups as "::", and an IPv4-mapped address with its IPv4 part dotted.
std::string FormatIpv6(const std::array<std::uint8_t, 16>& bytes) {
  static constexpr std::array<std::uint8_t, 12> kMapped = {0, 0, 0, 0, 0,    0,
                                                           0, 0, 0, 0, 0xFF, 0xFF};
  if (std::equal(kMapped.begin(), kMapped.end(), bytes.begin())) {
    char text[32];
    std::snprintf(text, sizeof text, "::ffff:%u.%u.%u.%u", bytes[12], bytes[13], bytes[14],
                  bytes[15]);
    return text;
  }
  unsigned groups[8];
  for (int i = 0; i < 8; ++i)
    groups[i] = static_cast<unsigned>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  // A length of 1 to beat keeps a lone zero group written as "0". The strict comparison below
  // keeps the first of two equally long runs.
  int bestStart = -1;
  int bestLength = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > bestLength) {
      bestStart = i;
      bestLength = j - i;
    }
    // Continues behind the run just measured, or one group on when this one was not zero; without
    // that step the loop would stand still.
    i = j == i ? i + 1 : j;
  }
  std::string text;
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      text += "::";
      // The loop's own ++i takes the last step. For 2001:db8::1 the run starts at group 2 and has
      // length 5, so i becomes 6 here and the next group written is 7.
      i += bestLength - 1;
      continue;
    }
    // No colon at the start or right after "::", which already ends in one.
    if (!text.empty() && text.back() != ':') text += ':';
    char group[8];
    std::snprintf(group, sizeof group, "%x", groups[i]);
    text += group;
  }
  return text;
}

// kAny gives the IPv4 loopback. The port stays 0 until ResolveHost sets it.
IpEndpoint Loopback(FamilyChoice family) {
  IpEndpoint endpoint;
  if (family == FamilyChoice::kV6) {
    endpoint.family = IpFamily::kV6;
    endpoint.address[15] = 1;
  } else {
    endpoint.address = {127, 0, 0, 1};
  }
  return endpoint;
}

}  // namespace

// The IPv4 address is already in network byte order, so its bytes are copied unchanged. The other
// twelve stay zero, which the defaulted comparison needs because it looks at all sixteen.
IpEndpoint::IpEndpoint(const Ipv4Endpoint& v4) : port(v4.port) {
  std::memcpy(address.data(), &v4.address, sizeof v4.address);
}

std::optional<Ipv4Endpoint> IpEndpoint::v4() const {
  if (family != IpFamily::kV4) return std::nullopt;
  Ipv4Endpoint endpoint;
  std::memcpy(&endpoint.address, address.data(), sizeof endpoint.address);
  endpoint.port = port;
  return endpoint;
}

std::string FormatAddress(const IpEndpoint& endpoint) {
  if (endpoint.family == IpFamily::kV6) return FormatIpv6(endpoint.address);
  std::uint32_t v4 = 0;
  std::memcpy(&v4, endpoint.address.data(), sizeof v4);
  return FormatIpv4(v4);
}

std::string FormatEndpoint(const IpEndpoint& endpoint) {
  const std::string port = std::to_string(NetToHost16(endpoint.port));
  if (endpoint.family == IpFamily::kV6) return '[' + FormatAddress(endpoint) + "]:" + port;
  return FormatAddress(endpoint) + ':' + port;
}

std::optional<IpEndpoint> ResolveHost(const std::string& host, int port, FamilyChoice family,
                                      NetStatus* status) {
  NetStatus ignored;
  NetStatus& result = status != nullptr ? *status : ignored;
  std::string name = host;
  // Brackets go before the name is classified, so "[::1]" reaches the resolver as "::1".
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  std::optional<IpEndpoint> found;
  switch (Classify(name)) {
    case ReservedName::kLoopback:
      result = {};
      found = Loopback(family);
      break;
    case ReservedName::kInvalid:
      // The system error is 0 because the system was not asked.
      result = {NetErrc::kResolveFailed, 0};
      return std::nullopt;
    case ReservedName::kNone:
      found = detail::SystemResolve(name, family, &result);
      break;
  }
  // SystemResolve is not given the port, so it is set here for looked-up and loopback addresses
  // alike.
  if (found) found->port = PortToNet(port);
  return found;
}

std::optional<std::uint32_t> ResolveIpv4(const std::string& host, NetStatus* status) {
  const auto found = ResolveHost(host, 0, FamilyChoice::kV4, status);
  if (!found) return std::nullopt;
  // Relies on a kV4 request yielding an IPv4 endpoint, since v4() is empty for any other.
  return found->v4()->address;
}

bool IsLocalAddress(const IpEndpoint& endpoint) {
  UdpSocket probe = UdpSocket::Open(endpoint.family);
  IpEndpoint any = endpoint;
  // With port 0 the system picks a free port, so a port already in use does not make a local
  // address look foreign. Without a sockets start-up the probe is invalid and the answer is false.
  any.port = 0;
  return probe.valid() && probe.Bind(any).ok();
}

std::string Describe(const NetStatus& status) {
  std::string text = ErrcName(status.code);
  if (status.systemError != 0) {
    text += ": ";
    text += detail::SystemErrorText(status.code, status.systemError);
  }
  return text;
}

SocketsStartupResult SocketsStartup(std::uint16_t requestedVersion) {
  // The lock is held across the system call as well, so that the count and the system's own
  // start-ups change together.
  std::lock_guard lock(gStartupLock);
  SocketsStartupResult result;
  // This fault returns before the system is called and before anything is counted, so no clean-up
  // is owed.
  if (gFault == StartupFault::kFail) {
    result.error = -1;
    return result;
  }
  result.error = detail::SystemSocketsStartup(requestedVersion, result.grantedVersion);
  if (result.error != 0) return result;
  // The start-up is real here and only the reported version is replaced; it counts and needs its
  // SocketsCleanup like any other.
  if (gFault == StartupFault::kGrantVersion) result.grantedVersion = gFaultVersion;
  gPublishedCount.store(++gStartupCount, std::memory_order_release);
  return result;
}

bool SocketsCleanup() {
  std::lock_guard lock(gStartupLock);
  // Keeps an unmatched call from taking the count below zero or reaching the system's clean-up.
  if (gStartupCount == 0) return false;
  detail::SystemSocketsCleanup();
  gPublishedCount.store(--gStartupCount, std::memory_order_release);
  return true;
}

int SocketsStartupCount() {
  // Pairs with the release stores above. The count is a snapshot: another thread may clean up
  // right after it is read.
  return gPublishedCount.load(std::memory_order_acquire);
}

void StartupFaultSeam::Set(StartupFault fault, std::uint16_t grantedVersion) {
  std::lock_guard lock(gStartupLock);
  gFault = fault;
  gFaultVersion = grantedVersion;
}

void SegmentFaultSeam::Set(SegmentFault fault) {
  // Relaxed order is enough, as no other data is published through this flag.
  gSegmentFault.store(fault, std::memory_order_relaxed);
}

namespace detail {

SegmentFault CurrentSegmentFault() {
  return gSegmentFault.load(std::memory_order_relaxed);
}

namespace {

// A quote's hash, eight bytes a step: it is taken of every segmented send, so its cost is the
// sender's (a byte a step cost a fast sender some 6% of its time).
std::uint64_t QuoteHash(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::uint64_t hash = 14695981039346656037ull ^ size;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, sizeof word);
    hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
    hash ^= hash >> 29;
  }
  for (; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  return hash;
}

}  // namespace

void SegmentedSends::Note(const void* data, std::size_t size, std::size_t count,
                          std::size_t quoted) {
  const std::size_t length = std::min(size, quoted);
  sent_[next_] = {QuoteHash(data, length), static_cast<std::uint32_t>(length),
                  static_cast<std::uint32_t>(count)};
  next_ = (next_ + 1) % kKept;
}

std::uint64_t SegmentedSends::Answered(const void* quote, std::size_t length) {
  const std::uint64_t hash = QuoteHash(quote, length);
  for (std::size_t i = 0; i < kKept; ++i) {
    Sent& sent = sent_[(next_ + i) % kKept];
    if (sent.quoted == length && sent.hash == hash) {
      sent.quoted = 0;
      return sent.count;
    }
  }
  return 1;
}

}  // namespace detail

const char* Name(SendPath path) {
  switch (path) {
    case SendPath::kSegmented:
      return "segmented";
    case SendPath::kBatched:
      return "batched";
    case SendPath::kSingle:
      return "single";
  }
  return "unknown";
}

std::size_t MaxSegmentSize(IpFamily family) {
  // The one byte tells the two cases apart. A single segment of this size can quote at most one
  // byte less than the limit, while a send of two or more holds at least the limit, even if its
  // last segment is one byte long.
  return (family == IpFamily::kV6 ? detail::kQuotedV6 : detail::kQuotedV4) - 1;
}

NetStatus UdpSocket::segmentRefusal() const {
  if (!SystemHasSegmentedSends()) return {NetErrc::kSendFailed, 0};
  // segmented_ is empty until the first segmented send, so an ok status before then means only
  // that nothing has been refused yet.
  return segmented_ ? segmented_->refusal : NetStatus{};
}

SocketsSession::SocketsSession(std::uint16_t requestedVersion) {
  const SocketsStartupResult result = SocketsStartup(requestedVersion);
  started_ = result.error == 0;
  grantedVersion_ = result.grantedVersion;
}

SocketsSession::~SocketsSession() {
  // A clean-up after a failed start-up would take away one that another holder still counts on.
  if (started_) SocketsCleanup();
}

UdpSocket::UdpSocket() = default;

UdpSocket::UdpSocket(Handle handle) : handle_(handle) {}

UdpSocket::~UdpSocket() {
  Close();
}

// The source is left with kInvalid, so its destructor closes nothing. The counter and the wait
// move along because they describe the system socket behind the handle.
UdpSocket::UdpSocket(UdpSocket&& other) noexcept
    : handle_(std::exchange(other.handle_, kInvalid)),
      answeredSends_(std::exchange(other.answeredSends_, 0)),
      receiveTimeoutMs_(std::exchange(other.receiveTimeoutMs_, 0)),
      segmented_(std::move(other.segmented_)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    // The old handle must be closed before it is overwritten, or it would leak. The self-check
    // above keeps a self-move from closing the socket it is meant to keep.
    Close();
    handle_ = std::exchange(other.handle_, kInvalid);
    answeredSends_ = std::exchange(other.answeredSends_, 0);
    receiveTimeoutMs_ = std::exchange(other.receiveTimeoutMs_, 0);
    segmented_ = std::move(other.segmented_);
  }
  return *this;
}

UdpSocket UdpSocket::Open(NetStatus* status) {
  return Open(IpFamily::kV4, status);
}

UdpSocket UdpSocket::Open(IpFamily family, NetStatus* status) {
  // This status stands if no start-up is in force, as the system is then not called; otherwise
  // SystemOpenUdpSocket receives it to fill in.
  NetStatus result{NetErrc::kNotStarted, 0};
  const Handle handle =
      SocketsStartupCount() > 0 ? detail::SystemOpenUdpSocket(family, result) : kInvalid;
  if (status) *status = result;
  return UdpSocket(handle);
}

std::optional<Ipv4Endpoint> UdpSocket::LocalEndpoint() const {
  const auto local = LocalAddress();
  // Empty both when there is no local address and when the socket is bound to an IPv6 one.
  return local ? local->v4() : std::nullopt;
}

bool UdpSocket::valid() const {
  return handle_ != kInvalid;
}

void UdpSocket::Close() {
  if (handle_ != kInvalid) {
    detail::SystemCloseSocket(handle_);
    // Makes a second Close, or the destructor after a Close, do nothing; the system may have given
    // the same handle value to another socket by then.
    handle_ = kInvalid;
  }
}

std::uint32_t InetAddr(const char* text) {
  if (text == nullptr) return kInaddrNone;
  const char* p = text;
  std::uint32_t parts[4] = {};
  int count = 0;
  for (;;) {
    // The count is tested first, so a fifth part is refused before it could be written past the
    // array. After a dot another part is required, which makes "1.2." fail.
    if (count == 4 || !ParsePart(p, parts[count])) return kInaddrNone;
    ++count;
    if (*p != '.') break;
    ++p;
  }
  // Like inet_addr, white space ends the address; anything else spoils it.
  if (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p))) return kInaddrNone;

  std::uint32_t host = 0;
  switch (count) {
    case 1:
      host = parts[0];
      break;
    case 2:
      if (parts[0] > 0xFF || parts[1] > 0xFFFFFF) return kInaddrNone;
      host = parts[0] << 24 | parts[1];
      break;
    case 3:
      if (parts[0] > 0xFF || parts[1] > 0xFF || parts[2] > 0xFFFF) return kInaddrNone;
      host = parts[0] << 24 | parts[1] << 16 | parts[2];
      break;
    default:
      for (std::uint32_t part : parts) {
        if (part > 0xFF) return kInaddrNone;
      }
      host = parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3];
      break;
  }
  return HostToNet32(host);
}

std::string FormatIpv4(std::uint32_t networkOrderAddress) {
  const std::uint32_t host = NetToHost32(networkOrderAddress);
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", host >> 24, (host >> 16) & 0xFFu,
                (host >> 8) & 0xFFu, host & 0xFFu);
  return text;
}

// Network byte order is big-endian; on such a machine the conversions change nothing.
std::uint16_t HostToNet16(std::uint16_t value) {
  if constexpr (std::endian::native == std::endian::big) return value;
  // The shifts work on int, and the cast drops what lies above 16 bits: 0x1234 gives 0x123412,
  // then 0x3412.
  return static_cast<std::uint16_t>(value << 8 | value >> 8);
}

std::uint16_t NetToHost16(std::uint16_t value) {
  // Reversing the bytes twice restores the value, so one function serves both directions.
  return HostToNet16(value);
}

std::uint32_t HostToNet32(std::uint32_t value) {
  if constexpr (std::endian::native == std::endian::big) return value;
  return value << 24 | (value & 0xFF00u) << 8 | (value >> 8 & 0xFF00u) | value >> 24;
}

std::uint32_t NetToHost32(std::uint32_t value) {
  return HostToNet32(value);
}

std::uint16_t PortToNet(int port) {
  // Going through unsigned gives negative numbers a defined result too: -1 becomes port 65535.
  return HostToNet16(static_cast<std::uint16_t>(static_cast<unsigned>(port) & 0xFFFFu));
}

Ipv4Endpoint MakeEndpoint(std::uint32_t hostOrderAddress, int port) {
  return {HostToNet32(hostOrderAddress), PortToNet(port)};
}

}  // namespace trelvik::platform
