#include "batch/manifest.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>
#include <string_view>

namespace trelvik {

namespace {

constexpr std::string_view kMagic = "trelvik-manifest";
// A line longer than this is not one a manifest holds (a second's counts take at most 11 kB).
constexpr std::size_t kMaxLine = 64 * 1024;

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::int64_t AsIfUtc(const platform::LocalTime& t) {
  return DaysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) *
             86400 +
         t.hour * 3600 + t.minute * 60 + t.second;
}

std::string Zone(std::int64_t offsetSeconds) {
  const char sign = offsetSeconds < 0 ? '-' : '+';
  // Zones lie within a day of UTC.
  const int minutes =
      static_cast<int>(std::min<std::int64_t>(std::llabs(offsetSeconds), 86399) / 60);
  char text[48];
  std::snprintf(text, sizeof text, "%c%02d%02d", sign, minutes / 60, minutes % 60);
  return text;
}

std::string Counts(const std::array<std::uint32_t, 1000>& counts) {
  std::string text;
  for (std::size_t i = 0; i < counts.size();) {
    std::size_t end = i + 1;
    while (end < counts.size() && counts[end] == counts[i]) ++end;
    if (!text.empty()) text += ',';
    text += std::to_string(counts[i]);
    if (end - i > 1) text += '*' + std::to_string(end - i);
    i = end;
  }
  return text;
}

std::string Wall(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

template <class T>
bool Number(std::string_view text, T& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

bool Real(std::string_view text, double& value) {
  // from_chars for double is missing from some standard libraries this builds with.
  if (text.empty() || text.size() > 40) return false;
  const std::string copy(text);
  char* end = nullptr;
  value = std::strtod(copy.c_str(), &end);
  return end == copy.c_str() + copy.size() && std::isfinite(value);
}

std::vector<std::string_view> Fields(std::string_view line, std::size_t most) {
  std::vector<std::string_view> fields;
  while (!line.empty() && fields.size() + 1 < most) {
    const std::size_t space = line.find(' ');
    fields.push_back(line.substr(0, space));
    if (space == std::string_view::npos) return fields;
    line.remove_prefix(space + 1);
  }
  fields.push_back(line);
  return fields;
}

bool ParseCounts(std::string_view text, std::array<std::uint32_t, 1000>& counts) {
  std::size_t at = 0;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const std::size_t star = item.find('*');
    std::uint32_t count = 0;
    std::size_t repeat = 1;
    if (!Number(item.substr(0, star), count)) return false;
    if (star != std::string_view::npos && !Number(item.substr(star + 1), repeat)) return false;
    if (repeat == 0 || repeat > counts.size() - at) return false;
    std::fill_n(counts.begin() + static_cast<std::ptrdiff_t>(at), repeat, count);
    at += repeat;
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
    if (text.empty()) return false;
  }
  return at == counts.size();
}

bool ParseLocal(std::string_view date, std::string_view time, platform::LocalTime& local) {
  if (date.size() != 10 || time.size() != 8 || date[4] != '-' || date[7] != '-' || time[2] != ':' ||
      time[5] != ':')
    return false;
  return Number(date.substr(0, 4), local.year) && Number(date.substr(5, 2), local.month) &&
         Number(date.substr(8, 2), local.day) && Number(time.substr(0, 2), local.hour) &&
         Number(time.substr(3, 2), local.minute) && Number(time.substr(6, 2), local.second) &&
         local.month >= 1 && local.month <= 12 && local.day >= 1 && local.day <= 31 &&
         local.hour <= 23 && local.minute <= 59 && local.second <= 60;
}

bool ParseZone(std::string_view text, std::int64_t& offset) {
  if (text.size() != 5 || (text[0] != '+' && text[0] != '-')) return false;
  int hours = 0;
  int minutes = 0;
  if (!Number(text.substr(1, 2), hours) || !Number(text.substr(3, 2), minutes) || minutes > 59)
    return false;
  offset = (hours * 3600 + minutes * 60) * (text[0] == '-' ? -1 : 1);
  return true;
}

}  // namespace

std::uint64_t Fnv1a(const char* data, std::size_t size, std::uint64_t hash) {
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= static_cast<unsigned char>(data[i]);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

std::uint64_t ManifestData::Datagrams() const {
  std::uint64_t sum = 0;
  for (const ManifestSecond& second : seconds) {
    for (const std::uint32_t count : second.counts) sum += count;
  }
  for (const ManifestLines& run : lines) sum += (run.last - run.first + 1) * run.count;
  return sum;
}

void WriteManifest(const ManifestData& data, std::ostream& out) {
  out << kMagic << ' ' << kManifestVersion << '\n'
      << "# What one trelvik batch run sent (see trelvik(1), MANIFEST), for trelvik check.\n"
      << "kind " << (data.replay ? "replay" : "records") << '\n'
      << "shard " << data.shardIndex << '/' << data.shardCount << '\n'
      << "target " << data.target << '\n'
      << "refused " << data.refused << '\n';
  if (data.replay) {
    char hash[20];
    std::snprintf(hash, sizeof hash, "%016llx",
                  static_cast<unsigned long long>(data.replayFile.hash));
    out << "replay " << data.replayFile.bytes << ' ' << data.replayFile.lines << ' ' << hash << ' '
        << (data.replayFile.gzip ? 1 : 0) << ' ' << data.replayFile.path << '\n';
  }
  for (const ManifestStep& step : data.steps) {
    out << "step " << step.step << ' ' << Wall(step.rate) << ' ' << Wall(step.startedAt) << ' '
        << Wall(step.endedAt) << '\n';
  }
  for (const ManifestSecond& second : data.seconds) {
    char local[32];
    std::snprintf(local, sizeof local, "%04d-%02d-%02d %02d:%02d:%02d", second.local.year,
                  second.local.month, second.local.day, second.local.hour, second.local.minute,
                  second.local.second);
    out << "second " << second.step << ' ' << second.unix << ' ' << local << ' '
        << Zone(AsIfUtc(second.local) - second.unix) << ' ' << Counts(second.counts) << '\n';
  }
  const std::uint64_t stride = std::max<std::uint64_t>(data.shardCount, 1);
  for (const ManifestLines& run : data.lines) {
    // The file's own line numbers, from 1.
    out << "lines " << run.step << ' ' << data.shardIndex + run.first * stride + 1 << ' '
        << data.shardIndex + run.last * stride + 1 << ' ' << run.count << '\n';
  }
  out << "end " << data.Datagrams() << '\n';
}

namespace {

// Reads a manifest a line at a time; each kind of line has its own step, and what holds across
// lines (the line's number, what was seen, the end) is the reader's state.
class ManifestReader {
 public:
  ManifestReader(ManifestData& data, std::string& problem) : data_(data), problem_(problem) {}

  bool Read(std::istream& in) {
    std::string line;
    for (;;) {
      bool atEnd = false;
      if (!NextLine(in, line, atEnd)) return false;
      if (atEnd && line.empty()) break;
      ++number_;
      if (end_) return Fail("text after the end line");
      if (number_ == 1) {
        if (!Header(line)) return false;
        continue;
      }
      if (!line.empty() && line[0] != '#' && !Entry(line)) return false;
      if (atEnd) break;
    }
    return Finish();
  }

 private:
  // Lines of replay runs, in the file's numbering, turned into the shard's once the shard is
  // known (it comes first, but the check must not rely on it).
  struct FileLines {
    std::uint32_t step;
    std::uint64_t first;
    std::uint64_t last;
    std::uint64_t count;
  };

  bool Fail(const std::string& why) {
    problem_ =
        (lineEnded_ ? "line " : "cut short inside line ") + std::to_string(number_) + ": " + why;
    return false;
  }

  // A bounded read: a manifest line is short, and a file that is not one may have no breaks.
  bool NextLine(std::istream& in, std::string& line, bool& atEnd) {
    line.clear();
    for (int c = in.get(); c != EOF && c != '\n'; c = in.get()) {
      if (line.size() >= kMaxLine) {
        ++number_;
        return Fail("longer than a manifest's lines (" + std::to_string(kMaxLine) + " bytes)");
      }
      line.push_back(static_cast<char>(c));
    }
    if (in.bad()) return Fail("cannot be read");
    atEnd = in.eof();
    lineEnded_ = !atEnd;
    return true;
  }

  bool Header(const std::string& line) {
    const auto fields = Fields(line, 3);
    int version = 0;
    if (fields.size() != 2 || fields[0] != kMagic)
      return Fail("not a trelvik manifest (no \"trelvik-manifest VERSION\" line first)");
    if (!Number(fields[1], version) || version != kManifestVersion) {
      return Fail("a manifest of version " + std::string(fields[1]) + "; this trelvik reads " +
                  std::to_string(kManifestVersion));
    }
    return true;
  }

  bool Entry(const std::string& line) {
    const auto fields = Fields(line, 8);
    const std::string_view key = fields[0];
    if (key == "kind" && fields.size() == 2 && (fields[1] == "records" || fields[1] == "replay")) {
      data_.replay = fields[1] == "replay";
      sawKind_ = true;
      return true;
    }
    if (key == "shard" && fields.size() == 2) return Shard(fields[1]);
    if (key == "target" && fields.size() >= 2) {
      data_.target = std::string(line.substr(7));
      return true;
    }
    if (key == "refused" && fields.size() == 2 && Number(fields[1], data_.refused)) return true;
    if (key == "replay") return Replay(line);
    if (key == "step") return Step(fields);
    if (key == "second") return Second(fields);
    if (key == "lines") return Lines(fields);
    if (key == "end" && fields.size() == 2) {
      std::uint64_t total = 0;
      if (!Number(fields[1], total)) return Fail("an end line is end DATAGRAMS");
      end_ = total;
      return true;
    }
    return Fail("not a manifest line: " + line.substr(0, 60));
  }

  bool Shard(std::string_view text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos || !Number(text.substr(0, slash), data_.shardIndex) ||
        !Number(text.substr(slash + 1), data_.shardCount) || data_.shardCount == 0 ||
        data_.shardIndex >= data_.shardCount)
      return Fail("a shard is I/N with I below N");
    sawShard_ = true;
    return true;
  }

  bool Replay(const std::string& line) {
    const auto parts = Fields(line, 6);
    ManifestReplay& replay = data_.replayFile;
    if (parts.size() != 6 || !Number(parts[1], replay.bytes) || !Number(parts[2], replay.lines) ||
        parts[3].size() != 16 ||
        std::from_chars(parts[3].data(), parts[3].data() + 16, replay.hash, 16).ptr !=
            parts[3].data() + 16 ||
        (parts[4] != "0" && parts[4] != "1") || parts[5].empty())
      return Fail("a replay line is BYTES LINES HASH GZIP PATH");
    replay.gzip = parts[4] == "1";
    replay.path = std::string(parts[5]);
    sawReplay_ = true;
    return true;
  }

  bool Step(const std::vector<std::string_view>& fields) {
    ManifestStep step;
    if (fields.size() != 5 || !Number(fields[1], step.step) || step.step == 0 ||
        !Real(fields[2], step.rate) || !Real(fields[3], step.startedAt) ||
        !Real(fields[4], step.endedAt))
      return Fail("a step line is K RATE STARTED ENDED");
    data_.steps.push_back(step);
    return true;
  }

  bool Second(const std::vector<std::string_view>& fields) {
    ManifestSecond second;
    std::int64_t offset = 0;
    if (fields.size() != 7 || !Number(fields[1], second.step) || !Number(fields[2], second.unix) ||
        !ParseLocal(fields[3], fields[4], second.local) || !ParseZone(fields[5], offset) ||
        !ParseCounts(fields[6], second.counts))
      return Fail("a second line is K UNIX DATE TIME ZONE and 1000 counts");
    if (AsIfUtc(second.local) - second.unix != offset)
      return Fail("the local time, the Unix second and the zone do not agree");
    data_.seconds.push_back(second);
    return true;
  }

  bool Lines(const std::vector<std::string_view>& fields) {
    FileLines run{};
    if (fields.size() != 5 || !Number(fields[1], run.step) || !Number(fields[2], run.first) ||
        !Number(fields[3], run.last) || !Number(fields[4], run.count) || run.first == 0 ||
        run.last < run.first || run.count == 0)
      return Fail("a lines line is K FIRST LAST COUNT, lines from 1");
    fileLines_.push_back(run);
    return true;
  }

  // What only the whole file can show: its end, its kind, and counts that add up.
  bool Finish() {
    if (number_ == 0) {
      problem_ = "empty, not a trelvik manifest";
      return false;
    }
    if (!end_) {
      problem_ = "cut short: no end line after line " + std::to_string(number_);
      return false;
    }
    if (!sawKind_ || !sawShard_) return Fail("no kind or no shard line");
    if (data_.replay != sawReplay_) return Fail("a replay manifest names its file, no other does");
    if (data_.replay != data_.seconds.empty() && !data_.seconds.empty())
      return Fail("second lines in a replay manifest");
    const std::uint64_t stride = data_.shardCount;
    for (const FileLines& run : fileLines_) {
      if (!data_.replay) return Fail("lines lines in a manifest of records");
      if ((run.first - 1) % stride != data_.shardIndex ||
          (run.last - 1) % stride != data_.shardIndex ||
          (run.last - 1) / stride >= data_.replayFile.lines)
        return Fail("lines outside the shard's part of the file");
      data_.lines.push_back(
          {run.step, (run.first - 1) / stride, (run.last - 1) / stride, run.count});
    }
    if (data_.Datagrams() != *end_) {
      problem_ = "the counts add up to " + std::to_string(data_.Datagrams()) +
                 ", the end line says " + std::to_string(*end_);
      return false;
    }
    return true;
  }

  ManifestData& data_;
  std::string& problem_;
  std::size_t number_ = 0;
  bool lineEnded_ = true;  // the line read last had its line feed
  bool sawKind_ = false;
  bool sawShard_ = false;
  bool sawReplay_ = false;
  std::optional<std::uint64_t> end_;
  std::vector<FileLines> fileLines_;
};

}  // namespace

bool ReadManifest(std::istream& in, ManifestData& data, std::string& problem) {
  data = ManifestData{};
  return ManifestReader(data, problem).Read(in);
}

void ManifestCounts::SetStep(std::uint32_t step) {
  const std::lock_guard lock(lock_);
  step_ = step;
  if (replayStarts_.back().tickets == 0 && replayStarts_.back().holes.empty()) {
    replayStarts_.back().step = step;
  } else {
    replayStarts_.push_back({step, 0, {}});
  }
}

void ManifestCounts::ReplayHole(std::uint64_t first, std::uint64_t count) {
  const std::lock_guard lock(lock_);
  replayStarts_.back().holes.emplace_back(first, count);
}

void ManifestCounts::ReplayClaimed(std::uint64_t tickets) {
  const std::lock_guard lock(lock_);
  replayStarts_.back().tickets = std::max(replayStarts_.back().tickets, tickets);
}

void ManifestCounts::Add(std::uint32_t step, std::uint32_t calendarSeconds,
                         const platform::LocalTime& local,
                         const std::array<std::uint32_t, 1000>& counts) {
  const std::lock_guard lock(lock_);
  ManifestSecond& second = seconds_[{step, calendarSeconds}];
  second.step = step;
  second.unix = calendarSeconds;
  second.local = local;
  second.local.millisecond = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) second.counts[i] += counts[i];
}

void ManifestCounts::Into(ManifestData& data, std::uint64_t lineCount) const {
  const std::lock_guard lock(lock_);
  data.seconds.clear();
  for (const auto& [key, second] : seconds_) data.seconds.push_back(second);
  data.lines.clear();
  if (lineCount == 0) return;
  for (const ReplayStart& start : replayStarts_) {
    // Line i was sent tickets / lineCount times, once more below tickets % lineCount, less one
    // for each ticket of a hole (claimed, then left unsent at the stop) that is line i.
    const std::uint64_t base = start.tickets / lineCount;
    const std::uint64_t extra = start.tickets % lineCount;
    std::map<std::uint64_t, std::uint64_t> unsent;
    for (const auto& [first, count] : start.holes) {
      for (std::uint64_t t = first; t < first + count && t < start.tickets; ++t)
        ++unsent[t % lineCount];
    }
    std::set<std::uint64_t> cuts{0, lineCount};
    if (extra != 0) cuts.insert(extra);
    for (const auto& [lineIndex, n] : unsent) {
      cuts.insert(lineIndex);
      cuts.insert(lineIndex + 1);
    }
    for (auto at = cuts.begin(); std::next(at) != cuts.end(); ++at) {
      const std::uint64_t from = *at;
      const std::uint64_t to = *std::next(at);
      std::uint64_t count = base + (from < extra ? 1 : 0);
      if (const auto hole = unsent.find(from); hole != unsent.end())
        count -= std::min(count, hole->second);
      if (count == 0) continue;
      // Neighbouring runs of one count join.
      if (!data.lines.empty() && data.lines.back().step == start.step &&
          data.lines.back().last + 1 == from && data.lines.back().count == count) {
        data.lines.back().last = to - 1;
      } else {
        data.lines.push_back({start.step, from, to - 1, count});
      }
    }
  }
}

ManifestTally::ManifestTally(ManifestCounts& counts) : counts_(counts) {
  const std::lock_guard lock(counts.lock_);
  step_ = counts.step_;
}

ManifestTally::~ManifestTally() {
  Flush();
}

void ManifestTally::Turn(const platform::ClockReading& reading) {
  Flush();
  open_ = true;
  seconds_ = reading.calendarSeconds;
  local_ = reading.local;
}

void ManifestTally::Flush() {
  if (!open_) return;
  counts_.Add(step_, seconds_, local_, millis_);
  millis_.fill(0);
  open_ = false;
}

}  // namespace trelvik
