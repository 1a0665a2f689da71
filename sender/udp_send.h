// Sending one text as one UDP datagram, plain or as a checked zlib stream.
#pragma once

#include <cstdint>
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

// "sent plain", "compression check failed", ...
const char* SendResultText(int result);

// What a caller may choose beyond the six arguments, and what happened.
struct SendDetails {
  // In: the folder for the saved stream; empty means the executable's directory.
  std::string saveDirectory;

  // Out:
  std::uint32_t textBytes = 0;  // bytes of the text (compressed path: up to its first zero)
  std::uint32_t sentBytes = 0;  // payload bytes handed to the system
  platform::NetStatus netStatus;  // why the socket or the send failed
  std::string savedPath;          // where the stream was saved
  std::string saveProblem;        // why a requested save did not happen
};

int SendUdpDatagram(const char* pszIp, const char* pData, int nPort, int nDataLen, int nGzip,
                    int nSaveFile);
int SendUdpDatagram(const char* pszIp, const char* pData, int nPort, int nDataLen, int nGzip,
                    int nSaveFile, SendDetails& details);

}  // namespace trelvik
