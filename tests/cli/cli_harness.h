// Running the command line in-process, and a listener on a thread beside it.
#pragma once

#include <json/value.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/command_line.h"
#include "platform/sockets.h"

namespace trelvik::testing {

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// A terminal wide enough for any live line.
inline constexpr int kWide = 400;

// progress: as if standard error were a terminal, columns wide.
Outcome RunCli(const std::vector<std::string>& args, const std::string& input = {},
               bool progress = false, int columns = kWide);

// The last line of text, parsed as JSON (null when it is not).
Json::Value LastJsonLine(const std::string& text);
// Lines of text, without their line feeds.
std::vector<std::string> Lines(const std::string& text);

// Rows of a CSV text by RFC 4180: fields split at commas, quoted fields with "" for a quote.
std::vector<std::vector<std::string>> CsvRows(const std::string& text);

// A plain socket that receives on loopback and keeps each datagram with its source.
class Catcher {
 public:
  struct Caught {
    std::string payload;
    platform::IpEndpoint from;
  };

  // receiveBuffer: the socket's receive buffer in bytes (0: the system's default).
  explicit Catcher(const std::string& address = "127.0.0.1", int receiveBuffer = 0);
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] std::string portText() const { return std::to_string(port_); }
  [[nodiscard]] const std::string& address() const { return address_; }
  // Up to count datagrams, each waited for up to timeoutMs.
  std::vector<Caught> Take(std::size_t count, int timeoutMs = 5000);

 private:
  platform::SocketsSession session_;
  platform::UdpSocket socket_;
  std::string address_;
  int port_ = 0;
  bool ok_ = false;
};

// A folder of its own under the system's temporary folder, removed with all it holds.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Whether the machine has an IPv6 loopback to test on.
bool HasIpv6Loopback();

// Wine binds a UDP socket given an interface's address to that interface rather than to the
// address (so that it hears broadcasts as Windows does), so a source address there is neither
// kept nor checked as Windows keeps and checks it.
bool BindsToInterfacesNotAddresses();

// `trelvik listen --port 0 ARGS...` on its own thread, until Stop().
class Listener {
 public:
  explicit Listener(std::vector<std::string> extraArgs, bool progress = false);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // 0 when the listener did not bind.
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::string portText() const { return std::to_string(port_); }
  // Raises the stop request (unless it ended by itself) and waits for the command's end.
  Outcome Stop();
  // Raises the stop request, as Ctrl+C does, and returns at once.
  void RequestStop() { stop_.store(1); }
  // Waits for a listener with a limit of its own to end.
  Outcome Join();

 private:
  std::atomic<int> stop_{0};
  std::ostringstream out_;
  std::ostringstream err_;
  std::istringstream in_;
  cli::Io io_;
  static constexpr std::chrono::seconds kJoinLimit{30};

  std::promise<std::uint16_t> bound_;
  std::promise<void> finished_;
  std::thread thread_;
  std::uint16_t port_ = 0;
  int code_ = -1;
  bool joined_ = false;
};

}  // namespace trelvik::testing
