// The receiving engine splits coalesced datagrams into the datagrams that were sent, judges
// each on its own and counts it per sender.
#include "receive/receiver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/segmented_sender.h"

namespace trelvik::receive {
namespace {

#ifdef __linux__

using testing::SegmentedSender;

// A JSON object of exactly size bytes (at least 8), or bytes that are no object below that.
std::string Datagram(std::size_t size, std::size_t index) {
  if (size < 8) return std::string(size, static_cast<char>('0' + index % 10));
  std::string text = "{\"n\":\"" + std::to_string(index);
  // Pads with dots or cuts, leaving room for the two closing characters. At size 306 the text
  // becomes 304 bytes before they are added; at size 8 the index is cut away and {"n":""} remains.
  text.resize(size - 2, '.');
  return text + "\"}";
}

// The receivers, one thread, on a loopback port of their own.
struct Fixture {
  // Declared first so that it is destroyed last, after the receivers have closed their sockets.
  platform::SocketsSession session;
  std::unique_ptr<Receivers> receivers;
  std::vector<std::string> judged;  // each datagram's text, in order
  std::uint16_t port = 0;

  explicit Fixture(std::uint64_t count, ReceivePath path = ReceivePath::kAuto) {
    ReceiveSettings settings;
    settings.local = platform::MakeEndpoint(0x7F000001, 0);
    settings.count = count;
    settings.path = path;
    // The callback holds this, so a Fixture must stay where it was built while the receivers run.
    // The text is copied into judged.
    settings.each = [this](const PayloadVerdict& verdict) { judged.emplace_back(verdict.text); };
    OpenFailure failure;
    receivers = Receivers::Open(settings, failure);
    // Leaves receivers null, which is why tests assert on it before using anything else.
    if (!receivers) return;
    port = platform::NetToHost16(receivers->LocalAddress()->port);
    receivers->Start();
  }

  // Waits for the count (for a long while at most, on a loaded machine), then stops.
  Snapshot Finish() {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!receivers->CountReached() && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    receivers->Stop();
    return receivers->Counts();
  }
};

struct SplitCase {
  const char* name;
  std::size_t segment;
  std::size_t segments;  // full ones
  std::size_t last;      // 0: none shorter
  ReceivePath path;

  friend void PrintTo(const SplitCase& row, std::ostream* out) { *out << row.name; }
};

class Split : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Split, EverySegmentIsOneDatagramByteForByte) {
  const SplitCase& row = GetParam();
  std::vector<std::string> sent;
  std::string burst;
  // Each datagram carries its index, so swapped or merged segments show up when the texts are
  // compared.
  for (std::size_t i = 0; i < row.segments; ++i) sent.push_back(Datagram(row.segment, i));
  if (row.last != 0) sent.push_back(Datagram(row.last, row.segments));
  for (const std::string& datagram : sent) burst += datagram;

  if (row.path == ReceivePath::kCoalesced && !testing::SystemCoalesces()) {
    GTEST_SKIP() << "no coalesced receives here";
  }
  Fixture fixture(sent.size(), row.path);
  ASSERT_TRUE(fixture.receivers);
  if (row.path == ReceivePath::kCoalesced) {
    EXPECT_EQ(fixture.receivers->path(), ReceivePath::kCoalesced);
  }
  const SegmentedSender sender;
  const int error = sender.Send(fixture.port, burst, static_cast<std::uint16_t>(row.segment));
  // A kernel that can't split one send into segments is a reason to skip, not a failure of the
  // receiver.
  if (error != 0) GTEST_SKIP() << "no segmented sends here: " << std::strerror(error);
  const Snapshot counts = fixture.Finish();

  EXPECT_EQ(counts.received, sent.size());
  EXPECT_EQ(counts.bytes, burst.size());
  // Below 8 bytes Datagram produces no JSON object. In the one_byte_last row that makes 5 objects
  // and 1 invalid out of 6 datagrams; in the one_byte row all 64 are invalid.
  const std::uint64_t objects = row.segment >= 8 ? row.segments : 0;
  const std::uint64_t lastObject = row.last >= 8 ? 1 : 0;
  EXPECT_EQ(counts.jsonObjects, objects + lastObject);
  EXPECT_EQ(counts.invalid, sent.size() - objects - lastObject);
  EXPECT_EQ(fixture.judged, sent);
}

// Each burst has to fit into a single UDP send: the largest is 40 x 1472 = 58880 bytes. 1472 is a
// 1500-byte Ethernet frame's payload less 20 bytes of IPv4 and 8 of UDP header. The plain_socket
// row repeats shorter_last on the ordinary path and must give the same result.
INSTANTIATE_TEST_SUITE_P(
    Sizes, Split,
    ::testing::Values(SplitCase{"one_byte", 1, 64, 0, ReceivePath::kCoalesced},
                      SplitCase{"record", 306, 32, 0, ReceivePath::kCoalesced},
                      SplitCase{"ethernet_payload", 1472, 40, 0, ReceivePath::kCoalesced},
                      SplitCase{"shorter_last", 306, 20, 100, ReceivePath::kCoalesced},
                      SplitCase{"one_byte_last", 306, 5, 1, ReceivePath::kCoalesced},
                      SplitCase{"plain_socket", 306, 20, 100, ReceivePath::kPlain}),
    [](const auto& row) { return std::string(row.param.name); });

// Each segment is judged alone: a broken one between good ones spoils only itself.
TEST(Coalesced, EachSegmentIsJudgedOnItsOwn) {
  const std::vector<std::string> sent = {
      "{\"a\":\"bcdef\"}",                 // an object
      "{\"a\":\"bcdef\"x",                 // cut short
      "{\"a\":\"\xFF\xFE\xFD\xFC\xFB\"}",  // not UTF-8
      "[1,2,3,4,5,6]",                     // JSON, but no object
      "{\"b\":\"cdefg\"}",                 // an object
  };
  std::string burst;
  for (const std::string& datagram : sent) {
    // Segments are cut at a fixed 13 bytes, so a text of another length would shift every boundary
    // after it.
    ASSERT_EQ(datagram.size(), 13u) << datagram;
    burst += datagram;
  }

  Fixture fixture(sent.size(), ReceivePath::kCoalesced);
  if (!testing::SystemCoalesces()) GTEST_SKIP() << "no coalesced receives here";
  ASSERT_TRUE(fixture.receivers);
  const SegmentedSender sender;
  const int error = sender.Send(fixture.port, burst, 13);
  if (error != 0) GTEST_SKIP() << "no segmented sends here: " << std::strerror(error);
  const Snapshot counts = fixture.Finish();

  EXPECT_EQ(counts.received, 5u);
  EXPECT_EQ(counts.jsonObjects, 2u);
  EXPECT_EQ(counts.invalid, 3u);
  EXPECT_EQ(fixture.judged, sent);
}

// A count ends inside a coalesced datagram: only as many of its segments are counted.
TEST(Coalesced, TheCountStopsInsideACoalescedDatagram) {
  Fixture fixture(5, ReceivePath::kCoalesced);
  if (!testing::SystemCoalesces()) GTEST_SKIP() << "no coalesced receives here";
  ASSERT_TRUE(fixture.receivers);
  const SegmentedSender sender;
  // 16 segments of 50 spaces reach the receiver, but the count of 5 allows only 5 x 50 = 250 bytes
  // to be counted.
  const int error = sender.Send(fixture.port, std::string(16 * 50, ' '), 50);
  if (error != 0) GTEST_SKIP() << "no segmented sends here: " << std::strerror(error);
  const Snapshot counts = fixture.Finish();

  EXPECT_EQ(counts.received, 5u);
  EXPECT_EQ(counts.bytes, 250u);
  EXPECT_EQ(fixture.judged.size(), 5u);
  const SourceTable sources = fixture.receivers->Sources();
  ASSERT_EQ(sources.counts.size(), 1u);
  // The per-sender count has to stop at the same segment as the total.
  EXPECT_EQ(sources.counts.begin()->second, 5u);
}

// Senders of coalesced and of single datagrams side by side, on several receiving threads.
TEST(Coalesced, CountsPerSender) {
  platform::SocketsSession session;
  ReceiveSettings settings;
  settings.local = platform::MakeEndpoint(0x7F000001, 0);
  settings.receivers = 4;
  constexpr std::size_t kRounds = 20;
  constexpr std::size_t kSegments = 30;
  // Spaces are no JSON object, so only the "{}" datagrams add to jsonObjects.
  const std::string burst = std::string(kSegments * 306, ' ');
  // 20 x (2 x 30 + 1) = 1220 datagrams: 30 segments from each of two senders and one single
  // datagram per round.
  settings.count = kRounds * (2 * kSegments + 1);
  OpenFailure failure;
  const std::unique_ptr<Receivers> receivers = Receivers::Open(settings, failure);
  ASSERT_TRUE(receivers);
  const std::uint16_t port = platform::NetToHost16(receivers->LocalAddress()->port);
  receivers->Start();

  const SegmentedSender first;
  const SegmentedSender second;
  platform::UdpSocket single = platform::UdpSocket::Open();
  ASSERT_TRUE(single.valid());
  for (std::size_t round = 0; round < kRounds; ++round) {
    for (const SegmentedSender* sender : {&first, &second}) {
      const int error = sender->Send(port, burst, 306);
      if (error != 0) GTEST_SKIP() << "no segmented sends here: " << std::strerror(error);
    }
    ASSERT_TRUE(single.SendTo(platform::MakeEndpoint(0x7F000001, port), "{}", 2).ok());
  }
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!receivers->CountReached() && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  receivers->Stop();

  const Snapshot counts = receivers->Counts();
  EXPECT_EQ(counts.received, settings.count);
  EXPECT_EQ(counts.jsonObjects, kRounds);
  // Where no drop count is available it is taken as zero. A dropped datagram would also keep the
  // count from being reached.
  EXPECT_EQ(counts.dropped.value_or(0), 0u);
  const SourceTable sources = receivers->Sources();
  ASSERT_EQ(sources.counts.size(), 3u);
  EXPECT_EQ(sources.unlisted, 0u);
  const auto singlePort = single.LocalEndpoint()->port;
  for (const auto& [from, n] : sources.counts) {
    // port() is in host order and from.port in network order, hence the conversion; singlePort was
    // never converted and is compared as it is.
    const bool segmented = platform::NetToHost16(from.port) == first.port() ||
                           platform::NetToHost16(from.port) == second.port();
    EXPECT_TRUE(segmented || from.port == singlePort) << platform::FormatEndpoint(from);
    // 600 for each segmented sender and 20 for the single one, whichever threads received them.
    EXPECT_EQ(n, segmented ? kRounds * kSegments : kRounds) << platform::FormatEndpoint(from);
  }
}

#endif

}  // namespace
}  // namespace trelvik::receive
