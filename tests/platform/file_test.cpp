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

}  // namespace
}  // namespace trelvik::platform
