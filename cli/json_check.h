// Whether a text is JSON by the letter of RFC 8259, in UTF-8, without building a document.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace trelvik::cli {

struct JsonCheck {
  bool ok = false;
  bool object = false;     // the value is an object
  std::size_t offset = 0;  // where the first fault is (when not ok)
  const char* fault = "";  // what it is: "a raw control byte in a string", ...

  // "at byte 5: a digit was expected".
  [[nodiscard]] std::string Describe() const;
};

// One value with optional white space around it and nothing else: no byte order mark, no
// comments, no trailing commas, no leading zeros, no bytes after the value (a zero byte
// included); strings in UTF-8 (no overlong forms, surrogates or code points past U+10FFFF)
// without raw control bytes. Numbers of any size are JSON (1e400 too). Nesting is limited only
// by the text's length; the depth stack is kept between calls, so a validator that checks
// many texts allocates only when a text nests deeper than any before it.
class JsonValidator {
 public:
  JsonCheck Check(std::string_view text);

 private:
  std::vector<bool> open_;  // per open container: true for an object
};

}  // namespace trelvik::cli
