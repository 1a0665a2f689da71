#include "sender/compress.h"

#include <zlib.h>

#include <climits>

namespace trelvik {

namespace {

// A zlib header, a 32 KB window and the library's default tuning: the stream starts 78 9C.
constexpr int kWindowBits = 15;
constexpr int kMemLevel = 8;

// The remainder is reported as an int; a count beyond that range is still "more than fits".
int RemainderResult(uInt remaining) {
  return remaining > static_cast<uInt>(INT_MAX) ? INT_MAX : static_cast<int>(remaining);
}

}  // namespace

int CompressData(const unsigned char* pSrc, std::uint32_t nSrcLen, unsigned char* pDest,
                 std::uint32_t* pnDestLen) {
  if (pSrc == nullptr || nSrcLen == 0 || pnDestLen == nullptr) {
    return -1;
  }
  const std::uint32_t capacity = *pnDestLen;
  if (pDest == nullptr && capacity != 0) {
    return -1;
  }

  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kWindowBits, kMemLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return -1;
  }
  stream.next_in = const_cast<Bytef*>(pSrc);
  stream.avail_in = nSrcLen;
  stream.next_out = pDest;
  stream.avail_out = capacity;

  int result = 0;
  while (stream.avail_in != 0) {
    if (stream.total_out >= capacity) {
      result = RemainderResult(stream.avail_in);
      break;
    }
    if (deflate(&stream, Z_NO_FLUSH) != Z_OK) {
      result = -1;
      break;
    }
  }
  if (result == 0) {
    for (;;) {
      const int finish = deflate(&stream, Z_FINISH);
      if (finish == Z_STREAM_END) {
        break;
      }
      if (finish != Z_OK) {
        result = -1;
        break;
      }
    }
  }

  const uLong produced = stream.total_out;
  const int ended = deflateEnd(&stream);
  if (result != 0) {
    return result;
  }
  if (ended != Z_OK) {
    return -1;
  }
  *pnDestLen = static_cast<std::uint32_t>(produced);
  return 0;
}

int DecompressData(const unsigned char* pSrc, std::uint32_t nSrcLen, unsigned char* pDest,
                   std::uint32_t* pnDestLen) {
  if (pnDestLen == nullptr) {
    return -1;
  }
  const std::uint32_t capacity = *pnDestLen;
  if ((pSrc == nullptr && nSrcLen != 0) || (pDest == nullptr && capacity != 0)) {
    return -1;
  }

  z_stream stream{};
  stream.next_in = const_cast<Bytef*>(pSrc);
  stream.avail_in = 0;
  stream.next_out = pDest;
  stream.avail_out = 0;
  if (inflateInit2(&stream, kWindowBits) != Z_OK) {
    return -1;
  }

  // One byte in and one byte of room per call: the library can never read or write past
  // the bounds, and a stream longer than the room simply stops at the capacity.
  int result = 0;
  while (stream.total_out < capacity && stream.total_in < nSrcLen) {
    stream.avail_in = 1;
    stream.avail_out = 1;
    const int step = inflate(&stream, Z_NO_FLUSH);
    if (step == Z_STREAM_END) {
      break;
    }
    if (step != Z_OK) {
      result = -1;
      break;
    }
  }

  const uLong produced = stream.total_out;
  const int ended = inflateEnd(&stream);
  if (result != 0) {
    return result;
  }
  if (ended != Z_OK) {
    return -1;
  }
  *pnDestLen = static_cast<std::uint32_t>(produced);
  return 0;
}

}  // namespace trelvik
