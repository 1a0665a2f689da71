#include "cli/replay.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string_view>

#include "sender/compress.h"
#include "sender/udp_send.h"

namespace trelvik::cli {

namespace {

// One read: one byte more than the largest datagram, so that no line over the limit needs
// more than one read past it to be seen.
constexpr std::size_t kReadPart = platform::kMaxUdp6Payload + 1;

// The single send's two work buffers and its round-trip check.
bool Compress(std::string_view text, std::string& stream) {
  // The text must fit the work buffer, as the check inflates it back into one of the same size.
  // The lengths go in as capacities and come back as the bytes used.
  std::array<unsigned char, kSendWorkBufferSize> compressed;
  std::array<unsigned char, kSendWorkBufferSize> check;
  std::uint32_t compressedLength = kSendWorkBufferSize;
  std::uint32_t checkLength = kSendWorkBufferSize;
  const auto n = static_cast<std::uint32_t>(text.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  // The order matters: the lengths are compared before the bytes, so equal reads only what the
  // decompression wrote. On failure stream is left untouched.
  if (CompressData(bytes, n, compressed.data(), &compressedLength) != 0 ||
      DecompressData(compressed.data(), compressedLength, check.data(), &checkLength) != 0 ||
      checkLength != n || !std::equal(check.begin(), check.begin() + n, bytes)) {
    return false;
  }
  stream.assign(reinterpret_cast<const char*>(compressed.data()), compressedLength);
  return true;
}

// Takes the largest unit that divides evenly: 1.5 GiB reads 1536 MiB, and 1000 reads 1000 bytes.
std::string MemoryText(std::size_t bytes) {
  if (bytes % (std::size_t{1} << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
  if (bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

class Reader {
 public:
  Reader(const ReplaySettings& settings, ReplayLines& lines, std::string& problem)
      : settings_(settings),
        lines_(lines),
        problem_(problem),
        lineLimit_(settings.gzip ? std::min<std::size_t>(kSendWorkBufferSize, settings.maxPayload)
                                 : settings.maxPayload),
        memoryLimit_(std::min(settings.memoryLimit, ReplayLines::kMaxBytes)) {}

  // Takes one part of the input; false once a line is refused.
  bool Take(std::string_view part) {
    while (!part.empty()) {
      const std::size_t feed = part.find('\n');
      const std::string_view piece = part.substr(0, feed);
      if (open_ + piece.size() > lineLimit_) return RefuseLong(piece.size(), feed);
      if (Mine()) {
        if (lines_.cost() + piece.size() + ReplayLines::kBytesPerLine > memoryLimit_) {
          return RefuseMemory();
        }
        lines_.Append(piece);
      }
      open_ += piece.size();
      if (feed == std::string_view::npos) break;
      if (!FinishLine()) return false;
      part.remove_prefix(feed + 1);
    }
    return true;
  }

  // The end of the input: a last line without a line feed counts too.
  bool End() {
    if (open_ > 0 && !FinishLine()) return false;
    if (finished() == 0) {
      problem_ = "no lines to send";
      return false;
    }
    return true;
  }

  // number_ is the line still being read, so the finished ones are one fewer.
  [[nodiscard]] std::size_t finished() const { return number_ - 1; }

  void RefuseSize(std::size_t bytes) {
    problem_ = std::to_string(bytes) + " bytes; a replay may take at most " +
               MemoryText(memoryLimit_) + " in memory (the lines' bytes and " +
               std::to_string(ReplayLines::kBytesPerLine) + " bytes a line); split the file";
  }

 private:
  [[nodiscard]] std::string Where() const { return "line " + std::to_string(number_) + ": "; }

  bool RefuseLong(std::size_t piece, std::size_t feed) {
    // The exact length when its end has come; else only that it is over.
    const std::string size = feed == std::string_view::npos ? "over " + std::to_string(lineLimit_)
                                                            : std::to_string(open_ + piece);
    if (settings_.gzip) {
      problem_ = Where() + size + " bytes; a line over " + std::to_string(kSendWorkBufferSize) +
                 " bytes cannot be sent compressed";
    } else {
      problem_ = Where() + size + " bytes; one UDP datagram carries at most " +
                 std::to_string(settings_.maxPayload) + " here";
    }
    return false;
  }

  bool RefuseMemory() {
    problem_ = Where() + "the replay would take over " + MemoryText(memoryLimit_) +
               " in memory (the lines' bytes and " + std::to_string(ReplayLines::kBytesPerLine) +
               " bytes a line); split the file";
    return false;
  }

  // Whether the line being read is this shard's.
  [[nodiscard]] bool Mine() const {
    return settings_.shards <= 1 || (number_ - 1) % settings_.shards == settings_.shard;
  }

  bool FinishLine() {
    if (!Mine()) {
      open_ = 0;
      ++number_;
      return true;
    }
    if (settings_.gzip) {
      const std::string_view text = lines_.Open();
      if (text.empty()) {
        problem_ = Where() + "an empty line cannot be sent compressed";
        return false;
      }
      if (const auto zero = text.find('\0'); zero != std::string_view::npos) {
        problem_ = Where() + "a zero byte at byte " + std::to_string(zero) +
                   "; a text with a zero byte cannot be sent compressed";
        return false;
      }
      std::string stream;
      if (!Compress(text, stream)) {
        problem_ = Where() + "the compression check failed";
        return false;
      }
      if (stream.size() > settings_.maxPayload) {
        problem_ = Where() + "its zlib stream is " + std::to_string(stream.size()) +
                   " bytes; one UDP datagram carries at most " +
                   std::to_string(settings_.maxPayload) + " here";
        return false;
      }
      if (lines_.cost() - text.size() + stream.size() + ReplayLines::kBytesPerLine > memoryLimit_) {
        return RefuseMemory();
      }
      lines_.ReplaceOpen(stream);
    }
    lines_.Finish();
    open_ = 0;
    ++number_;
    return true;
  }

  const ReplaySettings& settings_;
  ReplayLines& lines_;
  std::string& problem_;
  const std::size_t lineLimit_;
  const std::size_t memoryLimit_;
  std::size_t open_ = 0;  // bytes of the line being read
  std::size_t number_ = 1;
};

}  // namespace

ReplayRead ReadReplay(const ReadSomeFunction& read, const ReplaySettings& settings,
                      ReplayLines& lines, std::string& problem) {
  lines = ReplayLines();
  Reader reader(settings, lines, problem);
  // A regular file's bytes, less its line feeds, are what its lines take; a shard's about its
  // share of them.
  const std::size_t shards = std::max<std::uint32_t>(settings.shards, 1);
  const std::size_t share = settings.expectedBytes / shards;
  if (share > std::min(settings.memoryLimit, ReplayLines::kMaxBytes)) {
    reader.RefuseSize(settings.expectedBytes);
    return ReplayRead::kRefused;
  }
  if (!settings.gzip && share > 0) lines.Reserve(shards == 1 ? share : share + share / 8);
  const auto part = std::make_unique<char[]>(kReadPart);
  for (;;) {
    std::size_t got = 0;
    const platform::FileStatus status = read(part.get(), kReadPart, got);
    if (status.code == platform::FileErrc::kInterrupted) return ReplayRead::kInterrupted;
    if (!status.ok()) {
      problem = platform::Describe(status);
      if (reader.finished() > 0) problem += " after line " + std::to_string(reader.finished());
      return ReplayRead::kReadFailed;
    }
    if (got == 0) break;
    if (!reader.Take({part.get(), got})) return ReplayRead::kRefused;
  }
  return reader.End() ? ReplayRead::kDone : ReplayRead::kRefused;
}

}  // namespace trelvik::cli
