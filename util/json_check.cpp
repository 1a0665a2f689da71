#include "util/json_check.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "util/json_check_wide.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace trelvik {

namespace {

// Bytes a string may hold as they are, without a closer look: printable ASCII other than the
// quote and the backslash.
constexpr std::array<bool, 256> kPlainStringBytes = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

constexpr std::array<bool, 256> kWhiteSpace = [] {
  std::array<bool, 256> white{};
  for (const unsigned char c : {' ', '\n', '\r', '\t'}) white[c] = true;
  return white;
}();

// What a lead byte starts: the sequence's length (0: none) and the range its second byte must
// be in, which rules out overlong forms, UTF-16 surrogates and code points past U+10FFFF.
struct Utf8Lead {
  std::uint8_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
};

constexpr std::array<Utf8Lead, 256> kUtf8Leads = [] {
  std::array<Utf8Lead, 256> leads{};
  for (int c = 0xC2; c <= 0xDF; ++c) leads[static_cast<std::size_t>(c)] = {2, 0x80, 0xBF};
  for (int c = 0xE0; c <= 0xEF; ++c) leads[static_cast<std::size_t>(c)] = {3, 0x80, 0xBF};
  for (int c = 0xF0; c <= 0xF4; ++c) leads[static_cast<std::size_t>(c)] = {4, 0x80, 0xBF};
  leads[0xE0].low = 0xA0;   // below: U+0800 in fewer bytes
  leads[0xED].high = 0x9F;  // above: D800-DFFF
  leads[0xF0].low = 0x90;   // below: U+10000 in fewer bytes
  leads[0xF4].high = 0x8F;  // above: past U+10FFFF
  return leads;
}();

// Inlined into the string scan, where it runs once per character beyond ASCII.
[[gnu::always_inline]] inline std::size_t SequenceLength(const unsigned char* bytes,
                                                         std::size_t available) {
  const Utf8Lead lead = kUtf8Leads[bytes[0]];
  if (lead.length == 0 || available < lead.length || bytes[1] < lead.low || bytes[1] > lead.high) {
    return 0;
  }
  for (std::size_t k = 2; k < lead.length; ++k) {
    if ((bytes[k] & 0xC0u) != 0x80u) return 0;
  }
  return lead.length;
}

constexpr std::array<bool, 256> kHexDigits = [] {
  std::array<bool, 256> hex{};
  for (int c = '0'; c <= '9'; ++c) hex[static_cast<std::size_t>(c)] = true;
  for (int c = 'a'; c <= 'f'; ++c) hex[static_cast<std::size_t>(c)] = true;
  for (int c = 'A'; c <= 'F'; ++c) hex[static_cast<std::size_t>(c)] = true;
  return hex;
}();

class Scanner {
 public:
  explicit Scanner(std::string_view text)
      : begin_(reinterpret_cast<const unsigned char*>(text.data())),
        p_(begin_),
        end_(begin_ + text.size()) {}

  [[nodiscard]] bool AtEnd() const { return p_ == end_; }
  [[nodiscard]] unsigned char Peek() const { return *p_; }
  void Skip() { ++p_; }

  void SkipWhiteSpace() {
    while (p_ != end_ && kWhiteSpace[*p_]) ++p_;
  }

  // p_ is on the opening quote.
  // Inlined, so that the position stays in a register through the whole text.
  [[gnu::always_inline]] bool String() {
    ++p_;
    for (;;) {
      SkipPlainStringBytes();
      if (p_ == end_) return Fault("the text ends inside a string");
      const unsigned char c = *p_;
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        if (!Escape()) return false;
      } else if (c < 0x20) {
        return Fault("a raw control byte in a string");
      } else {
        // Text beyond ASCII mostly comes in runs of such characters.
        do {
          // Most such text is three-byte characters whose lead leaves the second byte its whole
          // range: taking them on a predicted branch keeps the position off the table lookup.
          const unsigned char lead = *p_;
          if (lead >= 0xE1 && lead <= 0xEF && lead != 0xED && end_ - p_ >= 3 &&
              (p_[1] & 0xC0u) == 0x80u && (p_[2] & 0xC0u) == 0x80u) {
            p_ += 3;
            continue;
          }
          const std::size_t length = SequenceLength(p_, static_cast<std::size_t>(end_ - p_));
          if (length == 0) return Fault("not UTF-8");
          p_ += length;
        } while (p_ != end_ && *p_ >= 0x80);
      }
    }
  }

  bool Number() {
    if (*p_ == '-') ++p_;
    if (p_ == end_ || !IsDigit(*p_)) return Fault("a digit was expected");
    if (*p_ == '0') {
      ++p_;
      if (p_ != end_ && IsDigit(*p_)) return Fault("a number has a leading zero");
    } else {
      Digits();
    }
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !IsDigit(*p_)) return Fault("a digit was expected after the point");
      Digits();
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !IsDigit(*p_)) return Fault("a digit was expected in the exponent");
      Digits();
    }
    return true;
  }

  bool Literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(reinterpret_cast<const char*>(p_), word.size()) != word) {
      return Fault("a value was expected");
    }
    p_ += word.size();
    return true;
  }

  bool Fault(const char* what) {
    check_.offset = static_cast<std::size_t>(p_ - begin_);
    check_.fault = what;
    return false;
  }

  JsonCheck& result() { return check_; }

 private:
  static bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

  static constexpr std::ptrdiff_t kShortString = 64;

  // Moves p_ to the first control byte, quote, backslash or byte beyond ASCII, or to the end.
  // Names and short values end within a few bytes, where a byte loop on predicted branches is
  // fastest: the wide steps below make the position wait for their masks. Past kShortString
  // bytes, 16 (or 8) at a time, where bit tricks on a word find it (the lowest flagged byte is
  // always a true one, as a borrow only runs upwards from a byte that matched).
  void SkipPlainStringBytes() {
    const unsigned char* const shortEnd = end_ - p_ > kShortString ? p_ + kShortString : end_;
    while (p_ != shortEnd && kPlainStringBytes[*p_]) ++p_;
    if (p_ != shortEnd) return;
#if defined(__SSE2__)
    // 16 at a time: as signed bytes, the controls and the bytes beyond ASCII are below 0x20.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (end_ - p_ >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      const __m128i flagged =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                       _mm_cmplt_epi8(v, space));
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(flagged));
      if (mask != 0) {
        p_ += std::countr_zero(mask);
        return;
      }
      p_ += 16;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
      constexpr std::uint64_t kOnes = 0x0101010101010101u;
      constexpr std::uint64_t kHigh = 0x8080808080808080u;
      const auto zeroByte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
      while (end_ - p_ >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p_, sizeof w);
        const std::uint64_t flagged = ((w - kOnes * 0x20) & ~w & kHigh) |
                                      zeroByte(w ^ (kOnes * '"')) | zeroByte(w ^ (kOnes * '\\')) |
                                      (w & kHigh);
        if (flagged != 0) {
          p_ += std::countr_zero(flagged) / 8;
          return;
        }
        p_ += 8;
      }
    }
    while (p_ != end_ && kPlainStringBytes[*p_]) ++p_;
  }

  void Digits() {
    while (p_ != end_ && IsDigit(*p_)) ++p_;
  }

  bool Escape() {
    ++p_;
    if (p_ == end_) return Fault("the text ends inside a string");
    switch (*p_) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        ++p_;
        return true;
      case 'u':
        ++p_;
        for (int i = 0; i < 4; ++i, ++p_) {
          if (p_ == end_ || !kHexDigits[*p_]) return Fault("\\u needs four hex digits");
        }
        return true;
      default:
        return Fault("an unknown escape in a string");
    }
  }

  const unsigned char* begin_;
  const unsigned char* p_;
  const unsigned char* end_;
  JsonCheck check_;
};

JsonCheck TooDeep(Scanner& in) {
  in.Fault("nested deeper than 1024 levels");
  return in.result();
}

}  // namespace

std::size_t Utf8SequenceLength(const unsigned char* bytes, std::size_t available) {
  return SequenceLength(bytes, available);
}

std::string JsonCheck::Describe() const {
  if (ok) return "JSON";
  return "at byte " + std::to_string(offset) + ": " + fault;
}

static_assert(kMaxJsonDepth == 1024, "the fault text names the depth");

JsonCheck JsonValidator::Check(std::string_view text) {
  // Below a block of 64 bytes the scanner alone is faster than the wide pass's fixed cost.
  constexpr std::size_t kWideFrom = 64;
  const json_wide::Kernel kernel = json_wide::Best();
  if (kernel != json_wide::Kernel::kNone && text.size() >= kWideFrom) {
    const json_wide::Outcome wide =
        json_wide::Check(kernel, text.data(), text.size(), open_.data());
    if (wide != json_wide::Outcome::kUnsure) {
      JsonCheck check;
      check.ok = true;
      check.object = wide == json_wide::Outcome::kJsonObject;
      return check;
    }
  }
  Scanner in(text);
  depth_ = 0;
  in.SkipWhiteSpace();
  in.result().object = !in.AtEnd() && in.Peek() == '{';
  // Alternates between a place that needs a value and the place after one.
  for (;;) {
    in.SkipWhiteSpace();
    if (in.AtEnd()) {
      in.Fault(text.empty() ? "the text is empty" : "the text ends where a value should be");
      return in.result();
    }
    bool ok = true;
    bool opened = false;
    switch (in.Peek()) {
      case '{':
      case '[': {
        if (depth_ == kMaxJsonDepth) return TooDeep(in);
        const bool object = in.Peek() == '{';
        in.Skip();
        in.SkipWhiteSpace();
        if (!in.AtEnd() && in.Peek() == (object ? '}' : ']')) {
          in.Skip();
        } else {
          open_[depth_++] = object;
          opened = true;
        }
        break;
      }
      case '"':
        ok = in.String();
        break;
      case 't':
        ok = in.Literal("true");
        break;
      case 'f':
        ok = in.Literal("false");
        break;
      case 'n':
        ok = in.Literal("null");
        break;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        ok = in.Number();
        break;
      default:
        in.Fault("a value was expected");
        return in.result();
    }
    if (!ok) return in.result();
    // An object just opened needs a name first; an array needs a value, which the loop reads.
    if (opened && open_[depth_ - 1]) goto name;
    if (opened) continue;

    // After a value: close containers, or go on after a comma.
    for (;;) {
      in.SkipWhiteSpace();
      if (depth_ == 0) {
        if (!in.AtEnd()) {
          in.Fault("text after the value");
          return in.result();
        }
        in.result().ok = true;
        return in.result();
      }
      if (in.AtEnd()) {
        in.Fault("the text ends inside an object or array");
        return in.result();
      }
      const unsigned char c = in.Peek();
      const bool inObject = open_[depth_ - 1];
      if (c == (inObject ? '}' : ']')) {
        in.Skip();
        --depth_;
        continue;
      }
      if (c != ',') {
        in.Fault(inObject ? "',' or '}' was expected" : "',' or ']' was expected");
        return in.result();
      }
      in.Skip();
      break;
    }
    if (!open_[depth_ - 1]) continue;

  name:
    in.SkipWhiteSpace();
    if (in.AtEnd() || in.Peek() != '"') {
      in.Fault("a name in quotes was expected");
      return in.result();
    }
    if (!in.String()) return in.result();
    in.SkipWhiteSpace();
    if (in.AtEnd() || in.Peek() != ':') {
      in.Fault("':' was expected");
      return in.result();
    }
    in.Skip();
  }
}

bool IsValidUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = Utf8SequenceLength(p + i, bytes.size() - i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace trelvik
