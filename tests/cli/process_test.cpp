// The real executable under the signals a terminal or a service manager sends (POSIX only).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/shard.h"
#include "cli/wall_time.h"
#include "cli_harness.h"
#include "platform/sockets.h"

// Starts the built executable as a child process, drives it through its standard streams, signals,
// environment and loopback UDP sockets, then checks its exit code, its output and what it sent.
// Child owns the process and the test's ends of three pipes. A test may feed input, read the first
// error line or send a signal while the child runs; Wait() then drains the streams and reaps it,
// and only after that are out() and err() complete. Where nothing may be sent, a bound socket
// stands by from before the child starts and is checked once it has ended.
extern char** environ;

namespace trelvik::cli {
namespace {

using testing::LastJsonLine;
using testing::Lines;

// The environment without anything that points at a display: a subcommand must not need one.
// extra: NAME=VALUE entries added to it, which must outlive the spawn.
std::vector<char*> HeadlessEnvironment(std::vector<std::string>& extra) {
  std::vector<char*> kept;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // rfind with position 0 can match only at the start, so this is a prefix test; the '=' keeps a
    // longer name that merely begins with DISPLAY from being dropped.
    if (text.rfind("DISPLAY=", 0) == 0 || text.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
        text.rfind("QT_QPA_PLATFORM=", 0) == 0) {
      continue;
    }
    bool replaced = false;
    // Compares names up to and including the '=', so an added SLURM_PROCID=1 takes the place of an
    // inherited SLURM_PROCID=7 instead of standing beside it. Each added entry needs its '=':
    // without one the prefix is empty and matches every inherited variable.
    for (const std::string& added : extra) {
      replaced = replaced || text.rfind(added.substr(0, added.find('=') + 1), 0) == 0;
    }
    if (replaced) continue;
    kept.push_back(*entry);
  }
  for (std::string& entry : extra) kept.push_back(entry.data());
  kept.push_back(nullptr);
  return kept;
}

// Where a child's standard input and output come from.
struct Streams {
  // kClosed is not the same as an empty input: the child has no descriptor 0, so a read fails
  // instead of reporting end of file.
  enum class In { kPipe, kClosed, kFile };
  In in = In::kPipe;
  std::string inFile;   // kFile: opened for reading as standard input
  std::string outFile;  // opened for writing as standard output instead of the pipe
};

// A child process of the trelvik executable, with no display, its output and error streams
// piped back and, unless told otherwise, a pipe as its input that stays open until Wait().
class Child {
 public:
  // environment: NAME=VALUE entries added to the child's.
  explicit Child(const std::vector<std::string>& args, const Streams& streams = {},
                 std::vector<std::string> environment = {}) {
    // In each pair index 0 is the read end and 1 the write end. The child uses in[0], out[1] and
    // err[1]; the test keeps the other three.
    int in[2];
    int out[2];
    int err[2];
    // ASSERT_ macros cannot be used in a constructor, so a failure here is recorded and the
    // construction goes on.
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    switch (streams.in) {
      case Streams::In::kPipe:
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        break;
      case Streams::In::kClosed:
        posix_spawn_file_actions_addclose(&actions, 0);
        break;
      case Streams::In::kFile:
        posix_spawn_file_actions_addopen(&actions, 0, streams.inFile.c_str(), O_RDONLY, 0);
        break;
    }
    if (streams.outFile.empty()) {
      posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    } else {
      // The output pipe then has no writer left once the parent closes out[1], so Wait() finds its
      // end at the first read and out() stays empty.
      posix_spawn_file_actions_addopen(&actions, 1, streams.outFile.c_str(), O_WRONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // File actions run in the order they were added, so the pipe ends are closed only after being
    // duplicated onto 0, 1 and 2. A child that kept in[1] would be a writer of its own input and
    // never see its end. The pipe ends must have numbers above 2, or this would close the streams
    // just set up.
    for (const int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
      posix_spawn_file_actions_addclose(&actions, fd);
    }
    std::vector<std::string> all{TRELVIK_EXECUTABLE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of all, so it is filled only once all has its final size; a
    // later insert could move them.
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // environment is the constructor's own copy: it gives the writable pointers needed here and
    // lives until after the spawn.
    std::vector<char*> childEnvironment = HeadlessEnvironment(environment);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), childEnvironment.data()),
              0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop the child's ends: while it held out[1] or err[1] itself, read would
    // never report end of file and Wait() would run into its timeout.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    inFd_ = in[1];
    outFd_ = out[0];
    errFd_ = err[0];
  }
  ~Child() {
    // Covers a test that leaves early at a failed ASSERT. Wait() sets pid_ to -1, and kill(-1,
    // SIGKILL) would go to every process the user may signal, so the check has to stay.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }
  // A copy would reap the same process and close the same descriptors a second time.
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Call it only before Wait(): afterwards pid_ is -1, which kill does not take as one process but
  // as all that the caller may signal.
  void Signal(int number) const { kill(pid_, number); }

  // Waits until the child has its Ctrl+C handler and sleeps in a system call (an open that
  // waits for a pipe's writer, a write that waits for its reader); false after a minute.
  [[nodiscard]] bool Blocked() const {
    // Looks at Linux's /proc every 10 ms. The handler matters because a SIGINT that comes before
    // it is installed kills the process by default, and Wait() would then return -1 instead of the
    // expected exit code.
    for (int waited = 0; waited < 60000; waited += 10) {
      std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
      bool handled = false;
      bool sleeping = false;
      for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) == 0) {
          // SigCgt is a hexadecimal mask of the caught signals in which signal n has bit n - 1.
          // SIGINT is 2, so its bit is 0x2: a mask of 4002 has it, 4000 does not.
          handled = (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGINT - 1))) != 0;
        }
        if (line.rfind("State:", 0) == 0) sleeping = line.find('S') != std::string::npos;
      }
      if (handled && sleeping) return true;
      usleep(10000);
    }
    return false;
  }

  // Writes to the child's input and waits until the child has taken all of it.
  bool Feed(const std::string& text) const {
    // A short write counts as a failure, so the text has to fit into the pipe in one go.
    if (write(inFd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return false;
    for (int waited = 0; waited < 60000; waited += 10) {
      int queued = 0;
      // On Linux FIONREAD works on the write end too and counts the bytes still unread in the
      // pipe. Zero says that the child has read them, not that it has acted on them.
      if (ioctl(inFd_, FIONREAD, &queued) != 0) return false;
      if (queued == 0) return true;
      usleep(10000);
    }
    return false;
  }

  // The first line on the error stream, waiting up to timeoutMs.
  std::string ErrorLine(int timeoutMs) {
    // What is read goes into err_, so Wait() continues from there and err() still includes this
    // line. The timeout starts anew with each poll.
    while (err_.find('\n') == std::string::npos) {
      pollfd waiter{errFd_, POLLIN, 0};
      if (poll(&waiter, 1, timeoutMs) <= 0 || !ReadSome(errFd_, err_)) break;
    }
    // Without a newline find gives npos, and substr returns whatever has come so far, possibly
    // nothing.
    return err_.substr(0, err_.find('\n'));
  }

  // Reads both streams to their ends (a minute at most), then reaps the child; its exit code,
  // or -1 when it did not exit by itself.
  int Wait() {
    // Both streams are drained side by side: reading one to its end first could leave the child
    // stuck on a full pipe of the other.
    bool outOpen = true;
    bool errOpen = true;
    while (outOpen || errOpen) {
      // poll ignores a negative descriptor, which is how a finished stream drops out while the
      // other is still read.
      pollfd waiters[2] = {{outOpen ? outFd_ : -1, POLLIN, 0}, {errOpen ? errFd_ : -1, POLLIN, 0}};
      if (poll(waiters, 2, 60000) <= 0) {
        // A child that hangs is a failure of its own, not a reason to hang the test.
        kill(pid_, SIGKILL);
        break;
      }
      // Any event leads to a read, not just POLLIN: when the writer has gone, poll reports
      // POLLHUP, and the read that returns 0 marks the stream as ended.
      if (waiters[0].revents != 0) outOpen = ReadSome(outFd_, out_);
      if (waiters[1].revents != 0) errOpen = ReadSome(errFd_, err_);
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // The input is closed only after the child is reaped, so Wait() never gives a reading child
    // its end of file. Such a child must end for another reason, or it is killed at the timeout.
    close(inFd_);
    close(outFd_);
    close(errFd_);
    // Death by a signal, the SIGKILL above included, gives -1 and so cannot pass for an expected
    // exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  [[nodiscard]] const std::string& out() const { return out_; }
  [[nodiscard]] const std::string& err() const { return err_; }

 private:
  // False means end of file or a read error; the callers treat both as the end of the stream.
  static bool ReadSome(int fd, std::string& into) {
    char chunk[4096];
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got <= 0) return false;
    into.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  pid_t pid_ = -1;
  int inFd_ = -1;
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
  // Waiting for a datagram puts the signal after the sending has begun, which is why the summary
  // must show more than 0 sent.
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

// A run asked for a count or a duration that a signal ends first is not the load asked for:
// its summary says so and it exits as the shells report the signal; one asked for neither
// ends by a signal as it always has.
struct EarlyEndCase {
  const char* name;
  std::vector<std::string> limit;
  int signal;
  int code;
  const char* complete;  // "true", "false" or "null"
  const char* signalName;
};

void PrintTo(const EarlyEndCase& row, std::ostream* out) {
  *out << row.name;
}

class EarlyEnd : public ::testing::TestWithParam<EarlyEndCase> {};

TEST_P(EarlyEnd, ExitsAsTheSignalAfterItsSummary) {
  const EarlyEndCase& row = GetParam();
  testing::Catcher catcher;
  ASSERT_TRUE(catcher.ok());
  std::vector<std::string> args{"batch", "-p", catcher.portText(), "-w", "2", "-r", "2k", "--json"};
  args.insert(args.end(), row.limit.begin(), row.limit.end());
  Child batch(args);
  ASSERT_EQ(catcher.Take(1, 60000).size(), 1u);
  batch.Signal(row.signal);
  ASSERT_EQ(batch.Wait(), row.code) << batch.err();
  std::vector<Json::Value> records;
  for (const std::string& line : Lines(batch.out())) records.push_back(LastJsonLine(line));
  ASSERT_FALSE(records.empty()) << batch.out();
  const Json::Value& last = records.back();
  const Json::Value& summary = row.code == 0 ? last : records[records.size() - 2];
  ASSERT_EQ(summary["record"].asString(), "summary") << batch.out();
  EXPECT_EQ(summary["stopped_by"].asString(), "signal");
  EXPECT_EQ(summary["signal"].asString(), row.signalName);
  const Json::Value& complete = summary["complete"];
  EXPECT_STREQ(complete.isNull() ? "null" : complete.asBool() ? "true" : "false", row.complete);
  if (row.code != 0) {
    EXPECT_EQ(last["record"].asString(), "error");
    EXPECT_EQ(last["exit_code"].asInt(), row.code);
    EXPECT_NE(batch.err().find(std::string("stopped by ") + row.signalName), std::string::npos)
        << batch.err();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, EarlyEnd,
    ::testing::Values(
        EarlyEndCase{"count_by_sigterm", {"-c", "10M"}, SIGTERM, 143, "false", "SIGTERM"},
        EarlyEndCase{"duration_by_sigint", {"-d", "600"}, SIGINT, 130, "false", "SIGINT"},
        EarlyEndCase{"neither_by_sigterm", {}, SIGTERM, 0, "null", "SIGTERM"}),
    [](const auto& row) { return std::string(row.param.name); });

// A shard from the environment is refused with --ramp as --shard is: a capacity search is one
// sender's, and a quarter of each step would name the wrong rate.
TEST(Process, AShardFromTheEnvironmentIsAUsageErrorWithRamp) {
  testing::Catcher catcher;
  ASSERT_TRUE(catcher.ok());
  Child batch({"batch", "-p", catcher.portText(), "--ramp", "1k:2k:1k", "--step-seconds", "1"}, {},
              {"JOB_COMPLETION_INDEX=0", "TRELVIK_SHARDS=4"});
  EXPECT_EQ(batch.Wait(), 2) << batch.err();
  EXPECT_NE(batch.err().find("environment names shard 0/4"), std::string::npos) << batch.err();
  EXPECT_TRUE(catcher.Take(1, 200).empty());
}

TEST(Process, CtrlCStopsListenAfterCountingWhatCame) {
  Child listen({"listen", "--port", "0", "--json"});
  // The listener also binds port 0, so its real port is known only from this line: the number
  // after the last colon, whatever colons come before it.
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
  // The signal follows the sends at once, so datagrams may still be queued in the listener's
  // socket. A count of 3 requires that it takes them before it ends.
  listen.Signal(SIGINT);

  ASSERT_EQ(listen.Wait(), 0) << listen.err();
  const Json::Value summary = LastJsonLine(listen.out());
  EXPECT_EQ(summary["received"].asUInt64(), 3u) << listen.out();
  EXPECT_EQ(summary["json_objects"].asUInt64(), 3u);
  EXPECT_EQ(summary["stopped_by"].asString(), "signal");
}

// A socket on loopback that the command under test sends to; it must see nothing.
class Guard {
 public:
  Guard() {
    socket_ = platform::UdpSocket::Open();
    EXPECT_TRUE(socket_.Bind(platform::MakeEndpoint(0x7F000001, 0)).ok());
    port_ = std::to_string(platform::NetToHost16(socket_.LocalEndpoint()->port));
  }
  [[nodiscard]] const std::string& port() const { return port_; }
  [[nodiscard]] bool Received(int timeoutMs) const {
    char buffer[16];
    platform::ReceivedDatagram datagram;
    return socket_.Receive(buffer, sizeof buffer, timeoutMs, datagram).ok();
  }

 private:
  // Declared before socket_, so it is constructed first and destroyed last.
  platform::SocketsSession session_;
  platform::UdpSocket socket_;
  std::string port_;
};

struct InputCase {
  const char* name;
  Streams streams;
  std::vector<std::string> args;  // after "COMMAND --port PORT"
  std::string names;              // the one line on standard error holds this
  const char* command = "send";

  friend void PrintTo(const InputCase& row, std::ostream* out) { *out << row.name; }
};

class SendInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(SendInput, ThatCannotBeReadWholeIsAFailureAndNothingIsSent) {
  const InputCase& row = GetParam();
  // Bound before the child starts, so a datagram sent at any point of its run would be waiting for
  // the check at the end.
  Guard guard;
  std::vector<std::string> args{row.command, "--port", guard.port()};
  args.insert(args.end(), row.args.begin(), row.args.end());
  Child send(args, row.streams);

  EXPECT_EQ(send.Wait(), 1) << send.err();
  ASSERT_EQ(Lines(send.err()).size(), 1u) << send.err();
  EXPECT_NE(send.err().find(row.names), std::string::npos) << send.err();
  // The child has already exited, so the 200 ms need only cover delivery over loopback.
  EXPECT_FALSE(guard.Received(200)) << "a datagram was sent";
}

// 65507 is the largest UDP payload over IPv4: 65535 less 20 bytes of IP header and 8 of UDP
// header. /dev/zero has neither an end nor a newline, so the command must stop at the limit by
// itself. A folder can be opened for reading, but the read then fails.
INSTANTIATE_TEST_SUITE_P(
    Inputs, SendInput,
    ::testing::Values(
        InputCase{
            "closed_stdin", {Streams::In::kClosed, "", ""}, {"-"}, "cannot read standard input"},
        InputCase{"stdin_is_a_folder", {Streams::In::kFile, "/", ""}, {"-"}, "Is a directory"},
        InputCase{"endless_stdin", {Streams::In::kFile, "/dev/zero", ""}, {"-"}, "over 65507"},
        InputCase{"endless_file", {}, {"--file", "/dev/zero"}, "over 65507"},
        InputCase{"replay_closed_stdin",
                  {Streams::In::kClosed, "", ""},
                  {"-f", "-"},
                  "cannot read standard input: Bad file descriptor",
                  "batch"},
        InputCase{"replay_stdin_is_a_folder",
                  {Streams::In::kFile, "/", ""},
                  {"-f", "-"},
                  "cannot read standard input: Is a directory",
                  "batch"},
        InputCase{"replay_endless_stdin",
                  {Streams::In::kFile, "/dev/zero", ""},
                  {"-f", "-"},
                  "standard input: line 1: over 65507",
                  "batch"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Process, CtrlCWhileSendReadsAPipeSendsNothing) {
  Guard guard;
  Child send({"send", "--port", guard.port(), "-"});
  // Half an object, with the pipe left open: send has read all there is and must wait for more
  // when the signal comes.
  ASSERT_TRUE(send.Feed("{\"user_name\":\"u1\","));
  send.Signal(SIGINT);

  // 130 is 128 plus SIGINT's 2, the shell's convention, but here a real exit code: a child killed
  // by the signal would give -1.
  EXPECT_EQ(send.Wait(), 130) << send.err();
  ASSERT_EQ(Lines(send.err()).size(), 1u) << send.err();
  EXPECT_NE(send.err().find("interrupted"), std::string::npos) << send.err();
  EXPECT_EQ(send.out(), "");
  EXPECT_FALSE(guard.Received(200)) << "the half-read text was sent";
}

// The first Ctrl+C ends a wait for input at once: exit 130, one line, nothing sent.
struct WaitCase {
  const char* name;
  std::vector<std::string> args;  // "{fifo}": a named pipe that no writer opens
  std::string fed;                // written to standard input first (then it stays open)
  // Text that the single line on standard error must contain.
  std::string names;

  friend void PrintTo(const WaitCase& row, std::ostream* out) { *out << row.name; }
};

class CtrlCWhileWaiting : public ::testing::TestWithParam<WaitCase> {};

TEST_P(CtrlCWhileWaiting, EndsItAtOnceAndSendsNothing) {
  const WaitCase& row = GetParam();
  Guard guard;
  testing::TempFolder folder;
  const std::string fifo = (folder.path() / "input.jsonl").string();
  // Opening a named pipe for reading waits until it is opened for writing. Nothing does that here,
  // so the {fifo} rows are interrupted in the open itself.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::vector<std::string> args = row.args;
  // Only whole arguments are replaced; a "{port}" inside a longer argument would reach the command
  // as it stands.
  for (std::string& arg : args) {
    if (arg == "{port}") arg = guard.port();
    if (arg == "{fifo}") arg = fifo;
  }
  Child command(args);
  if (!row.fed.empty()) {
    ASSERT_TRUE(command.Feed(row.fed));
  }
  ASSERT_TRUE(command.Blocked());
  command.Signal(SIGINT);

  EXPECT_EQ(command.Wait(), 130) << command.err();
  ASSERT_EQ(Lines(command.err()).size(), 1u) << command.err();
  EXPECT_NE(command.err().find(row.names), std::string::npos) << command.err();
  EXPECT_FALSE(guard.Received(200)) << "something was sent";
}

INSTANTIATE_TEST_SUITE_P(
    Waits, CtrlCWhileWaiting,
    ::testing::Values(WaitCase{"replay_reading_a_pipe",
                               {"batch", "-p", "{port}", "-f", "-"},
                               "{\"a\":1}\n{\"b\":",
                               "interrupted while reading standard input; nothing sent"},
                      WaitCase{"replay_opening_a_named_pipe",
                               {"batch", "-p", "{port}", "-f", "{fifo}"},
                               "",
                               "interrupted while opening"},
                      WaitCase{"send_opening_a_named_pipe",
                               {"send", "-p", "{port}", "-f", "{fifo}"},
                               "",
                               "interrupted while reading the text"},
                      WaitCase{"merge_reading_a_pipe",
                               {"merge", "-"},
                               "{\"record\":\"summary\",",
                               "trelvik merge: interrupted while reading standard input"},
                      WaitCase{"merge_opening_a_named_pipe",
                               {"merge", "{fifo}"},
                               "",
                               "interrupted while reading "}),
    [](const auto& row) { return std::string(row.param.name); });

// listen --print into a pipe that nobody reads: the writes wait, and Ctrl+C ends them.
TEST(Process, CtrlCEndsAListenWhoseOutputNobodyReads) {
  testing::TempFolder folder;
  const std::string fifo = (folder.path() / "out").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Held open and never read.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // The reader has to exist before this: opening a named pipe for writing waits for one, and the
  // child opens it before the program starts. O_NONBLOCK lets the reader's own open return without
  // a writer.
  Child listen({"listen", "--port", "0", "--print"}, {Streams::In::kPipe, "", fifo});
  const std::string line = listen.ErrorLine(60000);
  const auto colon = line.rfind(':');
  ASSERT_NE(colon, std::string::npos) << line;
  const int port = std::stoi(line.substr(colon + 1));

  platform::SocketsSession session;
  platform::UdpSocket sender = platform::UdpSocket::Open();
  // Each record is 1008 bytes, so 400 of them make 403200.
  const std::string record = "{\"a\":\"" + std::string(1000, 'x') + "\"}";
  // Several times what the pipe and the output buffer hold.
  for (int i = 0; i < 400; ++i) {
    ASSERT_TRUE(
        sender.SendTo(platform::MakeEndpoint(0x7F000001, port), record.data(), record.size()).ok());
    // A pause of 20 ms after every 50 datagrams gives the listener time to empty its socket
    // buffer; UDP drops what does not fit.
    if (i % 50 == 49) usleep(20000);
  }
  int queued = 0;
  // 65536 bytes is a pipe's usual capacity on Linux. FIONREAD counts them without taking any out,
  // so the pipe stays full and the next write has to wait.
  for (int waited = 0; waited < 60000 && queued < 65536; waited += 10) {
    ASSERT_EQ(ioctl(reader, FIONREAD, &queued), 0);
    usleep(10000);
  }
  ASSERT_GE(queued, 65536) << "the pipe did not fill";
  listen.Signal(SIGINT);

  EXPECT_EQ(listen.Wait(), 130) << listen.err();
  EXPECT_NE(listen.err().find("standard output was blocked"), std::string::npos) << listen.err();
  close(reader);
}

struct OutputCase {
  const char* name;
  std::vector<std::string> args;  // "{port}" stands for the guard's port

  friend void PrintTo(const OutputCase& row, std::ostream* out) { *out << row.name; }
};

class ResultOnAFullDevice : public ::testing::TestWithParam<OutputCase> {};

TEST_P(ResultOnAFullDevice, IsAFailure) {
  // /dev/full opens like any file but fails every write with "no space left on device".
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  Guard guard;
  std::vector<std::string> args = GetParam().args;
  for (std::string& arg : args) {
    if (arg == "{port}") arg = guard.port();
  }
  Child command(args, {Streams::In::kPipe, "", "/dev/full"});

  EXPECT_EQ(command.Wait(), 1) << command.err();
  // Only the last line is checked, since a command may write others first, as listen does with its
  // port.
  const std::vector<std::string> lines = Lines(command.err());
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("standard output"), std::string::npos) << command.err();
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ResultOnAFullDevice,
    ::testing::Values(
        OutputCase{"send", {"send", "--port", "{port}", "{}"}},
        OutputCase{"batch_json", {"batch", "--port", "{port}", "--count", "3", "--json"}},
        OutputCase{"listen_json", {"listen", "--port", "0", "--duration", "0.2", "--json"}},
        OutputCase{"batch_text", {"batch", "--port", "{port}", "--count", "3"}},
        OutputCase{"listen_csv", {"listen", "--port", "0", "--duration", "0.2", "--csv"}},
        // A command that fails for a reason of its own still says that its result is lost.
        OutputCase{"merge_with_a_problem", {"merge", "/dev/null"}}),
    [](const auto& row) { return std::string(row.param.name); });

// An input merge cannot read is named with the system's reason, standard input as well.
TEST(Process, MergeNamesAnInputItCannotRead) {
  const struct {
    Streams streams;
    const char* input;
    const char* says;
  } kRows[] = {
      {{Streams::In::kClosed, "", ""}, "-", "cannot read standard input: Bad file descriptor"},
      {{Streams::In::kFile, "/", ""}, "-", "cannot read standard input: Is a directory"},
      {{}, "/", "cannot read /: Is a directory"},
  };
  for (const auto& row : kRows) {
    Child merge({"merge", row.input}, row.streams);
    EXPECT_EQ(merge.Wait(), 1) << merge.err();
    ASSERT_EQ(Lines(merge.err()).size(), 1u) << merge.err();
    EXPECT_EQ(merge.err(), std::string("trelvik merge: ") + row.says + "\n");
    EXPECT_EQ(merge.out(), "");
  }
}

TEST(Process, VersionIsTheProjectVersion) {
  Child version({"--version"});
  ASSERT_EQ(version.Wait(), 0);
  // The three parts are joined at compile time, so the macro has to expand to a string literal.
  EXPECT_EQ(version.out(), "Trelvik " TRELVIK_PROJECT_VERSION "\n");
}

// --start-at across processes: the workers of two processes started a second apart send
// their first datagrams together, at the instant, not at their own starts.
TEST(StartAt, TwoProcessesStartedApartSendTogether) {
  platform::SocketsSession session;
  platform::UdpSocket receiver = platform::UdpSocket::Open();
  ASSERT_TRUE(receiver.Bind(platform::MakeEndpoint(0x7F000001, 0)).ok());
  const std::string port = std::to_string(platform::NetToHost16(receiver.LocalEndpoint()->port));
  testing::TempFolder folder;
  std::vector<std::string> files;
  for (const char* line : {"{\"shard\":0}", "{\"shard\":1}"}) {
    // The name is built before the vector grows, so the shards get 0.jsonl and 1.jsonl, matching
    // the index that run() takes.
    files.push_back((folder.path() / (std::to_string(files.size()) + ".jsonl")).string());
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // child opens it.
    std::ofstream(files.back()) << line << '\n';
  }
  // Far enough ahead for both processes to be running on a loaded machine.
  const WallSeconds at = WallNow() + 2.5;
  char atText[32];
  std::snprintf(atText, sizeof atText, "%.6f", at);
  const auto run = [&](int shard) {
    return std::make_unique<Child>(std::vector<std::string>{"batch", "-p", port, "-w", "2", "-f",
                                                            files[static_cast<std::size_t>(shard)],
                                                            "--start-at", atText, "--json"});
  };
  auto first = run(0);
  // About 1.5 of the 2.5 seconds remain when the second process starts.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto second = run(1);

  std::map<std::string, WallSeconds> arrived;
  char buffer[256];
  for (int i = 0; i < 2; ++i) {
    platform::ReceivedDatagram datagram;
    ASSERT_TRUE(receiver.Receive(buffer, sizeof buffer, 30000, datagram).ok());
    // Keyed by payload because the two may arrive in either order. Two datagrams from one shard
    // would leave a single key and fail the size check below.
    arrived[std::string(buffer, datagram.size)] = WallNow();
  }
  ASSERT_EQ(first->Wait(), 0) << first->err();
  ASSERT_EQ(second->Wait(), 0) << second->err();
  ASSERT_EQ(arrived.size(), 2u);
  const WallSeconds a = arrived["{\"shard\":0}"];
  const WallSeconds b = arrived["{\"shard\":1}"];
  // Without the common start they would be a second apart; the bound leaves room for a loaded
  // machine's late wake-ups, and nothing leaves before the instant.
  EXPECT_LT(std::fabs(a - b), 0.4) << "skew " << (a - b) << " s";
  // The 10 ms leave room for the rounding of the instant to six decimals in atText.
  EXPECT_GE(std::min(a, b), at - 0.01);
  for (Child* child : {first.get(), second.get()}) {
    const Json::Value summary = LastJsonLine(child->out());
    EXPECT_EQ(summary["start_late_seconds"].asDouble(), 0.0) << child->out();
    EXPECT_NE(child->err().find("starting at"), std::string::npos) << child->err();
  }
}

TEST(StartAt, CtrlCDuringTheWaitEndsAtOnceAndSendsNothing) {
  platform::SocketsSession session;
  platform::UdpSocket receiver = platform::UdpSocket::Open();
  ASSERT_TRUE(receiver.Bind(platform::MakeEndpoint(0x7F000001, 0)).ok());
  const std::string port = std::to_string(platform::NetToHost16(receiver.LocalEndpoint()->port));
  // The start lies 600 seconds ahead, far beyond the 60-second waits here, so only the signal can
  // end the batch in time.
  Child batch({"batch", "-p", port, "-c", "5", "--start-at",
               std::to_string(static_cast<long long>(WallNow()) + 600)});
  // This line shows that the batch has got as far as announcing its start, so the signal does not
  // hit a process that is still loading.
  ASSERT_NE(batch.ErrorLine(60000).find("starting at"), std::string::npos) << batch.err();
  batch.Signal(SIGINT);
  EXPECT_EQ(batch.Wait(), 130) << batch.err();
  EXPECT_NE(batch.err().find("interrupted before the start"), std::string::npos) << batch.err();
  char buffer[64];
  platform::ReceivedDatagram datagram;
  EXPECT_FALSE(receiver.Receive(buffer, sizeof buffer, 200, datagram).ok()) << "sent anyway";
}

struct EnvironmentCase {
  const char* name;
  std::vector<std::string> environment;
  std::vector<std::string> args;
  int code;
  const char* shard;       // the summary's, when it exits 0
  const char* notes = "";  // on standard error; empty: no note of the environment
};

void PrintTo(const EnvironmentCase& row, std::ostream* out) {
  *out << row.name;
}

class ShardEnvironment : public ::testing::TestWithParam<EnvironmentCase> {};

// The engines' variables reach the shard; --shard wins; half a pair stops before anything is
// sent; Slurm's variables outside an srun step are named and the whole load goes.
TEST_P(ShardEnvironment, NamesTheShardOrIsAUsageError) {
  const EnvironmentCase& row = GetParam();
  testing::Catcher catcher;
  ASSERT_TRUE(catcher.ok());
  std::vector<std::string> args{"batch", "-p", catcher.portText(), "-c", "10", "-w", "2", "--json"};
  args.insert(args.end(), row.args.begin(), row.args.end());
  Child batch(args, {}, row.environment);
  ASSERT_EQ(batch.Wait(), row.code) << batch.err();
  const Json::Value last = LastJsonLine(batch.out());
  std::string problem;
  if (row.code != 0) {
    EXPECT_EQ(last["record"].asString(), "error") << batch.out();
    EXPECT_NE(batch.err().find("environment"), std::string::npos) << batch.err();
    EXPECT_TRUE(catcher.Take(1, 200).empty());
    return;
  }
  EXPECT_EQ(last["shard"].asString(), row.shard) << batch.out();
  EXPECT_EQ(last["count_part"].asUInt64(), ShardPart(10, *ParseShard(row.shard, problem)));
  EXPECT_EQ(catcher.Take(last["sent"].asUInt64()).size(), last["sent"].asUInt64());
  const bool noted = batch.err().find("not taken") != std::string::npos;
  EXPECT_EQ(noted, *row.notes != '\0') << batch.err();
  if (noted) {
    EXPECT_NE(batch.err().find(row.notes), std::string::npos) << batch.err();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shards, ShardEnvironment,
    ::testing::Values(
        EnvironmentCase{"none", {}, {}, 0, "0/1"},
        EnvironmentCase{
            "indexed_job", {"JOB_COMPLETION_INDEX=2", "TRELVIK_SHARDS=3"}, {}, 0, "2/3"},
        EnvironmentCase{"srun_step",
                        {"SLURM_PROCID=1", "SLURM_NTASKS=4", "SLURM_STEP_ID=0",
                         "SLURM_STEP_NUM_TASKS=4"},
                        {},
                        0,
                        "1/4"},
        EnvironmentCase{"sbatch_script",
                        {"SLURM_PROCID=0", "SLURM_NTASKS=5", "SLURM_JOB_ID=9"},
                        {},
                        0,
                        "0/1",
                        "SLURM_PROCID is set, but this is not a step started by srun"},
        EnvironmentCase{"option_wins",
                        {"SLURM_PROCID=1", "SLURM_NTASKS=4", "SLURM_STEP_ID=0",
                         "SLURM_STEP_NUM_TASKS=4"},
                        {"--shard", "0/2"},
                        0,
                        "0/2"},
        EnvironmentCase{
            "option_wins_over_half", {"TRELVIK_SHARDS=4"}, {"--shard", "1/2"}, 0, "1/2"},
        EnvironmentCase{"half_a_job", {"JOB_COMPLETION_INDEX=2"}, {}, 2, ""},
        EnvironmentCase{"index_out_of_range",
                        {"SLURM_PROCID=4", "SLURM_STEP_ID=0", "SLURM_STEP_NUM_TASKS=4"},
                        {},
                        2,
                        ""}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace trelvik::cli
