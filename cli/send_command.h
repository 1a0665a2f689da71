// `trelvik send`: one datagram through the single-send path.
#pragma once

#include <optional>
#include <string>

#include "cli/common.h"

namespace CLI {
class App;
}  // namespace CLI

namespace trelvik::cli {

struct SendArgs {
  Endpoint target;
  std::optional<Source> source;  // --bind
  bool gzip = false;
  bool quiet = false;  // no notes on standard error
  bool save = false;
  std::string saveDirectory;  // empty: the current folder
  // Exactly one of the two; a text of "-" means standard input.
  std::optional<std::string> text;
  std::optional<std::string> file;
};

// Declares `send` and its options on app. Once app has parsed a `send` command line, args is
// complete; a command line that gives no text ends the parse with a usage error.
CLI::App* AddSendCommand(CLI::App& app, SendArgs& args);
int RunSend(const SendArgs& args, Io& io);

}  // namespace trelvik::cli
