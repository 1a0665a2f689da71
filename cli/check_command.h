// `trelvik check`: what a collector stored, against the manifests of what batch sent: per second
// and in total the records sent, stored, missing, duplicated, altered and foreign, an example
// of each kind of alteration, and with --ramp steps each step's loss and the capacity.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/common.h"
#include "cli/store_reader.h"

namespace CLI {
class App;
}  // namespace CLI

namespace trelvik::cli {

struct CheckArgs {
  // As given to --manifest: the first is a manifest; of the rest, those that are not (by their
  // first line) are stores given after the manifests.
  std::vector<std::string> manifests;
  std::vector<std::string> stores;  // "-" (once): standard input
  std::string formatText = "auto";
  StoreFormat format = StoreFormat::kAuto;
  std::string compareText = "bytes";
  bool compareValues = false;  // --compare values: JSON values, not bytes
  std::optional<std::string> replay;  // --replay: the replayed file, where it is now
  bool json = false;
  bool quiet = false;  // check writes no notes; taken as every command takes it
  std::string plotPath;
  std::string maxLossText = "0.1";
  double maxLoss = 0.001;  // a fraction: --max-loss 0.1 (percent)
};

CLI::App* AddCheckCommand(CLI::App& app, CheckArgs& args);
// 0: nothing missing, duplicated or altered; 1: something was, or an input cannot be read;
// 2: usage.
int RunCheck(const CheckArgs& args, Io& io);

}  // namespace trelvik::cli
