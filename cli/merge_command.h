// `trelvik merge`: the JSON summaries of the shards of one load as one summary, with what is
// missing or does not add up, and optionally checked against what a listener received.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/common.h"

namespace CLI {
class App;
}  // namespace CLI

namespace trelvik::cli {

struct MergeArgs {
  // Each a file of `batch --json` output, or "-" (once) for standard input.
  std::vector<std::string> inputs;
  std::string listen;  // a file of `listen --json` output, or "-"; empty: none
  bool json = false;
  // With listen: the share of what the shards sent that the listener may lose (--max-loss,
  // in percent as given).
  std::string maxLossText = "0.1";
  double maxLoss = 0.001;
  // How late after the common start a shard may start; nullopt: what each shard was given.
  std::string startToleranceText;
  std::optional<double> startTolerance;
  bool quiet = false;  // merge writes no notes; -q is taken as every command takes it
};

// Declares `merge` and its options on app.
CLI::App* AddMergeCommand(CLI::App& app, MergeArgs& args);
// 0: every shard ran and everything adds up; 1: something is missing or does not add up (or an
// input cannot be read, or the result cannot be written); 2: usage; 130: interrupted while
// reading.
int RunMerge(const MergeArgs& args, Io& io);

}  // namespace trelvik::cli
