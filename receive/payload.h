// What a received payload holds: zlib stream, JSON, UTF-8.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "util/json_check.h"

namespace trelvik::receive {

// A zlib stream's two-byte header (RFC 1950) at any compression level: deflate (CM 8), a window
// of at most 32 KiB (CINFO 7 or less), and the header a multiple of 31. A header that asks for
// a preset dictionary still opens a zlib stream; it cannot be inflated without that
// dictionary. No JSON object opens like this: its first byte is a brace or white space.
inline bool StartsZlibStream(std::string_view bytes) {
  if (bytes.size() < 2) return false;
  const unsigned cmf = static_cast<unsigned char>(bytes[0]);
  const unsigned flg = static_cast<unsigned char>(bytes[1]);
  return (cmf & 0x0Fu) == 8 && (cmf >> 4) <= 7 && (cmf * 256 + flg) % 31 == 0;
}

// The most a received zlib stream may inflate to. A datagram carries at most 65,507 bytes; a
// stream that inflates to more than 16 times that is taken for a bomb, so that a flood of them
// costs little time and memory.
inline constexpr std::size_t kInflateLimit = std::size_t{1} << 20;

// Inflates whole zlib streams (zlib checks the Adler-32 trailer), keeping its state and its
// output buffer from one stream to the next.
class ZlibInflater {
 public:
  explicit ZlibInflater(std::size_t limit = kInflateLimit);
  ~ZlibInflater();
  ZlibInflater(const ZlibInflater&) = delete;
  ZlibInflater& operator=(const ZlibInflater&) = delete;

  // The inflated bytes, valid until the next call; false with the reason in problem when the
  // stream is damaged, truncated, followed by other bytes, or would inflate beyond the limit.
  bool Inflate(std::string_view stream, std::string_view& out, std::string& problem);

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::unique_ptr<char[]> buffer_;
  std::size_t limit_;
};

// How one datagram is counted.
struct PayloadVerdict {
  enum class Kind { kEmpty, kJsonObject, kInvalid };
  Kind kind = Kind::kEmpty;
  bool zlib = false;      // it opened with a zlib header
  bool inflated = false;  // ... and inflated whole with a matching Adler-32
  // What to print: the inflated text, or the payload itself; valid until the next Judge().
  std::string_view text;
  std::string problem;  // why a zlib stream did not inflate
};

// What a verdict counts: its kind and how a zlib stream fared, without the text.
struct PayloadCount {
  PayloadVerdict::Kind kind = PayloadVerdict::Kind::kEmpty;
  bool zlib = false;
  bool inflated = false;

  friend bool operator==(const PayloadCount&, const PayloadCount&) = default;
};

inline PayloadCount CountOf(const PayloadVerdict& verdict) {
  return {verdict.kind, verdict.zlib, verdict.inflated};
}

// The counts of the last few distinct payloads judged, told by their bytes, each compared
// whole: the same bytes always get the same verdict, and a generator repeats a record until
// its millisecond changes (a coalesced datagram is mostly one record many times).
class RecentVerdicts {
 public:
  static constexpr std::size_t kEntries = 4;
  // Longer payloads are not kept: rare, and their bytes would crowd the cache.
  static constexpr std::size_t kMaxBytes = 2048;

  // The count of a payload of exactly these bytes, if one was kept; the one found last is
  // compared first.
  const PayloadCount* Find(std::string_view payload);
  // Keeps it in place of the oldest (not when longer than kMaxBytes).
  void Keep(std::string_view payload, const PayloadCount& count);

 private:
  struct Entry {
    std::size_t size = kMaxBytes + 1;  // none kept
    PayloadCount count;
    std::array<char, kMaxBytes> bytes;
  };
  std::array<Entry, kEntries> entries_{};
  std::size_t last_ = 0;  // found or kept last
  std::size_t next_ = 0;  // the oldest
};

// Judges payloads one after another, reusing its buffers; one per thread.
class PayloadJudge {
 public:
  // Strict JSON (RFC 8259, UTF-8, nothing after the value).
  JsonCheck CheckJson(std::string_view text) { return json_.Check(text); }
  // Judges the content: for a zlib stream, what it inflates to.
  PayloadVerdict Judge(std::string_view payload);
  // What Judge would count, taken from a recent payload of the same bytes where there is one.
  // Traffic whose payloads all differ makes the cache rest a while after a run of misses, so
  // that it costs such traffic almost nothing.
  PayloadCount Count(std::string_view payload) {
    if (resting_ == 0) return CountRecent(payload);
    --resting_;
    return CountOnce(payload);
  }

 private:
  static constexpr int kMissesBeforeRest = 32;
  static constexpr int kRest = 512;

  // The kind of a payload's text (inflated where it was a zlib stream).
  PayloadVerdict::Kind KindOf(std::string_view text) {
    if (text.empty()) return PayloadVerdict::Kind::kEmpty;
    const JsonCheck check = json_.Check(text);
    return check.ok && check.object ? PayloadVerdict::Kind::kJsonObject
                                    : PayloadVerdict::Kind::kInvalid;
  }
  // What Judge would count, without building the verdict: a zlib stream needs the verdict's
  // reason and inflated text, the rest only the kind.
  PayloadCount CountOnce(std::string_view payload) {
    if (StartsZlibStream(payload)) return CountOf(Judge(payload));
    return {KindOf(payload), false, false};
  }
  // Count through the cache of recent payloads.
  PayloadCount CountRecent(std::string_view payload);

  JsonValidator json_;
  ZlibInflater inflater_;
  RecentVerdicts recent_;
  int misses_ = 0;   // in a row
  int resting_ = 0;  // payloads still to judge without the cache
};

}  // namespace trelvik::receive
