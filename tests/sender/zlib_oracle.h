// Test data and an independent view of zlib streams, straight from the library.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace trelvik::testing {

using Bytes = std::vector<unsigned char>;

inline Bytes ToBytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

inline Bytes OneLetter(std::size_t count, unsigned char letter = 'A') {
  return Bytes(count, letter);
}

// Fixed seed, no zero bytes, so the text also stands as a zero-terminated string.
inline Bytes Incompressible(std::size_t count, std::uint32_t seed = 20480) {
  std::mt19937 engine(seed);
  std::uniform_int_distribution<int> byte(1, 255);
  Bytes out(count);
  for (auto& b : out) {
    b = static_cast<unsigned char>(byte(engine));
  }
  return out;
}

// The library's own one-shot deflate with the given window bits (15 zlib, 31 gzip).
inline Bytes LibraryDeflate(const Bytes& input, int windowBits = 15) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return {};
  }
  Bytes out(deflateBound(&stream, static_cast<uLong>(input.size())) + 32);
  stream.next_in = const_cast<Bytef*>(input.data());
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int finished = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return finished == Z_STREAM_END ? out : Bytes{};
}

// True only for one complete, verified zlib stream; its bytes go to out.
inline bool LibraryInflate(const Bytes& stream, Bytes& out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) {
    return false;
  }
  out.clear();
  unsigned char chunk[4096];
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  int step = Z_OK;
  while (step == Z_OK) {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    step = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
  }
  const bool whole = step == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return whole;
}

}  // namespace trelvik::testing
