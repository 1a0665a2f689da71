#include "sender/udp_send.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/module_path.h"
#include "platform/sockets.h"
#include "sender/compress.h"

namespace trelvik {

namespace {

// The saved stream's full path, terminator included.
constexpr std::size_t kPathBufferSize = 512;

using WorkBuffer = std::array<unsigned char, kSendWorkBufferSize>;

void WriteDiagnostic(std::FILE* to, const char* text) {
  if (to == nullptr) return;
  std::fputs(text, to);
  std::fflush(to);
}

// Low byte major, high byte minor; both must be 1.
bool IsVersion11(std::uint16_t version) {
  // 0x0101 passes; 0x0201 is major 1, minor 2 and fails.
  return (version & 0xFFu) == 1 && ((version >> 8) & 0xFFu) == 1;
}

// How many "-N" names a save tries after the plain one before it gives up.
constexpr int kMaxNameSuffix = 9999;

// GZIP<yyyymmddhhmmss>.mlog, or with suffix > 0 GZIP<yyyymmddhhmmss>-<suffix>.mlog; empty when
// the path would not fit the buffer.
std::string SavePath(const std::string& directory, const platform::LocalTime& now, int suffix) {
  std::array<char, kPathBufferSize> path{};
  const std::string tail = suffix > 0 ? "-" + std::to_string(suffix) : std::string();
  const int length =
      std::snprintf(path.data(), path.size(), "%s%cGZIP%4d%02d%02d%02d%02d%02d%s.mlog",
                    directory.c_str(), platform::PathSeparator(), now.year, now.month, now.day,
                    now.hour, now.minute, now.second, tail.c_str());
  // snprintf returns the length the whole path needs, without the terminator: 511 characters still
  // fit the 512-byte buffer, while 512 would have been cut short and are refused.
  if (length < 0 || static_cast<std::size_t>(length) >= path.size()) return {};
  return path.data();
}

// Writes the stream as a new file named after the local time to the second. A taken name is
// never replaced: the next free "-1", "-2", ... is used. A write that fails removes the file,
// so that every saved file holds a whole stream. Reports in details why it was not saved.
void SaveStream(const unsigned char* stream, std::uint32_t size, SendDetails& details) {
  const std::string directory =
      details.saveDirectory.empty() ? platform::ExecutableDirectory() : details.saveDirectory;
  if (directory.empty()) {
    details.saveProblem = "not saved: the executable's directory could not be read";
    return;
  }
  // SavePath passes the folder as a C string, which would end at the zero byte, and the file would
  // land under a different path.
  if (directory.find('\0') != std::string::npos) {
    details.saveProblem = "not saved: the folder name holds a zero byte";
    return;
  }

  // Read once, so that all suffixes tried belong to the same second and the final message names
  // the files that were really tried.
  const platform::LocalTime now = platform::LocalNow();
  for (int suffix = 0; suffix <= kMaxNameSuffix; ++suffix) {
    const std::string path = SavePath(directory, now, suffix);
    if (path.empty()) {
      details.saveProblem = "not saved: the path in " + directory + " would be longer than " +
                            std::to_string(kPathBufferSize - 1) + " characters";
      return;
    }
    platform::FileStatus status;
    platform::File file = platform::File::CreateNew(path, &status);
    // Only a taken name moves on to the next suffix; any other failure to create the file would be
    // likely to repeat, so it ends the save.
    if (status.code == platform::FileErrc::kExists) continue;
    if (!file.valid()) {
      details.saveProblem = "not saved: cannot create " + path + ": " + platform::Describe(status);
      return;
    }
    status = file.Write(stream, size);
    // The file is closed even after a failed write, and before it is removed, as Windows may
    // refuse to delete an open file. The close status counts only if the write went well, so the
    // first failure is the one reported.
    if (const platform::FileStatus closed = file.Close(); status.ok()) status = closed;
    if (!status.ok()) {
      details.saveProblem = "not saved: writing " + path + " failed: " + platform::Describe(status);
      platform::FileStatus removal;
      if (!platform::RemoveFile(path, &removal)) {
        details.saveProblem += "; the part written stays (" + platform::Describe(removal) + ")";
      }
      return;
    }
    details.savedPath = path;
    return;
  }
  details.saveProblem = "not saved: " + SavePath(directory, now, 0) + " and its -1 to -" +
                        std::to_string(kMaxNameSuffix) + " names are all taken";
}

int SendPlain(const platform::UdpSocket& socket, const platform::IpEndpoint& to, const char* pData,
              int nDataLen, SendDetails& details) {
  // The length is the caller's promise about pData; a negative one, or bytes from nowhere,
  // cannot be a datagram.
  if (nDataLen < 0 || (pData == nullptr && nDataLen > 0)) {
    // The system code is 0 because no system call was made.
    details.netStatus = {platform::NetErrc::kSendFailed, 0};
    return SEND_ERR_SEND;
  }
  const auto size = static_cast<std::uint32_t>(nDataLen);
  details.textBytes = size;
  static constexpr char kEmpty = '\0';
  // A length of 0 still sends an empty datagram; with a null pData, kEmpty gives SendTo a real
  // address to point at.
  details.netStatus = socket.SendTo(to, pData != nullptr ? pData : &kEmpty, size);
  if (!details.netStatus.ok()) {
    return SEND_ERR_SEND;
  }
  details.sentBytes = size;
  return SEND_OK_PLAIN;
}

int SendCompressed(const platform::UdpSocket& socket, const platform::IpEndpoint& to,
                   const char* pData, bool save, SendDetails& details) {
  // The two buffers take 2 x 20480 = 40960 bytes of the calling thread's stack.
  WorkBuffer compressed{};
  WorkBuffer check{};

  // A null or empty text has length 0, which Compress refuses, so this path answers
  // SEND_ERR_COMPRESS and sends nothing.
  const std::size_t textLength = pData != nullptr ? std::strlen(pData) : 0;
  if (textLength > std::numeric_limits<std::uint32_t>::max()) {
    details.textBytes = std::numeric_limits<std::uint32_t>::max();
    return SEND_ERR_COMPRESS;
  }
  const auto n = static_cast<std::uint32_t>(textLength);
  details.textBytes = n;

  const auto* text = reinterpret_cast<const unsigned char*>(pData);
  CompressCounts packed;
  if (Compress(text, n, compressed.data(), kSendWorkBufferSize, packed) != CompressStatus::kDone) {
    return SEND_ERR_COMPRESS;
  }
  const std::uint32_t compressedLength = packed.produced;
  // Only the count is compared: a stream that gives back as many bytes passes.
  CompressCounts unpacked;
  // Decompress stops at the buffer's capacity without an error, so the count is what catches a
  // text that is too long: 20481 bytes come back as 20480 and fail, while 20480 pass if their
  // stream fitted as well.
  if (Decompress(compressed.data(), compressedLength, check.data(), kSendWorkBufferSize,
                 unpacked) != CompressStatus::kDone ||
      unpacked.produced != n) {
    return SEND_ERR_COMPRESS;
  }

  details.netStatus = socket.SendTo(to, compressed.data(), compressedLength);
  if (!details.netStatus.ok()) {
    return SEND_ERR_SEND;
  }
  details.sentBytes = compressedLength;
  if (save) {
    SaveStream(compressed.data(), compressedLength, details);
  }
  return SEND_OK_COMPRESSED;
}

}  // namespace

const char* SendResultText(int result) {
  switch (result) {
    case SEND_OK_COMPRESSED:
      return "sent compressed";
    case SEND_OK_PLAIN:
      return "sent plain";
    case SEND_ERR_SOCKET:
      return "socket could not be created";
    case SEND_ERR_STARTUP:
      return "sockets start-up failed";
    case SEND_ERR_VERSION:
      return "wrong sockets version";
    case SEND_ERR_SEND:
      return "send refused by the system";
    case SEND_ERR_COMPRESS:
      return "compression check failed";
    default:
      // A code without a name is still told apart by its sign, negative being failure.
      return result < 0 ? "unknown failure" : "unknown success";
  }
}

int SendUdpDatagram(const char* pszIp, const char* pData, int nPort, int nDataLen, int nGzip,
                    int nSaveFile) {
  SendDetails details;
  return SendUdpDatagram(pszIp, pData, nPort, nDataLen, nGzip, nSaveFile, details);
}

int SendUdpDatagram(const char* pszIp, const char* pData, int nPort, int nDataLen, int nGzip,
                    int nSaveFile, SendDetails& details) {
  // Only the low 16 bits of the port count, so 65537 means port 1. The typed endpoint selects the
  // overload below that takes no separate port.
  const platform::Ipv4Endpoint to{platform::InetAddr(pszIp), platform::PortToNet(nPort)};
  return SendUdpDatagram(to, pData, nDataLen, nGzip, nSaveFile, details);
}

int SendUdpDatagram(const platform::IpEndpoint& to, const char* pData, int nDataLen, int nGzip,
                    int nSaveFile, SendDetails& details) {
  details.textBytes = 0;
  details.sentBytes = 0;
  details.netStatus = {};
  details.savedPath.clear();
  details.saveProblem.clear();
  details.unreachable = false;

  const platform::SocketsStartupResult startup =
      platform::SocketsStartup(platform::kSocketsVersion11);
  if (startup.error != 0) {
    details.netStatus = {platform::NetErrc::kStartupFailed, startup.error};
    WriteDiagnostic(details.diagnostics, "ERROR!");
    return SEND_ERR_STARTUP;
  }
  if (!IsVersion11(startup.grantedVersion)) {
    WriteDiagnostic(details.diagnostics, "WRONG WINSOCK VERSION!");
    platform::SocketsCleanup();
    return SEND_ERR_VERSION;
  }

  int result = SEND_ERR_SOCKET;
  {
    platform::UdpSocket socket = platform::UdpSocket::Open(to.family, &details.netStatus);
    if (socket.valid() && details.source) details.netStatus = socket.Bind(*details.source);
    if (socket.valid() && details.netStatus.ok()) {
      static_cast<void>(socket.EnableErrorReports());
      result = nGzip >= 1 ? SendCompressed(socket, to, pData, nSaveFile >= 1, details)
                          : SendPlain(socket, to, pData, nDataLen, details);
      // Only an answer that is already in: waiting for one would slow every send that gets none.
      if (result >= 0) details.unreachable = socket.TakeUnreachable() > 0;
    }
  }
  platform::SocketsCleanup();
  return result;
}

}  // namespace trelvik
