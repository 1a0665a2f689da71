// The per-second rates of a run (listen: received, dropped; batch: sent, refused), drawn as a
// self-contained SVG line chart with axes and units.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace trelvik::cli {

class RatePlot {
 public:
  // One line per series, in this order and colour order.
  explicit RatePlot(std::vector<std::string> seriesNames);

  // The running totals (one per series) at `seconds` since the start. The first call sets the
  // origin; every later one adds a point per series: the rate since the call before, placed at
  // `seconds`.
  void Sample(double seconds, const std::vector<std::uint64_t>& totals);
  // The totals at the end of the run: a point of its own when at least half a second has
  // passed since the last sample, else the last point stretches to cover it. So a run has one
  // point per second, rounded to the nearest.
  void Finish(double seconds, const std::vector<std::uint64_t>& totals);
  [[nodiscard]] std::size_t points() const { return times_.size(); }
  [[nodiscard]] const std::vector<double>& rates(std::size_t series) const {
    return rates_[series];
  }

  // The whole SVG document.
  [[nodiscard]] std::string Svg(const std::string& title) const;

 private:
  std::vector<std::string> names_;
  std::vector<double> times_;               // per point
  std::vector<std::vector<double>> rates_;  // per series, per point
  std::vector<std::uint64_t> lastTotals_;
  double lastSeconds_ = -1.0;
  std::vector<std::uint64_t> previousTotals_;  // the sample before the last
  double previousSeconds_ = -1.0;
};

}  // namespace trelvik::cli
