#include "cli/report.h"

#include <json/writer.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string_view>
#include <utility>

#include "cli/figures.h"
#include "util/utf8.h"

namespace trelvik::cli {

void StatusLine::Show(const std::string& full) {
  if (!enabled_) return;
  const std::string text = FitToWidth(full, columns_ > 0 ? columns_ : 80);
  // Spaces rather than an erase sequence: not every console understands escapes.
  out_ << '\r' << text;
  // After a line of 40 characters, a text of 30 is followed by 10 spaces, or the old tail would
  // stay visible.
  if (text.size() < shown_) out_ << std::string(shown_ - text.size(), ' ');
  out_.flush();
  // Counts the text without its padding, as the padded cells are blank already.
  shown_ = text.size();
}

void StatusLine::Finish() {
  // With shown_ at 0 a second call, such as the destructor's after an explicit one, adds no empty
  // line.
  if (!enabled_ || shown_ == 0) return;
  out_ << '\n';
  out_.flush();
  shown_ = 0;
}

std::string FormatRate(double perSecond) {
  char text[32];
  if (perSecond < 100.0) {
    std::snprintf(text, sizeof text, "%.1f", perSecond);
  } else {
    std::snprintf(text, sizeof text, "%.0f", perSecond);
  }
  return text;
}

std::string FormatElapsed(double seconds) {
  // A negative span shows as 0:00:00. The fraction is cut, not rounded: 3725.9 gives 1:02:05.
  const auto whole = static_cast<long long>(seconds < 0 ? 0 : seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  return text;
}

std::string FormatSeconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", seconds);
  return text;
}

std::string FormatPercent(double fraction) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4g%%", fraction * 100.0);
  return text;
}

std::string FormatSpan(double from, double to) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f-%.1f s", from, to);
  return text;
}

std::string FormatBytes(std::uint64_t bytes) {
  static const char* const kUnits[] = {"B", "kB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // 37600 is divided once and gives 37.6 kB. The check on unit stops at the last entry, so 5e15
  // bytes read 5000.0 TB.
  while (value >= 1000.0 && unit + 1 < std::size(kUnits)) {
    value /= 1000.0;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  }
  return text;
}

std::string FitToWidth(const std::string& text, int columns) {
  const auto room = static_cast<std::size_t>(columns > 1 ? columns - 1 : 1);
  std::string fitted = text;
  // With 12 columns the room is 11: "a=1  b=2  c=3" has 13 characters, so it is cut at its last
  // double space to "a=1  b=2".
  while (fitted.size() > room) {
    const auto gap = fitted.rfind("  ");
    // A gap at 0 would leave nothing to show, so there, as without a gap, the text is cut by
    // characters.
    if (gap == std::string::npos || gap == 0) return fitted.substr(0, room);
    fitted.resize(gap);
  }
  return fitted;
}

void RecordWriter::Write(const Json::Value& record) {
  if (format_ == Format::kJson) {
    WriteJsonLine(out_, record);
    return;
  }
  if (format_ != Format::kCsv) return;
  if (!headerWritten_) {
    for (std::size_t i = 0; i < columns_.size(); ++i) out_ << (i ? "," : "") << columns_[i];
    out_ << '\n';
    headerWritten_ = true;
  }
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    out_ << (i ? "," : "") << figures::CsvForm(record.get(columns_[i], Json::Value()));
  }
  out_ << '\n';
  out_.flush();
}

double Seconds(std::chrono::steady_clock::duration span) {
  return std::chrono::duration<double>(span).count();
}

double PerSecond(std::uint64_t count, double seconds) {
  return seconds > 0.0 ? static_cast<double>(count) / seconds : 0.0;
}

Json::Value OptionalCount(const std::optional<std::uint64_t>& value) {
  return value ? Json::Value(Json::UInt64(*value)) : Json::Value();
}

Json::Value OptionalCountSince(const std::optional<std::uint64_t>& now,
                               const std::optional<std::uint64_t>& before) {
  // The subtraction is unsigned, so now must not be below before: 15 after 12 gives 3, and 15
  // after an unknown count gives 15.
  return now ? Json::Value(Json::UInt64(*now - before.value_or(0))) : Json::Value();
}

namespace {

// A JSON string, its valid UTF-8 as it is (Chinese text stays readable), each byte that is not
// part of a valid sequence as \udcXX: no valid text holds a lone U+DC80 to U+DCFF, so the bytes
// can be told back (Python's "surrogateescape" reads them so) and the line stays UTF-8.
void WriteJsonString(std::ostream& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  out << '"';
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t length = Utf8SequenceAt(text, i);
    if (length == 0) {
      out << "\\udc" << kHex[byte >> 4] << kHex[byte & 0x0F];
      ++i;
      continue;
    }
    if (length > 1) {
      out << text.substr(i, length);
    } else if (byte == '"' || byte == '\\') {
      out << '\\' << static_cast<char>(byte);
    } else if (byte == '\n') {
      out << "\\n";
    } else if (byte == '\r') {
      out << "\\r";
    } else if (byte == '\t') {
      out << "\\t";
    } else if (byte < 0x20) {
      out << "\\u00" << kHex[byte >> 4] << kHex[byte & 0x0F];
    } else {
      out << static_cast<char>(byte);
    }
    i += length;
  }
  out << '"';
}

// Strings by WriteJsonString; numbers, booleans and null by jsoncpp, in its notation.
void WriteJsonValue(std::ostream& out, const Json::Value& value, Json::StreamWriter& scalars) {
  if (value.isString()) {
    const char* begin = nullptr;
    const char* end = nullptr;
    value.getString(&begin, &end);
    WriteJsonString(out, std::string_view(begin, static_cast<std::size_t>(end - begin)));
  } else if (value.isObject()) {
    out << '{';
    bool first = true;
    for (const std::string& name : value.getMemberNames()) {
      if (!first) out << ',';
      first = false;
      WriteJsonString(out, name);
      out << ':';
      WriteJsonValue(out, value[name], scalars);
    }
    out << '}';
  } else if (value.isArray()) {
    out << '[';
    for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
      if (i > 0) out << ',';
      WriteJsonValue(out, value[i], scalars);
    }
    out << ']';
  } else {
    scalars.write(value, &out);
  }
}

}  // namespace

void WriteJsonLine(std::ostream& out, const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  // Milliseconds are enough for seconds and rates.
  builder["precision"] = 3;
  builder["precisionType"] = "decimal";
  const std::unique_ptr<Json::StreamWriter> scalars(builder.newStreamWriter());
  WriteJsonValue(out, value, *scalars);
  out << '\n';
  out.flush();
}

std::string BytesOfJsonString(const std::string& read) {
  // U+DC80 to U+DCFF in UTF-8: ED B2 80 to ED B3 BF.
  std::string bytes;
  bytes.reserve(read.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    const auto at = [&read](std::size_t k) { return static_cast<unsigned char>(read[k]); };
    if (at(i) == 0xED && i + 2 < read.size() && (at(i + 1) == 0xB2 || at(i + 1) == 0xB3) &&
        at(i + 2) >= 0x80 && at(i + 2) <= 0xBF) {
      bytes += static_cast<char>(((at(i + 1) & 0x01) << 6) | (at(i + 2) & 0x3F) | 0x80);
      i += 2;
    } else {
      bytes += read[i];
    }
  }
  return bytes;
}

}  // namespace trelvik::cli
