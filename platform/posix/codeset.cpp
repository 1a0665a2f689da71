// POSIX code sets: iconv, with the locale's code set from nl_langinfo.
#include "platform/codeset.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace trelvik::platform {
namespace {

// An iconv descriptor that closes itself.
class Converter {
 public:
  // iconv_open takes the target first, then the source. An unknown code set yields an invalid
  // descriptor, so callers test valid() before converting.
  Converter(const std::string& to, const char* from) : cd_(iconv_open(to.c_str(), from)) {}
  ~Converter() {
    if (valid()) iconv_close(cd_);
  }
  // A copy would close the same descriptor twice.
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  [[nodiscard]] bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// UTF-16 as iconv's byte-oriented "UTF-16LE", whatever this machine's byte order.
std::vector<char> ToLittleEndian(std::u16string_view text) {
  std::vector<char> bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t unit : text) {
    // Low byte first: 0x20AC becomes AC 20.
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

unsigned UnitAt(const char* bytes) {
  // The unsigned char casts keep bytes of 0x80 and above from sign-extending into the upper bits:
  // 3D D8 gives 0xD83D.
  return static_cast<unsigned char>(bytes[0]) |
         static_cast<unsigned>(static_cast<unsigned char>(bytes[1])) << 8;
}

bool IsSurrogatePair(const char* bytes, std::size_t size) {
  // A high surrogate at the very end has no partner to read, so it counts as lone.
  if (size < 4) return false;
  const unsigned high = UnitAt(bytes);
  const unsigned low = UnitAt(bytes + 2);
  return high >= 0xD800 && high <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF;
}

}  // namespace

std::string AnsiCodeSet() {
  const char* codeSet = nl_langinfo(CODESET);
  // The bare C/POSIX locale reports ASCII; treat it as UTF-8 so no text turns into '?'.
  if (codeSet == nullptr || *codeSet == '\0' || std::strcmp(codeSet, "ANSI_X3.4-1968") == 0 ||
      std::strcmp(codeSet, "ASCII") == 0 || std::strcmp(codeSet, "US-ASCII") == 0) {
    return "UTF-8";
  }
  return codeSet;
}

bool WideToCodeSet(std::u16string_view text, const std::string& codeSet, std::string& out) {
  Converter converter(codeSet, "UTF-16LE");
  if (!converter.valid()) return false;
  std::vector<char> source = ToLittleEndian(text);
  std::string result;
  // One byte per unit is a first guess that grows on demand; the extra 16 keep the size above
  // zero, so doubling always enlarges it.
  result.resize(text.size() + 16);
  char* in = source.data();
  std::size_t inLeft = source.size();
  std::size_t produced = 0;
  while (inLeft > 0) {
    // Recomputed on each pass, because a resize may move the buffer.
    char* outPtr = result.data() + produced;
    std::size_t outLeft = result.size() - produced;
    const std::size_t rc = iconv(converter.get(), &in, &inLeft, &outPtr, &outLeft);
    produced = result.size() - outLeft;
    // Success means the whole input was consumed.
    if (rc != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      // iconv has moved in and inLeft past what it converted, so the next pass resumes there with
      // more room.
      result.resize(result.size() * 2);
    } else if (errno == EILSEQ || errno == EINVAL) {
      // A character the code set lacks, or a lone surrogate: its default character instead.
      const std::size_t skip = IsSurrogatePair(in, inLeft) ? 4 : 2;
      in += skip;
      // A pair is skipped whole so that one character gives one '?': U+1F600, stored as D83D DE00,
      // takes 4 bytes, a lone surrogate 2.
      inLeft -= skip;
      if (produced == result.size()) result.resize(result.size() * 2);
      result[produced++] = '?';
    } else {
      return false;
    }
  }
  result.resize(produced);
  // Assigned only here, so every failure above leaves out untouched.
  out = std::move(result);
  return true;
}

bool CodeSetToWide(std::string_view bytes, const std::string& codeSet, std::u16string& out) {
  Converter converter("UTF-16LE", codeSet.c_str());
  if (!converter.valid()) return false;
  std::vector<char> source(bytes.begin(), bytes.end());
  // The single iconv call below never grows this buffer, so it is sized generously up front: 3
  // input bytes get 28. Running out of room would fail the conversion.
  std::vector<char> target(bytes.size() * 4 + 16);
  char* in = source.data();
  std::size_t inLeft = source.size();
  char* outPtr = target.data();
  std::size_t outLeft = target.size();
  // Unlike WideToCodeSet, nothing is replaced here: one bad or cut-off sequence rejects all the
  // bytes.
  if (iconv(converter.get(), &in, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
    return false;
  }
  const std::size_t produced = target.size() - outLeft;
  std::u16string result;
  result.reserve(produced / 2);
  // Joins each low and high byte into a unit, independent of this machine's byte order.
  for (std::size_t i = 0; i + 1 < produced; i += 2) {
    result.push_back(static_cast<char16_t>(static_cast<unsigned char>(target[i]) |
                                           static_cast<unsigned char>(target[i + 1]) << 8));
  }
  out = std::move(result);
  return true;
}

}  // namespace trelvik::platform
