// `trelvik send`: one datagram through the single-send path.
#pragma once

#include <optional>
#include <string>

#include "cli/common.h"

namespace trelvik::cli {

struct SendArgs {
  Endpoint target;
  std::optional<Source> source;  // --bind
  bool gzip = false;
  bool save = false;
  std::string saveDirectory;  // empty: the current folder
  // Exactly one of the two; a text of "-" means standard input.
  std::optional<std::string> text;
  std::optional<std::string> file;
};

int RunSend(const SendArgs& args, Io& io);

}  // namespace trelvik::cli
