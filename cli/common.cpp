#include "cli/common.h"

#include <ostream>

#include "platform/sockets.h"

namespace trelvik::cli {

int Fail(const std::string& command, const std::string& message, Io& io) {
  io.err << "trelvik " << command << ": " << message << '\n';
  io.err.flush();
  return kExitFailed;
}

std::optional<std::uint32_t> Resolve(const std::string& command, const std::string& host, Io& io) {
  platform::NetStatus status;
  const auto address = platform::ResolveIpv4(host, &status);
  if (!address) Fail(command, host + ": " + platform::Describe(status), io);
  return address;
}

std::string Describe(std::uint32_t networkOrderAddress, int port) {
  return platform::FormatIpv4(networkOrderAddress) + ':' + std::to_string(port);
}

}  // namespace trelvik::cli
