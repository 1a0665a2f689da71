// `trelvik check` reading any store in parts of any size, in each form: it ends, every record
// it hands out is at most kMaxStoredRecord bytes and lies in the input in order, and a lines
// record holds no line feed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "cli/store_reader.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const auto format = static_cast<trelvik::cli::StoreFormat>(data[0] % 3);
  const std::size_t part = 1 + (data[0] >> 2);
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t offset = 0;
  trelvik::cli::StoreReader reader(
      [&](char* buffer, std::size_t room, std::size_t& got) {
        got = std::min({room, part, input.size() - offset});
        std::memcpy(buffer, input.data() + offset, got);
        offset += got;
        return trelvik::platform::FileStatus{};
      },
      format);
  std::string_view record;
  std::size_t searched = 0;
  for (std::size_t items = 0; items <= input.size() + 1; ++items) {
    const auto item = reader.Next(record);
    if (item == trelvik::cli::StoreReader::Item::kRecord) {
      Require(record.size() <= trelvik::cli::kMaxStoredRecord);
      if (reader.format() == trelvik::cli::StoreFormat::kLines) {
        Require(record.find('\n') == std::string_view::npos);
      }
      const std::size_t at = input.find(record, searched);
      Require(at != std::string_view::npos);
      searched = at + record.size();
      continue;
    }
    if (item == trelvik::cli::StoreReader::Item::kOversized) continue;
    if (item == trelvik::cli::StoreReader::Item::kMalformed) Require(!reader.problem().empty());
    return 0;
  }
  Require(false);  // more items than bytes: it did not end
  return 0;
}
