// `trelvik listen`: receives datagrams, verifies them and counts what they hold.
#pragma once

#include <cstdint>

#include "cli/common.h"

namespace trelvik::cli {

struct ListenArgs {
  Endpoint local;                // port 0: the system picks one
  double durationSeconds = 0.0;  // 0: no time limit
  std::uint64_t count = 0;       // 0: no count limit
  bool print = false;
  bool json = false;
  bool csv = false;
  double reportSeconds = 0.0;  // 0: no interval reports
};

int RunListen(const ListenArgs& args, Io& io);

}  // namespace trelvik::cli
