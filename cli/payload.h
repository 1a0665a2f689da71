// What a received (or about to be sent) payload holds: zlib stream, JSON, UTF-8.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace Json {
class CharReader;
}

namespace trelvik::cli {

// The two bytes that open a zlib stream at the default compression level.
inline bool StartsZlibStream(std::string_view bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x78 &&
         static_cast<unsigned char>(bytes[1]) == 0x9C;
}

// Inflates a whole zlib stream into out; zlib checks the Adler-32 trailer. False with the
// reason in problem when the stream is damaged, truncated, followed by other bytes, or would
// inflate beyond limit bytes.
bool InflateZlib(std::string_view stream, std::string& out, std::string& problem,
                 std::size_t limit = std::size_t{16} << 20);

bool IsValidUtf8(std::string_view bytes);

// How one datagram is counted.
struct PayloadVerdict {
  enum class Kind { kEmpty, kJsonObject, kInvalid };
  Kind kind = Kind::kEmpty;
  bool zlib = false;      // it opened with 78 9C
  bool inflated = false;  // ... and inflated whole with a matching Adler-32
  std::string text;       // what to print: the inflated text, or the payload itself
  std::string problem;    // why a zlib stream did not inflate
};

// Judges payloads with one JSON reader, built once: building one costs more than parsing a
// record, and a listener parses many.
class PayloadJudge {
 public:
  PayloadJudge();
  ~PayloadJudge();
  PayloadJudge(const PayloadJudge&) = delete;
  PayloadJudge& operator=(const PayloadJudge&) = delete;

  // Strict JSON (RFC 8259 grammar, nothing after the value); problem gets the parser's first
  // complaint when it is not.
  bool IsValidJson(std::string_view text, std::string* problem = nullptr);
  // Exactly one JSON object, in UTF-8.
  bool IsJsonObject(std::string_view text);
  // Judges the content: for a zlib stream, what it inflates to.
  PayloadVerdict Judge(std::string_view payload);

 private:
  std::unique_ptr<Json::CharReader> reader_;
};

// The bytes as one line: valid UTF-8 stays as it is apart from control characters; in any
// other text every byte outside printable ASCII is shown as \xHH. Line ends read \n and \r.
std::string PrintableLine(std::string_view bytes);

}  // namespace trelvik::cli
