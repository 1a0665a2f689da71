/*
 * Checks that a text is exactly one JSON value with valid UTF-8 in its strings, without building
 * the value. JsonValidator::Check follows the structure in a loop and notes in open_ whether each
 * open container is an object, so deep nesting uses no call stack. Scanner keeps the read position
 * and consumes strings, numbers and literals, each either moving past its token or recording a
 * fault at the current byte. The first fault ends the check. Since depth_ and open_ belong to the
 * validator, it can serve only one call at a time.
 */
#include "cli/json_check.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace trelvik::cli {

namespace {

// Bytes a string may hold as they are, without a closer look: printable ASCII other than the
// quote and the backslash.
constexpr std::array<bool, 256> kPlainStringBytes = [] {
  std::array<bool, 256> plain{};
  // 0x7F counts as plain, as JSON allows it unescaped. Bytes from 0x80 up stay false and so reach
  // the UTF-8 check.
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

constexpr std::array<bool, 256> kHexDigits = [] {
  std::array<bool, 256> hex{};
  for (int c = '0'; c <= '9'; ++c) hex[static_cast<std::size_t>(c)] = true;
  for (int c = 'a'; c <= 'f'; ++c) hex[static_cast<std::size_t>(c)] = true;
  for (int c = 'A'; c <= 'F'; ++c) hex[static_cast<std::size_t>(c)] = true;
  return hex;
}();

// Reads the caller's text in place, so the text must outlive it. Peek and Skip do not test for the
// end; callers check AtEnd first.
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
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // p_ is on the opening quote.
  bool String() {
    ++p_;
    // Goes by eight bytes while it can, then one by one, then decides on the byte that stopped it.
    // With 20 letters before the closing quote, two words cover 16, the table covers 4, and the
    // quote ends the string.
    for (;;) {
      while (end_ - p_ >= 8 && !NeedsLook(p_)) p_ += 8;
      while (p_ != end_ && kPlainStringBytes[*p_]) ++p_;
      if (p_ == end_) return Fault("the text ends inside a string");
      const unsigned char c = *p_;
      if (c == '"') {
        ++p_;
        return true;
      }
      // Neither plain nor a quote, the byte is a backslash, a control byte or at least 0x80, which
      // is why the last branch may call Utf8Sequence.
      if (c == '\\') {
        if (!Escape()) return false;
      } else if (c < 0x20) {
        return Fault("a raw control byte in a string");
      } else if (!Utf8Sequence()) {
        return false;
      }
    }
  }

  // Expects to stand on a minus or a digit, and stops at the first byte that cannot continue the
  // number. For "1.5x" it returns true at the x, and Check then finds the x out of place.
  bool Number() {
    if (*p_ == '-') ++p_;
    if (p_ == end_ || !IsDigit(*p_)) return Fault("a digit was expected");
    // A zero must stand alone before the point or exponent: "0" and "-0.5" pass, "01" faults at
    // its second byte.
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
    // The length is compared first so that the view never reaches past the end. On a mismatch the
    // position has not moved, so the fault points at the word's first byte.
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(reinterpret_cast<const char*>(p_), word.size()) != word) {
      return Fault("a value was expected");
    }
    p_ += word.size();
    return true;
  }

  // Always false, so a reader can record the fault and give up in one return.
  bool Fault(const char* what) {
    check_.offset = static_cast<std::size_t>(p_ - begin_);
    check_.fault = what;
    return false;
  }

  JsonCheck& result() { return check_; }

 private:
  static bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

  // Whether any of the 8 bytes at p is a control byte, a quote, a backslash or not ASCII
  // (bit tricks on one word; a false alarm only sends the bytes through the slow path).
  static bool NeedsLook(const unsigned char* p) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHigh = 0x8080808080808080u;
    std::uint64_t w;
    // memcpy allows any alignment, and byte order does not matter because the result is only
    // compared with zero.
    std::memcpy(&w, p, sizeof w);
    const auto zeroByte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    // Subtracting 0x20 from each byte sets the top bit of those below it; ~w leaves out bytes that
    // had it already, which w & kHigh catches. The XOR turns a quote or backslash into 0, and 0
    // minus 1 is 0xFF, so zeroByte sees its top bit.
    return (((w - kOnes * 0x20) & ~w & kHigh) | zeroByte(w ^ (kOnes * '"')) |
            zeroByte(w ^ (kOnes * '\\')) | (w & kHigh)) != 0;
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

  // p_ is on a byte of 0x80 or above.
  bool Utf8Sequence() {
    // Passing the bytes left makes a sequence cut off by the end of the text count as invalid.
    const std::size_t length = Utf8SequenceLength(p_, static_cast<std::size_t>(end_ - p_));
    if (length == 0) return Fault("not UTF-8");
    p_ += length;
    return true;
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

// Needs at least one byte, as the lead is read before available is looked at. An ASCII lead also
// gives 0, so callers handle ASCII themselves. E2 82 AC starts as 2, becomes 0x82, then 0x20AC,
// and returns 3.
std::size_t Utf8SequenceLength(const unsigned char* bytes, std::size_t available) {
  const unsigned char lead = bytes[0];
  std::size_t length = 0;
  std::uint32_t min = 0;
  std::uint32_t codePoint = 0;
  // C0 and C1 could only begin overlong forms, and leads above F4 would pass 0x10FFFF, so neither
  // is accepted.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, min = 0x80, codePoint = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, min = 0x800, codePoint = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, min = 0x10000, codePoint = lead & 0x07u;
  } else {
    return 0;
  }
  if (available < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((bytes[k] & 0xC0u) != 0x80u) return 0;
    codePoint = (codePoint << 6) | (bytes[k] & 0x3Fu);
  }
  // min rejects overlong forms: E0 80 80 decodes to 0, below 0x800. ED A0 80 gives the surrogate
  // 0xD800, and F4 90 80 80 gives 0x110000, just past the last code point.
  if (codePoint < min || (codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF) {
    return 0;
  }
  return length;
}

std::string JsonCheck::Describe() const {
  if (ok) return "JSON";
  return "at byte " + std::to_string(offset) + ": " + fault;
}

static_assert(kMaxJsonDepth == 1024, "the fault text names the depth");

JsonCheck JsonValidator::Check(std::string_view text) {
  Scanner in(text);
  depth_ = 0;
  in.SkipWhiteSpace();
  // Set from the first byte alone, before anything is validated, so it can be true for a text that
  // then fails.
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
        // Tested before open_ is written, which keeps the index below kMaxJsonDepth. An empty
        // container at that depth is refused too, although it would not be stored.
        if (depth_ == kMaxJsonDepth) return TooDeep(in);
        const bool object = in.Peek() == '{';
        in.Skip();
        in.SkipWhiteSpace();
        // An empty container is closed here and never enters open_. This is the only place that
        // takes a closing bracket without a value before it, so "[1,]" fails with "a value was
        // expected".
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
      // The outermost value is complete, so only white space may follow. This is the one place
      // where ok is set to true.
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
        // A closed container is itself a finished value, so the same checks run again: in "[[1]]"
        // both brackets are taken here one after the other.
        continue;
      }
      if (c != ',') {
        in.Fault(inObject ? "',' or '}' was expected" : "',' or ']' was expected");
        return in.result();
      }
      in.Skip();
      break;
    }
    // After a comma an array goes back for a value, while an object falls through to its next
    // name.
    if (!open_[depth_ - 1]) continue;

  // Reached from a newly opened object or after a comma in one. For {"a":1,"b":2} the name and
  // colon are read here, the outer loop reads 1, and the comma leads back here for "b".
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

}  // namespace trelvik::cli
