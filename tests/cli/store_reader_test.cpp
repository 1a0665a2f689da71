// Reading a store back record by record, in any parts the input comes in: both forms, the
// automatic choice between them, records too long to hold, and broken length-prefixed stores.
#include "cli/store_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace trelvik::cli {
namespace {

struct Read {
  std::vector<std::string> records;  // "<oversized N>" for one passed over
  StoreFormat format = StoreFormat::kAuto;
  StoreReader::Item last = StoreReader::Item::kEnd;
  std::string problem;
};

Read ReadAll(const std::string& input, StoreFormat format, std::size_t part) {
  std::size_t offset = 0;
  StoreReader reader(
      [&](char* buffer, std::size_t room, std::size_t& got) {
        got = std::min({room, part, input.size() - offset});
        std::memcpy(buffer, input.data() + offset, got);
        offset += got;
        return platform::FileStatus{};
      },
      format);
  Read read;
  std::string_view record;
  for (;;) {
    read.last = reader.Next(record);
    if (read.last == StoreReader::Item::kRecord) {
      // Long records as their size, so that a failure stays readable.
      read.records.push_back(record.size() > 40 ? "<" + std::to_string(record.size()) + " bytes>"
                                                : std::string(record));
    } else if (read.last == StoreReader::Item::kOversized) {
      read.records.push_back("<oversized " + std::to_string(reader.oversizedBytes()) + ">");
    } else {
      break;
    }
  }
  read.format = reader.format();
  read.problem = reader.problem();
  return read;
}

struct StoreCase {
  const char* name;
  std::string input;
  StoreFormat format;
  std::vector<std::string> records;
  StoreFormat seen;
  StoreReader::Item last;
};
void PrintTo(const StoreCase& row, std::ostream* out) {
  *out << row.name;
}

class StoreForms : public ::testing::TestWithParam<StoreCase> {};

// Every row read whole at once and a byte at a time gives the same records.
TEST_P(StoreForms, ReadAsWritten) {
  const StoreCase& row = GetParam();
  for (const std::size_t part : {std::size_t{1} << 30, std::size_t{1}, std::size_t{7}}) {
    if (part == 1 && row.input.size() > 100000) continue;
    const Read read = ReadAll(row.input, row.format, part);
    EXPECT_EQ(read.records, row.records) << "parts of " << part;
    EXPECT_EQ(read.format, row.seen) << "parts of " << part;
    EXPECT_EQ(read.last, row.last) << read.problem;
    if (row.last == StoreReader::Item::kMalformed) {
      EXPECT_NE(read.problem, "");
    }
  }
}

const std::string kHuge(kMaxStoredRecord + 10, 'x');

INSTANTIATE_TEST_SUITE_P(
    Rows, StoreForms,
    ::testing::Values(
        StoreCase{"lines", "a\nb\n\nc", StoreFormat::kLines, {"a", "b", "", "c"},
                  StoreFormat::kLines, StoreReader::Item::kEnd},
        StoreCase{"length_prefixed_with_a_line_break",
                  "3 a\nb\n1 x\n0 \n", StoreFormat::kLengthPrefixed, {"a\nb", "x", ""},
                  StoreFormat::kLengthPrefixed, StoreReader::Item::kEnd},
        StoreCase{"auto_takes_length_prefixed", "3 a\nb\n1 x\n", StoreFormat::kAuto,
                  {"a\nb", "x"}, StoreFormat::kLengthPrefixed, StoreReader::Item::kEnd},
        StoreCase{"auto_takes_json_lines", "{\"a\":1}\n{\"b\":2}\n", StoreFormat::kAuto,
                  {"{\"a\":1}", "{\"b\":2}"}, StoreFormat::kLines, StoreReader::Item::kEnd},
        StoreCase{"auto_takes_digits_that_are_no_length", "12 monkeys\n3 apes\n",
                  StoreFormat::kAuto, {"12 monkeys", "3 apes"}, StoreFormat::kLines,
                  StoreReader::Item::kEnd},
        StoreCase{"empty_store", "", StoreFormat::kAuto, {}, StoreFormat::kLines,
                  StoreReader::Item::kEnd},
        StoreCase{"line_too_long_to_hold", "a\n" + kHuge + "\nok\n", StoreFormat::kLines,
                  {"a", "<oversized " + std::to_string(kHuge.size()) + ">", "ok"},
                  StoreFormat::kLines, StoreReader::Item::kEnd},
        StoreCase{"entry_too_long_to_hold",
                  std::to_string(kHuge.size()) + " " + kHuge + "\n2 ok\n",
                  StoreFormat::kLengthPrefixed,
                  {"<oversized " + std::to_string(kHuge.size()) + ">", "ok"},
                  StoreFormat::kLengthPrefixed, StoreReader::Item::kEnd},
        StoreCase{"entry_cut_short", "1 a\n5 ab", StoreFormat::kLengthPrefixed, {"a"},
                  StoreFormat::kLengthPrefixed, StoreReader::Item::kMalformed},
        StoreCase{"no_length", "1 a\nxyz\n", StoreFormat::kLengthPrefixed, {"a"},
                  StoreFormat::kLengthPrefixed, StoreReader::Item::kMalformed},
        StoreCase{"length_that_overflows", std::string(25, '9') + " x\n",
                  StoreFormat::kLengthPrefixed, {}, StoreFormat::kLengthPrefixed,
                  StoreReader::Item::kMalformed},
        StoreCase{"entry_without_its_line_feed", "2 abc\n", StoreFormat::kLengthPrefixed, {},
                  StoreFormat::kLengthPrefixed, StoreReader::Item::kMalformed},
        StoreCase{"binary_lines", std::string("\0\xff\n\x01", 4), StoreFormat::kAuto,
                  {std::string("\0\xff", 2), "\x01"}, StoreFormat::kLines,
                  StoreReader::Item::kEnd}),
    [](const ::testing::TestParamInfo<StoreCase>& row) { return std::string(row.param.name); });

TEST(StoreReader, ReadFailureIsNamed) {
  StoreReader reader(
      [](char*, std::size_t, std::size_t& got) {
        got = 0;
        return platform::FileStatus{platform::FileErrc::kReadFailed, 5};
      },
      StoreFormat::kAuto);
  std::string_view record;
  EXPECT_EQ(reader.Next(record), StoreReader::Item::kReadFailed);
  EXPECT_NE(reader.problem(), "");
}

}  // namespace
}  // namespace trelvik::cli
