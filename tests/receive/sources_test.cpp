// The senders' table: it keeps its limit, and what is past it is counted in total, never lost.
#include "receive/sources.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include "receive/receiver.h"

namespace trelvik::receive {
namespace {

platform::IpEndpoint Sender(std::uint16_t port) {
  return platform::MakeEndpoint(0x7F000001, port);
}

TEST(SourceTable, KeepsItsLimitAndCountsTheRestInTotal) {
  SourceTable table(3);
  RecentSources recent(table);
  table.Add(Sender(1), 10);
  std::uint64_t* kept = table.Slot(Sender(2));
  ASSERT_NE(kept, nullptr);
  recent.Count(Sender(3), 30);
  // The table is full: a new sender is counted in total, a known one as before, also through
  // the cache of the senders seen last, whichever way they come.
  EXPECT_EQ(table.Slot(Sender(4)), nullptr);
  for (int i = 0; i < 3; ++i) {
    recent.Count(Sender(4), 2);
    recent.Count(Sender(2), 1);
    recent.Count(Sender(64), 1);  // shares Sender(4)'s entry of the cache
  }
  table.Add(Sender(1), 1);
  EXPECT_EQ(table.counts.size(), 3u);
  EXPECT_EQ(table.counts.at(Sender(1)), 11u);
  EXPECT_EQ(*kept, 3u);
  EXPECT_EQ(table.unlisted, 9u);

  SourceTable other(3);
  other.Add(Sender(3), 5);
  other.Add(Sender(5), 7);
  SourceTable all(table.limit());
  all.Merge(table);
  all.Merge(other);
  EXPECT_EQ(all.counts.size(), 3u);
  EXPECT_EQ(all.counts.at(Sender(3)), 35u);
  EXPECT_EQ(all.unlisted, 9u + 7u);
  EXPECT_EQ(all.limit(), 3u);
}

// Real senders into receivers whose table keeps fewer than there are: every datagram is counted,
// by its sender or in total, and the table stays at its limit across the threads.
TEST(SourceTable, ReceiversKeepTheLimitAcrossTheirThreads) {
  platform::SocketsSession session;
  ReceiveSettings settings;
  settings.local = platform::MakeEndpoint(0x7F000001, 0);
  settings.receivers = 3;
  settings.sources = 4;
  constexpr int kSenders = 9;
  constexpr int kEach = 5;
  settings.count = kSenders * kEach;
  OpenFailure failure;
  const std::unique_ptr<Receivers> receivers = Receivers::Open(settings, failure);
  ASSERT_TRUE(receivers);
  const platform::IpEndpoint to =
      platform::MakeEndpoint(0x7F000001, platform::NetToHost16(receivers->LocalAddress()->port));
  receivers->Start();
  std::vector<platform::UdpSocket> senders;
  for (int i = 0; i < kSenders; ++i) {
    senders.push_back(platform::UdpSocket::Open());
    ASSERT_TRUE(senders.back().valid());
  }
  for (int round = 0; round < kEach; ++round) {
    for (platform::UdpSocket& sender : senders) ASSERT_TRUE(sender.SendTo(to, "{}", 2).ok());
  }
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!receivers->CountReached() && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  receivers->Stop();

  ASSERT_EQ(receivers->Counts().received, settings.count);
  const SourceTable sources = receivers->Sources();
  EXPECT_EQ(receivers->SourceLimit(), 4u);
  EXPECT_EQ(sources.limit(), 4u);
  EXPECT_EQ(sources.counts.size(), 4u);
  // The system may spread one sender over several threads, each of which may or may not have
  // had room for it: a kept sender's count is then only part of what it sent.
  std::uint64_t listed = 0;
  for (const auto& [from, n] : sources.counts) {
    EXPECT_GT(n, 0u) << platform::FormatEndpoint(from);
    EXPECT_LE(n, static_cast<std::uint64_t>(kEach)) << platform::FormatEndpoint(from);
    listed += n;
  }
  EXPECT_EQ(listed + sources.unlisted, settings.count);
}

}  // namespace
}  // namespace trelvik::receive
