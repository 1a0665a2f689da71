#include "collector.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/port_watch.h"
#include "platform/sockets.h"

// Handed to posix_spawn so that the collector inherits the environment of the test; POSIX leaves
// the declaration to the program.
extern char** environ;

namespace trelvik::testing {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const kSyslogNg = TRELVIK_SYSLOG_NG;
const char* const kSyslogNgCtl = TRELVIK_SYSLOG_NG_CTL;
const std::string kRsyslogRoot = TRELVIK_RSYSLOG_ROOT;
// What the shipped files name, rewritten per instance.
const std::string kShippedPort = "\"6789\"";
const std::string kShippedFolder = "/var/log/trelvik";

std::string RsyslogProgram() {
  return kRsyslogRoot + "/usr/sbin/rsyslogd";
}
// Given to rsyslogd with -M, because its modules lie under the same separate root as the program
// and not in the system's folder.
std::string RsyslogModules() {
  return kRsyslogRoot + "/usr/lib/x86_64-linux-gnu/rsyslog";
}

// A file that cannot be opened gives an empty string. Start takes that as an unreadable
// configuration, while Output takes it as a file without entries yet.
std::string ReadAll(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would not end.
void ReplaceEvery(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// A port no socket holds now: the system's pick for a socket bound to port 0.
std::uint16_t FreePort() {
  // Returns the port in host byte order, or 0 when a socket call fails. The socket is closed
  // before the return, so nothing reserves the port for the collector.
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// The endpoint takes both address and port in network byte order.
platform::IpEndpoint Loopback(std::uint16_t port) {
  return platform::IpEndpoint(htonl(INADDR_LOOPBACK), htons(port));
}

// Entries of "LENGTH SPACE BYTES LF"; false when the text is not such entries.
bool ReadEntries(const std::string& text, std::vector<std::string>& entries) {
  // The length decides where an entry ends, so the bytes may hold spaces and line feeds. For "5
  // a\nb c\n" the space is at 1 and the length is 5, the byte at 7 must be the LF, and the next
  // entry starts at 8.
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t space = text.find(' ', at);
    if (space == std::string::npos || space == at) return false;
    std::size_t length = 0;
    for (std::size_t i = at; i < space; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      length = length * 10 + static_cast<std::size_t>(text[i] - '0');
    }
    // An entry still being written fails here, since its closing LF is not there yet. Entries
    // before it stay in the vector although the result is false.
    if (space + 1 + length >= text.size() || text[space + 1 + length] != '\n') return false;
    entries.push_back(text.substr(space + 1, length));
    at = space + 2 + length;
  }
  return true;
}

// The number after `key` in the last whole line of text that holds both marker and key (a
// line still being written has no closing brace yet).
std::optional<std::uint64_t> LastNumber(const std::string& text, const std::string& marker,
                                        const std::string& key) {
  // The key must reach up to the first digit, because the number is parsed right behind it. Later
  // matches overwrite earlier ones, and a line without the key leaves the last number in place.
  std::optional<std::uint64_t> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.back() != '}' || line.find(marker) == std::string::npos) continue;
    const std::size_t at = line.find(key);
    if (at == std::string::npos) continue;
    found = std::strtoull(line.c_str() + at + key.size(), nullptr, 10);
  }
  return found;
}

}  // namespace

const char* Name(CollectorKind kind) {
  return kind == CollectorKind::kSyslogNg ? "syslog-ng" : "rsyslog";
}

std::string MissingCollectors() {
  std::string missing;
  for (const std::string& program :
       {std::string(kSyslogNg), std::string(kSyslogNgCtl), RsyslogProgram()}) {
    // Each name brings its own leading space, so the list can follow "missing:" directly.
    if (::access(program.c_str(), X_OK) != 0) missing += " " + program;
  }
  if (missing.empty()) return {};
  return "missing:" + missing + " (./setup.sh --test installs syslog-ng-core and unpacks rsyslog)";
}

const char* SettingsVariable(CollectorKind kind) {
  return kind == CollectorKind::kSyslogNg ? "TRELVIK_SYSLOG_NG_CONF" : "TRELVIK_RSYSLOG_CONF";
}

fs::path ShippedConfig(CollectorKind kind) {
  if (const char* own = std::getenv(SettingsVariable(kind)); own != nullptr && *own != '\0')
    return own;
  return fs::path(TRELVIK_SOURCE_DIR) / "examples/collectors" / (std::string(Name(kind)) + ".conf");
}

fs::path StockConfig(CollectorKind kind) {
  return fs::path(TRELVIK_SOURCE_DIR) / "tests/collectors/stock" /
         (std::string(Name(kind)) + ".conf");
}

// A failed start leaves an object whose problem() is not empty, so callers have to look there
// before they use the instance.
Collector::Collector(CollectorKind kind, const fs::path& config) : kind_(kind) {
  problem_ = MissingCollectors();
  if (!problem_.empty()) return;
  // mkdtemp replaces the six X in place, so the text must be writable and holds the real folder
  // name afterwards.
  std::string pattern = (fs::temp_directory_path() / "trelvik-collector-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    problem_ = "cannot make a temporary folder: " + std::string(std::strerror(errno));
    return;
  }
  // Set only once the folder exists, so the destructor removes nothing but a folder made here.
  dir_ = pattern;
  // Another process may take the free port between the look and the collector's bind.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Any failure leads to another attempt, not just a taken port. The text of the last failure
    // remains in problem_, and a success clears it.
    if (Start(config)) return;
  }
}

Collector::~Collector() {
  // The collector may still be writing into the folder, so it has to be gone before the folder is
  // removed.
  Stop();
  std::error_code ignored;
  if (!dir_.empty()) fs::remove_all(dir_, ignored);
}

bool Collector::Start(const fs::path& config) {
  // Each attempt picks a new port and starts again from the unchanged source configuration.
  port_ = FreePort();
  std::string text = ReadAll(config);
  if (text.empty()) {
    problem_ = "cannot read " + config.string();
    return false;
  }
  ReplaceEvery(text, kShippedPort, "\"" + std::to_string(port_) + "\"");
  ReplaceEvery(text, kShippedFolder, dir_.string());
  const fs::path conf = dir_ / "collector.conf";
  std::ofstream(conf, std::ios::binary) << text;

  const std::string pidFile = (dir_ / "collector.pid").string();
  std::vector<std::string> args;
  // Both programs are told to stay in the foreground (--foreground, -n). If they went into the
  // background, pid_ would name a parent that ends at once, and waitpid would report a failed
  // start.
  if (kind_ == CollectorKind::kSyslogNg) {
    args = {kSyslogNg,
            "--foreground",
            "--no-caps",
            "--cfgfile=" + conf.string(),
            "--pidfile=" + pidFile,
            "--persist-file=" + (dir_ / "syslog-ng.persist").string(),
            "--control=" + (dir_ / "syslog-ng.ctl").string()};
  } else {
    args = {RsyslogProgram(), "-n", "-M", RsyslogModules(), "-f", conf.string(), "-i", pidFile};
  }
  // These pointers lead into the strings of args, which must stay unchanged until the spawn; the
  // list ends with a null pointer.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string log = (dir_ / "collector.log").string();
  // Standard output is opened first, so that the next action can make standard error a copy of it.
  // Appending keeps the log of earlier attempts in the same folder.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so the message is made from that value and not
  // from errno.
  if (spawned != 0) {
    pid_ = -1;
    problem_ = std::string("cannot start ") + argv[0] + ": " + std::strerror(spawned);
    return false;
  }

  // Ready once its socket is bound; a collector that ends first has said why in its log.
  const auto limit = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < limit) {
    int status = 0;
    // WNOHANG makes this a look without waiting. Once the child is reaped its number may be
    // reused, so pid_ is reset and Stop cannot signal a stranger.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      problem_ = std::string(Name(kind_)) + " ended at its start: " + Log();
      return false;
    }
    const auto receivers = platform::ReceiversOf(Loopback(port_));
    if (receivers && !receivers->empty()) {
      problem_.clear();
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  problem_ = std::string(Name(kind_)) + " did not bind 127.0.0.1:" + portText() + ": " + Log();
  // Ends the process that never bound its port, so that the next attempt does not leave it
  // running.
  Stop();
  return false;
}

std::string Collector::Log() const {
  return ReadAll(dir_ / "collector.log");
}

std::optional<CollectorCounts> Collector::Counts() {
  CollectorCounts counts;
  if (kind_ == CollectorKind::kSyslogNg) {
    // Standard error is joined to the output, so a complaint of the control program ends up in
    // problem_ when no count is found.
    const std::string command = std::string(kSyslogNgCtl) +
                                " stats --control=" + (dir_ / "syslog-ng.ctl").string() + " 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
      problem_ = "cannot run " + std::string(kSyslogNgCtl);
      return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      text.append(buffer, got);
    ::pclose(pipe);
    // The source driver's own line: "src.network;s_trelvik#0;127.0.0.1;a;processed;N" (the
    // stock udp() source is named src.udp).
    std::optional<std::uint64_t> processed;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      // If several lines match, the last one counts; its number stands behind the last semicolon.
      if (line.rfind("src.", 0) == 0 && line.find("#0;") != std::string::npos &&
          line.find(";processed;") != std::string::npos) {
        processed = std::strtoull(line.c_str() + line.rfind(';') + 1, nullptr, 10);
      }
    }
    if (!processed) {
      problem_ = "no source counts in syslog-ng-ctl stats: " + text;
      return std::nullopt;
    }
    // syslog-ng counts only what it makes a message of.
    counts.received = counts.passed = *processed;
    return counts;
  }
  // impstats writes every second; the last line of each counter is the latest.
  const std::string text = ReadAll(dir_ / "rsyslog-stats.log");
  // The two counters come from different lines of the statistics file, each chosen by its own
  // marker, and both must have been reported once before there is a result.
  const auto received = LastNumber(text, "\"imudp(w0)\"", "\"msgs.received\": ");
  const auto passed = LastNumber(text, "\"origin\": \"imudp\", \"submitted", "\"submitted\": ");
  if (!received || !passed) {
    problem_ = "no imudp counts in rsyslog-stats.log yet";
    return std::nullopt;
  }
  counts.received = *received;
  counts.passed = *passed;
  return counts;
}

fs::path Collector::OutputFile(bool parsed) const {
  return dir_ / (std::string(Name(kind_)) + (parsed ? "-parsed.log" : "-unparsed.log"));
}

CollectorOutput Collector::Output() const {
  CollectorOutput output;
  output.wellFormed = ReadEntries(ReadAll(OutputFile(true)), output.parsed) &&
                      ReadEntries(ReadAll(OutputFile(false)), output.unparsed);
  return output;
}

CollectorOutput Collector::WaitForOutput(std::uint64_t passed, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  CollectorOutput output;
  for (;;) {
    // The output is read before the counts. If it already holds as many entries as the later count
    // names, nothing counted is missing from it.
    output = Output();
    const auto counts = Counts();
    // Both counters: rsyslog writes them on separate lines, which may be a report apart.
    const bool done = counts && counts->passed >= passed && counts->received >= passed &&
                      output.wellFormed &&
                      output.parsed.size() + output.unparsed.size() >= counts->passed;
    // The caller gets the same kind of result on success and on timeout and has to check the
    // entries. The limit is tested after a reading, so even a limit of zero reads once.
    if (done || Clock::now() >= end) return output;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Adds up the drops of every socket found on the port; the result is also 0 when the sockets
// cannot be read.
std::uint64_t Collector::KernelDrops() const {
  std::uint64_t drops = 0;
  if (const auto receivers = platform::ReceiversOf(Loopback(port_))) {
    for (const platform::ReceiverDrops& socket : *receivers) drops += socket.drops;
  }
  return drops;
}

bool Collector::Stop() {
  // With no child running there is nothing to end, so a second call returns false even if the
  // first ended the collector on SIGTERM.
  if (pid_ <= 0) return false;
  ::kill(pid_, SIGTERM);
  const auto limit = Clock::now() + std::chrono::seconds(20);
  int status = 0;
  while (Clock::now() < limit) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  // The waitpid above blocks until the killed process is reaped, so no zombie remains when pid_ is
  // reset.
  pid_ = -1;
  return false;
}

}  // namespace trelvik::testing
