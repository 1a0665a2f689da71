// The wide pass with AVX2: only this file is built for those instructions, and it is entered
// only where Runs() found them.
#include <immintrin.h>

#include "util/json_check_wide_pass.h"

namespace trelvik::json_wide {

namespace {

__m256i Repeat(const char (&t)[16]) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
}

std::uint64_t Bits(__m256i low, __m256i high) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
         static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high))) << 32;
}

__m256i HighNibbles(__m256i v) {
  return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

// A block as two halves of 32 bytes.
class Avx2 {
 public:
  Avx2(const unsigned char* bytes, std::size_t available) {
    if (available < 64) {
      unsigned char tail[64];
      std::memset(tail, ' ', sizeof tail);
      std::memcpy(tail, bytes, available);
      Load(tail);
    } else {
      Load(bytes);
    }
  }

  [[nodiscard]] BlockBits Bits() const {
    const auto each = [this](auto test) { return json_wide::Bits(test(low_), test(high_)); };
    const auto equal = [&](char c) {
      return each([c](__m256i v) { return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c)); });
    };
    return {
        each([](__m256i v) {
          return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(Repeat(kWhiteSpace), v), v);
        }),
        each([](__m256i v) {
          return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(Repeat(kOperators), v),
                                   _mm256_or_si256(v, _mm256_set1_epi8(0x20)));
        }),
        equal('\\'),
        equal('"'),
        each([](__m256i v) {
          return _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(0x1F)), v);
        }),
        each([](__m256i v) { return v; }),
    };
  }

  static constexpr std::size_t kPlacesPast = 8;
  static std::size_t Places(std::uint32_t at, std::uint64_t bits, std::uint32_t* out) {
    return PlacesOneByOne<Avx2>(at, bits, out);
  }

  class Utf8 {
   public:
    void Next(const Avx2& block) {
      Check(block.low_, previous_);
      Check(block.high_, block.low_);
      incomplete_ = _mm256_subs_epu8(
          block.high_,
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kLastLimits.bytes + 32)));
      previous_ = block.high_;
    }
    void Ascii() { errors_ = _mm256_or_si256(errors_, incomplete_); }
    [[nodiscard]] bool Valid() const {
      const __m256i all = _mm256_or_si256(errors_, incomplete_);
      return _mm256_testz_si256(all, all) != 0;
    }

   private:
    // The 32 bytes that end N bytes before v's, the first N from those before.
    template <int N>
    static __m256i Earlier(__m256i v, __m256i before) {
      return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(before, v, 0x21), 16 - N);
    }

    void Check(__m256i v, __m256i before) {
      const __m256i before1 = Earlier<1>(v, before);
      const __m256i special = _mm256_and_si256(
          _mm256_and_si256(_mm256_shuffle_epi8(Repeat(kFirstHigh), HighNibbles(before1)),
                           _mm256_shuffle_epi8(Repeat(kFirstLow),
                                               _mm256_and_si256(before1, _mm256_set1_epi8(0x0F)))),
          _mm256_shuffle_epi8(Repeat(kSecondHigh), HighNibbles(v)));
      // Only bytes of 111xxxxx two back or 1111xxxx three back lift above 0x7F.
      const __m256i third = _mm256_subs_epu8(Earlier<2>(v, before), _mm256_set1_epi8(0xE0 - 0x80));
      const __m256i fourth = _mm256_subs_epu8(Earlier<3>(v, before), _mm256_set1_epi8(0xF0 - 0x80));
      const __m256i continuation = _mm256_and_si256(_mm256_or_si256(third, fourth),
                                                    _mm256_set1_epi8(static_cast<char>(0x80)));
      errors_ = _mm256_or_si256(errors_, _mm256_xor_si256(continuation, special));
    }

    __m256i previous_ = _mm256_setzero_si256();
    __m256i incomplete_ = _mm256_setzero_si256();
    __m256i errors_ = _mm256_setzero_si256();
  };

 private:
  void Load(const unsigned char* bytes) {
    low_ = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
    high_ = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32));
  }

  __m256i low_;
  __m256i high_;
};

}  // namespace

Outcome CheckAvx2(const char* text, std::size_t size, bool* open) {
  return WidePass<Avx2>(reinterpret_cast<const unsigned char*>(text), size, open).Run();
}

}  // namespace trelvik::json_wide
