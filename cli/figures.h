// Every figure the tool writes, one row each: its key, what it means, its type, how exact it
// is, and its text, JSON and CSV forms. The batch and listen writers take their columns from
// here, and `merge` judges the figures it reads by the same rows.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trelvik::cli::figures {

// The records that carry figures, as a set of bits.
enum Record : unsigned {
  kBatchInterval = 1u << 0,
  kBatchStep = 1u << 1,  // batch --ramp: one a step
  kBatchSummary = 1u << 2,
  kListenInterval = 1u << 3,
  kListenSummary = 1u << 4,
};
inline constexpr unsigned kBatchRecords = kBatchInterval | kBatchStep | kBatchSummary;
inline constexpr unsigned kListenRecords = kListenInterval | kListenSummary;

// The JSON form of each type; the CSV form is in CsvForm.
enum class Type {
  kCount,    // an unsigned integer below 2^64
  kSeconds,  // a number, to the millisecond
  kRate,     // a number per second
  kPercent,  // a number from 0 to 100
  kTime,     // a wall-clock instant, RFC 3339 in UTC with microseconds
  kFlag,     // true or false
  kText,     // a string
  kList,     // an array of strings
  kMap,      // an object of counts by name
};

enum class Exactness {
  kExact,     // counted, every one
  kMeasured,  // read off a clock
  kBound,     // may be only the least there was; its own _exact flag beside it says which
  kSetting,   // what was asked (or its share), not something that happened
};

struct Field {
  std::string_view key;
  unsigned records;  // the records that carry it (a set of Record bits)
  Type type;
  Exactness exactness;
  // How the text for people shows it: the words beside the value ("refused"), or empty where
  // the text leaves it out (said in meaning).
  std::string_view text;
  std::string_view meaning;
  bool rampOnly = false;  // only in the records of a --ramp run
};

// All rows, in the order CSV writes them.
std::span<const Field> Table();
// The row of key in record (a key may mean one thing in batch and another in listen: the
// `sources` of a batch are its addresses, of a listen their number); nullptr when none.
const Field* Find(std::string_view key, Record record);

// The CSV header of a run whose records are records: every key any of them carries, once
// (without ramp, none of the step records' or the ramp-only rows).
std::vector<std::string> Columns(unsigned records, bool ramp);

// A value's CSV field: null is empty; a count in decimal; seconds, rates and percentages with
// three decimals; a flag true or false; a list its items joined by one space (addresses hold
// none); a map "name=count" pairs joined by one space; a text as RFC 4180 quotes it.
std::string CsvForm(const Json::Value& value);

// Whether value has the JSON form of field's type (null is taken where a figure can be
// unknown); a count must be a whole number from 0 to 2^64 - 1.
bool Fits(const Field& field, const Json::Value& value);

// The type's name for people: "a count", "seconds", ...
std::string_view Name(Type type);

}  // namespace trelvik::cli::figures
