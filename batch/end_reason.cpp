#include "batch/end_reason.h"

namespace trelvik::batch {

const char* Name(EndReason reason) {
  switch (reason) {
    case EndReason::kDuration:
      return "duration";
    case EndReason::kCount:
      return "count";
    case EndReason::kSignal:
      return "signal";
    case EndReason::kWorkers:
      return "workers";
    case EndReason::kEnd:
      return "end";
    case EndReason::kNothing:
      return "nothing_to_send";
    case EndReason::kSteps:
      return "steps";
    case EndReason::kLoss:
      return "loss";
  }
  return "";
}

}  // namespace trelvik::batch
