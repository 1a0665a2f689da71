// Files: reading with a bound and a way to stop, creating without replacing, removing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace trelvik::platform {

enum class FileErrc {
  kOk,
  kExists,      // CreateNew: the name is taken
  kOpenFailed,  // the file could not be opened or created
  kReadFailed,
  kWriteFailed,  // a write, or the close that flushes it, failed
  kInterrupted,  // the stop flag was raised while waiting for input
};

struct FileStatus {
  FileErrc code = FileErrc::kOk;
  int systemError = 0;  // errno or GetLastError(); 0 when the failure is not the system's

  [[nodiscard]] bool ok() const { return code == FileErrc::kOk; }
};

// The system's words for the cause ("No space left on device"), or the kind when it gave none.
std::string Describe(const FileStatus& status);

// One open file, closed when the object goes (standard input is left open).
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  static File OpenForReading(const std::string& path, FileStatus* status);
  static File StandardInput(FileStatus* status);
  // Never replaces anything: a taken name, even a link to elsewhere, gives kExists.
  static File CreateNew(const std::string& path, FileStatus* status);

  [[nodiscard]] bool valid() const { return handle_ != kInvalid; }

  // Fills buffer up to size bytes, fewer only at the end of the input; got is what arrived.
  // While waiting for input (a pipe, a terminal) it checks stop, when given, several times a
  // second and ends with kInterrupted once it is above 0. Interrupted system calls are retried.
  FileStatus Read(char* buffer, std::size_t size, std::size_t& got,
                  const std::atomic<int>* stop = nullptr);
  // All of the bytes, or the failure.
  FileStatus Write(const void* data, std::size_t size);
  // Closes now; the system may report a failed write only here.
  FileStatus Close();

 private:
  static constexpr std::intptr_t kInvalid = -1;
  File(std::intptr_t handle, bool owned) : handle_(handle), owned_(owned) {}

  std::intptr_t handle_ = kInvalid;
  bool owned_ = true;
};

// False with status when the file could not be removed.
bool RemoveFile(const std::string& path, FileStatus* status = nullptr);

}  // namespace trelvik::platform
