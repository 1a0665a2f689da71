// The wide pass over a text, for one instruction set: included only by the file that builds it
// for those instructions. Everything here is a member of a template whose argument is that
// file's own internal type, so no code built for one processor is shared with another.
//
// Stage one judges 64 bytes at a time: the strings (unescaped quotes, a running parity for what
// lies inside), their bytes (UTF-8, no raw control bytes, escapes that exist), and the place of
// every token outside them: an operator, an opening quote, or the first byte of a number or a
// word. Stage two walks the grammar over those places in turn, so that its next step never
// waits for the one before; the bytes between them are white space, string bytes already judged,
// or the rest of a number or word, which it reads.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "util/json_check.h"
#include "util/json_check_wide.h"

namespace trelvik::json_wide {

// The lookup tables of the UTF-8 check, 16 entries each, indexed by the high and the low nibble
// of a byte's predecessor and by the high nibble of the byte itself: each gives the faults its
// value allows, and a fault shows where all three agree. Third and fourth bytes are told by the
// lead two and three bytes back.
inline constexpr char kTooShort = 1 << 0;  // a lead byte not followed by enough continuations
inline constexpr char kTooLong = 1 << 1;   // a continuation after ASCII
inline constexpr char kOverlong3 = 1 << 2;
inline constexpr char kTooLarge = 1 << 3;  // past U+10FFFF
inline constexpr char kSurrogate = 1 << 4;
inline constexpr char kOverlong2 = 1 << 5;
inline constexpr char kTooLarge1000 = 1 << 6;
inline constexpr char kOverlong4 = 1 << 6;
inline constexpr char kTwoContinuations = static_cast<char>(1 << 7);
inline constexpr char kCarry = kTooShort | kTooLong | kTwoContinuations;

inline constexpr char kFirstHigh[16] = {kTooLong,
                                        kTooLong,
                                        kTooLong,
                                        kTooLong,
                                        kTooLong,
                                        kTooLong,
                                        kTooLong,
                                        kTooLong,
                                        kTwoContinuations,
                                        kTwoContinuations,
                                        kTwoContinuations,
                                        kTwoContinuations,
                                        kTooShort | kOverlong2,
                                        kTooShort,
                                        kTooShort | kOverlong3 | kSurrogate,
                                        kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
inline constexpr char kFirstLow[16] = {kCarry | kOverlong3 | kOverlong2 | kOverlong4,
                                       kCarry | kOverlong2,
                                       kCarry,
                                       kCarry,
                                       kCarry | kTooLarge,
                                       kCarry | kTooLarge | kTooLarge1000,
                                       kCarry | kTooLarge | kTooLarge1000,
                                       kCarry | kTooLarge | kTooLarge1000,
                                       kCarry | kTooLarge | kTooLarge1000,
                                       kCarry | kTooLarge | kTooLarge1000,
                                       kCarry | kTooLarge | kTooLarge1000,
                                       kCarry | kTooLarge | kTooLarge1000,
                                       kCarry | kTooLarge | kTooLarge1000,
                                       kCarry | kTooLarge | kTooLarge1000 | kSurrogate,
                                       kCarry | kTooLarge | kTooLarge1000,
                                       kCarry | kTooLarge | kTooLarge1000};
inline constexpr char kSecondHigh[16] = {
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooLong | kOverlong2 | kTwoContinuations | kOverlong3 | kTooLarge1000 | kOverlong4,
    kTooLong | kOverlong2 | kTwoContinuations | kOverlong3 | kTooLarge,
    kTooLong | kOverlong2 | kTwoContinuations | kSurrogate | kTooLarge,
    kTooLong | kOverlong2 | kTwoContinuations | kSurrogate | kTooLarge,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort};
// White space is the byte its low nibble picks; so are the operators once [ ] are made { }.
inline constexpr char kWhiteSpace[16] = {' ', 100,  100,  100, 17,  100,  113, 2,
                                         100, '\t', '\n', 112, 100, '\r', 100, 100};
inline constexpr char kOperators[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ':', '{', ',', '}', 0, 0};

// Past these, the last three bytes of a block start a sequence that the next block must finish.
struct LastLimits {
  char bytes[64];
};
inline constexpr LastLimits kLastLimits = [] {
  LastLimits limits{};
  for (char& limit : limits.bytes) limit = -1;
  limits.bytes[61] = static_cast<char>(0xEF);
  limits.bytes[62] = static_cast<char>(0xDF);
  limits.bytes[63] = static_cast<char>(0xBF);
  return limits;
}();

// What a block's 64 bytes are, a bit a byte (bit k: byte k).
struct BlockBits {
  std::uint64_t whiteSpace;
  std::uint64_t operators;  // , : [ ] { } (and two control bytes, which the walk refuses)
  std::uint64_t backslashes;
  std::uint64_t quotes;
  std::uint64_t controls;  // below 0x20
  std::uint64_t beyondAscii;
};

// The offset plus at of each bit set, written to out one at a time, eight whether or not there
// are eight; how many there are. For a kernel without a compress instruction; a template of
// the kernel's type, as everything here, so that each kernel's file has its own copy.
template <class Simd>
std::size_t PlacesOneByOne(std::uint32_t at, std::uint64_t bits, std::uint32_t* out) {
  const auto n = static_cast<std::size_t>(_mm_popcnt_u64(bits));
#pragma GCC unroll 8
  for (std::size_t k = 0; k < 8; ++k) {
    out[k] = at + static_cast<std::uint32_t>(_tzcnt_u64(bits));
    bits = _blsr_u64(bits);
  }
  for (std::size_t k = 8; k < n; ++k) {
    out[k] = at + static_cast<std::uint32_t>(_tzcnt_u64(bits));
    bits = _blsr_u64(bits);
  }
  return n;
}

// Simd: constructed from the bytes at a place and how many the text has from there (spaces
// stand in for any of the 64 past its end); Bits() of them; Places(at, bits, out), which writes
// at plus the offset of each bit set to out and says how many, writing at most kPlacesPast
// entries past them; and Simd::Utf8, with Next(simd)
// for a block with bytes beyond ASCII, Ascii() for one without, and Valid() at the end.
template <class Simd>
class WidePass {
 public:
  WidePass(const unsigned char* text, std::size_t size, bool* open)
      : text_(text), size_(size), open_(open) {}

  Outcome Run() {
    if (size_ > UINT32_MAX) return Outcome::kUnsure;
    unsigned char c = 0;
    if (!Next(c)) return Outcome::kUnsure;
    const bool object = c == '{';
    std::size_t depth = 0;
    // c is the first byte of a value.
    for (;;) {
      if (c == '{' || c == '[') {
        if (depth == kMaxJsonDepth) return Outcome::kUnsure;
        const unsigned char close = c + 2;  // } and ]
        if (!Next(c)) return Outcome::kUnsure;
        if (c != close) {
          open_[depth++] = close == '}';
          if (close == ']') continue;
          if (!Name(c)) return Outcome::kUnsure;
          continue;
        }
      } else if (c != '"' && !Scalar(c)) {
        return Outcome::kUnsure;
      }
      // After a value: close containers, or go on after a comma.
      for (;;) {
        if (depth == 0) {
          if (Next(c) || !Sound()) return Outcome::kUnsure;
          return object ? Outcome::kJsonObject : Outcome::kJson;
        }
        if (!Next(c)) return Outcome::kUnsure;
        const bool inObject = open_[depth - 1];
        if (c == (inObject ? '}' : ']')) {
          --depth;
          continue;
        }
        if (c != ',' || !Next(c)) return Outcome::kUnsure;
        if (inObject && !Name(c)) return Outcome::kUnsure;
        break;
      }
    }
  }

 private:
  static constexpr std::size_t kBlock = 64;
  // Blocks judged ahead of the walk at a time.
  static constexpr std::size_t kWindowBlocks = 16;

  struct ByteTable {
    bool in[256];
  };
  static constexpr ByteTable Table(const char* bytes) {
    ByteTable table{};
    for (; *bytes != '\0'; ++bytes) table.in[static_cast<unsigned char>(*bytes)] = true;
    return table;
  }
  // What may follow a backslash.
  static constexpr ByteTable kEscapes = Table("\"\\/bfnrtu");
  // What may follow a number or a word: anything else would run on with it.
  static constexpr ByteTable kAfterScalar = Table(" \t\r\n,:[]{}\"");
  static constexpr ByteTable kHex = Table("0123456789abcdefABCDEF");

  static bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

  // The byte at the next token's place, judging more of the text where the walk needs it;
  // false when no token is left.
  bool Next(unsigned char& c) {
    while (next_ == count_) {
      if (judged_ >= size_) return false;
      Advance();
    }
    at_ = indices_[next_++];
    c = text_[at_];
    return true;
  }

  // c is on a name's opening quote; its colon follows.
  bool Name(unsigned char& c) {
    if (c != '"' || !Next(c) || c != ':') return false;
    return Next(c);
  }

  // A number or a word at at_, which must end where a token or white space starts.
  bool Scalar(unsigned char c) {
    const unsigned char* p = text_ + at_;
    const unsigned char* const end = text_ + size_;
    if (c == '-' || IsDigit(c)) {
      if (!Number(p, end)) return false;
    } else {
      const char* word = c == 't' ? "true" : c == 'f' ? "false" : c == 'n' ? "null" : nullptr;
      if (word == nullptr) return false;
      const std::size_t length = c == 'f' ? 5 : 4;
      if (static_cast<std::size_t>(end - p) < length || std::memcmp(p, word, length) != 0) {
        return false;
      }
      p += length;
    }
    return p == end || kAfterScalar.in[*p];
  }

  static bool Number(const unsigned char*& p, const unsigned char* end) {
    if (*p == '-') ++p;
    if (p == end || !IsDigit(*p)) return false;
    if (*p == '0') {
      ++p;
    } else {
      while (p != end && IsDigit(*p)) ++p;
    }
    if (p != end && *p == '.') {
      ++p;
      if (p == end || !IsDigit(*p)) return false;
      while (p != end && IsDigit(*p)) ++p;
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p != end && (*p == '+' || *p == '-')) ++p;
      if (p == end || !IsDigit(*p)) return false;
      while (p != end && IsDigit(*p)) ++p;
    }
    return true;
  }

  // Judges the rest: whether every string of the text was sound and closed.
  bool Sound() {
    while (judged_ < size_) Advance();
    return carry_.faults == 0 && carry_.inString == 0 && carry_.utf8.Valid();
  }

  // What one block hands on to the next.
  struct Carry {
    std::uint64_t escape = 0;    // the next block's first byte is escaped
    std::uint64_t inString = 0;  // all ones while a string runs on into the next block
    std::uint64_t scalar = 0;    // a number or word runs on into the next block
    std::uint64_t faults = 0;
    typename Simd::Utf8 utf8;

    // Field by field: a copy of the whole as one block of memory would store the words one by
    // one and read them back as vectors, which waits for the stores to drain.
    void CopyFrom(const Carry& other) {
      escape = other.escape;
      inString = other.inString;
      scalar = other.scalar;
      faults = other.faults;
      utf8 = other.utf8;
    }
  };

  // Judges the next window of blocks, its token places replacing the last window's. The carry
  // is a local, kept in registers from block to block.
  void Advance() {
    Carry carry;
    carry.CopyFrom(carry_);
    std::size_t count = 0;
    std::size_t at = judged_;
    for (std::size_t block = 0; block < kWindowBlocks && at < size_; ++block, at += kBlock) {
      Block(at, carry, count);
    }
    judged_ = at < size_ ? at : size_;
    carry_.CopyFrom(carry);
    count_ = count;
    next_ = 0;
  }

  // Inlined, so that one block's masks overlap the next one's.
  [[gnu::always_inline]] void Block(std::size_t at, Carry& carry, std::size_t& count) {
    // Past the end of the text, spaces, which end no token and are no string byte.
    const Simd simd(text_ + at, size_ - at);
    const BlockBits bits = simd.Bits();
    const std::uint64_t escaped = Escaped(bits.backslashes, carry.escape);
    if (escaped != 0 && !EscapesNamed(escaped, at)) carry.faults = 1;
    const std::uint64_t quotes = bits.quotes & ~escaped;
    // From an opening quote to the byte before its closing one: the running parity of the
    // quotes, a carry-less multiplication by all ones.
    const std::uint64_t inside =
        static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_clmulepi64_si128(
            _mm_cvtsi64_si128(static_cast<long long>(quotes)), _mm_set1_epi8(-1), 0))) ^
        carry.inString;
    carry.inString = static_cast<std::uint64_t>(static_cast<std::int64_t>(inside) >> 63);
    carry.faults |= bits.controls & inside;
    if (bits.beyondAscii != 0) {
      carry.utf8.Next(simd);
    } else {
      carry.utf8.Ascii();
    }
    const std::uint64_t outside = ~(inside | quotes);
    const std::uint64_t scalar = outside & ~bits.whiteSpace & ~bits.operators;
    const std::uint64_t starts = scalar & ~(scalar << 1 | carry.scalar);
    carry.scalar = scalar >> 63;
    const std::uint64_t places = (bits.operators & outside) | starts | (quotes & inside);
    if (places != 0)
      count += Simd::Places(static_cast<std::uint32_t>(at), places, indices_ + count);
  }

  // The bytes that a backslash escapes: those at an odd distance from the start of a run of
  // backslashes (a run from the block before counts from where it started).
  static std::uint64_t Escaped(std::uint64_t backslashes, std::uint64_t& carried) {
    if (backslashes == 0) {
      const std::uint64_t escaped = carried;
      carried = 0;
      return escaped;
    }
    constexpr std::uint64_t kEven = 0x5555555555555555u;
    backslashes &= ~carried;
    const std::uint64_t follows = backslashes << 1 | carried;
    const std::uint64_t oddStarts = backslashes & ~kEven & ~follows;
    std::uint64_t evenStarts = 0;
    carried = __builtin_add_overflow(oddStarts, backslashes, &evenStarts) ? 1 : 0;
    return (kEven ^ (evenStarts << 1)) & follows;
  }

  // Whether each escaped byte names an escape, and \u has four hex digits after it. (An
  // escaped byte outside a string follows a backslash there, which the walk refuses.)
  bool EscapesNamed(std::uint64_t escaped, std::size_t at) const {
    for (; escaped != 0; escaped &= escaped - 1) {
      const std::size_t place = at + static_cast<std::size_t>(_tzcnt_u64(escaped));
      if (place >= size_ || !kEscapes.in[text_[place]]) return false;
      if (text_[place] != 'u') continue;
      const std::size_t digits = place + 1;
      if (size_ - digits < 4 || !kHex.in[text_[digits]] || !kHex.in[text_[digits + 1]] ||
          !kHex.in[text_[digits + 2]] || !kHex.in[text_[digits + 3]]) {
        return false;
      }
    }
    return true;
  }

  const unsigned char* text_;
  std::size_t size_;
  bool* open_;
  std::size_t judged_ = 0;  // bytes judged so far
  std::uint32_t at_ = 0;    // the place of the token the walk is on
  std::size_t next_ = 0;    // the next place to walk to
  std::size_t count_ = 0;   // places in the window
  Carry carry_;
  // A window's places, with room for what Simd::Places writes past the last.
  std::uint32_t indices_[kWindowBlocks * kBlock + Simd::kPlacesPast];
};

}  // namespace trelvik::json_wide
