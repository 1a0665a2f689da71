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
  // The time of the last sample; negative before the first.
  [[nodiscard]] double lastSeconds() const { return lastSeconds_; }
  [[nodiscard]] std::size_t points() const { return times_.size(); }

  // The whole SVG document.
  [[nodiscard]] std::string Svg(const std::string& title) const;

 private:
  std::vector<std::string> names_;
  std::vector<double> times_;               // per point
  std::vector<std::vector<double>> rates_;  // per series, per point
  std::vector<std::uint64_t> lastTotals_;
  double lastSeconds_ = -1.0;
};

// Writes text to path, replacing the file; false with the reason in problem.
bool WriteTextFile(const std::string& path, const std::string& text, std::string& problem);

}  // namespace trelvik::cli
