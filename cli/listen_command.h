// `trelvik listen`: its options, the live line, the reports and the summary over the
// receiving engine (receive/).
#pragma once

#include <cstdint>
#include <string>

#include "cli/common.h"
#include "cli/metrics_endpoint.h"
#include "receive/receiver.h"

namespace CLI {
class App;
}  // namespace CLI

namespace trelvik::cli {

struct ListenArgs {
  Endpoint local;                // port 0: the system picks one
  double durationSeconds = 0.0;  // 0: no time limit
  std::uint64_t count = 0;       // 0: no count limit
  int receivers = 0;             // receiving threads; 0: receive::DefaultReceivers()
  bool print = false;            // receives on one thread, so lines come in arrival order
  bool json = false;
  bool csv = false;
  bool quiet = false;          // no notes on standard error
  double reportSeconds = 0.0;  // 0: no interval reports
  std::string plotPath;        // empty: no chart
  receive::ReceivePath receivePath = receive::ReceivePath::kAuto;
  std::size_t sources = receive::kDefaultSourceLimit;  // senders counted one by one
  MetricsArgs metrics;  // --metrics, --metrics-linger
};

// Declares `listen` and its options on app. Once app has parsed a `listen` command line, args
// is complete.
CLI::App* AddListenCommand(CLI::App& app, ListenArgs& args);
int RunListen(const ListenArgs& args, Io& io);

// With coalesced receives the system counts a dropped packet once, however many datagrams it
// joined (up to 64), so a drop count above 0 is then only the least that were lost.
bool DroppedExact(const receive::Snapshot& s, receive::ReceivePath path);

}  // namespace trelvik::cli
