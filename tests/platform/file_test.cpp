// Reads that wait on a pipe, and how a raised stop flag ends them.
#include "platform/file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>
#endif

namespace trelvik::platform {
namespace {

// A pipe with a name, so that File opens its reading end; the test holds the writing end.
class NamedPipe {
 public:
  NamedPipe() {
    std::random_device seed;
    const std::string id = "trelvik-pipe-" + std::to_string(seed());
#ifdef _WIN32
    path_ = "\\\\.\\pipe\\" + id;
    writer_ = CreateNamedPipeA(path_.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                               4096, 4096, 0, nullptr);
    EXPECT_NE(writer_, INVALID_HANDLE_VALUE);
#else
    path_ = (std::filesystem::temp_directory_path() / id).string();
    EXPECT_EQ(mkfifo(path_.c_str(), 0600), 0);
    // Opened for both directions, so that opening it to read does not wait for a writer.
    writer_ = open(path_.c_str(), O_RDWR);
    EXPECT_GE(writer_, 0);
#endif
  }
  ~NamedPipe() {
#ifdef _WIN32
    CloseHandle(writer_);
#else
    close(writer_);
    unlink(path_.c_str());
#endif
  }
  NamedPipe(const NamedPipe&) = delete;
  NamedPipe& operator=(const NamedPipe&) = delete;

  [[nodiscard]] const std::string& path() const {
    return path_;
  }
  void Write(const std::string& text) const {
#ifdef _WIN32
    DWORD written = 0;
    EXPECT_TRUE(
        WriteFile(writer_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
#else
    EXPECT_EQ(write(writer_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
#endif
  }

 private:
  std::string path_;
#ifdef _WIN32
  HANDLE writer_ = INVALID_HANDLE_VALUE;
#else
  int writer_ = -1;
#endif
};

// A reader on the pipe, which already holds the given text.
class FileRead : public ::testing::Test {
 protected:
  void SetUp() override {
    FileStatus status;
    reader_ = File::OpenForReading(pipe_.path(), &status);
    ASSERT_TRUE(reader_.valid()) << Describe(status);
  }

  NamedPipe pipe_;
  File reader_;
};

TEST_F(FileRead, ARaisedStopEndsAReadThatWaitsOnAPipe) {
  pipe_.Write("{\"a\":");
  std::atomic<int> stop{0};
  std::thread raiser([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.store(1);
  });
  char buffer[64];
  std::size_t got = 0;
  const FileStatus status = reader_.Read(buffer, sizeof buffer, got, &stop);
  raiser.join();

  EXPECT_EQ(status.code, FileErrc::kInterrupted) << Describe(status);
  EXPECT_EQ(std::string(buffer, got), "{\"a\":");
}

TEST_F(FileRead, WithoutAStopFlagItTakesWhatItWasAskedFor) {
  pipe_.Write("0123456789");
  char buffer[4];
  std::size_t got = 0;
  EXPECT_TRUE(reader_.Read(buffer, sizeof buffer, got).ok());
  EXPECT_EQ(std::string(buffer, got), "0123");
}

#ifndef _WIN32
namespace fs = std::filesystem;

// What a chart's rename must replace, and the links it must not follow.
struct TargetCase {
  enum class Owner { kMe, kNobody };
  struct Link {
    const char* at;  // under the case's folder
    const char* to;
    Owner owner;
  };
  const char* name;
  std::vector<Link> links;
  const char* path;  // under the case's folder
  FileErrc code;
  const char* target;        // under the case's folder, when kOk
  const char* refused = "";  // the link named, when kUntrustedLink
  bool needsRoot = false;    // a link of another user

  friend void PrintTo(const TargetCase& row, std::ostream* out) { *out << row.name; }
};

class ReplaceTargetPath : public ::testing::TestWithParam<TargetCase> {};

// The folder holds a file f, a plain folder plain/, a sticky world-writable folder shared/ (this
// user's) and another, nobodys/, that nobody owns.
TEST_P(ReplaceTargetPath, FollowsOnlyTrustedLinks) {
  const TargetCase& row = GetParam();
  if (row.needsRoot && geteuid() != 0) GTEST_SKIP() << "only root can make another user's link";
  std::random_device seed;
  const fs::path base =
      fs::canonical(fs::temp_directory_path()) / ("trelvik-target-" + std::to_string(seed()));
  fs::create_directories(base / "plain");
  fs::create_directories(base / "shared");
  fs::create_directories(base / "nobodys");
  ASSERT_EQ(chmod((base / "shared").c_str(), 01777), 0);
  ASSERT_EQ(chmod((base / "nobodys").c_str(), 01777), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown((base / "nobodys").c_str(), 65534, 65534), 0);
  }
  { std::ofstream((base / "f").string()) << "f"; }
  for (const TargetCase::Link& link : row.links) {
    fs::create_symlink(link.to, base / link.at);
    if (link.owner == TargetCase::Owner::kNobody) {
      ASSERT_EQ(lchown((base / link.at).c_str(), 65534, 65534), 0);
    }
  }
  std::string target;
  std::string refused;
  const FileStatus status = ReplaceTarget((base / row.path).string(), target, refused);
  EXPECT_EQ(status.code, row.code) << Describe(status);
  if (row.code == FileErrc::kOk) {
    EXPECT_EQ(target, (base / row.target).string());
  }
  if (row.code == FileErrc::kUntrustedLink) {
    EXPECT_EQ(refused, (base / row.refused).string());
  }
  fs::remove_all(base);
}

using Owner = TargetCase::Owner;
INSTANTIATE_TEST_SUITE_P(
    Links, ReplaceTargetPath,
    ::testing::Values(TargetCase{"a_file", {}, "f", FileErrc::kOk, "f"},
                      TargetCase{
                          "nothing_yet", {}, "plain/new.svg", FileErrc::kOk, "plain/new.svg"},
                      TargetCase{"dot_dot", {}, "plain/../f", FileErrc::kOk, "f"},
                      TargetCase{"relative_chain",
                                 {{"plain/a", "b", Owner::kMe}, {"plain/b", "../f", Owner::kMe}},
                                 "plain/a",
                                 FileErrc::kOk,
                                 "f"},
                      TargetCase{"own_link_in_a_sticky_folder",
                                 {{"shared/mine.svg", "../f", Owner::kMe}},
                                 "shared/mine.svg",
                                 FileErrc::kOk,
                                 "f"},
                      TargetCase{"a_loop",
                                 {{"plain/loop", "loop", Owner::kMe}},
                                 "plain/loop",
                                 FileErrc::kOpenFailed,
                                 ""},
                      TargetCase{"planted_in_a_sticky_folder",
                                 {{"shared/chart.svg", "../f", Owner::kNobody}},
                                 "shared/chart.svg",
                                 FileErrc::kUntrustedLink,
                                 "",
                                 "shared/chart.svg",
                                 true},
                      TargetCase{"planted_folder_on_the_way",
                                 {{"shared/dir", "../plain", Owner::kNobody}},
                                 "shared/dir/chart.svg",
                                 FileErrc::kUntrustedLink,
                                 "",
                                 "shared/dir",
                                 true},
                      TargetCase{"another_users_link_in_a_plain_folder",
                                 {{"plain/theirs", "../f", Owner::kNobody}},
                                 "plain/theirs",
                                 FileErrc::kOk,
                                 "f",
                                 "",
                                 true},
                      TargetCase{"the_folder_owners_link",
                                 {{"nobodys/theirs", "../f", Owner::kNobody}},
                                 "nobodys/theirs",
                                 FileErrc::kOk,
                                 "f",
                                 "",
                                 true}),
    [](const auto& row) { return std::string(row.param.name); });
#endif

}  // namespace
}  // namespace trelvik::platform
