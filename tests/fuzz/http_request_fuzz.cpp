// The head of a request to the metrics endpoint, as it arrives in pieces: the server reads it
// again each time more comes, so a head once complete or malformed stays so (with the same
// request) whatever follows, and the answer to a complete one is a whole HTTP answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "metrics/http.h"

namespace {

using trelvik::metrics::HeadParse;
using trelvik::metrics::HttpRequest;

bool Same(const HttpRequest& a, const HttpRequest& b) {
  return a.method == b.method && a.target == b.target && a.accept == b.accept;
}

// A whole answer: a status line, a head that ends, and a body of its Content-Length (none at
// all for a HEAD that was served).
bool Whole(const std::string& answer, bool head) {
  if (answer.rfind("HTTP/1.1 ", 0) != 0) return false;
  const std::size_t end = answer.find("\r\n\r\n");
  const std::size_t length = answer.find("Content-Length: ");
  if (end == std::string::npos || length == std::string::npos || length > end) return false;
  const std::size_t body = std::strtoull(answer.c_str() + length + 16, nullptr, 10);
  const std::size_t got = answer.size() - end - 4;
  return got == body || (head && got == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte picks the limit, the second where the first piece ends.
  const std::size_t limit = 16 + data[0] * 8u;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::size_t cut = bytes.empty() ? 0 : data[1] % (bytes.size() + 1);
  HttpRequest first;
  const HeadParse early = ParseRequestHead(bytes.substr(0, cut), limit, first);
  HttpRequest whole;
  const HeadParse late = ParseRequestHead(bytes, limit, whole);
  if (late == HeadParse::kIncomplete && bytes.size() >= limit) std::abort();
  if ((early == HeadParse::kComplete || early == HeadParse::kMalformed) &&
      (late != early || (early == HeadParse::kComplete && !Same(first, whole)))) {
    std::abort();
  }
  if (late == HeadParse::kComplete) {
    const std::string answer = trelvik::metrics::Answer(
        whole, [](trelvik::metrics::ExpositionFormat) { return std::string("m 1\n"); });
    if (!Whole(answer, whole.method == "HEAD")) std::abort();
  }
  return 0;
}
