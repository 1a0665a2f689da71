#include "cli/replay.h"

#include <array>

#include "sender/compress.h"
#include "sender/udp_send.h"

namespace trelvik::cli {

namespace {

// The single send's two work buffers and its round-trip check.
bool Compress(const std::string& text, std::string& stream) {
  std::array<unsigned char, kSendWorkBufferSize> compressed;
  std::array<unsigned char, kSendWorkBufferSize> check;
  std::uint32_t compressedLength = kSendWorkBufferSize;
  std::uint32_t checkLength = kSendWorkBufferSize;
  const auto n = static_cast<std::uint32_t>(text.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  if (CompressData(bytes, n, compressed.data(), &compressedLength) != 0 ||
      DecompressData(compressed.data(), compressedLength, check.data(), &checkLength) != 0 ||
      checkLength != n || !std::equal(check.begin(), check.begin() + n, bytes)) {
    return false;
  }
  stream.assign(reinterpret_cast<const char*>(compressed.data()), compressedLength);
  return true;
}

}  // namespace

bool ReadReplay(std::istream& in, bool gzip, std::size_t maxPayload,
                std::vector<std::string>& datagrams, std::string& problem) {
  datagrams.clear();
  std::string line;
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    const std::string where = "line " + std::to_string(number) + ": ";
    if (gzip) {
      if (line.empty()) {
        problem = where + "an empty line cannot be sent compressed";
        return false;
      }
      if (line.size() > kSendWorkBufferSize) {
        problem = where + std::to_string(line.size()) + " bytes; a line over " +
                  std::to_string(kSendWorkBufferSize) + " bytes cannot be sent compressed";
        return false;
      }
      std::string stream;
      if (!Compress(line, stream)) {
        problem = where + "the compression check failed";
        return false;
      }
      line = std::move(stream);
    }
    if (line.size() > maxPayload) {
      problem = where + std::to_string(line.size()) + " bytes; one UDP datagram carries at most " +
                std::to_string(maxPayload) + " here";
      return false;
    }
    datagrams.push_back(std::move(line));
  }
  if (in.bad()) {
    problem = "reading failed after line " + std::to_string(datagrams.size());
    return false;
  }
  if (datagrams.empty()) {
    problem = "no lines to send";
    return false;
  }
  return true;
}

}  // namespace trelvik::cli
