// Metric families and the two texts a scraper reads them in: the Prometheus text format
// (version 0.0.4) and OpenMetrics 1.0, chosen by the request's Accept header.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace trelvik::metrics {

enum class MetricType { kCounter, kGauge, kInfo };

struct Label {
  std::string name;
  std::string value;
};

struct Sample {
  std::vector<Label> labels;
  double value = 0.0;  // whole numbers up to 2^53 are written exactly, without a fraction
};

// One family: name is the family's name, without the "_total" a counter's samples add and the
// "_info" an info metric's sample adds; where unit is given ("seconds", "bytes") the name ends
// with it.
struct Family {
  std::string name;
  MetricType type = MetricType::kGauge;
  std::string unit;
  std::string help;
  std::vector<Sample> samples;
};

enum class ExpositionFormat { kPrometheusText, kOpenMetrics };

// The Content-Type header of an answer in that format.
const char* ContentType(ExpositionFormat format);
// OpenMetrics when the Accept header ranks it at least as high as the plain text format (and
// above 0); the text format otherwise, and when there is no header.
ExpositionFormat FormatFor(std::string_view accept);
// The families in that format; OpenMetrics ends with "# EOF".
std::string Expose(const std::vector<Family>& families, ExpositionFormat format);

}  // namespace trelvik::metrics
