#include "cli/common.h"

#include <cstdio>
#include <istream>
#include <ostream>
#include <random>

#include "cli/number.h"
#include "cli/rate_plot.h"
#include "cli/report.h"

namespace trelvik::cli {

namespace {

const char* FamilyName(platform::IpFamily family) {
  return family == platform::IpFamily::kV6 ? "IPv6" : "IPv4";
}

// kAny also reads as "IPv4" here, so Resolve names a family after a failed look-up only when one
// was chosen.
const char* FamilyName(platform::FamilyChoice family) {
  return family == platform::FamilyChoice::kV6 ? "IPv6" : "IPv4";
}

}  // namespace

bool ParseSource(const std::string& text, Source& source) {
  std::string port;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string::npos) return false;
    source.host = text.substr(0, close + 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return false;
      port = text.substr(close + 2);
      if (port.empty()) return false;
    }
  } else if (const auto colon = text.find(':');
             colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
    source.host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (port.empty()) return false;
  } else {
    source.host = text;
  }
  source.port = 0;
  if (port.empty()) return !source.host.empty();
  const WholeReading number = ReadWhole(port, 0, 65535);
  source.port = static_cast<int>(number.value);
  return number.problem == NumberProblem::kNone && !source.host.empty();
}

platform::FileStatus ReadSomeInput(Io& io, char* buffer, std::size_t size, std::size_t& got) {
  if (io.readInput) return io.readInput(buffer, size, got);
  io.in.read(buffer, static_cast<std::streamsize>(size));
  got = static_cast<std::size_t>(io.in.gcount());
  // A read that reaches the end sets the stream's eof and fail bits although its last bytes are
  // good, so only bad() counts as a failure. The final short block is returned as a success.
  if (io.in.bad()) return {platform::FileErrc::kReadFailed, 0};
  return {};
}

void NoteZlib(const std::string& command, bool quiet, Io& io) {
  if (quiet) return;
  io.err << "trelvik " << command
         << ": note: this sends zlib streams; a collector must inflate them itself (not "
            "every collector can)\n";
  io.err.flush();
}

// Hands code back unchanged so that a command can report and leave in one return statement. An
// empty command drops the blank before it as well: "trelvik: message".
int Fail(const std::string& command, const std::string& message, Io& io, int code) {
  io.err << "trelvik" << (command.empty() ? "" : " ") << command << ": " << message << '\n';
  io.err.flush();
  if (io.jsonErrors) {
    Json::Value error(Json::objectValue);
    error["record"] = "error";
    error["command"] = command;
    error["error"] = message;
    error["exit_code"] = code;
    WriteJsonLine(io.out, error);
  }
  return code;
}

PlotFile::~PlotFile() {
  // After a successful Commit temporary_ is empty, so this cannot remove the finished chart.
  Discard();
}

void PlotFile::Discard() {
  // The file is closed first because some systems refuse to remove one that is still open.
  file_.Close();
  if (!temporary_.empty()) platform::RemoveFile(temporary_);
  temporary_.clear();
}

bool PlotFile::Open(const std::string& path, Failure& failure) {
  shown_ = path;
  std::string link;
  const platform::FileStatus resolved = platform::ReplaceTarget(path, target_, link);
  if (resolved.code == platform::FileErrc::kUntrustedLink) {
    failure = {"cannot write " + shown_ + ": " + link +
               " is a link that another user made in a folder everybody may write into; it is "
               "not followed (it could lead to any file of yours) and nothing was written"};
    return false;
  }
  if (!resolved.ok()) {
    failure = {"cannot write " + shown_ + ": " + platform::Describe(resolved)};
    return false;
  }
  if (const auto identity = platform::IdentifyPath(target_);
      identity && identity->kind != platform::FileIdentity::Kind::kRegular) {
    failure = {"cannot write " + shown_ + ": " +
               (identity->kind == platform::FileIdentity::Kind::kDirectory
                    ? "it is a folder"
                    : "not a regular file (the chart replaces the file once it is complete)")};
    return false;
  }
  const auto slash = target_.find_last_of(platform::kPathSeparators);
  const std::string folder = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  std::random_device seed;
  platform::FileStatus status;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(seed()));
    temporary_ = folder + "." + name + suffix + ".tmp";
    file_ = platform::File::CreateNew(temporary_, &status);
    if (status.code != platform::FileErrc::kExists) break;
  }
  if (file_.valid()) {
    // Replacing the user's own chart keeps who may read it.
    status = file_.KeepPermissionsOf(target_);
    if (status.ok()) return true;
    Discard();
  }
  temporary_.clear();
  failure = {"cannot write " + shown_ + ": " + platform::Describe(status)};
  return false;
}

bool PlotFile::Commit(const std::string& svg, Failure& failure) {
  platform::FileStatus status = file_.Write(svg.data(), svg.size());
  if (status.ok()) status = file_.Close();
  if (status.ok()) status = platform::RenameOver(temporary_, target_);
  if (status.ok()) {
    temporary_.clear();
    return true;
  }
  Discard();
  failure = {"cannot write " + shown_ + ": " + platform::Describe(status) +
             " (the file is as it was)"};
  return false;
}

std::optional<platform::IpEndpoint> Resolve(const Endpoint& endpoint, Failure& failure) {
  const std::string host = endpoint.host.empty() ? "localhost" : endpoint.host;
  platform::NetStatus status;
  const auto found = platform::ResolveHost(host, endpoint.port, endpoint.family, &status);
  if (!found) {
    if (status.code == platform::NetErrc::kWrongFamily) {
      failure = {host + " is not an " + FamilyName(endpoint.family) + " address, and " +
                 (endpoint.family == platform::FamilyChoice::kV6 ? "-6" : "-4") + " asks for one"};
    } else if (status.code == platform::NetErrc::kResolveFailed &&
               endpoint.family != platform::FamilyChoice::kAny) {
      failure = {host + ": no " + std::string(FamilyName(endpoint.family)) + " address (" +
                 platform::Describe(status) + ")"};
    } else {
      failure = {host + ": " + platform::Describe(status)};
    }
    return std::nullopt;
  }
  // A family the system lacks is named before anything else is tried.
  if (found->v6()) {
    platform::NetStatus open;
    static_cast<void>(platform::UdpSocket::Open(platform::IpFamily::kV6, &open));
    if (open.code == platform::NetErrc::kNoIpv6) {
      failure = {platform::FormatAddress(*found) + ": " + platform::Describe(open)};
      return std::nullopt;
    }
  }
  return found;
}

std::optional<platform::IpEndpoint> ResolveSource(const Source& source,
                                                  const platform::IpEndpoint& target,
                                                  Failure& failure) {
  const platform::FamilyChoice family =
      target.v6() ? platform::FamilyChoice::kV6 : platform::FamilyChoice::kV4;
  platform::NetStatus status;
  auto found = platform::ResolveHost(source.host, source.port, family, &status);
  if (!found) {
    if (status.code == platform::NetErrc::kWrongFamily) {
      failure = {"--bind " + source.host + " is not an " + FamilyName(family) +
                 " address, as the target " + platform::FormatEndpoint(target) + " is"};
    } else {
      failure = {"--bind " + source.host + ": " + platform::Describe(status)};
    }
    return std::nullopt;
  }
  if (!platform::IsLocalAddress(*found)) {
    failure = {"--bind " + platform::FormatAddress(*found) + ": not an address of this machine (" +
               FamilyName(found->family) + ")"};
    return std::nullopt;
  }
  return found;
}

}  // namespace trelvik::cli
