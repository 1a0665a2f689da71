// TCP for a small server on one thread: a listening socket, the connections it accepts, and one
// wait on many of them. Every socket is non-blocking; a caller waits in WaitReady. Signals
// (POSIX): Read, Write and Accept are made again when a signal interrupts them (Retrying,
// posix/retrying.h); WaitReady instead returns, as a wait that found nothing ready.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/sockets.h"

namespace trelvik::platform {

// What a read or a write on a connection did.
enum class StreamResult {
  kDone,        // some bytes moved (got or wrote above 0)
  kWouldBlock,  // nothing now: wait for the socket to be ready
  kClosed,      // the peer closed its side (reads only)
  kFailed,      // the connection is broken
};

// An accepted connection, closed on destruction.
class TcpStream {
 public:
  TcpStream() = default;
  ~TcpStream();
  TcpStream(TcpStream&& other) noexcept;
  TcpStream& operator=(TcpStream&& other) noexcept;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  [[nodiscard]] bool valid() const { return handle_ != kInvalid; }
  [[nodiscard]] std::intptr_t handle() const { return handle_; }
  void Close();

  // Reads what has come, up to capacity bytes; never waits.
  StreamResult Read(void* buffer, std::size_t capacity, std::size_t& got) const;
  // Writes what the system takes now, up to size bytes; never waits, never raises SIGPIPE.
  StreamResult Write(const void* data, std::size_t size, std::size_t& wrote) const;
  // Ends the sending side once the answer is written, so the peer reads it whole before the end.
  void ShutdownSend() const;

 private:
  friend class TcpListener;
  static constexpr std::intptr_t kInvalid = -1;
  explicit TcpStream(std::intptr_t handle) : handle_(handle) {}

  std::intptr_t handle_ = kInvalid;
};

// A listening TCP socket, closed on destruction. Needs a sockets start-up in force.
class TcpListener {
 public:
  TcpListener() = default;
  ~TcpListener();
  TcpListener(TcpListener&& other) noexcept;
  TcpListener& operator=(TcpListener&& other) noexcept;
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Binds local (port 0: the system picks one) and listens. The port is this process's alone:
  // a port that another socket listens on fails with kBindFailed ("Address already in use").
  static TcpListener Listen(const IpEndpoint& local, NetStatus* status = nullptr);

  [[nodiscard]] bool valid() const { return handle_ != kInvalid; }
  [[nodiscard]] std::intptr_t handle() const { return handle_; }
  [[nodiscard]] std::optional<IpEndpoint> LocalAddress() const;
  // The next waiting connection, without waiting; an invalid stream when none waits (or the
  // system could not hand one over: a peer that gave up, no descriptors left).
  [[nodiscard]] TcpStream Accept() const;

 private:
  static constexpr std::intptr_t kInvalid = -1;
  explicit TcpListener(std::intptr_t handle) : handle_(handle) {}

  std::intptr_t handle_ = kInvalid;
};

// One socket of a wait: what to wait for in, what it is ready for out.
struct WaitEntry {
  std::intptr_t handle = -1;
  bool read = false;
  bool write = false;
  bool readable = false;  // also set when the peer closed or the socket failed
  bool writable = false;
};

// Waits up to timeoutMs for any entry to be ready; false when the wait itself failed (a signal
// counts as a wait that found nothing ready).
bool WaitReady(std::span<WaitEntry> entries, int timeoutMs);

}  // namespace trelvik::platform
