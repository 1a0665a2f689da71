// The real executable under the signals a terminal or a service manager sends (POSIX only).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli_harness.h"
#include "platform/sockets.h"

extern char** environ;

namespace trelvik::cli {
namespace {

using testing::LastJsonLine;

// The environment without anything that points at a display: a subcommand must not need one.
std::vector<char*> HeadlessEnvironment() {
  std::vector<char*> kept;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.rfind("DISPLAY=", 0) == 0 || text.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
        text.rfind("QT_QPA_PLATFORM=", 0) == 0) {
      continue;
    }
    kept.push_back(*entry);
  }
  kept.push_back(nullptr);
  return kept;
}

// A child process of the trelvik executable, with no display, its output and error streams
// piped back.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    int out[2];
    int err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<std::string> all{TRELVIK_EXECUTABLE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> environment = HeadlessEnvironment();
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environment.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    outFd_ = out[0];
    errFd_ = err[0];
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void Signal(int number) const { kill(pid_, number); }

  // The first line on the error stream, waiting up to timeoutMs.
  std::string ErrorLine(int timeoutMs) {
    while (err_.find('\n') == std::string::npos) {
      pollfd waiter{errFd_, POLLIN, 0};
      if (poll(&waiter, 1, timeoutMs) <= 0 || !ReadSome(errFd_, err_)) break;
    }
    return err_.substr(0, err_.find('\n'));
  }

  // Reads both streams to their ends, then reaps the child; its exit code, or -1.
  int Wait() {
    bool outOpen = true;
    bool errOpen = true;
    while (outOpen || errOpen) {
      pollfd waiters[2] = {{outOpen ? outFd_ : -1, POLLIN, 0}, {errOpen ? errFd_ : -1, POLLIN, 0}};
      if (poll(waiters, 2, 60000) <= 0) break;
      if (waiters[0].revents != 0) outOpen = ReadSome(outFd_, out_);
      if (waiters[1].revents != 0) errOpen = ReadSome(errFd_, err_);
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    close(outFd_);
    close(errFd_);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  [[nodiscard]] const std::string& out() const { return out_; }
  [[nodiscard]] const std::string& err() const { return err_; }

 private:
  static bool ReadSome(int fd, std::string& into) {
    char chunk[4096];
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got <= 0) return false;
    into.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string out_;
  std::string err_;
};

TEST(Process, SigtermStopsABatchAndTheSummaryStillComes) {
  platform::SocketsSession session;
  platform::UdpSocket receiver = platform::UdpSocket::Open();
  ASSERT_TRUE(receiver.Bind(platform::MakeEndpoint(0x7F000001, 0)).ok());
  const int port = platform::NetToHost16(receiver.LocalEndpoint()->port);
  Child batch({"batch", "--port", std::to_string(port), "--threads", "2", "--json"});

  char buffer[2048];
  platform::ReceivedDatagram datagram;
  ASSERT_TRUE(receiver.Receive(buffer, sizeof buffer, 60000, datagram).ok());
  batch.Signal(SIGTERM);

  ASSERT_EQ(batch.Wait(), 0) << batch.err();
  const Json::Value summary = LastJsonLine(batch.out());
  EXPECT_EQ(summary["stopped_by"].asString(), "signal") << batch.out();
  EXPECT_GT(summary["sent"].asUInt64(), 0u);
  EXPECT_EQ(summary["workers"].asInt(), 3);
  // Not a terminal: no progress line.
  EXPECT_EQ(batch.err(), "");
}

TEST(Process, CtrlCStopsListenAfterCountingWhatCame) {
  Child listen({"listen", "--port", "0", "--json"});
  const std::string line = listen.ErrorLine(60000);
  const auto colon = line.rfind(':');
  ASSERT_NE(colon, std::string::npos) << line;
  const int port = std::stoi(line.substr(colon + 1));

  platform::SocketsSession session;
  platform::UdpSocket sender = platform::UdpSocket::Open();
  const std::string record = "{\"a\":1}";
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(
        sender.SendTo(platform::MakeEndpoint(0x7F000001, port), record.data(), record.size()).ok());
  }
  listen.Signal(SIGINT);

  ASSERT_EQ(listen.Wait(), 0) << listen.err();
  const Json::Value summary = LastJsonLine(listen.out());
  EXPECT_EQ(summary["received"].asUInt64(), 3u) << listen.out();
  EXPECT_EQ(summary["json_objects"].asUInt64(), 3u);
  EXPECT_EQ(summary["stopped_by"].asString(), "signal");
}

TEST(Process, VersionIsTheProjectVersion) {
  Child version({"--version"});
  ASSERT_EQ(version.Wait(), 0);
  EXPECT_EQ(version.out(), "Trelvik " TRELVIK_PROJECT_VERSION "\n");
}

}  // namespace
}  // namespace trelvik::cli
