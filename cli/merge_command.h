// `trelvik merge`: the JSON summaries of the shards of one load as one summary, with what is
// missing or does not add up, and optionally checked against what a listener received.
#pragma once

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
  std::string listen;  // a file of `listen --json` output; empty: none
  bool json = false;
  bool quiet = false;  // merge writes no notes; -q is taken as every command takes it
};

// Declares `merge` and its options on app.
CLI::App* AddMergeCommand(CLI::App& app, MergeArgs& args);
// 0: every shard ran and everything adds up; 1: something is missing or does not add up (or an
// input cannot be read); 2: usage.
int RunMerge(const MergeArgs& args, Io& io);

}  // namespace trelvik::cli
