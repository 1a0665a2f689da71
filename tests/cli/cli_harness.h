// Running the command line in-process, and a listener on a thread beside it.
#pragma once

#include <json/value.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/command_line.h"

namespace trelvik::testing {

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// progress: as if standard error were a terminal.
Outcome RunCli(const std::vector<std::string>& args, const std::string& input = {},
               bool progress = false);

// The last line of text, parsed as JSON (null when it is not).
Json::Value LastJsonLine(const std::string& text);
// Lines of text, without their line feeds.
std::vector<std::string> Lines(const std::string& text);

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
