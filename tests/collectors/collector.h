// A private instance of a real collector (syslog-ng or rsyslog) for tests: its own
// configuration, pid file, state and output in a temporary folder, on a free loopback port,
// started and stopped by process id. Never the system's service or its files.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace trelvik::testing {

enum class CollectorKind { kSyslogNg, kRsyslog };
const char* Name(CollectorKind kind);
// For GoogleTest's names of parameterised cases.
inline void PrintTo(CollectorKind kind, std::ostream* out) {
  *out << Name(kind);
}

// What a configuration writes: each message as "LENGTH SPACE BYTES LF" in one file for the
// messages whose JSON parsed and one for the others.
struct CollectorOutput {
  std::vector<std::string> parsed;
  std::vector<std::string> unparsed;
  bool wellFormed = true;  // false: a file does not read back as such entries
};

// The collector's own counts of what its UDP input took.
struct CollectorCounts {
  std::uint64_t received = 0;  // datagrams read from the socket
  std::uint64_t passed = 0;    // messages it passed on into its rules
};

class Collector {
 public:
  // config: a configuration in the form examples/collectors/ ships (port "6789", folder
  // /var/log/trelvik), which this instance rewrites to its own port and folder.
  Collector(CollectorKind kind, const std::filesystem::path& config);
  ~Collector();
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  // Empty when the instance runs and listens; otherwise what went wrong, with its log.
  [[nodiscard]] const std::string& problem() const { return problem_; }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::string portText() const { return std::to_string(port_); }
  [[nodiscard]] pid_t pid() const { return pid_; }

  // nullopt (with problem() set) when the counts cannot be read.
  std::optional<CollectorCounts> Counts();
  // Waits until the collector has passed on `passed` messages and its output holds as many
  // entries, or the limit passes; returns the output then.
  CollectorOutput WaitForOutput(std::uint64_t passed,
                                std::chrono::seconds limit = std::chrono::seconds(60));
  CollectorOutput Output() const;
  // The file of the messages whose JSON parsed, or of the others.
  [[nodiscard]] std::filesystem::path OutputFile(bool parsed) const;
  // The instance's own folder, for files a test puts beside its output.
  [[nodiscard]] const std::filesystem::path& folder() const { return dir_; }
  // The kernel's drop count on the collector's socket.
  std::uint64_t KernelDrops() const;

  // Ends the instance (SIGTERM, then SIGKILL after a while); true when it ended on SIGTERM.
  bool Stop();

 private:
  bool Start(const std::filesystem::path& config);
  [[nodiscard]] std::string Log() const;

  CollectorKind kind_;
  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  std::string problem_;
};

// Where the collectors' programs are; empty when they are all there, else what is missing.
std::string MissingCollectors();

// The project's shipped settings for a collector, or the file the environment variable
// SettingsVariable(kind) names (a user's own settings, in the shipped files' form: port "6789",
// folder /var/log/trelvik, the same output files and counters); and the stock ones the table
// compares.
const char* SettingsVariable(CollectorKind kind);
std::filesystem::path ShippedConfig(CollectorKind kind);
std::filesystem::path StockConfig(CollectorKind kind);

}  // namespace trelvik::testing
