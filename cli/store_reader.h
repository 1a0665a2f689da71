// What a collector stored, read back one record at a time: one record a line, or each record as
// "LENGTH SPACE BYTES LF" (the form the shipped collector settings write, which keeps records
// that hold line breaks). Memory stays bounded whatever the store holds: one buffer of about
// twice kMaxStoredRecord.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/replay.h"

namespace trelvik::cli {

enum class StoreFormat { kAuto, kLines, kLengthPrefixed };
const char* Name(StoreFormat format);

// Longer than any datagram, even with every byte escaped as a collector may write it
// (65,527 bytes as "#ooo" is 262,108): a longer record is counted, not held.
inline constexpr std::size_t kMaxStoredRecord = std::size_t{1} << 20;

class StoreReader {
 public:
  enum class Item {
    kRecord,     // record holds it, valid until the next call
    kOversized,  // a record longer than kMaxStoredRecord, passed over; size() says how long
    kEnd,
    kMalformed,  // length-prefixed: not LENGTH SPACE BYTES LF here; problem() says where
    kReadFailed,
    kInterrupted,
  };

  // format kAuto: length-prefixed when the store starts with an entry of that form, else lines.
  StoreReader(ReadSomeFunction read, StoreFormat format);

  Item Next(std::string_view& record);
  // Once the first Next has returned: the form the store is read in.
  [[nodiscard]] StoreFormat format() const { return format_; }
  [[nodiscard]] std::uint64_t oversizedBytes() const { return oversized_; }
  [[nodiscard]] const std::string& problem() const { return problem_; }

 private:
  bool Fill();  // false on a failure (problem_ and failure_ set); at the end sets eof_
  Item Lines(std::string_view& record);
  Item LengthPrefixed(std::string_view& record);
  // Passes over n bytes of input (some may be in the buffer already).
  bool Skip(std::uint64_t n);
  void Decide();

  ReadSomeFunction read_;
  StoreFormat format_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::uint64_t consumed_ = 0;  // input bytes before buffer_[begin_]
  bool eof_ = false;
  bool decided_ = false;
  Item failure_ = Item::kEnd;
  std::uint64_t oversized_ = 0;
  std::string problem_;
};

}  // namespace trelvik::cli
