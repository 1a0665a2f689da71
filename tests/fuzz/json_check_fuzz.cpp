// The strict JSON check on any bytes: no crash, a fault always inside the text, the same
// verdict from a validator that has judged other texts before (its state is reused per thread),
// and exactly the byte-at-a-time check's verdict, offset and fault text; and each kernel of its
// wide pass that the processor runs accepts exactly the texts that check accepts.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "tests/util/json_check_reference.h"
#include "util/json_check.h"
#include "util/json_check_wide.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static trelvik::JsonValidator reused;
  trelvik::JsonValidator fresh;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const trelvik::JsonCheck first = reused.Check(text);
  const trelvik::JsonCheck second = fresh.Check(text);
  if (first.ok != second.ok || first.object != second.object || first.offset != second.offset) {
    std::abort();
  }
  static trelvik::reference::ScalarValidator scalar;
  const trelvik::JsonCheck want = scalar.Check(text);
  if (first.ok != want.ok || first.object != want.object || first.offset != want.offset ||
      std::strcmp(first.fault, want.fault) != 0) {
    std::abort();
  }
  if (!first.ok && (first.offset > size || first.Describe().empty())) std::abort();
  using trelvik::json_wide::Kernel;
  using trelvik::json_wide::Outcome;
  const Outcome wanted = !want.ok      ? Outcome::kUnsure
                         : want.object ? Outcome::kJsonObject
                                       : Outcome::kJson;
  static std::array<bool, trelvik::kMaxJsonDepth> open{};
  for (const Kernel kernel : {Kernel::kAvx2, Kernel::kAvx512}) {
    if (trelvik::json_wide::Runs(kernel) &&
        trelvik::json_wide::Check(kernel, text.data(), text.size(), open.data()) != wanted) {
      std::abort();
    }
  }
  // An object is JSON whose first byte after white space is a brace.
  if (first.ok && first.object) {
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos || text[start] != '{') std::abort();
  }
  return 0;
}
