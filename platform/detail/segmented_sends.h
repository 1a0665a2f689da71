// What a socket knows of its segmented sends: whether the system takes them, and the recent
// sends a "port unreachable" answer may be for.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/sockets.h"

namespace trelvik::platform::detail {

// How many payload bytes of the offending datagram an ICMP answer from this system quotes
// (IPv4: 576 bytes in all; IPv6: 1280), after the answer's and the datagram's own headers.
inline constexpr std::size_t kQuotedV4 = 576 - 20 - 8 - 20 - 8;
inline constexpr std::size_t kQuotedV6 = 1280 - 40 - 8 - 40 - 8;

// Segments per call the newer kernels take, and the older ones.
inline constexpr std::size_t kNewSegmentLimit = 128;
inline constexpr std::size_t kOldSegmentLimit = 64;

struct SegmentedSends {
  // Lowered to the older limit when the kernel refuses more.
  std::size_t limit = kNewSegmentLimit;
  IpFamily family = IpFamily::kV4;  // the socket's
  NetStatus refusal;  // not ok: the system refused, the socket sends batched from now on

  // A send that reaches the closed port whole is answered once, quoting its first bytes. Its
  // quote is longer than any one datagram's (segments stay below the quote's length), so an
  // answer is told by its quote: matched against the recent segmented sends, oldest first.
  void Note(const void* data, std::size_t size, std::size_t count, std::size_t quoted);
  // The datagrams an answer quoting these bytes is for: a recent segmented send's count, or 1.
  std::uint64_t Answered(const void* quote, std::size_t length);

 private:
  struct Sent {
    std::uint64_t hash = 0;
    std::uint32_t quoted = 0;  // 0: no send here
    std::uint32_t count = 0;
  };
  static constexpr std::size_t kKept = 256;
  std::array<Sent, kKept> sent_{};
  std::size_t next_ = 0;  // the oldest, overwritten next
};

}  // namespace trelvik::platform::detail
