// Checks a batch run record by record from outside, as a receiver: every datagram must be
// exactly the record of its own local reading, with the draws of the second of its cli_time.
// Linux only; not a CTest test (a million-datagram run is too long for one).
//   batch_record_check [QUIET_SECONDS]
// prints "port N" on standard error once it receives, and after QUIET_SECONDS (default 3)
// without a datagram one JSON line: received, exact, draws_earlier, draws_later, not_records.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "batch/behaviour_record.h"
#include "batch/record_text.h"
#include "record_oracle.h"

namespace {

constexpr int kSockets = 8;
constexpr int kBatch = 64;

int OpenReceiver(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  const int on = 1;
  const int buffer = 256 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  // Root may go past the system's buffer limit; otherwise take what it allows.
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::exit(1);
  timeval wait{0, 100000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  return fd;
}

// The zone's offset from the C library, independent of the code under test.
std::int64_t ZoneOffset() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return now -
         trelvik::testing::CivilSeconds({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                         local.tm_hour, local.tm_min, local.tm_sec, 0});
}

}  // namespace

int main(int argc, char** argv) {
  const double quiet = argc > 1 ? std::atof(argv[1]) : 3.0;
  std::vector<int> fds{OpenReceiver(0)};
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ::getsockname(fds[0], reinterpret_cast<sockaddr*>(&bound), &length);
  const std::uint16_t port = ntohs(bound.sin_port);
  for (int i = 1; i < kSockets; ++i) fds.push_back(OpenReceiver(port));
  std::fprintf(stderr, "port %u\n", port);

  using Clock = std::chrono::steady_clock;
  std::atomic<std::int64_t> lastArrival{0};
  std::atomic<bool> started{false};
  std::vector<std::vector<std::string>> received(kSockets);
  std::vector<std::thread> threads;
  const auto begin = Clock::now();
  const auto sinceBegin = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
  };
  for (int i = 0; i < kSockets; ++i) {
    threads.emplace_back([&, i] {
      std::vector<char> buffers(kBatch * 65536);
      iovec vectors[kBatch];
      mmsghdr messages[kBatch];
      for (;;) {
        for (int k = 0; k < kBatch; ++k) {
          vectors[k] = {&buffers[static_cast<std::size_t>(k) * 65536], 65536};
          messages[k] = {};
          messages[k].msg_hdr.msg_iov = &vectors[k];
          messages[k].msg_hdr.msg_iovlen = 1;
        }
        const int got = ::recvmmsg(fds[i], messages, kBatch, MSG_WAITFORONE, nullptr);
        if (got > 0) {
          for (int k = 0; k < got; ++k) {
            received[i].emplace_back(static_cast<const char*>(vectors[k].iov_base),
                                     messages[k].msg_len);
          }
          lastArrival.store(sinceBegin());
          started.store(true);
          continue;
        }
        if (started.load() && sinceBegin() - lastArrival.load() > quiet * 1000) return;
      }
    });
  }
  for (std::thread& t : threads) t.join();

  const std::int64_t offset = ZoneOffset();
  std::atomic<std::uint64_t> total{0}, exact{0}, earlier{0}, later{0}, other{0};
  std::vector<std::thread> checkers;
  for (int i = 0; i < kSockets; ++i) {
    checkers.emplace_back([&, i] {
      for (const std::string& payload : received[i]) {
        ++total;
        const auto local = trelvik::testing::SessionReading(payload);
        if (!local) {
          ++other;
          continue;
        }
        const auto second =
            static_cast<std::uint32_t>(trelvik::testing::CivilSeconds(*local) + offset);
        if (trelvik::RecordText(trelvik::BuildBehaviourRecordAt(*local, second)) == payload) {
          ++exact;
          continue;
        }
        const auto origin = trelvik::testing::TraceRecord(payload, second);
        if (!origin) {
          ++other;
        } else if (origin->drawSecond < second) {
          ++earlier;
        } else {
          ++later;
        }
      }
    });
  }
  for (std::thread& t : checkers) t.join();
  std::printf(
      "{\"received\":%llu,\"exact\":%llu,\"draws_earlier\":%llu,\"draws_later\":%llu,"
      "\"not_records\":%llu}\n",
      static_cast<unsigned long long>(total.load()), static_cast<unsigned long long>(exact.load()),
      static_cast<unsigned long long>(earlier.load()),
      static_cast<unsigned long long>(later.load()), static_cast<unsigned long long>(other.load()));
  return earlier.load() == 0 && other.load() == 0 ? 0 : 1;
}
