// A plain HTTP client for the tests: one request on a fresh loopback connection, the answer
// read until the server closes (POSIX sockets).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace trelvik::testing {

// An open TCP connection to a loopback port, closed on destruction.
class Connection {
 public:
  explicit Connection(std::uint16_t port, const char* address = "127.0.0.1");
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  [[nodiscard]] bool ok() const { return fd_ >= 0; }
  bool Send(const std::string& bytes) const;
  // Everything until the server closes, each read waited for up to timeoutMs; nullopt when a
  // read timed out or failed before the close.
  [[nodiscard]] std::optional<std::string> ReadAll(int timeoutMs = 5000) const;

 private:
  int fd_ = -1;
};

// The answer (head and body) to the raw request, or nullopt.
std::optional<std::string> Exchange(std::uint16_t port, const std::string& request,
                                    int timeoutMs = 5000);
// GET path with an Accept header (none when empty); the body of a 200 answer, or nullopt.
std::optional<std::string> Get(std::uint16_t port, const std::string& path,
                               const std::string& accept = {});
// "HTTP/1.1 404 Not Found\r\n..." -> 404; 0 when it is no status line.
int StatusOf(const std::string& answer);
// The value of a sample line "name{labels} value" or "name value" in a text exposition (the whole
// name with its labels as written), or nullopt.
std::optional<double> SampleValue(const std::string& exposition, const std::string& series);

}  // namespace trelvik::testing
