/*
 * Sends real datagrams over loopback and checks what arrives, what is saved on disk and what the
 * call reports. The shared fixture opens a receiver on a free port, makes a temporary folder and
 * fixes the clock, so saved file names are known beforehand. Most tests go through its Send
 * helper, which also checks that socket start-up and clean-up balance, and then either receive the
 * payload or prove with a marker that none was sent. Some tests lower process limits or inject
 * start-up faults, and these must be undone before the results are asserted.
 */
#include "sender/udp_send.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/module_path.h"
#include "platform/sockets.h"
#include "tests/platform/scoped_startup_fault.h"
#include "tests/sender/zlib_oracle.h"

#if defined(__unix__)
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace trelvik {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

// Held in host byte order, so it has to pass through HostToNet32 before it goes into an endpoint.
constexpr std::uint32_t kLoopback = 0x7F000001;
// Used where a datagram is expected, so the long wait is spent only when a test is about to fail.
// The short straggler wait below is spent in full whenever nothing was sent.
constexpr int kArrivalTimeoutMs = 10000;
// After the marker, how long stray datagrams may take to show up.
constexpr int kStragglerTimeoutMs = 100;
const platform::LocalTime kFixedTime{2024, 3, 3, 9, 5, 7, 0};
// This is kFixedTime written out with two digits for each part after the year: 2024, 03, 03, 09,
// 05, 07. The two constants must change together.
const char* const kFixedName = "GZIP20240303090507.mlog";

const std::string& Json() {
  static const std::string text =
      R"({"user":"u1024","action":"login","ip":"127.0.0.9","content":"hello, collector"})";
  return text;
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

fs::path MakeTemporaryFolder() {
  std::random_device seed;
  for (;;) {
    fs::path folder = fs::temp_directory_path() /
                      ("trelvik-sender-" + std::to_string(seed()) + "-" + std::to_string(seed()));
    // create_directory returns false when the folder already exists, which leads to another try
    // with new numbers, and throws on other errors, so an unwritable temporary path does not loop
    // forever.
    if (fs::create_directory(folder)) {
      return folder;
    }
  }
}

// A receiver bound to loopback, a temporary folder for saved streams and a fixed clock.
// The fixture's own start-up stands for the window's, inside which every send nests.
class UdpSendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the bodies can rely on a bound
    // receiver and a valid port.
    ASSERT_TRUE(session_.started());
    receiver_ = platform::UdpSocket::Open();
    ASSERT_TRUE(receiver_.valid());
    // Port 0 lets the system pick a free port, so parallel runs do not collide. The number is
    // known only after the bind and comes back in network byte order.
    ASSERT_TRUE(receiver_.Bind({platform::HostToNet32(kLoopback), 0}).ok());
    const auto local = receiver_.LocalEndpoint();
    ASSERT_TRUE(local.has_value());
    receiverPort_ = platform::NetToHost16(local->port);
    folder_ = MakeTemporaryFolder();
    details_.saveDirectory = folder_.string();
    platform::SetFixedClock({kFixedTime, 0});
  }

  // GoogleTest calls this even when SetUp stopped early. The error_code form keeps a folder that
  // cannot be removed from throwing out of the clean-up.
  void TearDown() override {
    platform::ClearFixedClock();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Every call must leave the start-up count as it found it.
  int Send(const char* ip, const char* text, int port, int length, int gzip, int save) {
    // The fixture's session already counts as one start-up, so the comparison is with the count
    // before the call and not with zero. It also covers calls that fail part way.
    const int before = platform::SocketsStartupCount();
    const int result = SendUdpDatagram(ip, text, port, length, gzip, save, details_);
    EXPECT_EQ(platform::SocketsStartupCount(), before) << "start-up and clean-up must pair";
    return result;
  }
  int Send(const char* text, int length, int gzip, int save) {
    return Send("127.0.0.1", text, receiverPort_, length, gzip, save);
  }

  // A received empty datagram gives an engaged optional holding no bytes, while a timeout or error
  // gives nullopt, so the tests can tell "sent nothing" from "sent an empty datagram". The buffer
  // is larger than the 65507 bytes an IPv4 datagram can carry, so no payload is cut.
  static std::optional<Bytes> ReceiveOn(const platform::UdpSocket& socket, int timeoutMs) {
    Bytes buffer(70000);
    platform::ReceivedDatagram info;
    if (!socket.Receive(buffer.data(), buffer.size(), timeoutMs, info).ok()) {
      return std::nullopt;
    }
    buffer.resize(info.size);
    return buffer;
  }
  std::optional<Bytes> Receive() { return ReceiveOn(receiver_, kArrivalTimeoutMs); }

  // Sends a marker from the test's own socket: whatever the call under test sent is queued
  // ahead of it, so anything but the marker (or anything after it) means a datagram went out.
  void ExpectNothingSent() {
    const std::string marker = "marker";
    platform::UdpSocket probe = platform::UdpSocket::Open();
    ASSERT_TRUE(probe.valid());
    ASSERT_TRUE(
        probe
            .SendTo({platform::HostToNet32(kLoopback), platform::HostToNet16(receiverPort_)},
                    marker.data(), marker.size())
            .ok());
    // If the call did send something, that arrives first and fails the comparison, and the marker
    // then turns up in the straggler wait and fails that too. Otherwise the marker comes first and
    // the wait ends empty.
    const auto first = Receive();
    ASSERT_TRUE(first.has_value()) << "the marker did not arrive";
    EXPECT_EQ(*first, testing::ToBytes(marker)) << "a datagram was sent";
    EXPECT_FALSE(ReceiveOn(receiver_, kStragglerTimeoutMs).has_value()) << "a datagram was sent";
  }

  // Directory order is unspecified, so the names go into a set, which can be compared whole and
  // also exposes unexpected extra files.
  [[nodiscard]] std::set<std::string> SavedFiles() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // Members are destroyed in reverse order, so declaring the session first keeps the sockets
  // started until the receiver has closed.
  platform::SocketsSession session_;
  platform::UdpSocket receiver_;
  std::uint16_t receiverPort_ = 0;
  fs::path folder_;
  SendDetails details_;
};

// ---- one table over text, length and the two options ----

enum class Delivery {
  kNothing,
  kExactly,   // the payload is the expected bytes
  kStreamOf,  // the payload is a zlib stream that inflates to the expected bytes
};

// result and delivery are given separately because a send may succeed with an empty payload:
// kExactly with no expected bytes is an empty datagram, whereas kNothing means that no datagram
// may arrive.
struct SendRow {
  SendRow(const char* rowName, std::optional<Bytes> rowText, int rowLength, int rowGzip,
          int rowSave, int rowResult, Delivery rowDelivery, Bytes rowExpected, bool rowSaved)
      : name(rowName),
        text(std::move(rowText)),
        length(rowLength),
        gzip(rowGzip),
        save(rowSave),
        result(rowResult),
        delivery(rowDelivery),
        expected(std::move(rowExpected)),
        saved(rowSaved) {}

  const char* name;
  std::optional<Bytes> text;  // none: a null pointer
  int length;
  int gzip;
  int save;
  int result;
  Delivery delivery;
  Bytes expected;
  bool saved;

  friend void PrintTo(const SendRow& row, std::ostream* out) { *out << row.name; }
};

// The fixture already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class SendTable : public UdpSendTest, public ::testing::WithParamInterface<SendRow> {};

TEST_P(SendTable, DeliversWhatTheOptionsAskFor) {
  const SendRow& row = GetParam();
  std::string storage;
  if (row.text) {
    // Copying by iterators keeps zeros inside the text, and c_str() adds the terminator that the
    // compressed mode reads up to. storage must outlive the Send call, since text points into it.
    storage.assign(row.text->begin(), row.text->end());
  }
  const char* text = row.text ? storage.c_str() : nullptr;

  const int result = Send(text, row.length, row.gzip, row.save);
  ASSERT_EQ(result, row.result) << SendResultText(result);

  // The returned code alone would not show that a refused text stayed off the network and the
  // disk, so both are checked here.
  if (row.delivery == Delivery::kNothing) {
    ExpectNothingSent();
    EXPECT_EQ(details_.sentBytes, 0u);
    EXPECT_TRUE(SavedFiles().empty());
    return;
  }
  const auto payload = Receive();
  ASSERT_TRUE(payload.has_value()) << "nothing arrived";
  EXPECT_EQ(details_.sentBytes, payload->size());
  if (row.delivery == Delivery::kExactly) {
    EXPECT_EQ(*payload, row.expected);
  } else {
    // The compressed bytes are not compared with a fixed stream, only inflated and compared with
    // the text. textBytes must count the text actually compressed, which is 3 for the row whose
    // text has a zero after "abc".
    Bytes inflated;
    ASSERT_TRUE(testing::LibraryInflate(*payload, inflated)) << "not one whole zlib stream";
    EXPECT_EQ(inflated, row.expected);
    EXPECT_EQ(details_.textBytes, row.expected.size());
  }
  if (row.saved) {
    ASSERT_EQ(SavedFiles(), std::set<std::string>{kFixedName});
    // The file must hold the very bytes that were sent, so it is compared with the received
    // payload and not with a stream made separately.
    EXPECT_EQ(ReadFile(folder_ / kFixedName), *payload);
    EXPECT_EQ(fs::path(details_.savedPath), folder_ / kFixedName);
    EXPECT_TRUE(details_.saveProblem.empty()) << details_.saveProblem;
  } else {
    EXPECT_TRUE(SavedFiles().empty());
    EXPECT_TRUE(details_.savedPath.empty());
  }
}

Bytes B(const std::string& text) {
  return testing::ToBytes(text);
}
const Bytes kZeroInside = {'a', 'b', 0, 'c', 'd'};
const Bytes kZeroInsideLonger = {'a', 'b', 'c', 0, 'd', 'e', 'f'};
// Safe to compute at namespace scope because Json() builds its string on first use. It is an int
// because that is what the length parameter takes.
const int kJsonLength = static_cast<int>(Json().size());

// Plain rows take the length at its word, zeros included, while compressed rows ignore it and stop
// at the first zero: length 7 over a, b, c, 0, d, e, f gives a stream of "abc". Values of 2 act as
// 1 and values of -1 act as 0 for both options. 20480 equal letters pass and 20481 fail although
// they compress well; 20480 incompressible bytes fail on the stream's size. 65507 is 65535 less 20
// bytes of IPv4 header and 8 of UDP header. A null text passes only as a plain send of length 0.
INSTANTIATE_TEST_SUITE_P(
    Options, SendTable,
    ::testing::Values(SendRow("PlainSendsTheFirstNDataLenBytes", B("hello world"), 5, 0, 0,
                              SEND_OK_PLAIN, Delivery::kExactly, B("hello"), false),
                      SendRow("PlainEmptyDatagram", B("abc"), 0, 0, 0, SEND_OK_PLAIN,
                              Delivery::kExactly, {}, false),
                      SendRow("PlainCarriesBytesPastAZero", kZeroInside, 5, 0, 0, SEND_OK_PLAIN,
                              Delivery::kExactly, kZeroInside, false),
                      SendRow("PlainLargestDatagram", testing::OneLetter(65507), 65507, 0, 0,
                              SEND_OK_PLAIN, Delivery::kExactly, testing::OneLetter(65507), false),
                      SendRow("NegativeGzipIsPlain", B(Json()), kJsonLength, -1, 1, SEND_OK_PLAIN,
                              Delivery::kExactly, B(Json()), false),
                      SendRow("PlainWithSaveWritesNoFile", B(Json()), kJsonLength, 0, 1,
                              SEND_OK_PLAIN, Delivery::kExactly, B(Json()), false),
                      SendRow("CompressedIgnoresNDataLen", B(Json()), 3, 1, 0, SEND_OK_COMPRESSED,
                              Delivery::kStreamOf, B(Json()), false),
                      SendRow("GzipTwoAndSaveTwoActAsOne", B(Json()), 0, 2, 2, SEND_OK_COMPRESSED,
                              Delivery::kStreamOf, B(Json()), true),
                      SendRow("NegativeSaveSavesNothing", B(Json()), 0, 1, -1, SEND_OK_COMPRESSED,
                              Delivery::kStreamOf, B(Json()), false),
                      SendRow("CompressedStopsAtTheFirstZero", kZeroInsideLonger, 7, 1, 1,
                              SEND_OK_COMPRESSED, Delivery::kStreamOf, B("abc"), true),
                      SendRow("OneLetter20480Compressed", testing::OneLetter(20480), 0, 1, 1,
                              SEND_OK_COMPRESSED, Delivery::kStreamOf, testing::OneLetter(20480),
                              true),
                      SendRow("OneLetter20481FailsTheCheck", testing::OneLetter(20481), 20481, 1, 1,
                              SEND_ERR_COMPRESS, Delivery::kNothing, {}, false),
                      SendRow("StreamLongerThanTheBufferFails", testing::Incompressible(20480),
                              20480, 1, 1, SEND_ERR_COMPRESS, Delivery::kNothing, {}, false),
                      SendRow("EmptyTextCannotBeCompressed", B(""), 0, 1, 1, SEND_ERR_COMPRESS,
                              Delivery::kNothing, {}, false),
                      SendRow("NullTextCannotBeCompressed", std::nullopt, 0, 1, 1,
                              SEND_ERR_COMPRESS, Delivery::kNothing, {}, false),
                      SendRow("NegativeLengthIsRefused", B("abc"), -1, 0, 0, SEND_ERR_SEND,
                              Delivery::kNothing, {}, false),
                      SendRow("MostNegativeLengthIsRefused", B("abc"), -2147483647 - 1, 0, 0,
                              SEND_ERR_SEND, Delivery::kNothing, {}, false),
                      SendRow("NullTextWithALengthIsRefused", std::nullopt, 5, 0, 0, SEND_ERR_SEND,
                              Delivery::kNothing, {}, false),
                      SendRow("NullTextWithLengthZeroIsAnEmptyDatagram", std::nullopt, 0, 0, 0,
                              SEND_OK_PLAIN, Delivery::kExactly, {}, false)),
    [](const ::testing::TestParamInfo<SendRow>& row) { return std::string(row.param.name); });

// ---- the port ----

TEST_F(UdpSendTest, OnlyThePortsLowSixteenBitsCount) {
  // The receiver needs a port known in advance so that out-of-range values can be built around it,
  // hence a fixed number and a skip when it is taken.
  constexpr std::uint16_t kLowBits = 4464;
  platform::UdpSocket fixed = platform::UdpSocket::Open();
  ASSERT_TRUE(fixed.valid());
  if (!fixed.Bind({platform::HostToNet32(kLoopback), platform::HostToNet16(kLowBits)}).ok()) {
    GTEST_SKIP() << "port 4464 is taken on this host";
  }
  // All three differ from 4464 by a multiple of 65536: 70000 is 65536 more, -61072 is 65536 less
  // and 201072 is three times 65536 more. The negative one shows that the sign does not matter
  // either.
  for (const int port : {70000, 4464 - 65536, 4464 + 3 * 65536}) {
    ASSERT_EQ(Send("127.0.0.1", Json().c_str(), port, kJsonLength, 0, 0), SEND_OK_PLAIN) << port;
    const auto payload = ReceiveOn(fixed, kArrivalTimeoutMs);
    ASSERT_TRUE(payload.has_value()) << "nothing reached 4464 from " << port;
    EXPECT_EQ(*payload, B(Json()));
  }
}

// ---- refusals ----

struct RefusedRow {
  const char* name;
  const char* ip;
  bool toReceiver;  // else port 0
  std::size_t size;
  int gzip;

  friend void PrintTo(const RefusedRow& row, std::ostream* out) { *out << row.name; }
};

class RefusedSend : public UdpSendTest, public ::testing::WithParamInterface<RefusedRow> {};

// Saving is requested in each row, so the compressed rows show that a stream whose send is refused
// leaves no file behind, even though it was compressed successfully.
TEST_P(RefusedSend, IsAFailureAndSavesNothing) {
  const RefusedRow& row = GetParam();
  const std::string text(row.size, 'A');
  const int port = row.toReceiver ? receiverPort_ : 0;

  EXPECT_EQ(Send(row.ip, text.c_str(), port, static_cast<int>(text.size()), row.gzip, 1),
            SEND_ERR_SEND);

  EXPECT_EQ(details_.netStatus.code, platform::NetErrc::kSendFailed);
  EXPECT_EQ(details_.sentBytes, 0u);
  EXPECT_TRUE(SavedFiles().empty());
  EXPECT_TRUE(details_.savedPath.empty());
  ExpectNothingSent();
}

// The rows cover a destination port of 0, broadcast on a socket without broadcast permission, and
// 65508 bytes, one more than an IPv4 datagram can carry. Text that is no address is treated as the
// broadcast address and so fails in the same way instead of reaching the receiver.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedSend,
    ::testing::Values(RefusedRow{"PortZeroPlain", "127.0.0.1", false, 16, 0},
                      RefusedRow{"PortZeroCompressed", "127.0.0.1", false, 16, 1},
                      RefusedRow{"BroadcastWithoutPermission", "255.255.255.255", true, 16, 0},
                      RefusedRow{"BroadcastCompressed", "255.255.255.255", true, 16, 1},
                      RefusedRow{"UnreadableAddressIsBroadcast", "not an address", true, 16, 0},
                      RefusedRow{"NullAddress", nullptr, true, 16, 1},
                      RefusedRow{"LargerThanOneDatagram", "127.0.0.1", true, 65508, 0}),
    [](const ::testing::TestParamInfo<RefusedRow>& row) { return std::string(row.param.name); });

// ---- the saved stream ----

struct NameRow {
  const char* name;
  platform::LocalTime time;
  const char* fileName;

  friend void PrintTo(const NameRow& row, std::ostream* out) { *out << row.name; }
};

class SavedName : public UdpSendTest, public ::testing::WithParamInterface<NameRow> {};

TEST_P(SavedName, FollowsTheLocalTimeToTheSecond) {
  // Replaces the time that SetUp fixed; TearDown clears whichever is in force.
  platform::SetFixedClock({GetParam().time, 0});

  ASSERT_EQ(Send(Json().c_str(), 0, 1, 1), SEND_OK_COMPRESSED);

  const auto payload = Receive();
  ASSERT_TRUE(payload.has_value());
  ASSERT_EQ(SavedFiles(), std::set<std::string>{GetParam().fileName});
  EXPECT_EQ(ReadFile(folder_ / GetParam().fileName), *payload);
}

// The year is padded to four places with a space, not a zero, so 999 gives "GZIP 999", and a
// five-digit year makes the name one character longer. The 999 at the end of the EndOfYear time
// does not show in the name, which is why saves within one second can want the same one.
INSTANTIATE_TEST_SUITE_P(
    Times, SavedName,
    ::testing::Values(
        NameRow{"Example", {2024, 3, 3, 9, 5, 7, 0}, "GZIP20240303090507.mlog"},
        NameRow{"EndOfYear", {2023, 12, 31, 23, 59, 59, 999}, "GZIP20231231235959.mlog"},
        NameRow{"ThreeDigitYearIsPadded", {999, 1, 2, 3, 4, 5, 0}, "GZIP 9990102030405.mlog"},
        NameRow{"FiveDigitYearIsWhole", {10000, 1, 2, 3, 4, 5, 0}, "GZIP100000102030405.mlog"}),
    [](const ::testing::TestParamInfo<NameRow>& row) { return std::string(row.param.name); });

// The clock stands still, so all three sends ask for the same name and the later ones take the
// suffixes -1 and -2. Each payload is received before the next send, which ties it to its file by
// index; the texts differ, so a mixed-up or overwritten file would show.
TEST_F(UdpSendTest, SavesInOneSecondEachKeepTheirOwnStream) {
  const std::vector<std::string> texts = {Json(), R"({"user":"u2048","action":"logout"})",
                                          R"({"user":"u4096"})"};
  std::vector<Bytes> payloads;
  for (const std::string& text : texts) {
    ASSERT_EQ(Send(text.c_str(), 0, 1, 1), SEND_OK_COMPRESSED);
    const auto payload = Receive();
    ASSERT_TRUE(payload.has_value());
    payloads.push_back(*payload);
  }

  const std::vector<std::string> names = {kFixedName, "GZIP20240303090507-1.mlog",
                                          "GZIP20240303090507-2.mlog"};
  ASSERT_EQ(SavedFiles(), std::set<std::string>(names.begin(), names.end()));
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(ReadFile(folder_ / names[i]), payloads[i]) << names[i];
  }
  EXPECT_EQ(fs::path(details_.savedPath), folder_ / names.back());
}

// Names already on disk before the save, and the one it must take.
struct TakenRow {
  const char* name;
  std::vector<std::string> taken;
  bool dangling;  // the taken plain name is a link to a file that does not exist
  const char* expected;

  friend void PrintTo(const TakenRow& row, std::ostream* out) { *out << row.name; }
};

class TakenNames : public UdpSendTest, public ::testing::WithParamInterface<TakenRow> {};

TEST_P(TakenNames, AreNeverReplaced) {
  const TakenRow& row = GetParam();
  const std::string kept = "an earlier stream";
  // The temporary stream is destroyed at the end of the statement, so the content is on disk
  // before the send looks for a free name.
  for (const std::string& name : row.taken) std::ofstream(folder_ / name, std::ios::binary) << kept;
  const fs::path target = folder_ / "target";
  // An existence check follows links and would call this name free, and an ordinary open for
  // writing would then create the target. The save has to treat the link itself as a taken name
  // and move on to -1.
  if (row.dangling) {
    std::error_code error;
    fs::create_symlink(target, folder_ / kFixedName, error);
    if (error) GTEST_SKIP() << "no links here: " << error.message();
  }

  ASSERT_EQ(Send(Json().c_str(), 0, 1, 1), SEND_OK_COMPRESSED);

  const auto payload = Receive();
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(fs::path(details_.savedPath), folder_ / row.expected) << details_.saveProblem;
  EXPECT_EQ(ReadFile(folder_ / row.expected), *payload);
  for (const std::string& name : row.taken) {
    EXPECT_EQ(ReadFile(folder_ / name), testing::ToBytes(kept)) << name << " was replaced";
  }
  EXPECT_FALSE(fs::exists(target)) << "the save followed a link";
}

INSTANTIATE_TEST_SUITE_P(
    Names, TakenNames,
    ::testing::Values(TakenRow{"PlainNameTaken", {kFixedName}, false, "GZIP20240303090507-1.mlog"},
                      TakenRow{
                          "PlainNameFreeIsKept", {"GZIP20240303090507-1.mlog"}, false, kFixedName},
                      TakenRow{"FirstTwoTaken",
                               {kFixedName, "GZIP20240303090507-1.mlog"},
                               false,
                               "GZIP20240303090507-2.mlog"},
                      TakenRow{"LinkToNowhere", {}, true, "GZIP20240303090507-1.mlog"}),
    [](const ::testing::TestParamInfo<TakenRow>& row) { return std::string(row.param.name); });

TEST_F(UdpSendTest, AWriteThatFailsRemovesItsFile) {
#if !defined(__unix__)
  GTEST_SKIP() << "needs a file size limit";
#else
  // A size limit below the stream's length fails the write part way, as a full disk does.
  struct sigaction ignore {};
  // Going over the file size limit raises SIGXFSZ, which ends the process by default. With the
  // signal ignored, the write returns an error that the save can handle.
  ignore.sa_handler = SIG_IGN;
  struct sigaction savedAction {};
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &savedAction), 0);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit low = saved;
  // Eight bytes let the write begin but not finish; the later check that the payload is longer
  // than 8 confirms that the limit was really hit.
  low.rlim_cur = 8;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);

  const int result = Send(Json().c_str(), 0, 1, 1);

  // The limit and the signal action belong to the whole process, so they are put back before the
  // outcome is asserted; a failing ASSERT would otherwise leave them in place for later tests.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  ASSERT_EQ(sigaction(SIGXFSZ, &savedAction, nullptr), 0);
  EXPECT_EQ(result, SEND_OK_COMPRESSED);
  const auto payload = Receive();
  ASSERT_TRUE(payload.has_value());
  ASSERT_GT(payload->size(), 8u);
  EXPECT_TRUE(details_.savedPath.empty());
  EXPECT_NE(details_.saveProblem.find("writing"), std::string::npos) << details_.saveProblem;
  EXPECT_TRUE(SavedFiles().empty()) << "a partial stream stayed on disk";
#endif
}

// The directory and the file name ("/" + 23 characters) may fill 511 characters, not more.
fs::path FolderWithPathLength(const fs::path& base, std::size_t length) {
  fs::path folder = base;
  // Each pass adds a separator and up to 200 letters, because common file systems limit one name
  // to 255 bytes. From a base of 40 characters to 487, the path grows to 241, then 442, and a last
  // part of 44 letters makes it 487.
  while (folder.string().size() + 1 < length) {
    const std::size_t room = length - folder.string().size() - 1;
    folder /= std::string(std::min<std::size_t>(room, 200), 'd');
  }
  fs::create_directories(folder);
  return folder;
}

// One separator plus the 23 characters of a name such as kFixedName. Taking it from 511 gives a
// folder path of 487 characters, and from 512 one of 488, on either side of the limit.
constexpr std::size_t kNameLength = 1 + 23;

struct SaveRow {
  const char* name;
  std::function<std::string(const fs::path& folder)> prepare;  // gives the folder to save in
  bool saved;
  const char* problem;  // part of the reason, when not saved in full

  friend void PrintTo(const SaveRow& row, std::ostream* out) { *out << row.name; }
};

class SaveOutcome : public UdpSendTest, public ::testing::WithParamInterface<SaveRow> {};

TEST_P(SaveOutcome, NeverTurnsASentStreamIntoAFailure) {
  const SaveRow& row = GetParam();
  details_.saveDirectory = row.prepare(folder_);
  // An empty folder cannot be passed on as a case of its own, since it makes the save go beside
  // the executable.
  if (details_.saveDirectory.empty()) {
    GTEST_SKIP() << "this host cannot set up the case";
  }

  ASSERT_EQ(Send(Json().c_str(), 0, 1, 1), SEND_OK_COMPRESSED);

  // The receive comes before the checks on the file because the send must succeed in every row; a
  // failed save shows only in saveProblem and an empty savedPath.
  const auto payload = Receive();
  ASSERT_TRUE(payload.has_value()) << "the datagram must go whatever happens to the file";
  const fs::path expectedPath = fs::path(details_.saveDirectory) / kFixedName;
  if (row.saved) {
    EXPECT_TRUE(details_.saveProblem.empty()) << details_.saveProblem;
    EXPECT_EQ(details_.savedPath, expectedPath.string());
    EXPECT_EQ(ReadFile(expectedPath), *payload);
  } else {
    EXPECT_TRUE(details_.savedPath.empty());
    EXPECT_NE(details_.saveProblem.find(row.problem), std::string::npos) << details_.saveProblem;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, SaveOutcome,
    ::testing::Values(SaveRow{"MissingFolder",
                              [](const fs::path& folder) { return (folder / "missing").string(); },
                              false, "cannot create"},
                      SaveRow{"PathOfExactly511Characters",
                              [](const fs::path& folder) {
                                return FolderWithPathLength(folder, 511 - kNameLength).string();
                              },
                              true, ""},
                      SaveRow{"PathOf512Characters",
                              [](const fs::path& folder) {
                                return FolderWithPathLength(folder, 512 - kNameLength).string();
                              },
                              false, "longer than 511"}),
    [](const ::testing::TestParamInfo<SaveRow>& row) { return std::string(row.param.name); });

// ---- the sockets start-up ----

struct StartupRow {
  const char* name;
  platform::StartupFault fault;
  std::uint16_t granted;
  int result;
  const char* output;

  friend void PrintTo(const StartupRow& row, std::ostream* out) { *out << row.name; }
};

class StartupOutcome : public UdpSendTest, public ::testing::WithParamInterface<StartupRow> {};

TEST_P(StartupOutcome, ReportsOnStandardOutputAndStaysBalanced) {
  const StartupRow& row = GetParam();
  int result = 0;
  std::string output;
  {
    // The fault lives just for this block, so the receiving and marker steps afterwards run with
    // normal sockets. Standard output is captured around the call alone, which lets the text be
    // compared exactly, without a line break.
    const testing::ScopedStartupFault fault(row.fault, row.granted);
    ::testing::internal::CaptureStdout();
    result = Send(Json().c_str(), kJsonLength, 0, 0);
    output = ::testing::internal::GetCapturedStdout();
  }

  EXPECT_EQ(result, row.result);
  EXPECT_EQ(output, row.output);
  // Relies on the error results being negative and the successful ones not.
  if (result < 0) {
    ExpectNothingSent();
  } else {
    const auto payload = Receive();
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(*payload, B(Json()));
  }
}

// The granted version has the major number in its low byte and the minor in its high byte, so
// 0x0001 is 1.0 and 0x0100 is 0.1. Only 1.1 is accepted: a newer version such as 2.2 is refused
// just like an older one.
INSTANTIATE_TEST_SUITE_P(
    Faults, StartupOutcome,
    ::testing::Values(StartupRow{"StartupFails", platform::StartupFault::kFail, 0, SEND_ERR_STARTUP,
                                 "ERROR!"},
                      StartupRow{"GrantsTwoTwo", platform::StartupFault::kGrantVersion, 0x0202,
                                 SEND_ERR_VERSION, "WRONG WINSOCK VERSION!"},
                      StartupRow{"GrantsOneZero", platform::StartupFault::kGrantVersion, 0x0001,
                                 SEND_ERR_VERSION, "WRONG WINSOCK VERSION!"},
                      StartupRow{"GrantsZeroOne", platform::StartupFault::kGrantVersion, 0x0100,
                                 SEND_ERR_VERSION, "WRONG WINSOCK VERSION!"},
                      StartupRow{"GrantsOneOne", platform::StartupFault::kGrantVersion, 0x0101,
                                 SEND_OK_PLAIN, ""}),
    [](const ::testing::TestParamInfo<StartupRow>& row) { return std::string(row.param.name); });

// ---- the other ways through ----

TEST_F(UdpSendTest, SocketThatCannotBeMadeFailsAndCleansUp) {
#if !defined(__unix__)
  GTEST_SKIP() << "needs a descriptor limit to exhaust";
#else
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // A limit of at most 256 keeps the loop below short, and taking the minimum never raises the
  // soft limit. Descriptors already open, the receiver's among them, keep working.
  low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> held;
  // Opens until the system refuses, which leaves no descriptor for the socket that the send needs.
  for (int fd = ::open("/dev/null", O_RDONLY); fd >= 0; fd = ::open("/dev/null", O_RDONLY)) {
    held.push_back(fd);
  }

  const int result = Send(Json().c_str(), kJsonLength, 0, 0);

  // The descriptors are released before anything is asserted, and ExpectNothingSent needs a free
  // one for its own probe socket.
  for (const int fd : held) {
    ::close(fd);
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(result, SEND_ERR_SOCKET);
  EXPECT_EQ(details_.netStatus.code, platform::NetErrc::kSocketFailed);
  EXPECT_NE(details_.netStatus.systemError, 0);
  ExpectNothingSent();
#endif
}

TEST_F(UdpSendTest, WithoutAFolderTheStreamGoesBesideTheExecutable) {
  const std::string directory = platform::ExecutableDirectory();
  ASSERT_FALSE(directory.empty());
  // A time of its own, so no other test's file can share the name.
  platform::SetFixedClock({{2001, 2, 3, 4, 5, 6, 0}, 0});
  const fs::path expected = fs::path(directory) / "GZIP20010203040506.mlog";
  details_.saveDirectory.clear();

  ASSERT_EQ(Send(Json().c_str(), 0, 1, 1), SEND_OK_COMPRESSED);

  const auto payload = Receive();
  // This file lies outside the temporary folder, so TearDown will not remove it. It is read and
  // deleted before the assertions, which could otherwise end the test and leave it behind.
  const Bytes saved = ReadFile(expected);
  std::error_code ignored;
  fs::remove(expected, ignored);
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(fs::path(details_.savedPath), expected);
  EXPECT_EQ(saved, *payload);
}

// Calls the function directly and without details_, so only the returned code and the datagram can
// be checked. The second call asks for compression and saving of an empty text, which must fail
// without sending anything.
TEST_F(UdpSendTest, TheSixArgumentFormSendsAlike) {
  ASSERT_EQ(SendUdpDatagram("127.0.0.1", Json().c_str(), receiverPort_, kJsonLength, 0, 0),
            SEND_OK_PLAIN);
  const auto payload = Receive();
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(*payload, B(Json()));
  EXPECT_EQ(SendUdpDatagram("127.0.0.1", "", receiverPort_, 0, 1, 1), SEND_ERR_COMPRESS);
  ExpectNothingSent();
}

TEST(SendResultText, NamesEveryResultApart) {
  std::set<std::string> texts;
  for (const int result : {SEND_OK_COMPRESSED, SEND_OK_PLAIN, SEND_ERR_SOCKET, SEND_ERR_STARTUP,
                           SEND_ERR_VERSION, SEND_ERR_SEND, SEND_ERR_COMPRESS}) {
    texts.insert(SendResultText(result));
  }
  // -7 stands for a value outside the named results and must get a text of its own. Seven named
  // results and this one make eight entries, and two results sharing a text would leave fewer.
  texts.insert(SendResultText(-7));
  EXPECT_EQ(texts.size(), 8u);
  EXPECT_EQ(texts.count(""), 0u);
}

}  // namespace
}  // namespace trelvik
