// The two exposition formats, checked against their grammar's rules, and the Accept header's
// choice between them.
#include "metrics/exposition.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trelvik::metrics {
namespace {

std::vector<Family> Sample() {
  Family sent{"app_sent_datagrams", MetricType::kCounter, {}, "Sent \\ all\nof them", {}};
  sent.samples.push_back({{}, 12345678901234.0});
  Family bytes{"app_received_bytes", MetricType::kCounter, "bytes", "Bytes", {}};
  bytes.samples.push_back({{{"source", "127.0.0.1:5000"}}, 7.0});
  bytes.samples.push_back({{{"source", "a\"b\\c\nd"}}, 0.0});
  Family rate{"app_rate_per_second", MetricType::kGauge, {}, "Say \"rate\"", {}};
  rate.samples.push_back({{}, 0.25});
  Family info{"app", MetricType::kInfo, {}, "Build", {}};
  info.samples.push_back({{{"version", "1.0"}}, 1.0});
  return {sent, bytes, rate, info};
}

TEST(Exposition, PrometheusTextNamesFamiliesBySamplesAndHasNoInfoType) {
  EXPECT_EQ(Expose(Sample(), ExpositionFormat::kPrometheusText),
            "# HELP app_sent_datagrams_total Sent \\\\ all\\nof them\n"
            "# TYPE app_sent_datagrams_total counter\n"
            "app_sent_datagrams_total 12345678901234\n"
            "# HELP app_received_bytes_total Bytes\n"
            "# TYPE app_received_bytes_total counter\n"
            "app_received_bytes_total{source=\"127.0.0.1:5000\"} 7\n"
            "app_received_bytes_total{source=\"a\\\"b\\\\c\\nd\"} 0\n"
            "# HELP app_rate_per_second Say \"rate\"\n"
            "# TYPE app_rate_per_second gauge\n"
            "app_rate_per_second 0.25\n"
            "# HELP app_info Build\n"
            "# TYPE app_info gauge\n"
            "app_info{version=\"1.0\"} 1\n");
}

TEST(Exposition, OpenMetricsNamesFamiliesAndUnitsAndEnds) {
  EXPECT_EQ(Expose(Sample(), ExpositionFormat::kOpenMetrics),
            "# HELP app_sent_datagrams Sent \\\\ all\\nof them\n"
            "# TYPE app_sent_datagrams counter\n"
            "app_sent_datagrams_total 12345678901234\n"
            "# HELP app_received_bytes Bytes\n"
            "# TYPE app_received_bytes counter\n"
            "# UNIT app_received_bytes bytes\n"
            "app_received_bytes_total{source=\"127.0.0.1:5000\"} 7\n"
            "app_received_bytes_total{source=\"a\\\"b\\\\c\\nd\"} 0\n"
            "# HELP app_rate_per_second Say \\\"rate\\\"\n"
            "# TYPE app_rate_per_second gauge\n"
            "app_rate_per_second 0.25\n"
            "# HELP app Build\n"
            "# TYPE app info\n"
            "app_info{version=\"1.0\"} 1\n"
            "# EOF\n");
}

struct AcceptCase {
  const char* name;
  const char* accept;
  ExpositionFormat format;
};

class AcceptChoice : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(AcceptChoice, PicksTheFormatRankedHighest) {
  EXPECT_EQ(FormatFor(GetParam().accept), GetParam().format);
}

constexpr auto kText = ExpositionFormat::kPrometheusText;
constexpr auto kOpen = ExpositionFormat::kOpenMetrics;

INSTANTIATE_TEST_SUITE_P(
    Rows, AcceptChoice,
    ::testing::Values(AcceptCase{"None", "", kText}, AcceptCase{"Anything", "*/*", kText},
                      AcceptCase{
                          "Prometheus242",
                          "application/openmetrics-text;version=1.0.0,application/openmetrics-text;"
                          "version=0.0.1;q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1",
                          kOpen},
                      AcceptCase{"OpenMetricsBelowText",
                                 "text/plain;q=0.9, application/openmetrics-text;q=0.5", kText},
                      AcceptCase{"OpenMetricsRefused", "application/openmetrics-text;q=0", kText},
                      AcceptCase{"CaseAndBlanks", " Application/OpenMetrics-Text ; Q=0.8 ", kOpen},
                      AcceptCase{"BadWeightIsZero", "application/openmetrics-text;q=x", kText}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace trelvik::metrics
