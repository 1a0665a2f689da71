#include "cli/check_command.h"

#include <json/value.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <unordered_map>

#include "batch/behaviour_record.h"
#include "batch/manifest.h"
#include "batch/ramp_repeat.h"
#include "batch/record_text.h"
#include "cli/options.h"
#include "cli/printable_line.h"
#include "cli/ramp.h"
#include "cli/rate_plot.h"
#include "cli/replay.h"
#include "cli/report.h"
#include "cli/shard.h"
#include "cli/strict_json.h"
#include "platform/file.h"
#include "platform/sockets.h"

namespace trelvik::cli {

namespace {

const char* const kCommand = "check";
constexpr std::string_view kSessionMark = "MGUID";
// Bytes of context shown before and after an alteration's first difference.
constexpr std::size_t kContextBefore = 32;
constexpr std::size_t kContextAfter = 48;
// Bytes of a payload's start and end by which an altered replayed record finds its line.
constexpr std::size_t kEdge = 16;
// Candidates looked at per altered replayed record, at most.
constexpr std::size_t kMostCandidates = 64;

// What became of the records of one kind of sent item (one millisecond, or one line).
struct Balance {
  std::uint64_t sent = 0;
  std::uint64_t stored = 0;
  std::uint64_t missing = 0;
  std::uint64_t duplicated = 0;
  std::uint64_t altered = 0;
  std::uint64_t foreign = 0;

  // A sent item of s copies stored e times exactly and a times altered: the copies beyond s
  // are duplicates, altered ones first counting towards s after the exact ones.
  void Add(std::uint64_t s, std::uint64_t e, std::uint64_t a) {
    sent += s;
    stored += e + a;
    const std::uint64_t kept = std::min(e, s);
    const std::uint64_t alteredKept = std::min(a, s - kept);
    altered += alteredKept;
    missing += s - kept - alteredKept;
    duplicated += e + a - kept - alteredKept;
  }
  void Foreign(std::uint64_t n) {
    stored += n;
    foreign += n;
  }
  void Merge(const Balance& other) {
    sent += other.sent;
    stored += other.stored;
    missing += other.missing;
    duplicated += other.duplicated;
    altered += other.altered;
    foreign += other.foreign;
  }
  [[nodiscard]] bool Clean() const { return missing == 0 && duplicated == 0 && altered == 0; }
};

Json::Value BalanceJson(const Balance& balance) {
  Json::Value value(Json::objectValue);
  value["sent"] = Json::UInt64(balance.sent);
  value["stored"] = Json::UInt64(balance.stored);
  value["missing"] = Json::UInt64(balance.missing);
  value["duplicated"] = Json::UInt64(balance.duplicated);
  value["altered"] = Json::UInt64(balance.altered);
  value["foreign"] = Json::UInt64(balance.foreign);
  return value;
}

// The first record of one kind of alteration.
struct Example {
  std::string kind;
  std::uint64_t count = 0;
  std::string where;  // "second 2027-01-02 06:10:00.123" or "line 12"
  std::string sent;
  std::string stored;
};

std::string Hex(std::string_view bytes) {
  std::string text;
  char byte[4];
  for (const char c : bytes) {
    std::snprintf(byte, sizeof byte, "%s%02X", text.empty() ? "" : " ",
                  static_cast<unsigned>(static_cast<unsigned char>(c)));
    text += byte;
  }
  return text;
}

std::size_t FirstDifference(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  const auto at =
      std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(common), b.begin());
  return static_cast<std::size_t>(at.first - a.begin());
}

bool AllOf(std::string_view bytes, std::string_view set) {
  return bytes.find_first_not_of(set) == std::string_view::npos;
}

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// What a collector did to a sent text, by the bytes.
std::string AlterationKind(std::string_view sent, std::string_view stored) {
  if (stored.size() < sent.size() && sent.substr(0, stored.size()) == stored) {
    const std::string_view tail = sent.substr(stored.size());
    if (AllOf(tail, std::string_view("\r\n\0", 3))) return "trailing line break or NUL dropped";
    return "cut at " + std::to_string(stored.size()) + " bytes";
  }
  if (stored.size() < sent.size() && EndsWith(sent, stored))
    return "start taken off (read as a header)";
  if (stored.size() > sent.size() && stored.substr(0, sent.size()) == sent)
    return "bytes added at the end";
  const bool hadControl =
      sent.find_first_of(std::string_view("\0\x01\x02\x03\x04\x05\x06\a\b\t\n\v\f\r", 14)) !=
      std::string_view::npos;
  if (hadControl && stored.find('#') != std::string_view::npos &&
      std::count(stored.begin(), stored.end(), '#') > std::count(sent.begin(), sent.end(), '#'))
    return "control bytes escaped as #ooo";
  if (stored.find('\\') != std::string_view::npos && hadControl) return "control bytes escaped";
  return "changed";
}

// rsyslog's escape of control bytes: "#" and three octal digits.
std::string Unescaped(std::string_view stored) {
  std::string text;
  text.reserve(stored.size());
  const auto octal = [&](std::size_t at) { return stored[at] >= '0' && stored[at] <= '7'; };
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (stored[i] == '#' && i + 3 < stored.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      text.push_back(static_cast<char>((stored[i + 1] - '0') * 64 + (stored[i + 2] - '0') * 8 +
                                       (stored[i + 3] - '0')));
      i += 3;
      continue;
    }
    text.push_back(stored[i]);
  }
  return text;
}

// ---- the records a run generated, per second and millisecond

std::uint64_t LocalKey(const platform::LocalTime& t) {
  return ((((static_cast<std::uint64_t>(t.year) * 13 + static_cast<unsigned>(t.month)) * 32 +
            static_cast<unsigned>(t.day)) *
               24 +
           static_cast<unsigned>(t.hour)) *
              60 +
          static_cast<unsigned>(t.minute)) *
             61 +
         static_cast<unsigned>(t.second);
}

std::string LocalText(const platform::LocalTime& t, int ms = -1) {
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  std::string out = text;
  if (ms >= 0) {
    std::snprintf(text, sizeof text, ".%03d", ms);
    out += text;
  }
  return out;
}

// The local second and millisecond a record names in its session_no ("MGUID" and 17 digits).
bool SessionTime(std::string_view record, platform::LocalTime& local, int& ms) {
  for (std::size_t at = record.find(kSessionMark); at != std::string_view::npos;
       at = record.find(kSessionMark, at + 1)) {
    const std::size_t digits = at + kSessionMark.size();
    if (digits + 17 > record.size()) return false;
    int values[17];
    bool ok = true;
    for (int i = 0; i < 17 && ok; ++i) {
      const char c = record[digits + static_cast<std::size_t>(i)];
      ok = c >= '0' && c <= '9';
      values[i] = c - '0';
    }
    if (!ok) continue;
    const auto number = [&](int from, int count) {
      int n = 0;
      for (int i = from; i < from + count; ++i) n = n * 10 + values[i];
      return n;
    };
    local = {
        number(0, 4), number(4, 2), number(6, 2), number(8, 2), number(10, 2), number(12, 2), 0};
    ms = number(14, 3);
    return true;
  }
  return false;
}

// The local second a record names in its cli_time ("YYYY-MM-DD hh:mm:ss"): a record cut before
// its session_no still names its second.
bool CliTime(std::string_view record, platform::LocalTime& local) {
  const std::size_t key = record.find("cli_time");
  if (key == std::string_view::npos) return false;
  std::size_t at = key + 8;
  for (std::size_t skipped = 0;
       at < record.size() && skipped < 8 && (record[at] < '0' || record[at] > '9');
       ++at, ++skipped) {
  }
  if (at + 19 > record.size()) return false;
  const std::string_view text = record.substr(at, 19);
  static constexpr std::string_view kForm = "dddd-dd-dd dd:dd:dd";
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kForm[i] == 'd' ? !digit : text[i] != kForm[i]) return false;
  }
  const auto number = [&](std::size_t from, std::size_t count) {
    int n = 0;
    for (std::size_t i = from; i < from + count; ++i) n = n * 10 + (text[i] - '0');
    return n;
  };
  local = {
      number(0, 4), number(5, 2), number(8, 2), number(11, 2), number(14, 2), number(17, 2), 0};
  return true;
}

struct Slot {
  std::uint32_t step = 0;
  std::int64_t unix = 0;
  platform::LocalTime local;
  std::array<std::uint32_t, 1000> sent{};
  std::array<std::uint32_t, 1000> exact{};
  std::array<std::uint32_t, 1000> altered{};
  std::uint64_t foreign = 0;
  // Altered records that name this second but not their millisecond (cut before it), given to
  // the milliseconds that lack a record once the whole store is read.
  std::uint64_t alteredSecondOnly = 0;
  // The record text of millisecond 0 and where its millisecond digits are, once needed.
  std::string text;
  std::size_t msAt = 0;
  std::optional<Json::Value> value;
};

class GeneratedSent {
 public:
  void Add(const ManifestSecond& second) {
    const auto key = std::make_pair(second.step, second.unix);
    auto found = byStepSecond_.find(key);
    if (found == byStepSecond_.end()) {
      found = byStepSecond_.emplace(key, slots_.size()).first;
      Slot slot;
      slot.step = second.step;
      slot.unix = second.unix;
      slot.local = second.local;
      slots_.push_back(std::move(slot));
      byLocal_[LocalKey(second.local)].push_back(found->second);
    }
    Slot& slot = slots_[found->second];
    for (std::size_t i = 0; i < 1000; ++i) slot.sent[i] += second.counts[i];
  }

  [[nodiscard]] bool empty() const { return slots_.empty(); }
  std::vector<Slot>& slots() { return slots_; }

  // The slots of a local second (several: a second that two steps share, a repeated hour).
  const std::vector<std::size_t>* Find(const platform::LocalTime& local) {
    const std::uint64_t key = LocalKey(local);
    if (cached_ != nullptr && cachedKey_ == key) return cached_;
    const auto found = byLocal_.find(key);
    cachedKey_ = key;
    cached_ = found == byLocal_.end() ? nullptr : &found->second;
    return cached_;
  }

  static const std::string& Text(Slot& slot) {
    if (slot.text.empty()) {
      slot.text =
          RecordText(BuildBehaviourRecordAt(slot.local, static_cast<std::uint32_t>(slot.unix)));
      const std::size_t mark = slot.text.find(kSessionMark);
      slot.msAt = mark == std::string::npos ? 0 : mark + kSessionMark.size() + 14;
    }
    return slot.text;
  }

  static std::string Expected(Slot& slot, int ms) {
    std::string text = Text(slot);
    if (slot.msAt + 3 <= text.size()) {
      text[slot.msAt] = static_cast<char>('0' + ms / 100);
      text[slot.msAt + 1] = static_cast<char>('0' + ms / 10 % 10);
      text[slot.msAt + 2] = static_cast<char>('0' + ms % 10);
    }
    return text;
  }

  static bool SameBytes(Slot& slot, int ms, std::string_view record) {
    const std::string& text = Text(slot);
    if (record.size() != text.size() || slot.msAt + 3 > text.size()) return false;
    const char digits[3] = {static_cast<char>('0' + ms / 100),
                            static_cast<char>('0' + ms / 10 % 10),
                            static_cast<char>('0' + ms % 10)};
    return std::memcmp(record.data(), text.data(), slot.msAt) == 0 &&
           std::memcmp(record.data() + slot.msAt, digits, 3) == 0 &&
           std::memcmp(record.data() + slot.msAt + 3, text.data() + slot.msAt + 3,
                       text.size() - slot.msAt - 3) == 0;
  }

  static bool SameValue(Slot& slot, int ms, std::string_view record) {
    if (!slot.value) {
      slot.value = ParseStrictJson(Text(slot)).value_or(Json::Value());
    }
    std::optional<Json::Value> stored = ParseStrictJson(record);
    if (!stored || !stored->isObject()) return false;
    const std::string expected = Expected(slot, ms);
    const std::size_t mark = expected.find(kSessionMark);
    const std::string session = expected.substr(mark, kSessionMark.size() + 17);
    if (!(*stored)["session_no"].isString() || (*stored)["session_no"].asString() != session)
      return false;
    (*stored)["session_no"] = (*slot.value)["session_no"];
    return *stored == *slot.value;
  }

 private:
  std::vector<Slot> slots_;
  std::map<std::pair<std::uint32_t, std::int64_t>, std::size_t> byStepSecond_;
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> byLocal_;
  std::uint64_t cachedKey_ = 0;
  const std::vector<std::size_t>* cached_ = nullptr;
};

// ---- the lines a run replayed

class ReplaySent {
 public:
  // The file's payloads (lines, or zlib streams), read once per file and form.
  const ReplayLines* Load(const std::string& path, bool gzip, Io& io, std::string& problem) {
    const std::string key = (gzip ? "1" : "0") + path;
    if (const auto found = files_.find(key); found != files_.end()) return found->second.get();
    platform::FileStatus status;
    platform::File file = platform::File::OpenForReading(path, &status, io.stop);
    if (!file.valid()) {
      problem = "cannot read the replayed file " + path + ": " + platform::Describe(status) +
                " (--replay names where it is now)";
      return nullptr;
    }
    ReplaySettings settings;
    settings.maxPayload = platform::kMaxUdp6Payload;
    settings.gzip = gzip;
    auto lines = std::make_unique<ReplayLines>();
    const ReadSomeFunction read = [&file, &io](char* buffer, std::size_t size, std::size_t& got) {
      return file.ReadSome(buffer, size, got, io.stop);
    };
    std::string why;
    if (ReadReplay(read, settings, *lines, why) != ReplayRead::kDone) {
      problem = "cannot read the replayed file " + path + ": " + why;
      return nullptr;
    }
    return files_.emplace(key, std::move(lines)).first->second.get();
  }

  // The sent counts of a manifest's runs of lines, over the shard's part of all.
  bool Add(const ManifestData& manifest, const ReplayLines& all, std::string& problem) {
    const Shard shard{static_cast<std::uint32_t>(manifest.shardIndex),
                      static_cast<std::uint32_t>(manifest.shardCount)};
    std::uint64_t hash = Fnv1a(nullptr, 0);
    std::uint64_t bytes = 0;
    std::uint64_t count = 0;
    for (std::size_t i = shard.index; i < all.size(); i += shard.count) {
      hash = Fnv1a(all[i].data(), all[i].size(), hash);
      bytes += all[i].size();
      ++count;
    }
    const ManifestReplay& file = manifest.replayFile;
    if (count != file.lines || bytes != file.bytes || hash != file.hash) {
      problem = "the replayed file " + file.path + " is not the one the run sent (shard " +
                std::to_string(shard.index) + "/" + std::to_string(shard.count) + ": " +
                std::to_string(count) + " lines of " + std::to_string(bytes) +
                " bytes here, the manifest says " + std::to_string(file.lines) + " of " +
                std::to_string(file.bytes) + ", or their hash differs)";
      return false;
    }
    if (all_ != nullptr && all_ != &all) {
      problem = "the manifests name different replayed files";
      return false;
    }
    if (all_ == nullptr) Index(all);
    for (const ManifestLines& run : manifest.lines) {
      for (std::uint64_t j = run.first; j <= run.last; ++j) {
        const std::size_t line = shard.index + static_cast<std::size_t>(j) * shard.count;
        sent_[lineGroup_[line]] += run.count;
      }
    }
    return true;
  }

  [[nodiscard]] bool empty() const { return all_ == nullptr; }

  // The group of payloads a stored record is, exactly; or nullopt.
  std::optional<std::uint32_t> Exact(std::string_view record) const {
    const auto found = groups_.find(record);
    if (found == groups_.end()) return std::nullopt;
    return found->second;
  }

  // The group an altered record most likely came from: its bytes with the usual alterations
  // undone, else the payload sharing the longest start or end with it.
  std::optional<std::uint32_t> Altered(std::string_view record) const {
    const std::string plain = Unescaped(record);
    if (plain != record) {
      if (const auto found = Exact(plain)) return found;
    }
    for (const std::string_view tail :
         {std::string_view("\n"), std::string_view("\0", 1), std::string_view("\r\n")}) {
      const std::string longer = std::string(record) + std::string(tail);
      if (const auto found = Exact(longer)) return found;
    }
    if (const auto found = Tail(record)) return found;
    std::optional<std::uint32_t> best;
    std::size_t bestShared = 0;
    const auto consider = [&](const std::unordered_multimap<std::uint64_t, std::uint32_t>& index,
                              std::uint64_t key, bool fromEnd) {
      auto [at, end] = index.equal_range(key);
      for (std::size_t seen = 0; at != end && seen < kMostCandidates; ++at, ++seen) {
        const std::string_view payload = Payload(at->second);
        std::size_t shared = 0;
        if (fromEnd) {
          while (shared < payload.size() && shared < record.size() &&
                 payload[payload.size() - 1 - shared] == record[record.size() - 1 - shared])
            ++shared;
        } else {
          shared = FirstDifference(payload, record);
        }
        // Of lines that share as much, the one closest in length, then one the store does not
        // hold enough of yet (a collector that takes off the part that tells lines apart
        // leaves them alike).
        const auto apart = [&](std::uint32_t group) {
          const std::size_t size = Payload(group).size();
          return size > record.size() ? size - record.size() : record.size() - size;
        };
        const bool better = !best || shared > bestShared ||
                            (shared == bestShared && (apart(at->second) != apart(*best)
                                                          ? apart(at->second) < apart(*best)
                                                          : !Room(*best) && Room(at->second)));
        if (shared > 0 && better) {
          bestShared = shared;
          best = at->second;
        }
      }
    };
    if (record.size() >= kEdge) {
      consider(byStart_, Fnv1a(record.data(), kEdge), false);
      consider(byEnd_, Fnv1a(record.data() + record.size() - kEdge, kEdge), true);
    }
    return best;
  }

  static constexpr int kAnchors = 4;

  // The line a record is the end of, from the record's first quote on; of several, one the
  // store still lacks.
  std::optional<std::uint32_t> Tail(std::string_view record) const {
    const std::size_t quote = record.find('"');
    if (quote == std::string_view::npos) return std::nullopt;
    if (!tailsIndexed_) {
      tailsIndexed_ = true;
      for (std::uint32_t group = 0; group < firstLine_.size(); ++group) {
        const std::string_view payload = Payload(group);
        std::size_t at = payload.find('"');
        for (int anchor = 0; anchor < kAnchors && at != std::string_view::npos; ++anchor) {
          byTail_.emplace(Fnv1a(payload.data() + at, payload.size() - at), group);
          at = payload.find('"', payload.find('"', at + 1) + 1);
          if (at == std::string_view::npos || at >= payload.size()) break;
        }
      }
    }
    const std::string_view tail = record.substr(quote);
    std::optional<std::uint32_t> found;
    auto [at, end] = byTail_.equal_range(Fnv1a(tail.data(), tail.size()));
    // The closest in length first (the least taken off), then one the store still lacks.
    const auto apart = [&](std::uint32_t group) { return Payload(group).size() - record.size(); };
    for (; at != end; ++at) {
      if (!EndsWith(Payload(at->second), record)) continue;
      const bool better = !found || apart(at->second) < apart(*found) ||
                          (apart(at->second) == apart(*found) && !Room(*found) && Room(at->second));
      if (better) found = at->second;
    }
    return found;
  }

  [[nodiscard]] bool Room(std::uint32_t group) const {
    return sent_[group] > exact_[group] + altered_[group];
  }
  [[nodiscard]] std::string_view Payload(std::uint32_t group) const {
    return (*all_)[firstLine_[group]];
  }
  [[nodiscard]] std::size_t Line(std::uint32_t group) const { return firstLine_[group] + 1; }
  [[nodiscard]] std::size_t groups() const { return firstLine_.size(); }
  std::vector<std::uint64_t>& sent() { return sent_; }
  std::vector<std::uint64_t>& exact() { return exact_; }
  std::vector<std::uint64_t>& altered() { return altered_; }

 private:
  void Index(const ReplayLines& all) {
    all_ = &all;
    lineGroup_.resize(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
      const auto [at, added] =
          groups_.emplace(all[i], static_cast<std::uint32_t>(firstLine_.size()));
      if (added) {
        firstLine_.push_back(i);
        const std::string_view payload = all[i];
        if (payload.size() >= kEdge) {
          byStart_.emplace(Fnv1a(payload.data(), kEdge), at->second);
          byEnd_.emplace(Fnv1a(payload.data() + payload.size() - kEdge, kEdge), at->second);
        }
      }
      lineGroup_[i] = at->second;
    }
    sent_.assign(firstLine_.size(), 0);
    exact_.assign(firstLine_.size(), 0);
    altered_.assign(firstLine_.size(), 0);
  }

  std::map<std::string, std::unique_ptr<ReplayLines>> files_;
  const ReplayLines* all_ = nullptr;
  std::unordered_map<std::string_view, std::uint32_t> groups_;
  std::unordered_multimap<std::uint64_t, std::uint32_t> byStart_;
  std::unordered_multimap<std::uint64_t, std::uint32_t> byEnd_;
  // From a payload's first, second, ... kAnchors-th quote to its end: a record whose start a
  // collector took off (up to a few quoted strings of it) is one of these from its own first
  // quote on. Built when first needed: a store without such records never pays for it.
  mutable std::unordered_multimap<std::uint64_t, std::uint32_t> byTail_;
  mutable bool tailsIndexed_ = false;
  std::vector<std::uint32_t> lineGroup_;
  std::vector<std::size_t> firstLine_;
  std::vector<std::uint64_t> sent_;
  std::vector<std::uint64_t> exact_;
  std::vector<std::uint64_t> altered_;
};

// ---- the check

class Checker {
 public:
  explicit Checker(const CheckArgs& args) : args_(args) {}

  GeneratedSent& generated() { return generated_; }
  ReplaySent& replay() { return replay_; }

  void Take(std::string_view record) {
    if (!generated_.empty()) {
      TakeGenerated(record);
    } else {
      TakeReplayed(record);
    }
  }
  void TakeOversized() {
    ++oversized_;
    ++foreign_;
  }

  std::vector<Example>& examples() { return examples_; }
  [[nodiscard]] std::uint64_t foreignWithoutSecond() const { return foreign_; }
  [[nodiscard]] std::uint64_t oversized() const { return oversized_; }

 private:
  bool Same(Slot& slot, int ms, std::string_view record) const {
    return args_.compareValues ? GeneratedSent::SameValue(slot, ms, record)
                               : GeneratedSent::SameBytes(slot, ms, record);
  }

  void TakeGenerated(std::string_view record) {
    platform::LocalTime local;
    int ms = 0;
    const std::vector<std::size_t>* found = nullptr;
    if (SessionTime(record, local, ms)) {
      found = generated_.Find(local);
    } else if (CliTime(record, local)) {
      if (const auto* second = generated_.Find(local)) {
        Slot& slot = generated_.slots()[second->front()];
        ++slot.alteredSecondOnly;
        Note(GeneratedSent::Expected(slot, 0), record, "second " + LocalText(slot.local));
        return;
      }
    }
    if (found == nullptr) {
      ++foreign_;
      return;
    }
    std::vector<Slot>& slots = generated_.slots();
    const auto index = static_cast<std::size_t>(ms);
    Slot* open = nullptr;  // the first that still lacks a record of this millisecond
    Slot* any = nullptr;   // the first that sent any
    for (const std::size_t i : *found) {
      Slot& slot = slots[i];
      if (slot.sent[index] == 0) continue;
      if (any == nullptr) any = &slot;
      if (open == nullptr && slot.exact[index] + slot.altered[index] < slot.sent[index])
        open = &slot;
    }
    if (any == nullptr) {
      // A second of the run, a millisecond it sent nothing in.
      ++slots[found->front()].foreign;
      return;
    }
    Slot* target = open != nullptr ? open : any;
    for (const std::size_t i : *found) {
      Slot& slot = slots[i];
      if (slot.sent[index] != 0 && slot.unix != target->unix && Same(slot, ms, record)) {
        target = &slot;
        break;
      }
    }
    if (Same(*target, ms, record)) {
      ++target->exact[index];
      return;
    }
    ++target->altered[index];
    Note(GeneratedSent::Expected(*target, ms), record, "second " + LocalText(target->local, ms));
  }

  void TakeReplayed(std::string_view record) {
    if (const auto group = replay_.Exact(record)) {
      ++replay_.exact()[*group];
      return;
    }
    if (args_.compareValues) {
      // A store that writes the JSON again: the line whose value it is, by its start.
      if (const auto group = replay_.Altered(record)) {
        const auto sent = ParseStrictJson(replay_.Payload(*group));
        const auto stored = ParseStrictJson(record);
        if (sent && stored && *sent == *stored) {
          ++replay_.exact()[*group];
          return;
        }
      }
    }
    const auto group = replay_.Altered(record);
    if (!group) {
      ++foreign_;
      return;
    }
    ++replay_.altered()[*group];
    Note(std::string(replay_.Payload(*group)), record,
         "line " + std::to_string(replay_.Line(*group)));
  }

  void Note(const std::string& sent, std::string_view stored, const std::string& where) {
    const std::string kind = AlterationKind(sent, stored);
    for (Example& example : examples_) {
      if (example.kind == kind) {
        ++example.count;
        return;
      }
    }
    examples_.push_back({kind, 1, where, sent, std::string(stored)});
  }

  const CheckArgs& args_;
  GeneratedSent generated_;
  ReplaySent replay_;
  std::vector<Example> examples_;
  std::uint64_t foreign_ = 0;  // matched to no second of the run
  std::uint64_t oversized_ = 0;
};

// ---- inputs

// Whether a file starts as a manifest does.
bool LooksLikeManifest(const std::string& path) {
  if (path == "-") return false;
  std::ifstream file(path, std::ios::binary);
  char head[17] = {};
  file.read(head, sizeof head);
  return file.gcount() == sizeof head && std::string_view(head, 16) == "trelvik-manifest" &&
         head[16] == ' ';
}

struct Manifests {
  std::vector<ManifestData> data;
  bool replay = false;
  std::uint64_t refused = 0;
  std::vector<ManifestStep> steps;
};

bool ReadManifests(const std::vector<std::string>& paths, Manifests& manifests, Io& io) {
  for (const std::string& path : paths) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      Fail(kCommand, "cannot read the manifest " + path, io);
      return false;
    }
    ManifestData data;
    std::string problem;
    if (!ReadManifest(file, data, problem)) {
      Fail(kCommand, "manifest " + path + ": " + problem, io);
      return false;
    }
    if (!manifests.data.empty() && manifests.replay != data.replay) {
      Fail(kCommand,
           "manifest " + path + " is of " + (data.replay ? "a replay" : "generated records") +
               ", the first of " + (manifests.replay ? "a replay" : "generated records") +
               ": give the manifests of one run",
           io);
      return false;
    }
    manifests.replay = data.replay;
    manifests.refused += data.refused;
    for (const ManifestStep& step : data.steps) {
      if (std::none_of(manifests.steps.begin(), manifests.steps.end(),
                       [&](const ManifestStep& s) { return s.step == step.step; }))
        manifests.steps.push_back(step);
    }
    manifests.data.push_back(std::move(data));
  }
  std::sort(manifests.steps.begin(), manifests.steps.end(),
            [](const ManifestStep& a, const ManifestStep& b) { return a.step < b.step; });
  return true;
}

// Reads one store into the checker; false with the problem when it could not be read whole.
bool ReadStore(const std::string& path, const CheckArgs& args, Checker& checker, Io& io,
               StoreFormat& seen, std::string& problem) {
  const bool standardInput = path == "-";
  const std::string name = standardInput ? "standard input" : path;
  platform::File file;
  ReadSomeFunction read = [&io](char* buffer, std::size_t size, std::size_t& got) {
    return ReadSomeInput(io, buffer, size, got);
  };
  if (!standardInput) {
    platform::FileStatus status;
    file = platform::File::OpenForReading(path, &status, io.stop);
    const auto identity = file.valid() ? file.Identify() : platform::IdentifyPath(path);
    if (identity && identity->kind == platform::FileIdentity::Kind::kDirectory) {
      problem = "cannot read " + name + ": it is a folder";
      return false;
    }
    if (!file.valid()) {
      problem = "cannot read " + name + ": " + platform::Describe(status);
      return false;
    }
    read = [&file, &io](char* buffer, std::size_t size, std::size_t& got) {
      return file.ReadSome(buffer, size, got, io.stop);
    };
  }
  StoreReader reader(read, args.format);
  std::string_view record;
  for (;;) {
    switch (reader.Next(record)) {
      case StoreReader::Item::kRecord:
        checker.Take(record);
        continue;
      case StoreReader::Item::kOversized:
        checker.TakeOversized();
        continue;
      case StoreReader::Item::kEnd:
        seen = reader.format();
        return true;
      case StoreReader::Item::kMalformed:
        problem = name + ": " + reader.problem() + " (read as " + Name(reader.format()) + ")";
        return false;
      case StoreReader::Item::kReadFailed:
        problem = "cannot read " + name + ": " + reader.problem();
        return false;
      case StoreReader::Item::kInterrupted:
        problem = "interrupted while reading " + name;
        return false;
    }
  }
}

// ---- the result

struct SecondRow {
  std::int64_t unix = 0;
  platform::LocalTime local;
  Balance balance;
};

struct StepRow {
  ManifestStep step;
  Balance balance;
};

struct Result {
  Balance total;
  std::vector<SecondRow> seconds;
  std::vector<StepRow> steps;
  std::uint64_t foreignWithoutSecond = 0;
};

Result Tally(Checker& checker, const Manifests& manifests) {
  Result result;
  std::map<std::int64_t, SecondRow> seconds;
  std::map<std::uint32_t, Balance> steps;
  for (Slot& slot : checker.generated().slots()) {
    // Records that name only their second fill the milliseconds that lack one, in order; any
    // beyond them are copies of records the store holds already.
    std::uint64_t unplaced = slot.alteredSecondOnly;
    for (std::size_t ms = 0; ms < 1000 && unplaced > 0; ++ms) {
      const std::uint64_t held = std::uint64_t{slot.exact[ms]} + slot.altered[ms];
      const std::uint64_t room = slot.sent[ms] > held ? slot.sent[ms] - held : 0;
      const std::uint64_t take = std::min(room, unplaced);
      slot.altered[ms] += static_cast<std::uint32_t>(take);
      unplaced -= take;
    }
    if (unplaced > 0) {
      for (std::size_t ms = 0; ms < 1000; ++ms) {
        if (slot.sent[ms] == 0) continue;
        slot.altered[ms] += static_cast<std::uint32_t>(unplaced);
        break;
      }
    }
    Balance here;
    for (std::size_t ms = 0; ms < 1000; ++ms)
      here.Add(slot.sent[ms], slot.exact[ms], slot.altered[ms]);
    here.Foreign(slot.foreign);
    SecondRow& row = seconds[slot.unix];
    row.unix = slot.unix;
    row.local = slot.local;
    row.balance.Merge(here);
    steps[slot.step].Merge(here);
    result.total.Merge(here);
  }
  ReplaySent& replay = checker.replay();
  for (std::size_t g = 0; g < replay.groups(); ++g)
    result.total.Add(replay.sent()[g], replay.exact()[g], replay.altered()[g]);
  result.foreignWithoutSecond = checker.foreignWithoutSecond();
  result.total.Foreign(result.foreignWithoutSecond);
  for (auto& [unix, row] : seconds) result.seconds.push_back(row);
  if (!manifests.replay) {
    for (const ManifestStep& step : manifests.steps)
      result.steps.push_back({step, steps[step.step]});
  }
  return result;
}

StepResult AsStep(const StepRow& row) {
  StepResult step;
  step.step = row.step.step;
  step.rate = row.step.rate;
  step.seconds = row.step.endedAt - row.step.startedAt;
  step.sent = row.balance.sent;
  step.dropped = row.balance.missing;
  return step;
}

// The steps as the capacity search judges them: every run of a rate (a --repeat run has several)
// must stay within; the steps with nothing sent are no run.
batch::RampOutcome AsRamp(const Result& result) {
  batch::RampOutcome ramp;
  for (const StepRow& row : result.steps) {
    if (row.balance.sent > 0) ramp.steps.push_back(AsStep(row));
  }
  return ramp;
}

std::string Percent(double fraction) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f%%", fraction * 100.0);
  return text;
}

struct Context {
  std::size_t firstDifference = 0;
  std::size_t from = 0;
  std::string sent;
  std::string stored;
  std::string sentBytes;
  std::string storedBytes;
};

Context Around(const Example& example) {
  Context context;
  context.firstDifference = FirstDifference(example.sent, example.stored);
  context.from =
      context.firstDifference > kContextBefore ? context.firstDifference - kContextBefore : 0;
  const auto window = [&](const std::string& bytes) {
    if (context.from >= bytes.size()) return std::string_view();
    return std::string_view(bytes).substr(context.from,
                                          context.firstDifference - context.from + kContextAfter);
  };
  const auto at = [&](const std::string& bytes) {
    if (context.firstDifference >= bytes.size()) return std::string_view();
    return std::string_view(bytes).substr(context.firstDifference, 8);
  };
  const std::size_t before = context.firstDifference - context.from;
  const auto marked = [&](std::string_view shown) {
    const std::string_view head = shown.substr(0, std::min(before, shown.size()));
    const std::string_view tail = shown.size() > before ? shown.substr(before) : std::string_view();
    return std::string(context.from > 0 ? "..." : "") + PrintableLine(head) + ">>>" +
           PrintableLine(tail);
  };
  context.sent = marked(window(example.sent));
  context.stored = marked(window(example.stored));
  context.sentBytes = Hex(at(example.sent));
  context.storedBytes = Hex(at(example.stored));
  return context;
}

// The capacity the store's losses give: the highest rate (all of whose runs) stayed within.
void WriteCapacity(const batch::RampOutcome& ramp, const batch::RateSummary& rates, bool repeated,
                   const CheckArgs& args, std::ostream& out) {
  if (!rates.best) {
    out << "capacity: none of the steps stayed within " << Percent(args.maxLoss) << '\n';
    return;
  }
  const batch::RateRuns& best = rates.rates[*rates.best];
  out << "capacity: " << FormatRate(best.rate) << "/s, the highest rate whose loss as the "
      << "store saw it stayed within " << Percent(args.maxLoss);
  if (repeated) {
    out << " in all of its " << best.runs.size() << " runs (loss median "
        << Percent(best.median.value_or(0.0)) << ", spread "
        << Percent(best.highest.value_or(0.0) - best.lowest.value_or(0.0)) << ")";
  } else {
    out << " (step " << ramp.steps[best.runs.front()].step << ")";
  }
  out << '\n';
}

// The per-second table and its total.
void WriteTable(const Result& result, const Manifests& manifests, std::ostream& out) {
  char line[160];
  const char* const format = "%-21s %10s %10s %10s %10s %10s %10s\n";
  const auto row = [&](const std::string& name, const Balance& b) {
    std::snprintf(line, sizeof line, format, name.c_str(), std::to_string(b.sent).c_str(),
                  std::to_string(b.stored).c_str(), std::to_string(b.missing).c_str(),
                  std::to_string(b.duplicated).c_str(), std::to_string(b.altered).c_str(),
                  std::to_string(b.foreign).c_str());
    out << line;
  };
  std::snprintf(line, sizeof line, format, manifests.replay ? "" : "second", "sent", "stored",
                "missing", "duplicated", "altered", "foreign");
  out << line;
  for (const SecondRow& second : result.seconds) row(LocalText(second.local), second.balance);
  row("total", result.total);
}

// What the table cannot place: records of no second, and sends the system refused.
void WriteUnplaced(const Result& result, const Manifests& manifests, std::uint64_t oversized,
                   std::ostream& out) {
  if (result.foreignWithoutSecond > 0) {
    out << "foreign: " << result.foreignWithoutSecond
        << (manifests.replay ? " stored records are no line of the replay"
                             : " stored records name no second and millisecond of the run");
    if (oversized > 0) out << " (" << oversized << " of them longer than any datagram)";
    out << '\n';
  }
  if (manifests.refused > 0) {
    out << "refused: " << manifests.refused
        << " of the sent were refused by the system here and never left\n";
  }
}

// The first record of each kind of alteration, sent and stored side by side.
void WriteExamples(const std::vector<Example>& examples, std::ostream& out) {
  for (const Example& example : examples) {
    const Context context = Around(example);
    out << "altered, " << example.kind << ": " << example.count
        << (example.count == 1 ? " record" : " records") << "; the first, of " << example.where
        << ", differs at byte " << context.firstDifference << " (" << example.sent.size()
        << " bytes sent, " << example.stored.size() << " stored)\n"
        << "  sent:   " << context.sent << "\n  stored: " << context.stored
        << "\n  bytes there: sent " << (context.sentBytes.empty() ? "(its end)" : context.sentBytes)
        << ", stored " << (context.storedBytes.empty() ? "(its end)" : context.storedBytes) << '\n';
  }
}

// A ramp's steps as the store saw them, each rate's runs when they were repeated.
void WriteSteps(const Result& result, const CheckArgs& args, std::ostream& out) {
  for (const StepRow& stepRow : result.steps) {
    const StepResult step = AsStep(stepRow);
    const auto loss = Loss(step);
    out << "step " << step.step << " at " << FormatRate(step.rate) << "/s: sent " << step.sent
        << ", " << stepRow.balance.missing << " missing from the store ("
        << (loss ? Percent(*loss) : "-") << "), " << stepRow.balance.altered << " altered, "
        << (WithinLoss(step, args.maxLoss) ? "within " : "over ") << Percent(args.maxLoss) << '\n';
  }
  const batch::RampOutcome ramp = AsRamp(result);
  const batch::RateSummary rates = batch::SummarizeRates(ramp.steps, args.maxLoss);
  const bool repeated = rates.rates.size() < ramp.steps.size();
  if (repeated) {
    for (const batch::RateRuns& rate : rates.rates) {
      out << "rate " << FormatRate(rate.rate) << "/s: " << rate.runs.size() << " runs, loss "
          << "median " << (rate.median ? Percent(*rate.median) : "-") << ", from "
          << (rate.lowest ? Percent(*rate.lowest) : "-") << " to "
          << (rate.highest ? Percent(*rate.highest) : "-") << ", "
          << (rate.within ? "every run within " : "not every run within ") << Percent(args.maxLoss)
          << '\n';
    }
  }
  WriteCapacity(ramp, rates, repeated, args, out);
}

void WriteText(const Result& result, const std::vector<Example>& examples,
               const Manifests& manifests, const CheckArgs& args,
               const std::vector<std::string>& stores, const std::vector<std::string>& problems,
               std::uint64_t oversized, Io& io) {
  std::ostream& out = io.out;
  out << "checked " << stores.size() << (stores.size() == 1 ? " store" : " stores") << " against "
      << manifests.data.size() << (manifests.data.size() == 1 ? " manifest" : " manifests") << " ("
      << (manifests.replay ? "a replay" : "generated records") << "), compared by "
      << (args.compareValues ? "JSON values" : "bytes") << '\n';
  WriteTable(result, manifests, out);
  WriteUnplaced(result, manifests, oversized, out);
  WriteExamples(examples, out);
  if (!result.steps.empty()) WriteSteps(result, args, out);
  for (const std::string& problem : problems) out << "problem: " << problem << '\n';
  const Balance& t = result.total;
  if (t.Clean() && problems.empty()) {
    out << "result: every record sent is stored, once and unchanged\n";
  } else {
    out << "result: " << t.missing << " missing, " << t.duplicated << " duplicated, " << t.altered
        << " altered" << (problems.empty() ? "" : ", and the check is incomplete") << '\n';
  }
}

// The manifests and stores the check read, each store with the format it was read as.
void InputsJson(const CheckArgs& args, const std::vector<std::string>& stores,
                const std::vector<std::string>& formats, Json::Value& value) {
  Json::Value manifestList(Json::arrayValue);
  for (const std::string& path : args.manifests) {
    if (std::find(stores.begin(), stores.end(), path) == stores.end()) manifestList.append(path);
  }
  value["manifests"] = manifestList;
  Json::Value storeList(Json::arrayValue);
  for (std::size_t i = 0; i < stores.size(); ++i) {
    Json::Value store(Json::objectValue);
    store["path"] = stores[i];
    store["format"] = i < formats.size() ? Json::Value(formats[i]) : Json::Value();
    storeList.append(store);
  }
  value["stores"] = storeList;
}

Json::Value SecondsJson(const Result& result) {
  Json::Value seconds(Json::arrayValue);
  for (const SecondRow& row : result.seconds) {
    Json::Value second = BalanceJson(row.balance);
    second["second"] = LocalText(row.local);
    second["unix"] = Json::Int64(row.unix);
    seconds.append(second);
  }
  return seconds;
}

Json::Value AlterationsJson(const std::vector<Example>& examples) {
  Json::Value alterations(Json::arrayValue);
  for (const Example& example : examples) {
    const Context context = Around(example);
    Json::Value item(Json::objectValue);
    item["kind"] = example.kind;
    item["count"] = Json::UInt64(example.count);
    item["first"] = example.where;
    item["first_difference"] = Json::UInt64(context.firstDifference);
    item["sent_bytes"] = Json::UInt64(example.sent.size());
    item["stored_bytes"] = Json::UInt64(example.stored.size());
    item["sent"] = context.sent;
    item["stored"] = context.stored;
    item["sent_hex"] = context.sentBytes;
    item["stored_hex"] = context.storedBytes;
    alterations.append(item);
  }
  return alterations;
}

Json::Value StepsJson(const Result& result, const CheckArgs& args) {
  Json::Value steps(Json::arrayValue);
  for (const StepRow& row : result.steps) {
    const StepResult step = AsStep(row);
    Json::Value item = BalanceJson(row.balance);
    item["step"] = Json::UInt64(row.step.step);
    item["rate_per_second"] = row.step.rate;
    item["started_at"] = row.step.startedAt;
    item["ended_at"] = row.step.endedAt;
    const auto loss = Loss(step);
    item["loss_percent"] = loss ? Json::Value(*loss * 100.0) : Json::Value();
    item["within_loss"] = WithinLoss(step, args.maxLoss);
    steps.append(item);
  }
  return steps;
}

// The capacity a ramp's manifest gives from the store's losses.
void CapacityJson(const Result& result, const CheckArgs& args, Json::Value& value) {
  const batch::RampOutcome ramp = AsRamp(result);
  const batch::RateSummary rates = batch::SummarizeRates(ramp.steps, args.maxLoss);
  const batch::RateRuns* best = rates.best ? &rates.rates[*rates.best] : nullptr;
  value["max_loss_percent"] = args.maxLoss * 100.0;
  value["capacity_step"] = best && best->runs.size() == 1
                               ? Json::Value(Json::UInt64(ramp.steps[best->runs.front()].step))
                               : Json::Value();
  value["capacity_rate_per_second"] = best ? Json::Value(best->rate) : Json::Value();
  value["capacity_runs"] = best ? Json::Value(Json::UInt64(best->runs.size())) : Json::Value();
  value["capacity_loss_median_percent"] =
      best && best->median ? Json::Value(*best->median * 100.0) : Json::Value();
  value["capacity_loss_spread_percent"] =
      best && best->lowest ? Json::Value((*best->highest - *best->lowest) * 100.0) : Json::Value();
}

Json::Value ResultJson(const Result& result, const std::vector<Example>& examples,
                       const Manifests& manifests, const CheckArgs& args,
                       const std::vector<std::string>& stores,
                       const std::vector<std::string>& formats,
                       const std::vector<std::string>& problems, std::uint64_t oversized) {
  Json::Value value = BalanceJson(result.total);
  value["record"] = "check";
  value["kind"] = manifests.replay ? "replay" : "records";
  value["compare"] = args.compareValues ? "values" : "bytes";
  InputsJson(args, stores, formats, value);
  value["refused"] = Json::UInt64(manifests.refused);
  value["foreign_unmatched"] = Json::UInt64(result.foreignWithoutSecond);
  value["oversized"] = Json::UInt64(oversized);
  value["seconds"] = SecondsJson(result);
  value["alterations"] = AlterationsJson(examples);
  value["steps"] = StepsJson(result, args);
  if (!result.steps.empty()) CapacityJson(result, args, value);
  Json::Value problemList(Json::arrayValue);
  for (const std::string& problem : problems) problemList.append(problem);
  value["problems"] = problemList;
  value["clean"] = result.total.Clean() && problems.empty();
  return value;
}

std::string PlotSvg(const Result& result) {
  RatePlot plot({"sent", "stored", "missing", "duplicated", "altered", "foreign"});
  Balance running;
  const auto totals = [&] {
    return std::vector<std::uint64_t>{running.sent,       running.stored,  running.missing,
                                      running.duplicated, running.altered, running.foreign};
  };
  plot.Sample(0.0, totals());
  double t = 0.0;
  const std::int64_t first = result.seconds.empty() ? 0 : result.seconds.front().unix;
  for (const SecondRow& row : result.seconds) {
    running.Merge(row.balance);
    t = static_cast<double>(row.unix - first + 1);
    plot.Sample(t, totals());
  }
  plot.Finish(t, totals());
  return plot.Svg("trelvik check: records per second, as sent and as the store holds them");
}

}  // namespace

CLI::App* AddCheckCommand(CLI::App& app, CheckArgs& args) {
  CLI::App* command = app.add_subcommand(
      kCommand, "Compare what a collector stored with the manifests of what batch sent");
  command
      ->add_option("-m,--manifest", args.manifests,
                   "The manifests of the run (batch --manifest), one a shard; the files after "
                   "them that are no manifest are the stores")
      ->type_name("FILE...")
      ->expected(1, -1)
      ->required();
  command
      ->add_option("stores", args.stores,
                   "What the collector stored (- for standard input): a record a line, or "
                   "LENGTH SPACE BYTES LF as the shipped collector settings write")
      ->type_name("STORE");
  command
      ->add_option("--format", args.formatText,
                   "How the stores hold records: lines, length-prefixed, or auto (by the first "
                   "entry; the default)")
      ->type_name("FORM")
      ->check(CLI::IsMember({"auto", "lines", "length-prefixed"}));
  command
      ->add_option("--compare", args.compareText,
                   "bytes (the default): a stored record is intact when its bytes are the sent "
                   "ones; values: when its JSON value is (for stores that parse the JSON and "
                   "write it again)")
      ->type_name("bytes|values")
      ->check(CLI::IsMember({"bytes", "values"}));
  command
      ->add_option("--replay", args.replay,
                   "Where the replayed file is now, if not where the manifest says")
      ->type_name("FILE");
  command->add_flag(
      "-q,--quiet", args.quiet,
      "No notes on standard error (check writes none; taken as every command takes it)");
  AddJson(*command, args.json, "The result as one JSON object");
  AddPlot(*command, args.plotPath, "sent, stored, missing, duplicated, altered, foreign");
  command
      ->add_option("--max-loss", args.maxLossText,
                   "For a manifest of --ramp steps: the share of a step the store may lack, in "
                   "percent (0 to 100)")
      ->type_name("PERCENT")
      ->transform(LossValue())
      ->capture_default_str();
  command->footer(
      "A record is missing when the store lacks it, duplicated when stored more often than "
      "sent, altered when stored changed (matched to the sent record of its second and "
      "millisecond, or line), foreign when it matches nothing sent. Exits 0 when nothing is "
      "missing, duplicated or altered, 1 when something is (or an input cannot be read), 2 for "
      "usage.\n"
      "Examples:\n"
      "  trelvik batch -r 2000 -c 10000 --manifest run.manifest\n"
      "  trelvik check --manifest run.manifest /var/log/trelvik/syslog-ng-parsed.log\n"
      "  trelvik check --json -m shard-0.manifest shard-1.manifest -- store.log");
  command->callback([&args] {
    args.maxLoss = ToNumber(args.maxLossText) / 100.0;
    args.compareValues = args.compareText == "values";
    args.format = args.formatText == "lines"             ? StoreFormat::kLines
                  : args.formatText == "length-prefixed" ? StoreFormat::kLengthPrefixed
                                                         : StoreFormat::kAuto;
  });
  return command;
}

int RunCheck(const CheckArgs& given, Io& io) {
  CheckArgs args = given;
  // --manifest takes every file after it: the first is a manifest, the rest those that start
  // as one; the others are stores.
  std::vector<std::string> manifestPaths;
  std::vector<std::string> stores;
  for (std::size_t i = 0; i < args.manifests.size(); ++i) {
    const std::string& path = args.manifests[i];
    if (i == 0 || (stores.empty() && LooksLikeManifest(path))) {
      manifestPaths.push_back(path);
    } else {
      stores.push_back(path);
    }
  }
  stores.insert(stores.end(), args.stores.begin(), args.stores.end());
  if (stores.empty()) {
    return Fail(kCommand, "give the stores to check after the manifests", io, kExitUsage);
  }
  if (std::count(stores.begin(), stores.end(), "-") > 1) {
    return Fail(kCommand, "standard input (-) can be given once", io, kExitUsage);
  }
  Manifests manifests;
  if (!ReadManifests(manifestPaths, manifests, io)) return kExitFailed;
  if (!args.plotPath.empty() && manifests.replay) {
    return Fail(kCommand, "--plot draws per second, and a replay's records carry no second", io,
                kExitUsage);
  }
  PlotFile plot;
  if (Failure failure; !args.plotPath.empty() && !plot.Open(args.plotPath, failure)) {
    return Fail(kCommand, failure, io);
  }

  Checker checker(args);
  for (std::size_t i = 0; i < manifests.data.size(); ++i) {
    const ManifestData& data = manifests.data[i];
    if (!data.replay) {
      for (const ManifestSecond& second : data.seconds) checker.generated().Add(second);
      continue;
    }
    std::string problem;
    const ReplayLines* all = checker.replay().Load(args.replay.value_or(data.replayFile.path),
                                                   data.replayFile.gzip, io, problem);
    if (all == nullptr || !checker.replay().Add(data, *all, problem)) {
      return Fail(kCommand, "manifest " + manifestPaths[i] + ": " + problem, io);
    }
  }

  std::vector<std::string> problems;
  std::vector<std::string> formats;
  for (const std::string& store : stores) {
    StoreFormat seen = args.format;
    std::string problem;
    if (!ReadStore(store, args, checker, io, seen, problem)) {
      problems.push_back(problem);
      formats.emplace_back();
      continue;
    }
    formats.emplace_back(Name(seen));
  }
  Result result = Tally(checker, manifests);
  if (args.json) {
    WriteJsonLine(io.out, ResultJson(result, checker.examples(), manifests, args, stores, formats,
                                     problems, checker.oversized()));
  } else {
    WriteText(result, checker.examples(), manifests, args, stores, problems, checker.oversized(),
              io);
  }
  io.out.flush();
  int code = result.total.Clean() && problems.empty() ? kExitDone : kExitFailed;
  if (Failure failure; !args.plotPath.empty() && !plot.Commit(PlotSvg(result), failure)) {
    code = Fail(kCommand, failure, io);
  }
  return code;
}

}  // namespace trelvik::cli
