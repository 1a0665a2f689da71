#include "cli/printable_line.h"

#include <cstdint>

#include "util/utf8.h"

namespace trelvik::cli {

namespace {

const char kHex[] = "0123456789abcdef";

// The code point of a valid sequence of length 2 to 4.
std::uint32_t CodePoint(std::string_view sequence) {
  const auto byte = [&sequence](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(sequence[i]));
  };
  std::uint32_t point = byte(0) & (0x7Fu >> sequence.size());
  for (std::size_t i = 1; i < sequence.size(); ++i) point = (point << 6) | (byte(i) & 0x3F);
  return point;
}

// The characters shown as \uHHHH although they are valid text.
bool Escaped(std::uint32_t point) {
  return (point >= 0x80 && point <= 0x9F) || point == 0x061C || point == 0x200E ||
         point == 0x200F || (point >= 0x202A && point <= 0x202E) ||
         (point >= 0x2066 && point <= 0x2069) || point == 0x2028 || point == 0x2029;
}

}  // namespace

std::string PrintableLine(std::string_view bytes) {
  std::string line;
  line.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    const std::size_t length = Utf8SequenceAt(bytes, i);
    if (length > 1) {
      const std::string_view sequence = bytes.substr(i, length);
      const std::uint32_t point = CodePoint(sequence);
      if (Escaped(point)) {
        line += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) line += kHex[(point >> shift) & 0x0F];
      } else {
        line += sequence;
      }
      i += length;
      continue;
    }
    if (byte == '\\') {
      line += "\\\\";
    } else if (byte == '\n') {
      line += "\\n";
    } else if (byte == '\r') {
      line += "\\r";
    } else if (length == 0 || byte < 0x20 || byte == 0x7F) {
      line += "\\x";
      line += kHex[byte >> 4];
      line += kHex[byte & 0x0F];
    } else {
      line += static_cast<char>(byte);
    }
    ++i;
  }
  return line;
}

}  // namespace trelvik::cli
