#include "metrics/exposition.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "metrics/text.h"

namespace trelvik::metrics {
namespace {

using detail::SameLetters;
using detail::TrimBlanks;

// The weight of one media range of an Accept header ("q=0.5"); 1 when it has none.
double Weight(std::string_view parameters) {
  while (!parameters.empty()) {
    const std::size_t end = parameters.find(';');
    const std::string_view parameter = TrimBlanks(parameters.substr(0, end));
    parameters = end == std::string_view::npos ? std::string_view() : parameters.substr(end + 1);
    if (parameter.size() > 2 && SameLetters(parameter.substr(0, 2), "q=")) {
      const std::string number(parameter.substr(2));
      char* stop = nullptr;
      const double q = std::strtod(number.c_str(), &stop);
      if (stop == number.c_str() || !std::isfinite(q)) return 0.0;
      return std::clamp(q, 0.0, 1.0);
    }
  }
  return 1.0;
}

std::string Number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  constexpr double kExactWhole = 9007199254740992.0;  // 2^53
  if (value == std::floor(value) && std::fabs(value) <= kExactWhole) {
    return std::to_string(static_cast<long long>(value));
  }
  char buffer[32];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : "NaN";
}

// Backslash and line feed escaped, and the double quote where asked (label values; OpenMetrics
// help texts).
std::string Escaped(std::string_view text, bool quote) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quote) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  return out;
}

const char* TypeName(MetricType type, ExpositionFormat format) {
  switch (type) {
    case MetricType::kCounter:
      return "counter";
    case MetricType::kGauge:
      return "gauge";
    case MetricType::kInfo:
      // The text format has no info type: an info metric is a gauge of 1 named "_info".
      return format == ExpositionFormat::kOpenMetrics ? "info" : "gauge";
  }
  return "unknown";
}

const char* SampleSuffix(MetricType type) {
  switch (type) {
    case MetricType::kCounter:
      return "_total";
    case MetricType::kInfo:
      return "_info";
    case MetricType::kGauge:
      break;
  }
  return "";
}

}  // namespace

const char* ContentType(ExpositionFormat format) {
  return format == ExpositionFormat::kOpenMetrics
             ? "application/openmetrics-text; version=1.0.0; charset=utf-8"
             : "text/plain; version=0.0.4; charset=utf-8";
}

ExpositionFormat FormatFor(std::string_view accept) {
  double openMetrics = 0.0;
  double text = 0.0;
  while (!accept.empty()) {
    const std::size_t end = accept.find(',');
    const std::string_view range = accept.substr(0, end);
    accept = end == std::string_view::npos ? std::string_view() : accept.substr(end + 1);
    const std::size_t semicolon = range.find(';');
    const std::string_view type = TrimBlanks(range.substr(0, semicolon));
    const double q =
        semicolon == std::string_view::npos ? 1.0 : Weight(range.substr(semicolon + 1));
    if (SameLetters(type, "application/openmetrics-text")) {
      openMetrics = std::max(openMetrics, q);
    } else if (SameLetters(type, "text/plain") || SameLetters(type, "text/*") ||
               SameLetters(type, "*/*")) {
      text = std::max(text, q);
    }
  }
  return openMetrics > 0.0 && openMetrics >= text ? ExpositionFormat::kOpenMetrics
                                                  : ExpositionFormat::kPrometheusText;
}

std::string Expose(const std::vector<Family>& families, ExpositionFormat format) {
  const bool open = format == ExpositionFormat::kOpenMetrics;
  std::string out;
  for (const Family& family : families) {
    const std::string sampleName = family.name + SampleSuffix(family.type);
    // The text format names a family by its samples' name; OpenMetrics by the family's own.
    const std::string& described = open ? family.name : sampleName;
    out += "# HELP " + described + ' ' + Escaped(family.help, open) + '\n';
    out += "# TYPE " + described + ' ' + TypeName(family.type, format) + '\n';
    if (open && !family.unit.empty()) out += "# UNIT " + described + ' ' + family.unit + '\n';
    for (const Sample& sample : family.samples) {
      out += sampleName;
      if (!sample.labels.empty()) {
        out += '{';
        for (std::size_t i = 0; i < sample.labels.size(); ++i) {
          if (i != 0) out += ',';
          out += sample.labels[i].name + "=\"" + Escaped(sample.labels[i].value, true) + '"';
        }
        out += '}';
      }
      out += ' ' + Number(sample.value) + '\n';
    }
  }
  if (open) out += "# EOF\n";
  return out;
}

}  // namespace trelvik::metrics
