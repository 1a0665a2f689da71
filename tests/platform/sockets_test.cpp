#include "platform/sockets.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <ostream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tests/platform/scoped_startup_fault.h"

namespace trelvik::platform {
namespace {

// Host byte order, as MakeEndpoint expects it. Addresses read back from a socket are in network
// order, so comparisons wrap this in HostToNet32.
constexpr std::uint32_t kLoopback = 0x7F000001;

struct InetAddrCase {
  const char* name;
  const char* text;
  // Compared after NetToHost32. Rows that must be refused hold kInaddrNone, which is all ones and
  // so reads the same in either byte order.
  std::uint32_t hostOrder;

  // Without this, gtest would print a failing row as raw bytes.
  friend std::ostream& operator<<(std::ostream& os, const InetAddrCase& c) { return os << c.text; }
};

class InetAddrTest : public ::testing::TestWithParam<InetAddrCase> {};

TEST_P(InetAddrTest, ParsesLikeInetAddr) {
  EXPECT_EQ(NetToHost32(InetAddr(GetParam().text)), GetParam().hostOrder);
}

// With fewer than four parts the last one fills all the remaining bytes: in "127.1" the 1 covers
// 24 bits, and 2130706433 alone is 0x7F000001. A leading 0x means hex and a leading 0 octal, which
// is why "08" is refused. A space ends the address, but any other trailing character spoils it.
// The broadcast address is valid text, yet its value equals the failure value, so a caller can't
// tell the two apart.
INSTANTIATE_TEST_SUITE_P(
    Texts, InetAddrTest,
    ::testing::Values(InetAddrCase{"Dotted", "127.0.0.1", kLoopback},
                      InetAddrCase{"AllZero", "0.0.0.0", 0},
                      InetAddrCase{"ReversedDefault", "1.0.0.127", 0x0100007F},
                      InetAddrCase{"ThreeParts", "127.0.1", kLoopback},
                      InetAddrCase{"TwoParts", "127.1", kLoopback},
                      InetAddrCase{"OnePart", "2130706433", kLoopback},
                      InetAddrCase{"HexAndOctal", "0x7f.0.0.01", kLoopback},
                      InetAddrCase{"TrailingSpaceEnds", "10.1.2.3 tail", 0x0A010203},
                      InetAddrCase{"Broadcast", "255.255.255.255", kInaddrNone},
                      InetAddrCase{"PartTooLarge", "256.0.0.1", kInaddrNone},
                      InetAddrCase{"FiveParts", "1.2.3.4.5", kInaddrNone},
                      InetAddrCase{"EmptyPart", "1..2.3", kInaddrNone},
                      InetAddrCase{"BadOctal", "08.0.0.1", kInaddrNone},
                      InetAddrCase{"Junk", "1.2.3.4x", kInaddrNone},
                      InetAddrCase{"Empty", "", kInaddrNone}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(InetAddrTest, NullAndFormatting) {
  EXPECT_EQ(InetAddr(nullptr), kInaddrNone);
  EXPECT_EQ(FormatIpv4(HostToNet32(0xC0A80001)), "192.168.0.1");
  // The port is cut to 16 bits rather than refused: 70000 - 65536 = 4464.
  EXPECT_EQ(MakeEndpoint(kLoopback, 70000).port, HostToNet16(4464));
}

TEST(SocketsStartupTest, SocketsExistOnlyWhileAStartupIsInForce) {
  // Holds only if every earlier test in this process has balanced its startups and clean-ups.
  ASSERT_EQ(SocketsStartupCount(), 0);
  NetStatus status;
  EXPECT_FALSE(UdpSocket::Open(&status).valid());
  EXPECT_EQ(status.code, NetErrc::kNotStarted);

  // Declared outside the block below so that it outlives the session and is still open when the
  // last startup is given back.
  UdpSocket socket;
  {
    SocketsSession outer;
    ASSERT_TRUE(outer.started());
    EXPECT_EQ(outer.grantedVersion(), kSocketsVersion11);
    {
      SocketsSession nested;
      EXPECT_EQ(SocketsStartupCount(), 2);
    }
    // The nested session's destructor gave back its own startup only, so the count falls from 2 to
    // 1 and sockets keep working.
    EXPECT_EQ(SocketsStartupCount(), 1);
    socket = UdpSocket::Open(&status);
    ASSERT_TRUE(socket.valid()) << Describe(status);
    // Nothing needs to listen on port 9: a UDP send succeeds once the system has accepted the
    // datagram.
    EXPECT_TRUE(socket.SendTo(MakeEndpoint(kLoopback, 9), "x", 1).ok());
  }
  // After the last clean-up a socket that is still open can no longer send.
  EXPECT_EQ(socket.SendTo(MakeEndpoint(kLoopback, 9), "x", 1).code, NetErrc::kNotStarted);
  // Both sessions have already cleaned up, so there is no startup left to give back.
  EXPECT_FALSE(SocketsCleanup());
}

TEST(SocketsStartupTest, FaultSeamFailsOrGrantsAnotherVersion) {
  {
    const testing::ScopedStartupFault fault(StartupFault::kFail);
    EXPECT_NE(SocketsStartup(kSocketsVersion11).error, 0);
    // A failed startup must not be counted, or a later clean-up would be owed for nothing.
    EXPECT_EQ(SocketsStartupCount(), 0);
  }
  {
    // The caller asks for kSocketsVersion11 but is granted 0x0202. That is reported as success, so
    // it is up to the caller to compare the versions.
    const testing::ScopedStartupFault fault(StartupFault::kGrantVersion, 0x0202);
    const SocketsStartupResult granted = SocketsStartup(kSocketsVersion11);
    EXPECT_EQ(granted.error, 0);
    EXPECT_EQ(granted.grantedVersion, 0x0202);
    EXPECT_EQ(SocketsStartupCount(), 1);  // it counted, so the caller owes a clean-up
    EXPECT_TRUE(SocketsCleanup());
  }
  // The guard's end switched the fault off.
  SocketsSession session;
  EXPECT_TRUE(session.started());
}

// Gives each test a bound receiver, an unbound sender and the receiver's address. The sender gets
// its own port from the system with its first send.
class LoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session_.started());
    receiver_ = UdpSocket::Open();
    ASSERT_TRUE(receiver_.valid());
    // Port 0 lets the system choose a free port, so parallel runs don't collide. The number is
    // known only after the bind, hence the LocalEndpoint call that follows.
    ASSERT_TRUE(receiver_.Bind(MakeEndpoint(kLoopback, 0)).ok());
    target_ = *receiver_.LocalEndpoint();
    sender_ = UdpSocket::Open();
    ASSERT_TRUE(sender_.valid());
  }

  // Waits up to five seconds for one datagram and returns its bytes. A failure is recorded as an
  // expectation and yields an empty string, the same value as an empty datagram, so tests that
  // need to tell them apart rely on that recorded failure.
  std::string ReceiveOne(ReceivedDatagram* info = nullptr) {
    // Larger than any UDP payload, so received.size never exceeds the buffer and the string below
    // stays within it.
    std::vector<char> buffer(70000);
    ReceivedDatagram received;
    const NetStatus status = receiver_.Receive(buffer.data(), buffer.size(), 5000, received);
    EXPECT_TRUE(status.ok()) << Describe(status);
    if (info) *info = received;
    return status.ok() ? std::string(buffer.data(), received.size) : std::string();
  }

  // Declared before the sockets: members are destroyed in reverse order, so both sockets close
  // while the startup is still in force.
  SocketsSession session_;
  UdpSocket receiver_;
  UdpSocket sender_;
  Ipv4Endpoint target_;
};

TEST_F(LoopbackTest, DatagramArrivesWithItsSource) {
  ASSERT_TRUE(sender_.SendTo(target_, "hello", 5).ok());
  ReceivedDatagram info;
  EXPECT_EQ(ReceiveOne(&info), "hello");
  EXPECT_EQ(info.from.v4()->address, HostToNet32(kLoopback));
  // Both ports are in network order, so they are compared without conversion.
  EXPECT_EQ(info.from.port, sender_.LocalEndpoint()->port);
}

TEST_F(LoopbackTest, EmptyDatagramAndTimeout) {
  ASSERT_TRUE(sender_.SendTo(target_, "", 0).ok());
  ReceivedDatagram info;
  ReceiveOne(&info);
  EXPECT_EQ(info.size, 0u);
  char byte;
  // The only datagram has been taken, so a 50 ms wait on the empty queue must end in a timeout
  // rather than in a datagram of size 0.
  EXPECT_EQ(receiver_.Receive(&byte, 1, 50, info).code, NetErrc::kTimeout);
}

TEST_F(LoopbackTest, RefusedSendsCarryTheSystemsReason) {
  const NetStatus toPortZero = sender_.SendTo(MakeEndpoint(kLoopback, 0), "x", 1);
  EXPECT_EQ(toPortZero.code, NetErrc::kSendFailed);
  EXPECT_NE(toPortZero.systemError, 0);

  // One byte over the limit must be refused, while exactly kMaxUdpPayload bytes must go through
  // further down, which pins the limit from both sides.
  const std::string tooLong(kMaxUdpPayload + 1, 'a');
  const NetStatus oversized = sender_.SendTo(target_, tooLong.data(), tooLong.size());
  EXPECT_EQ(oversized.code, NetErrc::kSendFailed);
  EXPECT_NE(Describe(oversized).find("send failed: "), std::string::npos);

  const std::string largest(kMaxUdpPayload, 'b');
  // Also shows that the two refusals before it left the socket usable.
  ASSERT_TRUE(sender_.SendTo(target_, largest.data(), largest.size()).ok());
  EXPECT_EQ(ReceiveOne().size(), kMaxUdpPayload);
}

TEST_F(LoopbackTest, BatchSendsEachDatagramInOrderAndPassesOverRefusedOnes) {
  std::vector<std::string> payloads;
  for (int i = 0; i < 150; ++i) payloads.push_back("datagram " + std::to_string(i));
  const std::string tooLong(kMaxUdpPayload + 1, 'a');
  std::vector<Datagram> batch;
  // A Datagram refers to the payload by pointer and length, so payloads is filled completely
  // first; growing it afterwards could move the strings and leave these pointers dangling.
  for (const std::string& p : payloads) batch.push_back({p.data(), p.size()});
  // The oversized entry sits at index 70 of 151, with good ones on both sides, so a batch that
  // stopped at the refusal would return 70 instead of 150.
  batch.insert(batch.begin() + 70, Datagram{tooLong.data(), tooLong.size()});

  NetStatus failure;
  EXPECT_EQ(sender_.SendBatch(target_, batch.data(), batch.size(), &failure), payloads.size());
  EXPECT_EQ(failure.code, NetErrc::kSendFailed);
  // ASSERT stops at the first mismatch; otherwise each lost datagram would cost another
  // five-second wait.
  for (const std::string& p : payloads) ASSERT_EQ(ReceiveOne(), p);
}

// What is queued comes in one call, each with its full size and sender, even where the buffer
// held less; once the queue is empty the call times out.
TEST_F(LoopbackTest, BatchReceiveTakesWhatIsQueued) {
  const std::vector<std::string> payloads = {"one", "", std::string(5000, 'x'), "four"};
  for (const std::string& p : payloads)
    ASSERT_TRUE(sender_.SendTo(target_, p.data(), p.size()).ok());
  std::vector<std::vector<char>> buffers(kMaxReceiveBatch, std::vector<char>(100));
  std::vector<ReceiveSlot> slots(kMaxReceiveBatch);
  // Each slot offers 100 bytes, so the 5000-byte payload has to be cut while its full size is
  // still reported.
  for (std::size_t i = 0; i < slots.size(); ++i) slots[i] = {buffers[i].data(), 100, 0, {}};

  std::vector<std::string> got;
  std::size_t received = 0;
  // One call may return fewer datagrams than were sent, so calls repeat until all four have been
  // seen.
  while (got.size() < payloads.size()) {
    const NetStatus status = receiver_.ReceiveBatch(slots.data(), slots.size(), 5000, received);
    ASSERT_TRUE(status.ok()) << Describe(status);
    // A successful call that delivered nothing would keep this loop running forever.
    ASSERT_GT(received, 0u);
    for (std::size_t i = 0; i < received; ++i) {
      EXPECT_EQ(slots[i].from.port, sender_.LocalEndpoint()->port);
      EXPECT_EQ(slots[i].from.v4()->address, HostToNet32(kLoopback));
      // The reported size is that of the datagram, not of the bytes stored, so it is capped at 100
      // to stay inside the buffer. The cut one becomes 100 x's followed by "+5000".
      got.emplace_back(buffers[i].data(), std::min<std::size_t>(slots[i].size, 100));
      if (slots[i].size > 100) got.back() += "+" + std::to_string(slots[i].size);
    }
  }
  EXPECT_EQ(got, (std::vector<std::string>{"one", "", std::string(100, 'x') + "+5000", "four"}));
  EXPECT_EQ(receiver_.ReceiveBatch(slots.data(), slots.size(), 50, received).code,
            NetErrc::kTimeout);
  // The count must be reset on a timeout too, not left over from the previous call.
  EXPECT_EQ(received, 0u);
}

// One sender's flow, which the system alone would hand to one socket of the group, reaches
// every socket sharing the port once the group spreads it; nothing is lost or doubled.
TEST(SharedPortTest, SpreadingHandsOneFlowToEverySocket) {
  SocketsSession session;
  ASSERT_TRUE(session.started());
  constexpr int kSockets = 3;
  std::vector<UdpSocket> group;
  int port = 0;
  for (int i = 0; i < kSockets; ++i) {
    group.push_back(UdpSocket::Open());
    ASSERT_TRUE(group.back().valid());
    if (!group.back().SharePortBeforeBind().ok()) GTEST_SKIP() << "no shared ports here";
    ASSERT_TRUE(group.back().Bind(MakeEndpoint(kLoopback, port)).ok());
    port = NetToHost16(group.back().LocalEndpoint()->port);
  }
  const NetStatus spread = group.front().SpreadSharedPort(kSockets);
#ifdef __linux__
  ASSERT_TRUE(spread.ok()) << Describe(spread);
#else
  ASSERT_EQ(spread.code, NetErrc::kOptionFailed);
  GTEST_SKIP() << "no spreading program here";
#endif
  UdpSocket sender = UdpSocket::Open();
  ASSERT_TRUE(sender.valid());
  constexpr int kDatagrams = 300;  // a socket left out by chance: 3 * (2/3)^300
  for (int i = 0; i < kDatagrams; ++i) {
    ASSERT_TRUE(sender.SendTo(MakeEndpoint(kLoopback, port), "x", 1).ok());
  }
  std::vector<std::vector<char>> buffers(kMaxReceiveBatch, std::vector<char>(16));
  std::vector<ReceiveSlot> slots(kMaxReceiveBatch);
  for (std::size_t i = 0; i < slots.size(); ++i) slots[i] = {buffers[i].data(), 16, 0, {}};
  int total = 0;
  for (UdpSocket& socket : group) {
    int got = 0;
    std::size_t received = 0;
    while (socket.ReceiveBatch(slots.data(), slots.size(), 50, received).ok()) {
      got += static_cast<int>(received);
    }
    EXPECT_GT(got, 0);
    total += got;
  }
  EXPECT_EQ(total, kDatagrams);
}

TEST_F(LoopbackTest, DropCounterReportsWhatTheKernelDropped) {
#ifdef __linux__
  ASSERT_TRUE(receiver_.EnableDropCounter().ok());
#else
  EXPECT_EQ(receiver_.EnableDropCounter().code, NetErrc::kOptionFailed);
#endif
  ASSERT_TRUE(receiver_.SetReceiveBufferSize(1).ok());  // the kernel rounds up to its minimum
  const std::string payload(1000, 'd');
  // 200 datagrams of 1000 bytes overrun the tiny buffer while nobody reads. The send results are
  // ignored because only the receiver's losses matter here.
  for (int i = 0; i < 200; ++i) sender_.SendTo(target_, payload.data(), payload.size());
  // Drain what was queued, then the next datagram carries the count of those dropped before it.
  std::vector<char> buffer(2000);
  ReceivedDatagram info;
  // Ends when 100 ms pass without a datagram, which means that the queue is empty and the next
  // send finds room.
  while (receiver_.Receive(buffer.data(), buffer.size(), 100, info).ok()) {
  }
  ASSERT_TRUE(sender_.SendTo(target_, payload.data(), payload.size()).ok());
  ReceiveOne(&info);
#ifdef __linux__
  ASSERT_TRUE(info.droppedTotal.has_value());
  EXPECT_GT(*info.droppedTotal, 0u);
  // The running total says the same without waiting for a datagram.
  ASSERT_TRUE(receiver_.DroppedCount().has_value());
  // Nothing was sent in between, so both ways of reading the count must agree.
  EXPECT_EQ(*receiver_.DroppedCount(), *info.droppedTotal);
#else
  // Where the system keeps no count, none is claimed.
  EXPECT_FALSE(info.droppedTotal.has_value());
  EXPECT_FALSE(receiver_.DroppedCount().has_value());
#endif
}

TEST_F(LoopbackTest, ReceiveBufferSizeFollowsTheSetting) {
  ASSERT_TRUE(receiver_.SetReceiveBufferSize(4096).ok());
  const std::optional<int> small = receiver_.ReceiveBufferSize();
  ASSERT_TRUE(receiver_.SetReceiveBufferSize(256 * 1024).ok());
  const std::optional<int> large = receiver_.ReceiveBufferSize();
  ASSERT_TRUE(small.has_value() && large.has_value());
  EXPECT_LT(*small, *large);
  // Linux caps a setting without privileges at net.core.rmem_max (208 KiB by default) and
  // reports twice that; Windows reports what was set.
  EXPECT_GE(*large, 256 * 1024);
}

// A loopback port where nothing listens: bound once for a free number, then closed again.
Ipv4Endpoint ClosedPort() {
  UdpSocket probe = UdpSocket::Open();
  EXPECT_TRUE(probe.Bind(MakeEndpoint(kLoopback, 0)).ok());
  // The return value is built before probe is destroyed, so the address is read while the socket
  // is still bound.
  return probe.LocalEndpoint().value_or(Ipv4Endpoint{});
}

struct AnswerCase {
  const char* name;
  bool connect;
  bool batch;
};

// Test listings name the row only.
void PrintTo(const AnswerCase& row, std::ostream* out) {
  *out << row.name;
}

// Takes its parameter through WithParamInterface because LoopbackTest already derives from
// ::testing::Test; TestWithParam would add that base a second time.
class UnreachableAnswers : public LoopbackTest, public ::testing::WithParamInterface<AnswerCase> {
 protected:
  // Sends one byte through whichever of the four send calls the row selects. In connected rows the
  // argument is unused, as the peer was fixed by Connect. True means the system accepted the byte,
  // not that anyone received it.
  bool SendToClosed(const Ipv4Endpoint& closed) {
    const char byte = 'x';
    const Datagram one{&byte, 1};
    if (GetParam().batch) {
      return (GetParam().connect ? sender_.SendBatch(&one, 1)
                                 : sender_.SendBatch(closed, &one, 1)) == 1;
    }
    return (GetParam().connect ? sender_.Send(&byte, 1) : sender_.SendTo(closed, &byte, 1)).ok();
  }
};

// Each answer is counted once, and an answer still pending never fails a later datagram: that
// one goes out and arrives.
TEST_P(UnreachableAnswers, AreCountedOnceAndNeverFailTheNextSend) {
  const Ipv4Endpoint closed = ClosedPort();
  // Turned on before the first send, so that no answer can arrive unreported.
  ASSERT_TRUE(sender_.EnableErrorReports().ok());
  if (GetParam().connect) {
    ASSERT_TRUE(sender_.Connect(closed).ok());
  }
  constexpr int kSends = 5;
  for (int i = 0; i < kSends; ++i) {
    ASSERT_TRUE(SendToClosed(closed)) << "send " << i;
    // Loopback answers within the send; give a slower system a moment.
    SleepMs(5);
  }
#ifdef __linux__
  // The later sends met the earlier answers, so a look is due; after it, none.
  EXPECT_TRUE(sender_.AnswersWaiting());
  EXPECT_EQ(sender_.TakeUnreachable(), static_cast<std::uint64_t>(kSends));
  EXPECT_FALSE(sender_.AnswersWaiting());
#else
  // Windows reports as far as it does (Wine: on connected sockets, through the next send).
  EXPECT_LE(sender_.TakeUnreachable(), static_cast<std::uint64_t>(kSends));
#endif
  // Taking the count also clears it, so the same answers are not reported twice.
  EXPECT_EQ(sender_.TakeUnreachable(), 0u);

  // Only an unconnected sender can turn to another address. One answer is left pending on purpose,
  // then a datagram goes to the live receiver; it must arrive, and the pending answer must still
  // be there to be counted as 1.
  if (!GetParam().connect) {
    ASSERT_TRUE(SendToClosed(closed));
    SleepMs(5);
    ASSERT_TRUE(sender_.SendTo(target_, "after", 5).ok());
    EXPECT_EQ(ReceiveOne(), "after");
#ifdef __linux__
    EXPECT_EQ(sender_.TakeUnreachable(), 1u);
#endif
  }
}

INSTANTIATE_TEST_SUITE_P(Table, UnreachableAnswers,
                         ::testing::Values(AnswerCase{"SendTo", false, false},
                                           AnswerCase{"SendBatchTo", false, true},
                                           AnswerCase{"ConnectedSend", true, false},
                                           AnswerCase{"ConnectedSendBatch", true, true}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(LoopbackTest, ConnectedSocketSendsToItsPeer) {
  ASSERT_TRUE(sender_.Connect(target_).ok());
  ASSERT_TRUE(sender_.Send("one", 3).ok());
  const Datagram two[] = {{"two", 3}, {"three", 5}};
  EXPECT_EQ(sender_.SendBatch(two, 2), 2u);
  for (const char* expected : {"one", "two", "three"}) EXPECT_EQ(ReceiveOne(), expected);
#ifdef __linux__
  EXPECT_FALSE(sender_.AnswersWaiting());
#endif
  // The peer is listening, so no unreachable answer may come back.
  EXPECT_EQ(sender_.TakeUnreachable(), 0u);
}

TEST(ResolveTest, NamesAndFailures) {
  EXPECT_EQ(ResolveIpv4("127.0.0.1"), HostToNet32(kLoopback));
  // Special-use names never reach a resolver, so nothing here leaves the machine.
  EXPECT_EQ(ResolveIpv4("localhost"), HostToNet32(kLoopback));
  // The match ignores case and a trailing dot, and covers any name under localhost, not just the
  // bare word.
  EXPECT_EQ(ResolveIpv4("Collector.LOCALHOST."), HostToNet32(kLoopback));
  NetStatus status;
  EXPECT_FALSE(ResolveIpv4("no-such-host.invalid", &status).has_value());
  EXPECT_EQ(status.code, NetErrc::kResolveFailed);
  EXPECT_EQ(Describe(status), "host not resolved");
  // The status argument may be left out.
  EXPECT_FALSE(ResolveIpv4("invalid").has_value());
}

struct HostCase {
  const char* name;
  std::string host;
  FamilyChoice family;
  std::string shown;  // FormatEndpoint with port 7; empty: refused with code
  // Read only in rows whose shown text is empty.
  NetErrc code = NetErrc::kOk;

  friend void PrintTo(const HostCase& row, std::ostream* out) { *out << row.name; }
};

class ResolveHostTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(ResolveHostTest, LiteralsAndReservedNamesOfEitherFamily) {
  const HostCase& row = GetParam();
  NetStatus status;
  const auto found = ResolveHost(row.host, 7, row.family, &status);
  if (row.shown.empty()) {
    // The streamed text is evaluated only if the expectation fails, and then found holds a value,
    // so the dereference is valid.
    EXPECT_FALSE(found.has_value()) << FormatEndpoint(*found);
    EXPECT_EQ(status.code, row.code) << Describe(status);
  } else {
    ASSERT_TRUE(found.has_value()) << Describe(status);
    EXPECT_EQ(FormatEndpoint(*found), row.shown);
  }
}

// "localhost" gives IPv4 when either family will do and ::1 when IPv6 is asked for. An IPv4-mapped
// literal counts as IPv6. A literal of the wrong family is told apart from a name that can't be
// resolved. In the longest-run row there are zero runs of two and three groups, and only the run
// of three is shortened.
INSTANTIATE_TEST_SUITE_P(
    Hosts, ResolveHostTest,
    ::testing::Values(
        HostCase{"v4_literal", "127.0.0.1", FamilyChoice::kAny, "127.0.0.1:7"},
        HostCase{"v6_literal", "::1", FamilyChoice::kAny, "[::1]:7"},
        HostCase{"v6_in_brackets", "[::1]", FamilyChoice::kV6, "[::1]:7"},
        // RFC 5952: the longest zero run shortened, lower case, a lone zero group kept.
        HostCase{"v6_longest_run", "2001:DB8:0:0:1:0:0:0", FamilyChoice::kAny,
                 "[2001:db8:0:0:1::]:7"},
        HostCase{"v6_single_zero", "2001:db8:0:1:1:1:1:1", FamilyChoice::kAny,
                 "[2001:db8:0:1:1:1:1:1]:7"},
        HostCase{"v4_mapped", "::ffff:127.0.0.1", FamilyChoice::kV6, "[::ffff:127.0.0.1]:7"},
        HostCase{"localhost_v4", "localhost", FamilyChoice::kAny, "127.0.0.1:7"},
        HostCase{"localhost_v6", "localhost", FamilyChoice::kV6, "[::1]:7"},
        HostCase{"v6_literal_for_v4", "::1", FamilyChoice::kV4, "", NetErrc::kWrongFamily},
        HostCase{"v4_literal_for_v6", "127.0.0.1", FamilyChoice::kV6, "", NetErrc::kWrongFamily},
        HostCase{"invalid_name", "collector.invalid", FamilyChoice::kV6, "",
                 NetErrc::kResolveFailed}),
    [](const auto& row) { return std::string(row.param.name); });

// An IPv6 datagram on ::1 carries its source; skipped where the machine has no IPv6 loopback.
TEST(Ipv6LoopbackTest, DatagramArrivesWithItsSource) {
  SocketsSession session;
  const IpEndpoint any6 = *ResolveHost("::1", 0, FamilyChoice::kV6);
  // Checked before any socket is opened, so a machine without ::1 skips instead of failing at
  // Bind.
  if (!IsLocalAddress(any6)) GTEST_SKIP() << "no IPv6 loopback here";
  UdpSocket receiver = UdpSocket::Open(IpFamily::kV6);
  ASSERT_TRUE(receiver.Bind(any6).ok());
  const IpEndpoint target = *receiver.LocalAddress();
  EXPECT_TRUE(target.v6());
  // LocalEndpoint speaks IPv4 only, so an IPv6 socket yields nothing there and LocalAddress has to
  // be used.
  EXPECT_FALSE(receiver.LocalEndpoint().has_value());
  UdpSocket sender = UdpSocket::Open(IpFamily::kV6);
  // Bound explicitly so that LocalAddress holds ::1 and a port, and can be compared whole with
  // each datagram's source.
  ASSERT_TRUE(sender.Bind(any6).ok());
  const Datagram two[] = {{"one", 3}, {"two", 3}};
  ASSERT_EQ(sender.SendBatch(target, two, 2), 2u);

  char buffer[16];
  for (const char* expected : {"one", "two"}) {
    ReceivedDatagram got;
    ASSERT_TRUE(receiver.Receive(buffer, sizeof buffer, 5000, got).ok());
    EXPECT_EQ(std::string(buffer, got.size), expected);
    EXPECT_EQ(got.from, *sender.LocalAddress());
  }
  // A socket of one family does not take an address of the other.
  EXPECT_EQ(sender.SendTo(MakeEndpoint(kLoopback, 9), "x", 1).code, NetErrc::kSendFailed);
}

TEST(LocalAddressTest, LoopbackIsLocalAndADocumentationAddressIsNot) {
  SocketsSession session;
  EXPECT_TRUE(IsLocalAddress(MakeEndpoint(kLoopback, 1)));
  EXPECT_TRUE(IsLocalAddress(MakeEndpoint(0x7F000002, 1)));
  // 192.0.2.1, TEST-NET-1 (Wine binds to interfaces rather than addresses, and takes any).
#ifdef _WIN32
  if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr) {
    GTEST_SKIP() << "Wine binds to interfaces rather than addresses";
  }
#endif
  EXPECT_FALSE(IsLocalAddress(MakeEndpoint(0xC0000201, 1)));
}

}  // namespace
}  // namespace trelvik::platform
