#include "platform/detail/system.h"
#include "platform/file.h"

namespace trelvik::platform {

std::string Describe(const FileStatus& status) {
  if (status.systemError != 0) return detail::SystemMessage(status.systemError);
  switch (status.code) {
    case FileErrc::kOk:
      return "ok";
    case FileErrc::kExists:
      return "the name is taken";
    case FileErrc::kOpenFailed:
      return "cannot open";
    case FileErrc::kReadFailed:
      return "read failed";
    case FileErrc::kWriteFailed:
      return "write failed";
    case FileErrc::kInterrupted:
      return "interrupted";
    case FileErrc::kUntrustedLink:
      return "a link that another user made in a shared folder";
  }
  return "unknown failure";
}

File::File(File&& other) noexcept : handle_(other.handle_), owned_(other.owned_) {
  other.handle_ = kInvalid;
}

File& File::operator=(File&& other) noexcept {
  // Without this test a self-move would close the very file it should keep.
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    owned_ = other.owned_;
    other.handle_ = kInvalid;
  }
  return *this;
}

File::~File() {
  Close();
}

FileStatus File::Read(char* buffer, std::size_t size, std::size_t& got,
                      const std::atomic<int>* stop) {
  got = 0;
  while (got < size) {
    std::size_t part = 0;
    const FileStatus status = ReadSome(buffer + got, size - got, part, stop);
    // Counted before the status check, so bytes that arrived ahead of a failure still show in got.
    got += part;
    if (!status.ok()) return status;
    if (part == 0) break;
  }
  return {};
}

}  // namespace trelvik::platform
