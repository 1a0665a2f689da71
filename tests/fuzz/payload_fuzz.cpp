// A datagram's verdict on any bytes, and on zlib streams made from them at every level and
// window size: each of those must open as a zlib stream and inflate back to the same bytes.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "receive/payload.h"

namespace {

std::vector<unsigned char> Deflate(std::string_view text, int level, int windowBits) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    std::abort();
  }
  std::vector<unsigned char> out(deflateBound(&stream, static_cast<uLong>(text.size())) + 16);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static trelvik::receive::PayloadJudge judge;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const trelvik::receive::PayloadVerdict verdict = judge.Judge(bytes);
  if (verdict.inflated && !verdict.zlib) std::abort();
  if (size == 0 && verdict.kind != trelvik::receive::PayloadVerdict::Kind::kEmpty) std::abort();

  if (size < 2 || size > 4096) return 0;
  // The first two bytes choose how the rest is compressed.
  const int level = data[0] % 10;
  const int windowBits = 9 + data[1] % 7;
  const std::string_view rest = bytes.substr(2);
  const std::vector<unsigned char> stream = Deflate(rest, level, windowBits);
  const std::string_view streamText(reinterpret_cast<const char*>(stream.data()), stream.size());
  if (!trelvik::receive::StartsZlibStream(streamText)) std::abort();
  const trelvik::receive::PayloadVerdict packed = judge.Judge(streamText);
  if (!packed.zlib || !packed.inflated || packed.text != rest) std::abort();
  return 0;
}
