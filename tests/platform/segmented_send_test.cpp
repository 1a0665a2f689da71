// Segmented sends: the datagrams that arrive, the counts, and the fallback to batched sends.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/sockets.h"
#include "tests/platform/scoped_segment_fault.h"

namespace trelvik::platform {
namespace {

// Where the datagrams go: a socket bound to the loopback address of a family.
class Loopback {
 public:
  explicit Loopback(IpFamily family) {
    const auto local = ResolveHost(family == IpFamily::kV6 ? "::1" : "127.0.0.1", 0,
                                   family == IpFamily::kV6 ? FamilyChoice::kV6 : FamilyChoice::kV4);
    if (!local || !IsLocalAddress(*local)) return;
    receiver_ = UdpSocket::Open(family);
    if (!receiver_.valid() || !receiver_.Bind(*local).ok()) return;
    target_ = receiver_.LocalAddress();
    sender_ = UdpSocket::Open(family);
  }

  [[nodiscard]] bool usable() const { return target_.has_value() && sender_.valid(); }
  [[nodiscard]] const IpEndpoint& target() const { return *target_; }
  UdpSocket& sender() { return sender_; }
  UdpSocket& receiver() { return receiver_; }

  // Every datagram that arrives until none comes for a while.
  std::vector<std::string> Drain() {
    std::vector<std::string> got;
    std::vector<char> buffer(70000);
    ReceivedDatagram info;
    while (receiver_.Receive(buffer.data(), buffer.size(), 100, info).ok())
      got.emplace_back(buffer.data(), info.size);
    return got;
  }

 private:
  SocketsSession session_;
  UdpSocket receiver_;
  UdpSocket sender_;
  std::optional<IpEndpoint> target_;
};

// count datagrams of segment bytes, the last one last bytes (0: a full one); each different.
std::string Block(std::size_t segment, std::size_t count, std::size_t last) {
  std::string block;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t size = i + 1 == count && last != 0 ? last : segment;
    for (std::size_t j = 0; j < size; ++j) block.push_back(static_cast<char>('A' + (i + j) % 60));
  }
  return block;
}

std::vector<std::string> Cut(const std::string& block, std::size_t segment) {
  std::vector<std::string> datagrams;
  for (std::size_t at = 0; at < block.size(); at += segment)
    datagrams.push_back(block.substr(at, segment));
  return datagrams;
}

struct SegmentCase {
  const char* name;
  IpFamily family;
  bool connect;
  std::size_t segment;
  std::size_t count;
  std::size_t last;  // 0: as long as the others
  SegmentFault fault;
  int refusal;  // the refusal's errno once sent; 0: none
};

void PrintTo(const SegmentCase& row, std::ostream* out) {
  *out << row.name;
}

class SegmentedSend : public ::testing::TestWithParam<SegmentCase> {};

// What arrives is the block cut at the segment size, in order, whether the system segments,
// refuses, or the segments are too large to go segmented; a refusal is kept and said.
TEST_P(SegmentedSend, DeliversTheBlockCutIntoItsDatagrams) {
  const SegmentCase& row = GetParam();
  const testing::ScopedSegmentFault fault(row.fault);
  Loopback loopback(row.family);
  if (!loopback.usable()) GTEST_SKIP() << "no loopback of this family here";
  UdpSocket& sender = loopback.sender();
  if (row.connect) {
    ASSERT_TRUE(sender.Connect(loopback.target()).ok());
  }
  const std::string block = Block(row.segment, row.count, row.last);
  // Twice: the second send goes the way the first one settled.
  for (int round = 0; round < 2; ++round) {
    NetStatus failure;
    const std::size_t accepted =
        row.connect ? sender.SendSegmented(block.data(), block.size(), row.segment, &failure)
                    : sender.SendSegmented(loopback.target(), block.data(), block.size(),
                                           row.segment, &failure);
    EXPECT_EQ(accepted, row.count) << "round " << round;
    EXPECT_TRUE(failure.ok()) << Describe(failure);
    EXPECT_EQ(loopback.Drain(), Cut(block, row.segment)) << "round " << round;
  }
  const NetStatus refusal = sender.segmentRefusal();
  if (!SystemHasSegmentedSends()) {
    EXPECT_FALSE(refusal.ok());
  } else if (row.refusal == 0) {
    EXPECT_TRUE(refusal.ok()) << Describe(refusal);
  } else {
    EXPECT_EQ(refusal.code, NetErrc::kSendFailed);
    EXPECT_EQ(refusal.systemError, row.refusal);
  }
}

constexpr auto kV4 = IpFamily::kV4;
constexpr auto kV6 = IpFamily::kV6;
constexpr auto kNone = SegmentFault::kNone;
constexpr auto kRefuse = SegmentFault::kRefuse;

INSTANTIATE_TEST_SUITE_P(
    Table, SegmentedSend,
    ::testing::Values(SegmentCase{"OneByteSegments", kV4, true, 1, 64, 0, kNone, 0},
                      SegmentCase{"RecordSized", kV4, true, 306, 32, 0, kNone, 0},
                      SegmentCase{"ShorterLast", kV4, true, 306, 7, 100, kNone, 0},
                      SegmentCase{"OneByteLast", kV4, false, 306, 3, 1, kNone, 0},
                      SegmentCase{"MoreThanOneCallHolds", kV4, true, 1, 200, 0, kNone, 0},
                      SegmentCase{"MoreThanOnePayloadHolds", kV4, true, 500, 140, 0, kNone, 0},
                      SegmentCase{"LargestSegment", kV4, true, 519, 20, 0, kNone, 0},
                      SegmentCase{"TooLargeGoesBatched", kV4, true, 1472, 20, 3, kNone, 0},
                      SegmentCase{"OneDatagram", kV4, true, 306, 1, 0, kNone, 0},
                      SegmentCase{"Unconnected", kV4, false, 306, 32, 0, kNone, 0},
                      SegmentCase{"V6", kV6, true, 306, 32, 5, kNone, 0},
                      SegmentCase{"V6LargestSegment", kV6, false, 1183, 30, 0, kNone, 0},
                      SegmentCase{"RefusedFallsBack", kV4, true, 306, 32, 0, kRefuse, EIO},
                      SegmentCase{"RefusedUnconnected", kV4, false, 306, 9, 50, kRefuse, EIO},
                      SegmentCase{"RefusedV6", kV6, true, 306, 32, 0, kRefuse, EIO},
                      // The kernel itself will not segment without UDP checksums.
                      SegmentCase{"NoChecksumFallsBack", kV4, true, 306, 32, 10,
                                  SegmentFault::kNoChecksum, EINVAL}),
    [](const auto& row) { return std::string(row.param.name); });

struct ClosedPortCase {
  const char* name;
  IpFamily family;
  bool connect;
  std::size_t segment;
};

void PrintTo(const ClosedPortCase& row, std::ostream* out) {
  *out << row.name;
}

class ClosedPortAnswers : public ::testing::TestWithParam<ClosedPortCase> {};

// Loopback answers a segmented send once, for all its datagrams: every datagram is counted,
// and the single datagrams sent among them once each.
TEST_P(ClosedPortAnswers, CountEveryDatagramOfASegmentedSend) {
  const ClosedPortCase& row = GetParam();
  std::optional<IpEndpoint> closed;
  {
    Loopback probe(row.family);
    if (!probe.usable()) GTEST_SKIP() << "no loopback of this family here";
    closed = probe.target();
  }
  Loopback loopback(row.family);
  ASSERT_TRUE(loopback.usable());
  UdpSocket& sender = loopback.sender();
  ASSERT_TRUE(sender.EnableErrorReports().ok());
  if (row.connect) {
    ASSERT_TRUE(sender.Connect(*closed).ok());
  }
  const auto send = [&](const std::string& block, std::size_t segment) {
    return row.connect ? sender.SendSegmented(block.data(), block.size(), segment)
                       : sender.SendSegmented(*closed, block.data(), block.size(), segment);
  };
  std::uint64_t sent = 0;
  std::uint64_t answered = 0;
  for (std::size_t round = 0; round < 6; ++round) {
    // Some calls the same, as records of one millisecond are.
    const std::string block = Block(row.segment, 10 + round % 3 * 20, round % 2 == 0 ? 0 : 7);
    const std::size_t count = Cut(block, row.segment).size();
    ASSERT_EQ(send(block, row.segment), count);
    sent += count;
    ASSERT_EQ(send(block.substr(0, 40), 40), 1u);
    ++sent;
    SleepMs(5);
    answered += sender.TakeUnreachable();
  }
  SleepMs(20);
  answered += sender.TakeUnreachable();
#ifdef __linux__
  EXPECT_EQ(answered, sent);
#else
  EXPECT_LE(answered, sent);
#endif
}

INSTANTIATE_TEST_SUITE_P(Table, ClosedPortAnswers,
                         ::testing::Values(ClosedPortCase{"Connected", kV4, true, 306},
                                           ClosedPortCase{"Unconnected", kV4, false, 306},
                                           ClosedPortCase{"LargestSegment", kV4, true, 519},
                                           ClosedPortCase{"V6", kV6, true, 306},
                                           ClosedPortCase{"V6Unconnected", kV6, false, 1000}),
                         [](const auto& row) { return std::string(row.param.name); });

// Port 0 refuses the datagrams, not the segmenting: all are refused, and the socket keeps
// segmenting.
TEST(SegmentedSendRefusal, PortZeroRefusesEveryDatagram) {
  Loopback loopback(IpFamily::kV4);
  ASSERT_TRUE(loopback.usable());
  IpEndpoint portZero = loopback.target();
  portZero.port = 0;
  const std::string block = Block(306, 12, 0);
  NetStatus failure;
  EXPECT_EQ(loopback.sender().SendSegmented(portZero, block.data(), block.size(), 306, &failure),
            0u);
  EXPECT_EQ(failure.code, NetErrc::kSendFailed);
  EXPECT_NE(failure.systemError, 0);
  if (SystemHasSegmentedSends()) {
    EXPECT_TRUE(loopback.sender().segmentRefusal().ok());
  }
  EXPECT_EQ(loopback.sender().SendSegmented(loopback.target(), block.data(), block.size(), 306),
            12u);
  EXPECT_EQ(loopback.Drain().size(), 12u);
}

// A receiver with the smallest buffer drops most of them; what it received and what it dropped
// add up to what was sent, datagram by datagram.
TEST(SegmentedSendRefusal, TinyReceiverCountsEachDroppedDatagram) {
  Loopback loopback(IpFamily::kV4);
  ASSERT_TRUE(loopback.usable());
  ASSERT_TRUE(loopback.receiver().SetReceiveBufferSize(1).ok());
  const std::string block = Block(306, 64, 0);
  std::uint64_t sent = 0;
  for (int i = 0; i < 20; ++i)
    sent += loopback.sender().SendSegmented(loopback.target(), block.data(), block.size(), 306);
  EXPECT_EQ(sent, 20u * 64u);
  const std::optional<std::uint32_t> dropped = loopback.receiver().DroppedCount();
  const std::size_t received = loopback.Drain().size();
#ifdef __linux__
  ASSERT_TRUE(dropped.has_value());
  EXPECT_GT(*dropped, 0u);
  EXPECT_EQ(received + *dropped, sent);
#else
  EXPECT_FALSE(dropped.has_value());
  EXPECT_LE(received, sent);
#endif
}

}  // namespace
}  // namespace trelvik::platform
