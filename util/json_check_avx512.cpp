// The wide pass with AVX-512 (F, BW and VBMI2): only this file is built for those instructions, and
// it is entered only where Runs() found them.
#include <immintrin.h>

#include "util/json_check_wide_pass.h"

namespace trelvik::json_wide {

namespace {

// (The masked form: the plain one trips a false uninitialised warning in GCC 12's header.)
__m512i Repeat(const char (&t)[16]) {
  return _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
}

// 0 to 63, a byte each.
struct Offsets {
  char bytes[64];
};
constexpr Offsets kOffsets = [] {
  Offsets offsets{};
  for (int k = 0; k < 64; ++k) offsets.bytes[k] = static_cast<char>(k);
  return offsets;
}();

class Avx512 {
 public:
  // A masked load reads nothing past the end of the text.
  Avx512(const unsigned char* bytes, std::size_t available)
      : v_(available >= 64
               ? _mm512_loadu_si512(bytes)
               : _mm512_mask_loadu_epi8(_mm512_set1_epi8(' '),
                                        _bzhi_u64(~std::uint64_t{0}, available), bytes)) {}

  [[nodiscard]] BlockBits Bits() const {
    const auto equal = [this](char c) { return _mm512_cmpeq_epi8_mask(v_, _mm512_set1_epi8(c)); };
    return {
        _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(Repeat(kWhiteSpace), v_), v_),
        _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(Repeat(kOperators), v_),
                               _mm512_or_si512(v_, _mm512_set1_epi8(0x20))),
        equal('\\'),
        equal('"'),
        _mm512_cmple_epu8_mask(v_, _mm512_set1_epi8(0x1F)),
        _mm512_movepi8_mask(v_),
    };
  }

  static constexpr std::size_t kPlacesPast = 15;

  // The offsets of the bits set packed by one compress of bytes, then widened sixteen at a
  // time: no branch on how many there are below seventeen. (The masked forms: the plain ones
  // trip a false uninitialised warning in GCC 12's header.)
  static std::size_t Places(std::uint32_t at, std::uint64_t bits, std::uint32_t* out) {
    const auto n = static_cast<std::size_t>(_mm_popcnt_u64(bits));
    const __m512i offsets = _mm512_maskz_compress_epi8(bits, _mm512_loadu_si512(kOffsets.bytes));
    const __m512i base = _mm512_set1_epi32(static_cast<int>(at));
    Sixteen<0>(offsets, base, out);
    if (n > 16) {
      Sixteen<1>(offsets, base, out);
      if (n > 32) Sixteen<2>(offsets, base, out);
      if (n > 48) Sixteen<3>(offsets, base, out);
    }
    return n;
  }

  // The Kth sixteen of the packed offsets, widened and placed.
  template <int K>
  static void Sixteen(__m512i offsets, __m512i base, std::uint32_t* out) {
    const __m128i part = _mm512_maskz_extracti32x4_epi32(0xF, offsets, K);
    _mm512_storeu_si512(out + 16 * K,
                        _mm512_add_epi32(base, _mm512_maskz_cvtepu8_epi32(0xFFFF, part)));
  }

  class Utf8 {
   public:
    void Next(const Avx512& block) {
      const __m512i v = block.v_;
      const __m512i before1 = Earlier<1>(v);
      const __m512i nibble = _mm512_set1_epi8(0x0F);
      const __m512i special = _mm512_and_si512(
          _mm512_and_si512(
              _mm512_shuffle_epi8(Repeat(kFirstHigh),
                                  _mm512_and_si512(_mm512_srli_epi16(before1, 4), nibble)),
              _mm512_shuffle_epi8(Repeat(kFirstLow), _mm512_and_si512(before1, nibble))),
          _mm512_shuffle_epi8(Repeat(kSecondHigh),
                              _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble)));
      // Only bytes of 111xxxxx two back or 1111xxxx three back lift above 0x7F.
      const __m512i third = _mm512_subs_epu8(Earlier<2>(v), _mm512_set1_epi8(0xE0 - 0x80));
      const __m512i fourth = _mm512_subs_epu8(Earlier<3>(v), _mm512_set1_epi8(0xF0 - 0x80));
      const __m512i continuation = _mm512_and_si512(_mm512_or_si512(third, fourth),
                                                    _mm512_set1_epi8(static_cast<char>(0x80)));
      errors_ = _mm512_or_si512(errors_, _mm512_xor_si512(continuation, special));
      incomplete_ = _mm512_subs_epu8(v, _mm512_loadu_si512(kLastLimits.bytes));
      previous_ = v;
    }
    void Ascii() { errors_ = _mm512_or_si512(errors_, incomplete_); }
    [[nodiscard]] bool Valid() const {
      const __m512i all = _mm512_or_si512(errors_, incomplete_);
      return _mm512_test_epi8_mask(all, all) == 0;
    }

   private:
    // The 64 bytes that end N bytes before v's, the first N from the block before.
    template <int N>
    [[nodiscard]] __m512i Earlier(__m512i v) const {
      const __m512i shifted =
          _mm512_permutex2var_epi64(previous_, _mm512_set_epi64(13, 12, 11, 10, 9, 8, 7, 6), v);
      return _mm512_alignr_epi8(v, shifted, 16 - N);
    }

    __m512i previous_ = _mm512_setzero_si512();
    __m512i incomplete_ = _mm512_setzero_si512();
    __m512i errors_ = _mm512_setzero_si512();
  };

 private:
  __m512i v_;
};

}  // namespace

Outcome CheckAvx512(const char* text, std::size_t size, bool* open) {
  return WidePass<Avx512>(reinterpret_cast<const unsigned char*>(text), size, open).Run();
}

}  // namespace trelvik::json_wide
