// POSIX files: O_EXCL creation, reads that poll so a stop request is seen.
#include "platform/file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace trelvik::platform {
namespace {

// How often a read that waits for input looks at the stop flag.
constexpr int kStopCheckMs = 100;

int ToFd(std::intptr_t handle) {
  return static_cast<int>(handle);
}

void Set(FileStatus* status, FileErrc code, int error = errno) {
  if (status != nullptr) *status = {code, code == FileErrc::kOk ? 0 : error};
}

bool Stopped(const std::atomic<int>* stop) {
  return stop != nullptr && stop->load() > 0;
}

}  // namespace

File File::OpenForReading(const std::string& path, FileStatus* status) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  Set(status, fd < 0 ? FileErrc::kOpenFailed : FileErrc::kOk);
  return fd < 0 ? File() : File(fd, true);
}

File File::StandardInput(FileStatus* status) {
  // A closed descriptor 0 must read as a failure, not as an empty input.
  if (::fcntl(STDIN_FILENO, F_GETFD) < 0) {
    Set(status, FileErrc::kOpenFailed);
    return File();
  }
  Set(status, FileErrc::kOk);
  return File(STDIN_FILENO, false);
}

File File::CreateNew(const std::string& path, FileStatus* status) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    Set(status, errno == EEXIST ? FileErrc::kExists : FileErrc::kOpenFailed);
    return File();
  }
  Set(status, FileErrc::kOk);
  return File(fd, true);
}

FileStatus File::Read(char* buffer, std::size_t size, std::size_t& got,
                      const std::atomic<int>* stop) {
  got = 0;
  if (!valid()) return {FileErrc::kReadFailed, EBADF};
  while (got < size) {
    if (Stopped(stop)) return {FileErrc::kInterrupted, 0};
    if (stop != nullptr) {
      pollfd waiter{ToFd(handle_), POLLIN, 0};
      const int ready = ::poll(&waiter, 1, kStopCheckMs);
      if (ready < 0 && errno != EINTR) return {FileErrc::kReadFailed, errno};
      if (ready <= 0) continue;
      if ((waiter.revents & POLLNVAL) != 0) return {FileErrc::kReadFailed, EBADF};
    }
    const ssize_t n = ::read(ToFd(handle_), buffer + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {FileErrc::kReadFailed, errno};
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return {};
}

FileStatus File::Write(const void* data, std::size_t size) {
  if (!valid()) return {FileErrc::kWriteFailed, EBADF};
  const auto* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(ToFd(handle_), bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {FileErrc::kWriteFailed, errno};
    done += static_cast<std::size_t>(n);
  }
  return {};
}

FileStatus File::Close() {
  const std::intptr_t handle = handle_;
  handle_ = kInvalid;
  if (handle == kInvalid || !owned_) return {};
  // Linux closes the descriptor even when close reports EINTR; retrying could close another.
  if (::close(ToFd(handle)) != 0 && errno != EINTR) return {FileErrc::kWriteFailed, errno};
  return {};
}

bool RemoveFile(const std::string& path, FileStatus* status) {
  const bool removed = ::unlink(path.c_str()) == 0;
  Set(status, removed ? FileErrc::kOk : FileErrc::kWriteFailed);
  return removed;
}

}  // namespace trelvik::platform
