/*
 * Builds the output in one pass over the bytes, appending each character as itself or as an escape
 * whose form depends on a single UTF-8 check of the whole input.
 */
#include "cli/printable_line.h"

#include "util/json_check.h"

namespace trelvik::cli {

std::string PrintableLine(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  // One bad byte anywhere in the input makes every byte from 0x80 up read \xHH.
  const bool utf8 = IsValidUtf8(bytes);
  std::string line;
  line.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == '\n') {
      line += "\\n";
    } else if (byte == '\r') {
      line += "\\r";
    } else if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && !utf8)) {
      line += "\\x";
      line += kHex[byte >> 4];
      line += kHex[byte & 0x0F];
    } else if (utf8 && byte == 0xC2 && i + 1 < bytes.size() &&
               static_cast<unsigned char>(bytes[i + 1]) <= 0x9F) {
      // U+0080 to U+009F, the C1 controls (CSI, OSC, ...), which terminals obey too.
      const auto low = static_cast<unsigned char>(bytes[++i]);
      line += "\\u00";
      line += kHex[low >> 4];
      line += kHex[low & 0x0F];
    } else {
      line += static_cast<char>(byte);
    }
  }
  return line;
}

}  // namespace trelvik::cli
