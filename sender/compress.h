// zlib stream compression with a one-byte-at-a-time checked decompression.
#pragma once

#include <cstdint>

namespace trelvik {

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
