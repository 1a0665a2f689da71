// What TCP does alike on every system: owning, moving and closing the handles.
#include <utility>

#include "platform/detail/system.h"
#include "platform/tcp.h"

namespace trelvik::platform {
namespace {

void CloseHandle(std::intptr_t& handle) {
  if (handle != -1) detail::SystemCloseSocket(handle);
  handle = -1;
}

}  // namespace

TcpStream::~TcpStream() {
  Close();
}

TcpStream::TcpStream(TcpStream&& other) noexcept
    : handle_(std::exchange(other.handle_, kInvalid)) {}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kInvalid);
  }
  return *this;
}

void TcpStream::Close() {
  CloseHandle(handle_);
}

TcpListener::~TcpListener() {
  CloseHandle(handle_);
}

TcpListener::TcpListener(TcpListener&& other) noexcept
    : handle_(std::exchange(other.handle_, kInvalid)) {}

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
  if (this != &other) {
    CloseHandle(handle_);
    handle_ = std::exchange(other.handle_, kInvalid);
  }
  return *this;
}

}  // namespace trelvik::platform
