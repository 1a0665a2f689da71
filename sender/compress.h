// zlib stream compression with a one-byte-at-a-time checked decompression.
#pragma once

#include <cstdint>

namespace trelvik {

// How one compression step ended.
enum class CompressStatus {
  kDone,        // Compress: the whole stream is in the output. Decompress: no error before the
                // stream ended, the input ran out or the output filled.
  kOutputFull,  // Compress only: the output filled while input remained
  kError,       // bad arguments, or zlib reported an error (also: the output filled while the
                // stream was being finished)
};

// "done", "output full", "zlib error"
const char* Name(CompressStatus status);

// What a step produced; each field is set only with the status its comment names.
struct CompressCounts {
  std::uint32_t produced = 0;   // kDone: bytes written to the output
  std::uint32_t remaining = 0;  // kOutputFull: input bytes not yet taken in (at least 1)
};

// The output may hold partial bytes after any status but kDone.
CompressStatus Compress(const unsigned char* src, std::uint32_t srcLength, unsigned char* dest,
                        std::uint32_t capacity, CompressCounts& counts);
// Never reads past srcLength bytes nor writes past capacity; a stream whose uncompressed size
// is the capacity or more gives exactly the capacity, with its trailer unchecked.
CompressStatus Decompress(const unsigned char* src, std::uint32_t srcLength, unsigned char* dest,
                          std::uint32_t capacity, CompressCounts& counts);

// The same steps in the fixed int convention that callers of the single send rely on:
// 0: the whole stream is in pDest and *pnDestLen holds its length; a positive count: the
// output filled while that many input bytes remained; -1: bad arguments or a zlib error.
// *pnDestLen keeps its entry value (the capacity) on every result but 0.
int CompressData(const unsigned char* pSrc, std::uint32_t nSrcLen, unsigned char* pDest,
                 std::uint32_t* pnDestLen);
// 0: no error before the stream ended, the input ran out or the output filled, and
// *pnDestLen holds the bytes produced; -1: zlib reported an error (*pnDestLen unchanged).
int DecompressData(const unsigned char* pSrc, std::uint32_t nSrcLen, unsigned char* pDest,
                   std::uint32_t* pnDestLen);

}  // namespace trelvik
