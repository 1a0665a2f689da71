// POSIX files: O_EXCL creation, reads and writes that poll so a stop request is seen.
#include "platform/file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace trelvik::platform {
namespace {

// How often a read that waits for input looks at the stop flag.
constexpr int kStopCheckMs = 100;

int ToFd(std::intptr_t handle) {
  return static_cast<int>(handle);
}

// The default argument reads errno where Set is called, so call it before anything else can change
// errno. For kOk the stored error is 0 whatever errno holds; a null status is skipped.
void Set(FileStatus* status, FileErrc code, int error = errno) {
  if (status != nullptr) *status = {code, code == FileErrc::kOk ? 0 : error};
}

// Without a flag there is nothing to stop for; with one, only values above 0 count as a stop.
bool Stopped(const std::atomic<int>* stop) {
  return stop != nullptr && stop->load() > 0;
}

// A closed standard descriptor must read as a failure, not as an empty input.
bool StandardIsOpen(int fd, FileStatus* status) {
  if (::fcntl(fd, F_GETFD) < 0) {
    Set(status, FileErrc::kOpenFailed);
    return false;
  }
  Set(status, FileErrc::kOk);
  return true;
}

// device and node together tell whether two paths lead to one file. size is filled in for regular
// files only; a pipe or a terminal keeps the default kind.
FileIdentity IdentityOf(const struct stat& info) {
  FileIdentity identity;
  identity.device = static_cast<std::uint64_t>(info.st_dev);
  identity.node = static_cast<std::uint64_t>(info.st_ino);
  if (S_ISREG(info.st_mode)) {
    identity.kind = FileIdentity::Kind::kRegular;
    identity.size = static_cast<std::uint64_t>(info.st_size);
  } else if (S_ISDIR(info.st_mode)) {
    identity.kind = FileIdentity::Kind::kDirectory;
  }
  return identity;
}

}  // namespace

File File::OpenForReading(const std::string& path, FileStatus* status,
                          const std::atomic<int>* stop) {
  if (Stopped(stop)) {
    Set(status, FileErrc::kInterrupted, 0);
    return File();
  }
  // Opening a named pipe waits for its writer, where no flag can be looked at: it is opened
  // without waiting, and the wait is a poll that sees the writer's first bytes or its close.
  struct stat info {};
  const bool waitsForWriter =
      stop != nullptr && ::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (waitsForWriter ? O_NONBLOCK : 0));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    Set(status, FileErrc::kOpenFailed);
    return File();
  }
  File file(fd, true);
  // Before a writer has come, a read would return 0 and look like the end of the input. Any event
  // ends the wait, also the hang-up of a writer that came and left.
  if (waitsForWriter) {
    for (;;) {
      if (Stopped(stop)) {
        Set(status, FileErrc::kInterrupted, 0);
        return File();
      }
      pollfd waiter{fd, POLLIN, 0};
      const int ready = ::poll(&waiter, 1, kStopCheckMs);
      if (ready < 0 && errno != EINTR) {
        Set(status, FileErrc::kOpenFailed);
        return File();
      }
      if (ready > 0) break;
    }
    // Back to blocking mode, or a later read of an empty pipe would fail with EAGAIN instead of
    // waiting.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
      Set(status, FileErrc::kOpenFailed);
      return File();
    }
  }
  Set(status, FileErrc::kOk);
  return file;
}

File File::StandardInput(FileStatus* status) {
  return StandardIsOpen(STDIN_FILENO, status) ? File(STDIN_FILENO, false) : File();
}

File File::StandardOutput(FileStatus* status) {
  return StandardIsOpen(STDOUT_FILENO, status) ? File(STDOUT_FILENO, false) : File();
}

File File::CreateNew(const std::string& path, FileStatus* status) {
  int fd = -1;
  do {
    // O_EXCL makes the check and the creation one step, so an existing file or link is reported as
    // kExists and never overwritten.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    Set(status, errno == EEXIST ? FileErrc::kExists : FileErrc::kOpenFailed);
    return File();
  }
  Set(status, FileErrc::kOk);
  return File(fd, true);
}

// An OK status with got at 0 means the end of the input, unless size was 0. Without a stop flag
// the call just blocks in read; with one it polls first, so a stop is seen within about 100 ms.
FileStatus File::ReadSome(char* buffer, std::size_t size, std::size_t& got,
                          const std::atomic<int>* stop) {
  got = 0;
  if (!valid()) return {FileErrc::kReadFailed, EBADF};
  if (size == 0) return {};
  for (;;) {
    if (Stopped(stop)) return {FileErrc::kInterrupted, 0};
    if (stop != nullptr) {
      pollfd waiter{ToFd(handle_), POLLIN, 0};
      const int ready = ::poll(&waiter, 1, kStopCheckMs);
      if (ready < 0 && errno != EINTR) return {FileErrc::kReadFailed, errno};
      if (ready <= 0) continue;
      // Other events, such as a hang-up or an error, go on to read, which reports the end or the
      // error itself.
      if ((waiter.revents & POLLNVAL) != 0) return {FileErrc::kReadFailed, EBADF};
    }
    const ssize_t n = ::read(ToFd(handle_), buffer, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {FileErrc::kReadFailed, errno};
    got = static_cast<std::size_t>(n);
    return {};
  }
}

// Returns OK only once all size bytes are written. After a failure or a stop, some of them may
// already be out, and the status does not say how many.
FileStatus File::Write(const void* data, std::size_t size, const std::atomic<int>* stop) {
  if (!valid()) return {FileErrc::kWriteFailed, EBADF};
  const auto* bytes = static_cast<const char*>(data);
  // A pipe or a terminal takes PIPE_BUF bytes without blocking once poll says it is writable,
  // so that a stalled reader can be given up on; a regular file never stalls.
  bool waits = false;
  if (stop != nullptr) {
    struct stat info {};
    waits = ::fstat(ToFd(handle_), &info) != 0 || !S_ISREG(info.st_mode);
  }
  std::size_t done = 0;
  while (done < size) {
    std::size_t part = size - done;
    if (waits) {
      pollfd waiter{ToFd(handle_), POLLOUT, 0};
      const int ready = ::poll(&waiter, 1, kStopCheckMs);
      if (ready < 0 && errno != EINTR) return {FileErrc::kWriteFailed, errno};
      if (ready <= 0) {
        // The flag is looked at only when a wait runs out or a signal interrupts, so a reader that
        // keeps up still gets the rest after a stop.
        if (Stopped(stop)) return {FileErrc::kInterrupted, 0};
        continue;
      }
      if ((waiter.revents & POLLNVAL) != 0) return {FileErrc::kWriteFailed, EBADF};
      // With a PIPE_BUF of 4096, 10000 bytes go out as at least three writes of 4096, 4096 and
      // 1808, with a poll before each.
      part = std::min<std::size_t>(part, PIPE_BUF);
    }
    const ssize_t n = ::write(ToFd(handle_), bytes + done, part);
    if (n < 0 && errno == EINTR) {
      if (Stopped(stop)) return {FileErrc::kInterrupted, 0};
      continue;
    }
    if (n < 0) return {FileErrc::kWriteFailed, errno};
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::optional<FileIdentity> File::Identify() const {
  struct stat info {};
  if (!valid() || ::fstat(ToFd(handle_), &info) != 0) return std::nullopt;
  return IdentityOf(info);
}

FileStatus File::Close() {
  const std::intptr_t handle = handle_;
  // Cleared first, so a second Close does nothing and returns OK. A descriptor that is not owned,
  // such as standard output, is let go but stays open.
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

FileStatus ReplaceTarget(const std::string& path, std::string& target, std::string& link) {
  target.clear();
  link.clear();
  // The kernel's own limit on links followed in one path.
  constexpr int kMostLinks = 40;
  std::string resolved;
  if (path.empty() || path.front() != '/') {
    char* here = ::getcwd(nullptr, 0);
    if (here == nullptr) return {FileErrc::kOpenFailed, errno};
    resolved = here;
    std::free(here);
  }
  // The names still to walk, the next at the back.
  std::vector<std::string> pending;
  const auto push = [&pending](const std::string& text) {
    std::vector<std::string> names;
    std::size_t from = 0;
    for (std::size_t slash; (slash = text.find('/', from)) != std::string::npos; from = slash + 1)
      names.push_back(text.substr(from, slash - from));
    names.push_back(text.substr(from));
    pending.insert(pending.end(), names.rbegin(), names.rend());
  };
  push(path);
  int links = 0;
  while (!pending.empty()) {
    const std::string name = pending.back();
    pending.pop_back();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      resolved.erase(std::min(resolved.find_last_of('/'), resolved.size()));
      continue;
    }
    const std::string candidate = resolved + "/" + name;
    struct stat info {};
    if (::lstat(candidate.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      // What is not there yet (or cannot be looked at) is for the open to name.
      resolved = candidate;
      continue;
    }
    if (++links > kMostLinks) return {FileErrc::kOpenFailed, ELOOP};
    const std::string folder = resolved.empty() ? "/" : resolved;
    struct stat holder {};
    if (::stat(folder.c_str(), &holder) != 0) return {FileErrc::kOpenFailed, errno};
    const bool shared = (holder.st_mode & S_ISVTX) != 0 && (holder.st_mode & S_IWOTH) != 0;
    if (shared && info.st_uid != ::geteuid() && info.st_uid != holder.st_uid) {
      link = candidate;
      return {FileErrc::kUntrustedLink, 0};
    }
    std::string to(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : PATH_MAX), '\0');
    const ssize_t length = ::readlink(candidate.c_str(), to.data(), to.size());
    if (length < 0) return {FileErrc::kOpenFailed, errno};
    to.resize(static_cast<std::size_t>(length));
    if (!to.empty() && to.front() == '/') resolved.clear();
    push(to);
  }
  target = resolved.empty() ? "/" : resolved;
  return {};
}

FileStatus File::KeepPermissionsOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  if (!valid()) return {FileErrc::kWriteFailed, EBADF};
  // The permission bits only: set-user and set-group bits are not handed on to new content.
  if (::fchmod(ToFd(handle_), info.st_mode & 0777) != 0) return {FileErrc::kWriteFailed, errno};
  return {};
}

std::optional<FileIdentity> IdentifyPath(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return IdentityOf(info);
}

// rename swaps the file in as one step and replaces a link at the target path, not what it points
// to. Across file systems it fails with EXDEV.
FileStatus RenameOver(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return {FileErrc::kWriteFailed, errno};
  return {};
}

}  // namespace trelvik::platform
