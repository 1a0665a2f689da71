// What `trelvik batch` shows while its run goes and once it has ended: the live line, the
// chart, the interval and step records, the summary, as the table of figures has them.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "batch/run.h"
#include "cli/batch_command.h"
#include "cli/batch_setup.h"
#include "cli/rate_plot.h"
#include "cli/report.h"

namespace trelvik::cli {

// Watches a run from the thread that waits for it: the live line once a second, the chart's
// samples, the interval reports and (with --ramp) the step records.
class BatchView : public batch::RunObserver {
 public:
  BatchView(const BatchArgs& args, const BatchSetup& setup, const batch::Run& run, Io& io);

  void Waiting(double secondsLeft) override;
  void Looked(batch::Clock::time_point now) override;
  void StepStarting(std::size_t step, double rate) override;
  void StepEnded(const batch::StepResult& step, const batch::Figures& total) override;

  // The last interval and the chart's last point, once the run has ended.
  void Finish(const batch::Ending& ending);
  [[nodiscard]] RecordWriter& records() { return records_; }
  [[nodiscard]] bool text() const { return format_ == RecordWriter::Format::kText; }
  [[nodiscard]] std::string Svg(const std::string& title) const { return plot_.Svg(title); }
  // Called with the figures and the last second's rate each time the live line shows them.
  void OnShown(std::function<void(const batch::Figures&, double rateNow)> shown) {
    shown_ = std::move(shown);
  }

 private:
  void Report(const batch::Figures& to);
  void Restart(batch::Clock::time_point from);
  [[nodiscard]] std::vector<std::uint64_t> PlotTotals(const batch::Figures& figures) const;

  const BatchArgs& args_;
  const BatchSetup& setup_;
  const batch::Run& run_;
  Io& io_;
  RecordWriter::Format format_;
  RecordWriter records_;
  StatusLine line_;
  RatePlot plot_;
  batch::Figures lastReport_;
  batch::Figures lastShow_;
  batch::Clock::time_point nextShow_;
  batch::Clock::time_point nextReport_;
  bool noted_ = false;    // the note of a common start, for logs
  std::size_t step_ = 0;  // 0: not a --ramp run
  double stepRate_ = 0.0;
  std::function<void(const batch::Figures&, double)> shown_;
};

// The summary record (JSON, CSV) or text line; problem is the run's failure, empty when none.
void WriteSummary(const batch::Ending& ending, const BatchArgs& args, const BatchSetup& setup,
                  const batch::Run& run, const std::string& problem, BatchView& view, Io& io);

}  // namespace trelvik::cli
