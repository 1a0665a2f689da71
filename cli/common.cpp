#include "cli/common.h"

#include <cctype>
#include <ostream>

#include "platform/sockets.h"

namespace trelvik::cli {

int Fail(const std::string& command, const std::string& message, Io& io) {
  io.err << "trelvik " << command << ": " << message << '\n';
  io.err.flush();
  return kExitFailed;
}

namespace {

// RFC 6761: names under .invalid never resolve, so they are refused without asking anyone.
bool UnderInvalid(std::string name) {
  if (!name.empty() && name.back() == '.') name.pop_back();
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string suffix = ".invalid";
  return name == "invalid" ||
         (name.size() > suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0);
}

}  // namespace

std::optional<std::uint32_t> Resolve(const std::string& command, const std::string& host, Io& io) {
  if (UnderInvalid(host)) {
    Fail(command, host + ": host not resolved: names under .invalid never resolve", io);
    return std::nullopt;
  }
  platform::NetStatus status;
  const auto address = platform::ResolveIpv4(host, &status);
  if (!address) Fail(command, host + ": " + platform::Describe(status), io);
  return address;
}

std::string Describe(std::uint32_t networkOrderAddress, int port) {
  return platform::FormatIpv4(networkOrderAddress) + ':' + std::to_string(port);
}

}  // namespace trelvik::cli
