#include "metrics/server.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "metrics/http.h"

namespace trelvik::metrics {
namespace {

using Clock = std::chrono::steady_clock;

// How long the thread waits at most before it looks at its stop flag again.
constexpr int kWakeMs = 100;
// Connections taken from the listener per round, so that a flood cannot starve those open.
constexpr int kAcceptsPerRound = 64;
// After the answer, what the client still sends is read and dropped for this long: closing with
// unread bytes would reset the connection and could lose the answer on its way.
constexpr auto kDrainTime = std::chrono::milliseconds(500);

struct Connection {
  enum class Phase { kReading, kWriting, kDraining };
  platform::TcpStream stream;
  Phase phase = Phase::kReading;
  std::string data;  // what came while reading; the answer's rest while writing
  std::size_t written = 0;
  Clock::time_point deadline;
  bool done = false;  // to be closed

  void Answer(std::string answer) {
    data = std::move(answer);
    written = 0;
    phase = Phase::kWriting;
  }
};

}  // namespace

std::unique_ptr<MetricsServer> MetricsServer::Start(const platform::IpEndpoint& local,
                                                    Render render, platform::NetStatus& status,
                                                    const ServerLimits& limits) {
  platform::TcpListener listener = platform::TcpListener::Listen(local, &status);
  if (!listener.valid()) return nullptr;
  return std::unique_ptr<MetricsServer>(
      new MetricsServer(std::move(listener), std::move(render), limits));
}

MetricsServer::MetricsServer(platform::TcpListener listener, Render render,
                             const ServerLimits& limits)
    : listener_(std::move(listener)), render_(std::move(render)), limits_(limits) {
  address_ = listener_.LocalAddress().value_or(platform::IpEndpoint{});
  thread_ = std::thread([this] { Run(); });
}

MetricsServer::~MetricsServer() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

void MetricsServer::Run() {
  std::vector<Connection> connections;
  std::vector<platform::WaitEntry> entries;
  std::vector<char> buffer(limits_.maxRequestBytes + 1);
  while (!stop_.load()) {
    entries.clear();
    entries.push_back({.handle = listener_.handle(), .read = true});
    Clock::time_point wake = Clock::now() + std::chrono::milliseconds(kWakeMs);
    for (const Connection& c : connections) {
      entries.push_back({.handle = c.stream.handle(),
                         .read = c.phase != Connection::Phase::kWriting,
                         .write = c.phase == Connection::Phase::kWriting});
      wake = std::min(wake, c.deadline);
    }
    const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now()).count();
    if (!platform::WaitReady(entries, static_cast<int>(std::max<long long>(waitMs, 0)))) {
      // Nothing to serve with: wait as a quiet round would, then try again.
      std::this_thread::sleep_for(std::chrono::milliseconds(kWakeMs));
      continue;
    }
    const Clock::time_point now = Clock::now();

    for (std::size_t i = 0; i < connections.size(); ++i) {
      Connection& c = connections[i];
      const platform::WaitEntry& ready = entries[i + 1];
      if (c.phase == Connection::Phase::kReading && ready.readable) {
        std::size_t got = 0;
        const std::size_t room = buffer.size() - std::min(buffer.size(), c.data.size());
        const platform::StreamResult read = c.stream.Read(buffer.data(), room, got);
        if (read == platform::StreamResult::kDone) {
          c.data.append(buffer.data(), got);
          HttpRequest request;
          switch (ParseRequestHead(c.data, limits_.maxRequestBytes, request)) {
            case HeadParse::kIncomplete:
              break;
            case HeadParse::kComplete:
              c.Answer(metrics::Answer(request, render_));
              if (c.data.compare(0, 12, "HTTP/1.1 200") == 0) scrapes_.fetch_add(1);
              break;
            case HeadParse::kMalformed:
              c.Answer(StatusAnswer(400));
              break;
            case HeadParse::kTooLarge:
              c.Answer(StatusAnswer(431));
              break;
          }
        } else if (read != platform::StreamResult::kWouldBlock) {
          c.done = true;  // gone before its request was whole
        }
      } else if (c.phase == Connection::Phase::kWriting && ready.writable) {
        std::size_t wrote = 0;
        const platform::StreamResult write =
            c.stream.Write(c.data.data() + c.written, c.data.size() - c.written, wrote);
        c.written += wrote;
        if (write == platform::StreamResult::kFailed) {
          c.done = true;
        } else if (c.written == c.data.size()) {
          c.stream.ShutdownSend();
          c.phase = Connection::Phase::kDraining;
          c.deadline = std::min(c.deadline, now + kDrainTime);
          c.data.clear();
        }
      } else if (c.phase == Connection::Phase::kDraining && ready.readable) {
        std::size_t got = 0;
        const platform::StreamResult read = c.stream.Read(buffer.data(), buffer.size(), got);
        if (read != platform::StreamResult::kDone && read != platform::StreamResult::kWouldBlock)
          c.done = true;
      }
      if (!c.done && now >= c.deadline) {
        if (c.phase == Connection::Phase::kReading) {
          // One try at saying why; a client that reads nothing gets nothing more.
          const std::string answer = StatusAnswer(408);
          std::size_t wrote = 0;
          static_cast<void>(c.stream.Write(answer.data(), answer.size(), wrote));
        }
        c.done = true;
      }
    }
    std::erase_if(connections, [](const Connection& c) { return c.done; });

    if (entries.front().readable) {
      for (int n = 0; n < kAcceptsPerRound; ++n) {
        platform::TcpStream stream = listener_.Accept();
        if (!stream.valid()) break;
        if (connections.size() >= limits_.maxConnections) {
          // The oldest connection that has still not sent its request makes room.
          const auto oldest = std::find_if(connections.begin(), connections.end(), [](auto& c) {
            return c.phase == Connection::Phase::kReading;
          });
          if (oldest == connections.end()) continue;  // all busy answering: the new one goes
          connections.erase(oldest);
        }
        Connection c;
        c.stream = std::move(stream);
        c.deadline = now + std::chrono::milliseconds(limits_.requestTimeoutMs);
        connections.push_back(std::move(c));
      }
    }
  }
}

}  // namespace trelvik::metrics
