// A payload as the line `listen --print` shows: one line of valid UTF-8 with nothing a terminal
// obeys or reorders (no control characters, no bidirectional controls), and two different
// payloads never look the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/printable_line.h"
#include "util/json_check.h"

namespace {

bool Obeyed(std::string_view line) {
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  // C1 controls (U+0080-U+009F) and the bidirectional embeddings, overrides and isolates.
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    const auto lead = static_cast<unsigned char>(line[i]);
    const auto next = static_cast<unsigned char>(line[i + 1]);
    if (lead == 0xC2 && next >= 0x80 && next <= 0x9F) return true;
    if (lead == 0xE2 && i + 2 < line.size()) {
      const auto last = static_cast<unsigned char>(line[i + 2]);
      if (next == 0x80 && last >= 0xAA && last <= 0xAE) return true;
      if (next == 0x81 && last >= 0xA6 && last <= 0xA9) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string line = trelvik::cli::PrintableLine(bytes);
  if (!trelvik::IsValidUtf8(line) || Obeyed(line)) std::abort();
  // The input cut in two at a point its first byte chooses: different halves, different lines.
  if (size < 2) return 0;
  const std::size_t cut = 1 + data[0] % (size - 1);
  const std::string_view left = bytes.substr(1, cut - 1);
  const std::string_view right = bytes.substr(cut);
  if (left != right && trelvik::cli::PrintableLine(left) == trelvik::cli::PrintableLine(right)) {
    std::abort();
  }
  return 0;
}
