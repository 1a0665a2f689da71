#include "cli/run_manifest.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <sstream>

#include "platform/file.h"

namespace trelvik::cli {

void AddManifestOption(CLI::App& command, std::string& path) {
  command
      .add_option("--manifest", path,
                  "Also write what the run sent, per second and millisecond (or per line of a "
                  "replay), into FILE, for trelvik check")
      ->type_name("FILE")
      ->check([](const std::string& value) {
        return value.empty() ? std::string("--manifest: give a file name") : std::string();
      });
}

bool RunManifest::Open(const std::string& path, const Shard& shard, const std::string& target,
                       const ReplayLines* replay, const std::string& replayPath, bool gzip,
                       Io& io) {
  // The manifest replaces its file once complete: never the input it describes.
  if (!replayPath.empty() && replayPath != "-") {
    const auto manifest = platform::IdentifyPath(path);
    const auto input = platform::IdentifyPath(replayPath);
    if (manifest && input && manifest->SameFile(*input)) {
      failure_ = Fail("batch", "--manifest " + path + " is the replay input, which it would replace",
                      io, kExitUsage);
      return false;
    }
  }
  file_ = std::make_unique<PlotFile>();
  if (Failure failure; !file_->Open(path, failure)) {
    Fail("batch", failure, io);
    return false;
  }
  counts_ = std::make_shared<ManifestCounts>();
  data_.shardIndex = shard.index;
  data_.shardCount = shard.count;
  data_.target = target;
  if (replay != nullptr) {
    data_.replay = true;
    std::uint64_t hash = Fnv1a(nullptr, 0);
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < replay->size(); ++i) {
      const std::string_view payload = (*replay)[i];
      hash = Fnv1a(payload.data(), payload.size(), hash);
      bytes += payload.size();
    }
    // Absolute, so that check finds it from any folder.
    std::error_code failed;
    const std::filesystem::path absolute =
        replayPath == "-" ? std::filesystem::path(replayPath)
                          : std::filesystem::absolute(replayPath, failed);
    data_.replayFile = {bytes, replay->size(), hash, gzip,
                        failed ? replayPath : absolute.lexically_normal().string()};
    lineCount_ = replay->size();
  }
  return true;
}

bool RunManifest::Commit(std::uint64_t refused, const std::vector<ManifestStep>& steps, Io& io) {
  if (!counts_) return true;
  data_.refused = refused;
  data_.steps = steps;
  counts_->Into(data_, lineCount_);
  std::ostringstream text;
  WriteManifest(data_, text);
  Failure failure;
  if (file_->Commit(text.str(), failure)) return true;
  Fail("batch", failure, io);
  return false;
}

}  // namespace trelvik::cli
