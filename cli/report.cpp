#include "cli/report.h"

#include <json/writer.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>

namespace trelvik::cli {

void StatusLine::Show(const std::string& text) {
  if (!enabled_) return;
  // Spaces rather than an erase sequence: not every console understands escapes.
  out_ << '\r' << text;
  if (text.size() < shown_) out_ << std::string(shown_ - text.size(), ' ');
  out_.flush();
  shown_ = text.size();
}

void StatusLine::Finish() {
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
  const auto whole = static_cast<long long>(seconds < 0 ? 0 : seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  return text;
}

std::string FormatBytes(std::uint64_t bytes) {
  static const char* const kUnits[] = {"B", "kB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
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

void WriteJsonLine(std::ostream& out, const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  // Milliseconds are enough for seconds and rates.
  builder["precision"] = 3;
  builder["precisionType"] = "decimal";
  const std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
  writer->write(value, &out);
  out << '\n';
  out.flush();
}

}  // namespace trelvik::cli
