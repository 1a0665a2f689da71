// listen takes whatever arrives: it counts each datagram and goes on.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "platform/sockets.h"

namespace trelvik::cli {
namespace {

using testing::LastJsonLine;
using testing::Lines;
using testing::Listener;
using testing::Outcome;

TEST(Listen, SurvivesAnyDatagramAndCountsEachKind) {
  std::string stream(64, '\0');
  uLongf size = static_cast<uLongf>(stream.size());
  const std::string object = "{\"a\":\"b\"}";
  ASSERT_EQ(
      compress(reinterpret_cast<Bytef*>(stream.data()), &size,
               reinterpret_cast<const Bytef*>(object.data()), static_cast<uLong>(object.size())),
      Z_OK);
  stream.resize(size);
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

  Listener listener({"--print", "--json", "--count", std::to_string(datagrams.size())});
  ASSERT_NE(listener.port(), 0);
  platform::SocketsSession session;
  platform::UdpSocket sender = platform::UdpSocket::Open();
  ASSERT_TRUE(sender.valid());
  const platform::Ipv4Endpoint to = platform::MakeEndpoint(0x7F000001, listener.port());
  for (const std::string& datagram : datagrams) {
    ASSERT_TRUE(sender.SendTo(to, datagram.data(), datagram.size()).ok());
  }
  const Outcome listen = listener.Join();

  ASSERT_EQ(listen.code, 0) << listen.err;
  const Json::Value summary = LastJsonLine(listen.out);
  EXPECT_EQ(summary["received"].asUInt64(), datagrams.size());
  EXPECT_EQ(summary["dropped"].asUInt64(), 0u);
  EXPECT_EQ(summary["empty"].asUInt64(), 1u);
  EXPECT_EQ(summary["json_objects"].asUInt64(), 2u);
  EXPECT_EQ(summary["invalid"].asUInt64(), 3u);
  EXPECT_EQ(summary["zlib_streams"].asUInt64(), 2u);
  EXPECT_EQ(summary["zlib_inflated"].asUInt64(), 1u);
  EXPECT_EQ(summary["bytes"].asUInt64(),
            0u + huge.size() + stream.size() - 3 + 10 + stream.size() + object.size());
  const std::vector<std::string> lines = Lines(listen.out);
  ASSERT_EQ(lines.size(), datagrams.size() + 1);
  EXPECT_EQ(lines[4], object);
  EXPECT_EQ(lines[5], object);
  EXPECT_NE(listen.err.find("did not inflate"), std::string::npos) << listen.err;
}

}  // namespace
}  // namespace trelvik::cli
