// Sending one text as one UDP datagram, plain or as a checked zlib stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/sockets.h"

namespace trelvik {

// Negative is failure.
enum SendResult : int {
  SEND_OK_COMPRESSED = 0,
  SEND_OK_PLAIN = 1,
  SEND_ERR_SOCKET = -1,
  SEND_ERR_STARTUP = -2,
  SEND_ERR_VERSION = -3,
  SEND_ERR_SEND = -4,  // the system refused the datagram
  SEND_ERR_COMPRESS = -10,
};

// The capacity of the compressed path's two work buffers, and so the longest text it sends.
inline constexpr std::uint32_t kSendWorkBufferSize = 20480;

// "sent plain", "compression check failed", ...
const char* SendResultText(int result);

// What a caller may choose beyond the six arguments, and what happened.
struct SendDetails {
  // In: the folder for the saved stream; empty means the executable's directory. When the
  // folder cannot be read or the path would exceed 511 characters, nothing is saved.
  std::string saveDirectory;
  // In: the local address (and port, 0: any) to send from, of the target's family; none: the
  // system picks. A source that cannot be bound fails with SEND_ERR_SOCKET.
  std::optional<platform::IpEndpoint> source;
  // In: where the start-up's own line ("ERROR!", "WRONG WINSOCK VERSION!") goes; nullptr: none
  // (a front end that reports the result itself). The core writes nowhere else.
  std::FILE* diagnostics = stdout;

  // Out:
  std::uint32_t textBytes = 0;    // bytes of the text (compressed path: up to its first zero)
  std::uint32_t sentBytes = 0;    // payload bytes handed to the system
  platform::NetStatus netStatus;  // why the socket or the send failed
  std::string savedPath;          // where the stream was saved in full
  std::string saveProblem;        // why a requested save did not happen
  // The target had answered "port unreachable" by the time the send returned (on loopback the
  // answer comes at once; from a remote host it usually comes later and is not waited for).
  bool unreachable = false;
};

// Sends pData to pszIp (dotted, as inet_addr reads it) at the low 16 bits of nPort.
// nGzip >= 1: the text up to its first zero byte goes as a zlib stream, only after the stream
// decompressed again to as many bytes; with nSaveFile >= 1 the stream sent is also saved as
// GZIP<yyyymmddhhmmss>.mlog, or GZIP<yyyymmddhhmmss>-1.mlog, -2, ... when that name is taken
// (no file is ever replaced; a failed write removes its file). A save that fails never changes
// the result: the datagram has gone.
// nGzip <= 0: the first nDataLen bytes of pData go unchanged; pData must hold that many bytes.
// A negative nDataLen, or a null pData with a positive one, is refused with SEND_ERR_SEND and
// nothing is sent.
// Each call makes its own sockets start-up and clean-up, nested in any already in force.
int SendUdpDatagram(const char* pszIp, const char* pData, int nPort, int nDataLen, int nGzip,
                    int nSaveFile);
int SendUdpDatagram(const char* pszIp, const char* pData, int nPort, int nDataLen, int nGzip,
                    int nSaveFile, SendDetails& details);
// The same to an endpoint of either family; the typed values the text form above comes to.
int SendUdpDatagram(const platform::IpEndpoint& to, const char* pData, int nDataLen, int nGzip,
                    int nSaveFile, SendDetails& details);

}  // namespace trelvik
