// Coalesced receives: the datagrams of one segmented send, joined or one by one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/sockets.h"
#include "tests/platform/segmented_sender.h"

namespace trelvik::platform {
namespace {

#ifdef __linux__

// With kBurst this gives 8 * 306 + 100 = 2548 bytes, so one send makes nine datagrams.
constexpr std::uint16_t kSegment = 306;
// Eight full segments and a shorter last one.
const std::string kBurst = std::string(8 * kSegment, 'a') + std::string(100, 'z');

struct Bound {
  // A valid socket with port 0 means that enabling coalescing or binding failed; an invalid socket
  // means that opening it did.
  UdpSocket socket;
  std::uint16_t port = 0;
};

Bound BindLoopback(bool coalesced) {
  Bound bound;
  bound.socket = UdpSocket::Open();
  if (!bound.socket.valid()) return bound;
  if (coalesced && !bound.socket.EnableCoalescedReceive().ok()) return bound;
  if (!bound.socket.Bind(MakeEndpoint(0x7F000001, 0)).ok()) return bound;
  // The system chose the port, so it is read back here, in host order because
  // SegmentedSender::Send applies htons itself.
  bound.port = NetToHost16(bound.socket.LocalEndpoint()->port);
  return bound;
}

// What arrives, slot by slot, until bytes have come or nothing more does.
std::vector<ReceiveSlot> ReceiveBytes(const UdpSocket& socket, std::size_t bytes,
                                      std::vector<char>& arena) {
  // The returned slots point into the caller's arena, so it must outlive them and not be resized.
  // 65536 bytes a slot exceed the largest UDP payload, so a joined burst is not cut.
  arena.assign(kMaxReceiveBatch * 65536, '\0');
  std::vector<ReceiveSlot> slots(kMaxReceiveBatch);
  std::vector<ReceiveSlot> all;
  std::size_t total = 0;
  while (total < bytes) {
    // Each batch fills the arena from its start again. The sizes in the collected slots stay
    // right, but only the last batch's bytes remain, so a test must know there was a single batch
    // before it compares contents.
    for (std::size_t i = 0; i < slots.size(); ++i) {
      slots[i].buffer = arena.data() + i * 65536;
      slots[i].capacity = 65536;
    }
    std::size_t got = 0;
    if (!socket.ReceiveBatch(slots.data(), slots.size(), 5000, got).ok()) break;
    for (std::size_t i = 0; i < got; ++i) {
      total += slots[i].size;
      all.push_back(slots[i]);
    }
  }
  return all;
}

class CoalescedReceive : public ::testing::Test {
 protected:
  // Sends kBurst in one segmented send to the receiver and takes what arrives; skips where
  // the system cannot send segmented.
  void SendBurstTo(const Bound& receiver) {
    ASSERT_NE(receiver.port, 0);
    ASSERT_TRUE(sender.valid());
    const int error = sender.Send(receiver.port, kBurst, kSegment);
    if (error != 0) GTEST_SKIP() << "no segmented sends here: " << std::strerror(error);
    slots = ReceiveBytes(receiver.socket, kBurst.size(), arena);
  }

  SocketsSession session;
  const testing::SegmentedSender sender;
  std::vector<char> arena;
  std::vector<ReceiveSlot> slots;
};

TEST_F(CoalescedReceive, KeepsOneSegmentedSendJoinedWithItsSegmentSize) {
  const Bound receiver = BindLoopback(true);
  // Coalescing refused is a skip, but an invalid socket goes on and fails on the port check in
  // SendBurstTo.
  if (receiver.socket.valid() && receiver.port == 0) GTEST_SKIP() << "no UDP_GRO here";
  SendBurstTo(receiver);
  // A skip or fatal assertion inside SendBurstTo returns only from that helper, so the test has to
  // stop itself here.
  if (IsSkipped() || HasFatalFailure()) return;

  ASSERT_EQ(slots.size(), 1u);
  EXPECT_EQ(slots[0].size, kBurst.size());
  EXPECT_EQ(slots[0].segmentSize, kSegment);
  EXPECT_EQ(std::string(static_cast<const char*>(slots[0].buffer), slots[0].size), kBurst);
  // The sender never binds explicitly; its port exists only once the send has made the system
  // assign one.
  EXPECT_EQ(NetToHost16(slots[0].from.port), sender.port());
}

TEST_F(CoalescedReceive, APlainSocketGetsTheSegmentsOneByOne) {
  const Bound receiver = BindLoopback(false);
  SendBurstTo(receiver);
  if (IsSkipped() || HasFatalFailure()) return;

  // 2548 bytes cut at 306 give eight full datagrams and one of 100, each in its own slot with no
  // segment size.
  ASSERT_EQ(slots.size(), 9u);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    EXPECT_EQ(slots[i].size, i < 8 ? kSegment : 100u) << i;
    EXPECT_EQ(slots[i].segmentSize, 0u) << i;
  }
}

#endif

}  // namespace
}  // namespace trelvik::platform
