// Win32 files: CREATE_NEW creation; reads of standard input that see a stop request.
#include "platform/file.h"

#include <windows.h>

#include <string>

namespace trelvik::platform {
namespace {

// How often a read that waits on a pipe looks at the stop flag.
constexpr DWORD kStopCheckMs = 100;

HANDLE ToHandle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

std::intptr_t FromHandle(HANDLE handle) {
  return reinterpret_cast<std::intptr_t>(handle);
}

void Set(FileStatus* status, FileErrc code, DWORD error) {
  if (status != nullptr) *status = {code, code == FileErrc::kOk ? 0 : static_cast<int>(error)};
}

bool Stopped(const std::atomic<int>* stop) {
  return stop != nullptr && stop->load() > 0;
}

// The standard handle, or INVALID_HANDLE_VALUE where there is none (a null handle: the process
// was started without one).
HANDLE StandardHandle(DWORD which, FileStatus* status) {
  const HANDLE handle = GetStdHandle(which);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
    Set(status, FileErrc::kOpenFailed, handle == nullptr ? ERROR_INVALID_HANDLE : GetLastError());
    return INVALID_HANDLE_VALUE;
  }
  Set(status, FileErrc::kOk, 0);
  return handle;
}

// Paths come in the ANSI code page; the wide calls take them past MAX_PATH, as the C runtime's
// file calls do.
std::wstring Wide(const std::string& path) {
  const int units =
      MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(units > 0 ? units : 0), L'\0');
  if (units > 0) {
    MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), wide.data(), units);
  }
  return wide;
}

// The Windows limit of one call; a larger request is made in parts.
DWORD Part(std::size_t size) {
  return size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
}

}  // namespace

File File::OpenForReading(const std::string& path, FileStatus* status,
                          const std::atomic<int>* stop) {
  // Opening does not wait for a writer here: a pipe that has none fails at once.
  static_cast<void>(stop);
  const HANDLE handle =
      CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    Set(status, FileErrc::kOpenFailed, GetLastError());
    return File();
  }
  Set(status, FileErrc::kOk, 0);
  return File(FromHandle(handle), true);
}

File File::StandardInput(FileStatus* status) {
  const HANDLE handle = StandardHandle(STD_INPUT_HANDLE, status);
  return handle == INVALID_HANDLE_VALUE ? File() : File(FromHandle(handle), false);
}

File File::StandardOutput(FileStatus* status) {
  const HANDLE handle = StandardHandle(STD_OUTPUT_HANDLE, status);
  return handle == INVALID_HANDLE_VALUE ? File() : File(FromHandle(handle), false);
}

File File::CreateNew(const std::string& path, FileStatus* status) {
  const HANDLE handle = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    Set(status,
        error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? FileErrc::kExists
                                                                    : FileErrc::kOpenFailed,
        error);
    return File();
  }
  Set(status, FileErrc::kOk, 0);
  return File(FromHandle(handle), true);
}

FileStatus File::ReadSome(char* buffer, std::size_t size, std::size_t& got,
                          const std::atomic<int>* stop) {
  got = 0;
  if (!valid()) return {FileErrc::kReadFailed, ERROR_INVALID_HANDLE};
  if (size == 0) return {};
  const HANDLE handle = ToHandle(handle_);
  bool pipe = GetFileType(handle) == FILE_TYPE_PIPE;
  for (;;) {
    if (Stopped(stop)) return {FileErrc::kInterrupted, 0};
    // A pipe blocks a read until its writer writes or closes: wait until bytes are there.
    if (stop != nullptr && pipe) {
      DWORD available = 0;
      if (!PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr)) {
        const DWORD error = GetLastError();
        if (error == ERROR_BROKEN_PIPE) return {};
        // Some pipes cannot be looked into (Wine's over a POSIX pipe): read and wait.
        pipe = false;
        continue;
      }
      if (available == 0) {
        Sleep(kStopCheckMs);
        continue;
      }
    }
    DWORD n = 0;
    if (!ReadFile(handle, buffer, Part(size), &n, nullptr)) {
      const DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return {};
      // What Ctrl+C does to a console read.
      if (error == ERROR_OPERATION_ABORTED) return {FileErrc::kInterrupted, 0};
      return {FileErrc::kReadFailed, static_cast<int>(error)};
    }
    got = n;
    // A read that returned only because of Ctrl+C is not the input's end.
    if (n == 0 && Stopped(stop)) return {FileErrc::kInterrupted, 0};
    return {};
  }
}

FileStatus File::Write(const void* data, std::size_t size, const std::atomic<int>* stop) {
  // A stalled pipe cannot be waited on here without overlapped handles: the write waits.
  static_cast<void>(stop);
  if (!valid()) return {FileErrc::kWriteFailed, ERROR_INVALID_HANDLE};
  const auto* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    DWORD n = 0;
    if (!WriteFile(ToHandle(handle_), bytes + done, Part(size - done), &n, nullptr)) {
      return {FileErrc::kWriteFailed, static_cast<int>(GetLastError())};
    }
    if (n == 0) return {FileErrc::kWriteFailed, ERROR_WRITE_FAULT};
    done += n;
  }
  return {};
}

FileStatus File::Close() {
  const std::intptr_t handle = handle_;
  handle_ = kInvalid;
  if (handle == kInvalid || !owned_) return {};
  if (!CloseHandle(ToHandle(handle))) {
    return {FileErrc::kWriteFailed, static_cast<int>(GetLastError())};
  }
  return {};
}

namespace {

std::optional<FileIdentity> IdentityOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
  FileIdentity identity;
  identity.device = info.dwVolumeSerialNumber;
  identity.node = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    identity.kind = FileIdentity::Kind::kDirectory;
  } else if (GetFileType(handle) == FILE_TYPE_DISK) {
    identity.kind = FileIdentity::Kind::kRegular;
    identity.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  }
  return identity;
}

}  // namespace

std::optional<FileIdentity> File::Identify() const {
  if (!valid()) return std::nullopt;
  return IdentityOf(ToHandle(handle_));
}

FileStatus ReplaceTarget(const std::string& path, std::string& target, std::string& link) {
  // Links are rare on Windows and need rights to make, and no folder there is shared as a
  // sticky one is: a path is taken as it is.
  target = path;
  link.clear();
  return {};
}

FileStatus File::KeepPermissionsOf(const std::string&) {
  return {};
}

std::optional<FileIdentity> IdentifyPath(const std::string& path) {
  // No access asked: only the file's attributes are read (directories need the backup flag).
  const HANDLE handle =
      CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  const std::optional<FileIdentity> identity = IdentityOf(handle);
  CloseHandle(handle);
  return identity;
}

FileStatus RenameOver(const std::string& from, const std::string& to) {
  if (!MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return {FileErrc::kWriteFailed, static_cast<int>(GetLastError())};
  }
  return {};
}

bool RemoveFile(const std::string& path, FileStatus* status) {
  const bool removed = DeleteFileW(Wide(path).c_str()) != 0;
  Set(status, removed ? FileErrc::kOk : FileErrc::kWriteFailed, removed ? 0 : GetLastError());
  return removed;
}

}  // namespace trelvik::platform
