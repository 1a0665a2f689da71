// `batch --manifest FILE`: the manifest of what the run sent (batch/manifest.h has its format),
// written once the run has ended, for `trelvik check`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
  // After Open failed: its exit code (usage for a manifest that would replace the replay).
  [[nodiscard]] int failure() const { return failure_; }
  // Where the workers count; null without --manifest. The workers hold it as long as they run.
  [[nodiscard]] const std::shared_ptr<ManifestCounts>& counts() const { return counts_; }

  // Writes the file with the run's --ramp steps (rates and wall-clock starts and ends); false,
  // with the failure reported, when it cannot. Only once every worker has ended.
  bool Commit(std::uint64_t refused, const std::vector<ManifestStep>& steps, Io& io);

 private:
  std::shared_ptr<ManifestCounts> counts_;
  std::unique_ptr<PlotFile> file_;
  ManifestData data_;
  std::uint64_t lineCount_ = 0;
  int failure_ = kExitFailed;
};

}  // namespace trelvik::cli
