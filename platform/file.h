// Files: reading with a bound and a way to stop, creating without replacing, replacing by a
// rename, removing, telling whether two names are one file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace trelvik::platform {

enum class FileErrc {
  kOk,
  kExists,      // CreateNew: the name is taken
  kOpenFailed,  // the file could not be opened or created
  kReadFailed,
  kWriteFailed,  // a write, or the close that flushes it, failed
  kInterrupted,  // the stop flag was raised while waiting for input
  // ReplaceTarget: a link in a shared sticky folder (as /tmp) that neither this user nor the
  // folder's owner made, which is not followed
  kUntrustedLink,
};

struct FileStatus {
  FileErrc code = FileErrc::kOk;
  int systemError = 0;  // errno or GetLastError(); 0 when the failure is not the system's

  [[nodiscard]] bool ok() const { return code == FileErrc::kOk; }
};

// Which file a name or an open file is: one file has one device and node through every name and
// link (on Windows: the volume and the file index).
struct FileIdentity {
  enum class Kind { kRegular, kDirectory, kOther };  // kOther: a pipe, a device, ...
  std::uint64_t device = 0;
  std::uint64_t node = 0;
  Kind kind = Kind::kOther;
  std::uint64_t size = 0;  // of a regular file

  [[nodiscard]] bool SameFile(const FileIdentity& other) const {
    return device == other.device && node == other.node;
  }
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

  // With stop, an open that waits (a named pipe without a writer) ends with kInterrupted once
  // stop is above 0 (on POSIX; on Windows such an open does not wait).
  static File OpenForReading(const std::string& path, FileStatus* status,
                             const std::atomic<int>* stop = nullptr);
  static File StandardInput(FileStatus* status);
  static File StandardOutput(FileStatus* status);
  // Never replaces anything: a taken name, even a link to elsewhere, gives kExists.
  static File CreateNew(const std::string& path, FileStatus* status);

  [[nodiscard]] bool valid() const { return handle_ != kInvalid; }

  // Fills buffer up to size bytes, fewer only at the end of the input; got is what arrived.
  // While waiting for input (a pipe, a terminal) it checks stop, when given, several times a
  // second and ends with kInterrupted once it is above 0. Interrupted system calls are retried.
  FileStatus Read(char* buffer, std::size_t size, std::size_t& got,
                  const std::atomic<int>* stop = nullptr);
  // As Read, but returns once some bytes have come: got is 0 only at the end of the input.
  FileStatus ReadSome(char* buffer, std::size_t size, std::size_t& got,
                      const std::atomic<int>* stop = nullptr);
  // All of the bytes, or the failure. With stop, a write that cannot go on (a pipe that nobody
  // reads) ends with kInterrupted once stop is above 0; on POSIX only (Windows waits).
  FileStatus Write(const void* data, std::size_t size, const std::atomic<int>* stop = nullptr);
  [[nodiscard]] std::optional<FileIdentity> Identify() const;
  // Takes the permission bits of the regular file at path, so that this file, renamed over it,
  // keeps them; nothing when path names no regular file (nor on Windows, where a new file takes
  // its folder's rights).
  FileStatus KeepPermissionsOf(const std::string& path);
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

// The characters that end a folder's name in a path.
#ifdef _WIN32
inline constexpr const char* kPathSeparators = "/\\";
#else
inline constexpr const char* kPathSeparators = "/";
#endif

// The file that replacing path by a rename must replace: path with its links followed, so that
// the file a link leads to is replaced, not the link. A link in a folder that anybody may write
// into but only owners delete from (sticky and world-writable, as /tmp) is followed only when
// this user or the folder's owner made it, the rule Linux's protected_symlinks applies to every
// open: a link planted there by another user would turn the write to any file this user may
// write. Such a link gives kUntrustedLink with its path in link (target is then empty). A path
// that does not lead to a file yet names the file to make. On Windows, path as it is.
FileStatus ReplaceTarget(const std::string& path, std::string& target, std::string& link);

// What path names, through links; nullopt when it names nothing that can be looked at.
std::optional<FileIdentity> IdentifyPath(const std::string& path);

// Renames from to to, replacing the file to names in one step.
FileStatus RenameOver(const std::string& from, const std::string& to);

}  // namespace trelvik::platform
