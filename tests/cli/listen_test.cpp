// listen takes whatever arrives: it counts each datagram and goes on.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli_harness.h"
#include "platform/sockets.h"
#include "receive/payload.h"
#include "tests/platform/segmented_sender.h"

namespace trelvik::cli {
namespace {

using testing::LastJsonLine;
using testing::Lines;
using testing::Listener;
using testing::Outcome;
using testing::RunCli;

TEST(Listen, SurvivesAnyDatagramAndCountsEachKind) {
  std::string stream(64, '\0');
  // compress reads size as the room in the buffer and writes back the length it used, so the
  // string is cut to that length afterwards.
  uLongf size = static_cast<uLongf>(stream.size());
  const std::string object = "{\"a\":\"b\"}";
  ASSERT_EQ(
      compress(reinterpret_cast<Bytef*>(stream.data()), &size,
               reinterpret_cast<const Bytef*>(object.data()), static_cast<uLong>(object.size())),
      Z_OK);
  stream.resize(size);
  // The fixed seed gives the same bytes on each run, so the way this datagram is judged, and with
  // it the counts below, cannot change from run to run.
  std::mt19937 noise(7);
  std::string huge(platform::kMaxUdpPayload, '\0');
  for (char& c : huge) c = static_cast<char>(noise());
  const std::vector<std::string> datagrams = {
      "",                                   // empty
      huge,                                 // the largest there is, not text
      stream.substr(0, stream.size() - 3),  // truncated zlib
      "{\"a\":\"\xFF\xFE\"}",               // not UTF-8
      stream,                               // a good zlib object
      object,                               // a plain object
  };

  // The limit equals the number of datagrams, so the listener ends by itself after the last one.
  // An empty or invalid datagram must count towards it too, or the run would end only by the stop
  // in Join.
  Listener listener({"--print", "--json", "--count", std::to_string(datagrams.size())});
  ASSERT_NE(listener.port(), 0);
  platform::SocketsSession session;
  platform::UdpSocket sender = platform::UdpSocket::Open();
  ASSERT_TRUE(sender.valid());
  const platform::Ipv4Endpoint to = platform::MakeEndpoint(0x7F000001, listener.port());
  // One socket sends them one after another, and the checks on lines[4] and lines[5] rely on that
  // order.
  for (const std::string& datagram : datagrams) {
    ASSERT_TRUE(sender.SendTo(to, datagram.data(), datagram.size()).ok());
  }
  const Outcome listen = listener.Join();

  ASSERT_EQ(listen.code, 0) << listen.err;
  const Json::Value summary = LastJsonLine(listen.out);
  EXPECT_EQ(summary["received"].asUInt64(), datagrams.size());
  EXPECT_EQ(summary["dropped"].asUInt64(), 0u);
  EXPECT_EQ(summary["empty"].asUInt64(), 1u);
  // The two objects are the plain one and the good zlib stream. The three invalid ones are the
  // noise, the truncated stream and the text that is not UTF-8; with the one empty datagram that
  // makes all 6.
  EXPECT_EQ(summary["json_objects"].asUInt64(), 2u);
  EXPECT_EQ(summary["invalid"].asUInt64(), 3u);
  // The truncated stream is still recognised as zlib, so two streams are counted but only one
  // inflates.
  EXPECT_EQ(summary["zlib_streams"].asUInt64(), 2u);
  EXPECT_EQ(summary["zlib_inflated"].asUInt64(), 1u);
  // Bytes are counted as they arrived, before inflating. The 0 stands for the empty datagram and
  // the 10 for the object that is not UTF-8: eight ASCII characters and two raw bytes.
  EXPECT_EQ(summary["bytes"].asUInt64(),
            0u + huge.size() + stream.size() - 3 + 10 + stream.size() + object.size());
  const std::vector<std::string> lines = Lines(listen.out);
  // Each datagram prints one line, even an empty or invalid one, and the summary adds the last.
  // The good stream at index 4 prints its inflated text, the same as the plain object at index 5.
  ASSERT_EQ(lines.size(), datagrams.size() + 1);
  EXPECT_EQ(lines[4], object);
  EXPECT_EQ(lines[5], object);
  EXPECT_NE(listen.err.find("did not inflate"), std::string::npos) << listen.err;
}

std::string Deflate(const std::string& text) {
  // compressBound gives the most that compress can need for this length, so the call cannot fail
  // for lack of room.
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string stream(size, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(stream.data()), &size,
                     reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size())),
            Z_OK);
  stream.resize(size);
  return stream;
}

std::uint64_t SumOfPerSource(const Json::Value& summary) {
  std::uint64_t sum = 0;
  for (const auto& name : summary["per_source"].getMemberNames()) {
    sum += summary["per_source"][name].asUInt64();
  }
  return sum;
}

// The counts of one run add up: kinds to received, sources to received.
void ExpectConsistent(const Json::Value& summary) {
  // Each received datagram is of exactly one of these three kinds. Dropped ones are in none of
  // them, so this holds for a run with losses too.
  EXPECT_EQ(summary["json_objects"].asUInt64() + summary["empty"].asUInt64() +
                summary["invalid"].asUInt64(),
            summary["received"].asUInt64());
  // The list by source need not name every sender; datagrams from those left out are counted
  // together, and the sum must include them.
  EXPECT_EQ(SumOfPerSource(summary) + summary["unlisted_source_datagrams"].asUInt64(),
            summary["received"].asUInt64());
}

platform::Ipv4Endpoint To(std::uint16_t port) {
  return platform::MakeEndpoint(0x7F000001, port);
}

// Every kind of bad datagram from several senders, judged by several receiving threads.
TEST(Listen, CountsEveryKindWithSeveralReceivers) {
  const std::string object = R"({"user_name":"user028","cli_location":"南京"})";
  const std::string stream = Deflate(object);
  std::string wrongAdler = stream;
  // A zlib stream ends with its Adler-32 checksum. Flipping a bit of the last byte leaves the
  // compressed data whole, so the text inflates fully and only the checksum is wrong.
  wrongAdler.back() ^= 0x01;
  struct Kind {
    std::string payload;
    const char* counter;
  };
  const std::vector<Kind> kinds = {
      {"", "empty"},
      {"{\"a\":\"\xFF\xFE\"}", "invalid"},                                 // not UTF-8
      {"{\"a\":01}", "invalid"},                                           // not JSON
      {stream.substr(0, stream.size() - 3), "invalid"},                    // broken zlib
      {wrongAdler, "invalid"},                                             // wrong Adler-32
      {Deflate(std::string(receive::kInflateLimit + 1, ' ')), "invalid"},  // inflates past the cap
      {object, "json_objects"},
      {stream, "json_objects"},
  };
  constexpr int kSenders = 8;
  constexpr int kRounds = 40;
  // 8 senders, 40 rounds and 8 kinds make 2560 datagrams. The first factor is widened so that the
  // product is computed in 64 bits.
  const std::uint64_t total = std::uint64_t{kSenders} * kRounds * kinds.size();

  Listener listener({"--receivers", "4", "--json", "--count", std::to_string(total)});
  ASSERT_NE(listener.port(), 0);
  platform::SocketsSession session;
  std::vector<platform::UdpSocket> senders;
  // Each socket gets a source port of its own at its first send and keeps it, which is why the
  // summary must name exactly 8 sources.
  for (int i = 0; i < kSenders; ++i) senders.push_back(platform::UdpSocket::Open());
  for (int round = 0; round < kRounds; ++round) {
    for (const platform::UdpSocket& sender : senders) {
      for (const Kind& kind : kinds) {
        ASSERT_TRUE(
            sender.SendTo(To(listener.port()), kind.payload.data(), kind.payload.size()).ok());
      }
    }
  }
  const Outcome listen = listener.Join();

  ASSERT_EQ(listen.code, 0) << listen.err;
  const Json::Value summary = LastJsonLine(listen.out);
  ASSERT_EQ(summary["received"].asUInt64(), total) << listen.out;
  EXPECT_EQ(summary["dropped"].asUInt64(), 0u);
#ifdef _WIN32
  EXPECT_EQ(summary["receivers"].asInt(), 1);  // no port sharing there
#else
  EXPECT_EQ(summary["receivers"].asInt(), 4);
#endif
  for (const char* counter : {"empty", "invalid", "json_objects"}) {
    // The expected count comes from the table, so a new kind needs no change here. As it stands, 1
    // empty, 5 invalid and 2 object kinds at 320 datagrams each give 320, 1600 and 640, together
    // 2560.
    const auto expected = std::count_if(kinds.begin(), kinds.end(), [counter](const Kind& k) {
      return std::string(k.counter) == counter;
    });
    EXPECT_EQ(summary[counter].asUInt64(), std::uint64_t(expected) * kSenders * kRounds) << counter;
  }
  // Four kinds start out as zlib: the cut one, the one with a wrong checksum, the one past the cap
  // and the good one. Only the good one counts as inflated. Unlike the kinds above, these two
  // numbers are written by hand and must follow a change to the table.
  EXPECT_EQ(summary["zlib_streams"].asUInt64(), 4u * kSenders * kRounds);
  EXPECT_EQ(summary["zlib_inflated"].asUInt64(), 1u * kSenders * kRounds);
  ASSERT_EQ(summary["sources"].asUInt64(), std::uint64_t{kSenders});
  for (const auto& name : summary["per_source"].getMemberNames()) {
    // Each sender sends every kind in each round, 40 times 8, so each source must show 320.
    EXPECT_EQ(summary["per_source"][name].asUInt64(), kRounds * kinds.size()) << name;
  }
  ExpectConsistent(summary);
}

// Senders from several threads, flat out; the stop comes while they are still sending, and
// what they send until they are done is still read.
TEST(Listen, CountsAddUpWhenStoppedInTheMiddleOfAFlood) {
  Listener listener({"--receivers", "4", "--json"});
  ASSERT_NE(listener.port(), 0);
  const std::string record(300, 'x');
  const std::string payload = "{\"a\":\"" + record + "\"}";
  constexpr int kSenders = 4;
#ifdef _WIN32
  // Windows keeps no drop count, so the whole flood must fit the queue; and Wine receives one
  // datagram per call, slowly on a busy machine, so what comes after the stop must drain well
  // within the drain's 2 s.
  constexpr std::size_t kPerSender = 256;
#else
  constexpr std::size_t kPerSender = 40000;
#endif
  std::atomic<std::uint64_t> accepted{0};
  std::atomic<std::uint64_t> halfway{0};
  std::vector<std::thread> senders;
  for (int i = 0; i < kSenders; ++i) {
    senders.emplace_back([&] {
      platform::SocketsSession session;
      const platform::UdpSocket socket = platform::UdpSocket::Open();
      // The 32 entries all point at the one payload, which must outlive the threads; it does,
      // since they are joined before the test returns.
      const std::vector<platform::Datagram> burst(32, {payload.data(), payload.size()});
      std::uint64_t mine = 0;
      // kPerSender must be a multiple of 64. The halfway check compares for equality, and sent
      // moves in steps of 32: 20000 is reached after 625 bursts and 128 after 4. With a half that
      // is no multiple of 32 no thread would match and the stop would not be asked for here.
      for (std::size_t sent = 0; sent < kPerSender; sent += burst.size()) {
        // The sum takes what SendBatch reports and not the size of the burst, so datagrams the
        // system did not accept are not expected at the listener.
        mine += socket.SendBatch(To(listener.port()), burst.data(), burst.size());
        if (sent == kPerSender / 2) {
          // fetch_add returns the value before the addition, so exactly one thread, the last to
          // get halfway, sees 4 and asks for the stop. RequestStop does not wait, so that thread
          // goes on with its second half.
          if (halfway.fetch_add(1) + 1 == kSenders) listener.RequestStop();
        }
      }
      accepted.fetch_add(mine);
    });
  }
  // The senders are joined first: accepted is complete only then, and the listener has to stay up
  // while they are still sending.
  for (std::thread& sender : senders) sender.join();
  const Outcome listen = listener.Join();

  ASSERT_EQ(listen.code, 0) << listen.err;
  const Json::Value summary = LastJsonLine(listen.out);
  EXPECT_EQ(summary["stopped_by"].asString(), "signal");
  EXPECT_TRUE(summary["drained"].asBool()) << listen.out;
  // Losses are allowed in a flood of 160000 datagrams, but each one must appear as received or as
  // dropped.
  EXPECT_EQ(summary["received"].asUInt64() + summary["dropped"].asUInt64(), accepted.load())
      << listen.out;
  EXPECT_EQ(summary["json_objects"].asUInt64(), summary["received"].asUInt64());
  ExpectConsistent(summary);
}

// Datagrams that go on arriving after the stop end the run all the same, and the summary says
// that some were left unread.
TEST(Listen, AFloodThatGoesOnAfterTheStopIsReportedUndrained) {
  Listener listener({"--json"});
  ASSERT_NE(listener.port(), 0);
  std::atomic<bool> done{false};
  std::thread sender([&] {
    platform::SocketsSession session;
    const platform::UdpSocket socket = platform::UdpSocket::Open();
    while (!done.load()) {
      // The result is ignored on purpose: the listener closes while this loop is still running,
      // and a send to a closed port may fail.
      static_cast<void>(socket.SendTo(To(listener.port()), "{}", 2));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // The wait lets the flood get going first, so that the stop falls in the middle of it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto stop = std::chrono::steady_clock::now();
  const Outcome listen = listener.Stop();
  // The time is taken before done is set, so the listener has to end while datagrams still arrive
  // every few milliseconds. If it waited for silence, Stop would not return.
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - stop).count();
  done.store(true);
  sender.join();

  ASSERT_EQ(listen.code, 0) << listen.err;
  const Json::Value summary = LastJsonLine(listen.out);
  EXPECT_EQ(summary["stopped_by"].asString(), "signal");
  // The compare is with a JSON false because asBool also gives false for a member that is not
  // there, and that would pass unnoticed.
  EXPECT_EQ(summary["drained"], Json::Value(false)) << listen.out;
  EXPECT_LT(took, 10.0);
  ExpectConsistent(summary);
}

#ifdef __linux__
// option is what the command line is given and reported is what the summary must say. They differ
// for auto, which has to name the path it chose.
struct PathCase {
  const char* name;
  const char* option;
  const char* reported;

  friend void PrintTo(const PathCase& row, std::ostream* out) { *out << row.name; }
};

class ListenReceivePath : public ::testing::TestWithParam<PathCase> {};

// Segmented sends count the same whichever path takes them, and the summary names the path.
TEST_P(ListenReceivePath, CountsEverySegmentAndNamesThePath) {
  // The plain path needs nothing special from the system, so its row is not skipped here; auto is,
  // since its row expects the coalesced path.
  if (std::string(GetParam().option) != "plain" && !testing::SystemCoalesces()) {
    GTEST_SKIP() << "no coalesced receives here";
  }
  constexpr std::size_t kSegments = 40;
  const std::string object = "{\"user\":\"user028\",\"cli_location\":\"\xE5\x8D\x97\"}";
  std::string burst;
  // The burst is 40 copies of one object, and the segment size passed below is the length of that
  // object. Each segment is therefore a valid object by itself, and a cut in the wrong place would
  // show up as invalid.
  for (std::size_t i = 0; i < kSegments; ++i) burst += object;
  Listener listener(
      {"--receive-path", GetParam().option, "--json", "--count", std::to_string(3 * kSegments)});
  ASSERT_NE(listener.port(), 0);
  const testing::SegmentedSender sender;
  for (int round = 0; round < 3; ++round) {
    const int error =
        sender.Send(listener.port(), burst, static_cast<std::uint16_t>(object.size()));
    if (error != 0) {
      // The listener still waits for 120 datagrams that will not come. Stop ends it now, and the
      // destructor's own Stop then finds it already joined.
      listener.Stop();
      GTEST_SKIP() << "no segmented sends here: " << std::strerror(error);
    }
  }
  const Outcome listen = listener.Join();

  ASSERT_EQ(listen.code, 0) << listen.err;
  const Json::Value summary = LastJsonLine(listen.out);
  EXPECT_EQ(summary["receive_path"].asString(), GetParam().reported);
  EXPECT_EQ(summary["received"].asUInt64(), 3 * kSegments);
  EXPECT_EQ(summary["json_objects"].asUInt64(), 3 * kSegments);
  // The bytes must match as well as the count, so a coalesced receive has to be split without
  // losing or adding any.
  EXPECT_EQ(summary["bytes"].asUInt64(), 3 * burst.size());
  ExpectConsistent(summary);
}

INSTANTIATE_TEST_SUITE_P(Paths, ListenReceivePath,
                         ::testing::Values(PathCase{"auto", "auto", "coalesced"},
                                           PathCase{"coalesced", "coalesced", "coalesced"},
                                           PathCase{"plain", "plain", "plain"}),
                         [](const auto& row) { return std::string(row.param.name); });
#endif

// Every duration the option takes ends at Ctrl+C, however far off its end is.
class ListenLongDuration : public ::testing::TestWithParam<const char*> {};

TEST_P(ListenLongDuration, EndsOnTheStopRequest) {
  Listener listener({"--duration", GetParam(), "--json"});
  ASSERT_NE(listener.port(), 0);
  // The pause gives the listener time to settle into its long wait, so that the stop has to break
  // into a wait and does not merely come before it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const Outcome listen = listener.Stop();
  ASSERT_EQ(listen.code, 0) << listen.err;
  EXPECT_EQ(LastJsonLine(listen.out)["stopped_by"].asString(), "signal") << listen.out;
}

// 3000000 seconds are 3000000000 milliseconds, above the 2147483647 that a 32-bit int holds. A
// deadline that wrapped round could end the run at once, and stopped_by would then not be
// "signal".
INSTANTIATE_TEST_SUITE_P(Durations, ListenLongDuration,
                         ::testing::Values("3000000",  // past what an int of milliseconds holds
                                           "1000000000.0"),  // the longest taken
                         [](const auto& row) {
                           // A test name may hold only letters, digits and underscores, so the
                           // value with a dot cannot be its own name. The length tells the two
                           // apart, 7 characters against 12: about 35 days and about 32 years.
                           return std::string(row.param).size() < 10 ? "weeks" : "decades";
                         });

// -q, as send and batch take it: the note of where it listens goes, the summary stays.
TEST(Listen, QuietLeavesOutTheNotes) {
  const Outcome loud = RunCli({"listen", "-p", "0", "-d", "0.05"});
  const Outcome quiet = RunCli({"listen", "-p", "0", "-d", "0.05", "-q"});
  EXPECT_EQ(loud.code, 0) << loud.err;
  EXPECT_NE(loud.err.find("listening on 127.0.0.1:"), std::string::npos) << loud.err;
  EXPECT_EQ(quiet.code, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  EXPECT_NE(quiet.out.find("received 0 datagrams"), std::string::npos) << quiet.out;
}

}  // namespace
}  // namespace trelvik::cli
