// `batch --from-file` reading any input in parts of any size: it ends with a verdict, never
// holds more than its limits allow, and without --gzip each datagram is one line's bytes, in
// order, with no line feed in it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "cli/replay.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  trelvik::cli::ReplaySettings settings;
  settings.maxPayload = 1 + data[0] * 8u;
  settings.gzip = (data[1] & 1) != 0;
  settings.memoryLimit = 4096;
  const std::size_t part = 1 + (data[1] >> 1);
  const std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::size_t offset = 0;
  const trelvik::cli::ReadSomeFunction read = [&](char* buffer, std::size_t room,
                                                  std::size_t& got) {
    got = std::min({room, part, input.size() - offset});
    std::memcpy(buffer, input.data() + offset, got);
    offset += got;
    return trelvik::platform::FileStatus{};
  };
  trelvik::ReplayLines lines;
  std::string problem;
  const trelvik::cli::ReplayRead verdict = trelvik::cli::ReadReplay(read, settings, lines, problem);
  if (verdict != trelvik::cli::ReplayRead::kDone) return Require(!problem.empty()), 0;
  Require(!lines.empty() && lines.cost() <= settings.memoryLimit);
  std::size_t searched = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    Require(line.size() <= settings.maxPayload);
    if (settings.gzip) continue;
    Require(line.find('\n') == std::string_view::npos);
    const std::size_t at = input.find(line, searched);
    Require(at != std::string_view::npos);
    searched = at + line.size();
  }
  return 0;
}
