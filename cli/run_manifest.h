// `batch --manifest FILE`: the manifest of what the run sent (batch/manifest.h has its format),
// written once the run has ended, for `trelvik check`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "batch/manifest.h"
#include "batch/replay_lines.h"
#include "cli/command_line.h"
#include "cli/common.h"
#include "cli/shard.h"

namespace CLI {
class App;
}  // namespace CLI

namespace trelvik::cli {

// Declares --manifest on batch.
void AddManifestOption(CLI::App& command, std::string& path);

class RunManifest {
 public:
  // False, with the failure reported, when path cannot be written: known before anything is
  // sent. replay: the shard's payloads, or nullptr for records; replayPath as given.
  bool Open(const std::string& path, const Shard& shard, const std::string& target,
            const ReplayLines* replay, const std::string& replayPath, bool gzip, Io& io);
  [[nodiscard]] bool wanted() const { return counts_ != nullptr; }
  // Where the workers count; nullptr without --manifest. It lives as long as this object.
  [[nodiscard]] ManifestCounts* counts() const { return counts_.get(); }

  // A --ramp step begins, and ends at these wall-clock instants (Unix seconds).
  void StepStarted(std::uint32_t step);
  void StepEnded(std::uint32_t step, double rate, double startedAt, double endedAt);

  // Writes the file; false, with the failure reported, when it cannot. Only once every worker
  // has ended.
  bool Commit(std::uint64_t refused, Io& io);

  // Workers that did not end may still count: the counts must then outlive this object.
  void Abandon() { static_cast<void>(counts_.release()); }

 private:
  std::unique_ptr<ManifestCounts> counts_;
  std::unique_ptr<PlotFile> file_;
  ManifestData data_;
  std::uint64_t lineCount_ = 0;
};

}  // namespace trelvik::cli
