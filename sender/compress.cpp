/*
 * Wraps zlib's deflate and inflate for whole buffers in memory, each call with its own stream
 * state that is set up and freed before it returns. The inner pair reports a named status and
 * fills the counts only for the matching outcome; the int functions at the end translate that for
 * their callers. Nothing is shared between calls.
 */
#include "sender/compress.h"

#include <zlib.h>

#include <climits>

namespace trelvik {

namespace {

// A zlib header, a 32 KB window and the library's default tuning: the stream starts 78 9C.
constexpr int kWindowBits = 15;
constexpr int kMemLevel = 8;

// The remainder is reported as an int; a count beyond that range is still "more than fits".
int RemainderResult(std::uint32_t remaining) {
  // 3,000,000,000 bytes left would turn negative as an int and read as an error; it is reported as
  // 2,147,483,647.
  return remaining > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(remaining);
}

}  // namespace

const char* Name(CompressStatus status) {
  switch (status) {
    case CompressStatus::kDone:
      return "done";
    case CompressStatus::kOutputFull:
      return "output full";
    case CompressStatus::kError:
      return "zlib error";
  }
  return "unknown";
}

CompressStatus Compress(const unsigned char* src, std::uint32_t srcLength, unsigned char* dest,
                        std::uint32_t capacity, CompressCounts& counts) {
  // Empty input is refused, but a null dest with capacity 0 is let through: the loop below then
  // reports the output full with all of srcLength remaining, before deflate is ever called.
  if (src == nullptr || srcLength == 0 || (dest == nullptr && capacity != 0)) {
    return CompressStatus::kError;
  }

  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kWindowBits, kMemLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return CompressStatus::kError;
  }
  stream.next_in = const_cast<Bytef*>(src);
  stream.avail_in = srcLength;
  stream.next_out = dest;
  stream.avail_out = capacity;

  CompressStatus status = CompressStatus::kDone;
  while (stream.avail_in != 0) {
    // Tested before each call because deflate without output room returns Z_BUF_ERROR, which would
    // be reported as kError instead of kOutputFull.
    if (stream.total_out >= capacity) {
      status = CompressStatus::kOutputFull;
      counts.remaining = stream.avail_in;
      break;
    }
    if (deflate(&stream, Z_NO_FLUSH) != Z_OK) {
      status = CompressStatus::kError;
      break;
    }
  }
  if (status == CompressStatus::kDone) {
    for (;;) {
      const int finish = deflate(&stream, Z_FINISH);
      if (finish == Z_STREAM_END) {
        break;
      }
      // Z_OK here means the stream is not finished yet. Once the room is used up the next call
      // returns Z_BUF_ERROR, so the loop cannot run forever.
      if (finish != Z_OK) {
        status = CompressStatus::kError;
        break;
      }
    }
  }

  const uLong produced = stream.total_out;
  const int ended = deflateEnd(&stream);
  // Checked before ended, since deflateEnd reports Z_DATA_ERROR for a stream dropped halfway, as
  // happens after a full output.
  if (status != CompressStatus::kDone) {
    return status;
  }
  if (ended != Z_OK) {
    return CompressStatus::kError;
  }
  counts.produced = static_cast<std::uint32_t>(produced);
  return CompressStatus::kDone;
}

CompressStatus Decompress(const unsigned char* src, std::uint32_t srcLength, unsigned char* dest,
                          std::uint32_t capacity, CompressCounts& counts) {
  // Empty input is accepted here, unlike in Compress: the loop is skipped and the result is kDone
  // with 0 bytes.
  if ((src == nullptr && srcLength != 0) || (dest == nullptr && capacity != 0)) {
    return CompressStatus::kError;
  }

  z_stream stream{};
  stream.next_in = const_cast<Bytef*>(src);
  stream.avail_in = 0;
  stream.next_out = dest;
  stream.avail_out = 0;
  if (inflateInit2(&stream, kWindowBits) != Z_OK) {
    return CompressStatus::kError;
  }

  // One byte in and one byte of room per call: the library can never read or write past
  // the bounds, and a stream longer than the room simply stops at the capacity.
  CompressStatus status = CompressStatus::kDone;
  while (stream.total_out < capacity && stream.total_in < srcLength) {
    // A call may fill its byte of room without taking the input byte. next_in has then not moved,
    // so the same byte is offered again.
    stream.avail_in = 1;
    stream.avail_out = 1;
    const int step = inflate(&stream, Z_NO_FLUSH);
    if (step == Z_STREAM_END) {
      break;
    }
    // A stream that asks for a preset dictionary (Z_NEED_DICT) ends here as an error too.
    if (step != Z_OK) {
      status = CompressStatus::kError;
      break;
    }
  }

  const uLong produced = stream.total_out;
  const int ended = inflateEnd(&stream);
  if (status != CompressStatus::kDone) {
    return status;
  }
  if (ended != Z_OK) {
    return CompressStatus::kError;
  }
  counts.produced = static_cast<std::uint32_t>(produced);
  return CompressStatus::kDone;
}

// The int convention is made here alone, from the named results.
int CompressData(const unsigned char* pSrc, std::uint32_t nSrcLen, unsigned char* pDest,
                 std::uint32_t* pnDestLen) {
  if (pnDestLen == nullptr) {
    return -1;
  }
  CompressCounts counts;
  switch (Compress(pSrc, nSrcLen, pDest, *pnDestLen, counts)) {
    case CompressStatus::kDone:
      *pnDestLen = counts.produced;
      return 0;
    case CompressStatus::kOutputFull:
      // At least 1, because the output is only found full while input remains, so it cannot be
      // mistaken for success.
      return RemainderResult(counts.remaining);
    case CompressStatus::kError:
      break;
  }
  return -1;
}

int DecompressData(const unsigned char* pSrc, std::uint32_t nSrcLen, unsigned char* pDest,
                   std::uint32_t* pnDestLen) {
  if (pnDestLen == nullptr) {
    return -1;
  }
  CompressCounts counts;
  if (Decompress(pSrc, nSrcLen, pDest, *pnDestLen, counts) != CompressStatus::kDone) {
    return -1;
  }
  *pnDestLen = counts.produced;
  return 0;
}

}  // namespace trelvik
