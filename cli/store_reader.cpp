#include "cli/store_reader.h"

#include <algorithm>
#include <cstring>

namespace trelvik::cli {

namespace {

// Digits of a length: more than this cannot be one a store holds.
constexpr std::size_t kMaxLengthDigits = 20;
constexpr std::size_t kChunk = std::size_t{256} << 10;

}  // namespace

const char* Name(StoreFormat format) {
  switch (format) {
    case StoreFormat::kAuto:
      return "auto";
    case StoreFormat::kLines:
      return "lines";
    case StoreFormat::kLengthPrefixed:
      return "length-prefixed";
  }
  return "auto";
}

StoreReader::StoreReader(ReadSomeFunction read, StoreFormat format)
    : read_(std::move(read)), format_(format), buffer_(kMaxStoredRecord + kMaxLengthDigits + 2 + kChunk) {}

bool StoreReader::Fill() {
  if (eof_) return true;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    consumed_ += begin_;
    begin_ = 0;
  }
  if (end_ == buffer_.size()) return true;
  std::size_t got = 0;
  const platform::FileStatus status = read_(buffer_.data() + end_, buffer_.size() - end_, got);
  if (!status.ok()) {
    failure_ = status.code == platform::FileErrc::kInterrupted ? Item::kInterrupted
                                                              : Item::kReadFailed;
    problem_ = platform::Describe(status);
    return false;
  }
  if (got == 0) eof_ = true;
  end_ += got;
  return true;
}

void StoreReader::Decide() {
  decided_ = true;
  if (format_ != StoreFormat::kAuto) return;
  format_ = StoreFormat::kLines;
  // Enough of the start to see a first entry's length and, mostly, its end.
  while (!eof_ && end_ - begin_ < kMaxStoredRecord + kMaxLengthDigits + 2) {
    if (!Fill()) return;
  }
  const std::string_view head(buffer_.data() + begin_, end_ - begin_);
  std::size_t digits = 0;
  while (digits < head.size() && digits <= kMaxLengthDigits && head[digits] >= '0' &&
         head[digits] <= '9')
    ++digits;
  if (digits == 0 || digits > kMaxLengthDigits || digits >= head.size() || head[digits] != ' ')
    return;
  std::uint64_t length = 0;
  for (std::size_t i = 0; i < digits; ++i) length = length * 10 + static_cast<unsigned>(head[i] - '0');
  const std::uint64_t close = digits + 1 + length;
  // An entry too long to see whole still reads as one; else its line feed must be there.
  if (close >= head.size() ? !eof_ : head[close] == '\n') format_ = StoreFormat::kLengthPrefixed;
}

StoreReader::Item StoreReader::Next(std::string_view& record) {
  if (failure_ != Item::kEnd) return failure_;
  if (!decided_) {
    Decide();
    if (failure_ != Item::kEnd) return failure_;
  }
  return format_ == StoreFormat::kLengthPrefixed ? LengthPrefixed(record) : Lines(record);
}

StoreReader::Item StoreReader::Lines(std::string_view& record) {
  std::size_t searched = begin_;
  for (;;) {
    const void* found = std::memchr(buffer_.data() + searched, '\n', end_ - searched);
    if (found != nullptr) {
      const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - buffer_.data());
      record = std::string_view(buffer_.data() + begin_, at - begin_);
      begin_ = at + 1;
      if (record.size() <= kMaxStoredRecord) return Item::kRecord;
      oversized_ = record.size();
      return Item::kOversized;
    }
    if (eof_) {
      if (begin_ == end_) return Item::kEnd;
      record = std::string_view(buffer_.data() + begin_, end_ - begin_);
      begin_ = end_;
      if (record.size() <= kMaxStoredRecord) return Item::kRecord;
      oversized_ = record.size();
      return Item::kOversized;
    }
    if (end_ - begin_ > kMaxStoredRecord) {
      // Too long to hold: counted and passed over up to its line feed.
      std::uint64_t size = 0;
      for (;;) {
        const void* close = std::memchr(buffer_.data() + begin_, '\n', end_ - begin_);
        if (close != nullptr) {
          const auto at = static_cast<std::size_t>(static_cast<const char*>(close) - buffer_.data());
          size += at - begin_;
          begin_ = at + 1;
          break;
        }
        size += end_ - begin_;
        begin_ = end_;
        if (eof_) break;
        if (!Fill()) return failure_;
      }
      oversized_ = size;
      return Item::kOversized;
    }
    searched = end_ - begin_;
    if (!Fill()) return failure_;
    // Fill moved the bytes to the front.
    searched = std::min(searched, end_);
  }
}

bool StoreReader::Skip(std::uint64_t n) {
  while (n > 0) {
    const std::uint64_t here = std::min<std::uint64_t>(n, end_ - begin_);
    begin_ += static_cast<std::size_t>(here);
    n -= here;
    if (n == 0) break;
    if (eof_) return false;
    if (!Fill()) return false;
  }
  return true;
}

StoreReader::Item StoreReader::LengthPrefixed(std::string_view& record) {
  while (end_ - begin_ < kMaxLengthDigits + 2 && !eof_) {
    if (!Fill()) return failure_;
  }
  if (begin_ == end_ && eof_) return Item::kEnd;
  const std::uint64_t at = consumed_ + begin_;
  const auto malformed = [&](const std::string& why) {
    problem_ = "not LENGTH SPACE BYTES LF at byte " + std::to_string(at) + ": " + why;
    failure_ = Item::kMalformed;
    return failure_;
  };
  std::size_t digits = 0;
  std::uint64_t length = 0;
  while (begin_ + digits < end_ && digits <= kMaxLengthDigits) {
    const char c = buffer_[begin_ + digits];
    if (c < '0' || c > '9') break;
    length = length * 10 + static_cast<unsigned>(c - '0');
    ++digits;
  }
  if (digits == 0) return malformed("no length");
  if (digits > kMaxLengthDigits) return malformed("a length of more than 20 digits");
  if (begin_ + digits >= end_ || buffer_[begin_ + digits] != ' ')
    return malformed("no space after the length");
  begin_ += digits + 1;
  if (length > kMaxStoredRecord) {
    if (!Skip(length)) {
      if (failure_ != Item::kEnd) return failure_;
      return malformed("cut short inside a record of " + std::to_string(length) + " bytes");
    }
    if (begin_ == end_ && !eof_ && !Fill()) return failure_;
    if (begin_ == end_ || buffer_[begin_] != '\n') return malformed("no line feed after the record");
    ++begin_;
    oversized_ = length;
    return Item::kOversized;
  }
  const auto size = static_cast<std::size_t>(length);
  while (end_ - begin_ < size + 1 && !eof_) {
    if (!Fill()) return failure_;
  }
  if (end_ - begin_ < size + 1)
    return malformed("cut short inside a record of " + std::to_string(length) + " bytes");
  if (buffer_[begin_ + size] != '\n') return malformed("no line feed after the record");
  record = std::string_view(buffer_.data() + begin_, size);
  begin_ += size + 1;
  return Item::kRecord;
}

}  // namespace trelvik::cli
