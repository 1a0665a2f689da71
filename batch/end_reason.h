// Why a run ended, the one list that batch's and listen's summaries name.
#pragma once

namespace trelvik::batch {

// Why a run ended, as its summary names it (listen ends by the first three only).
enum class EndReason {
  kDuration,
  kCount,
  kSignal,
  kWorkers,  // the workers ended on their own (no socket?)
  kEnd,      // a replay sent its last line
  kNothing,  // this shard's part of the load is empty
  kSteps,    // --ramp: every step ran
  kLoss,     // --ramp: two steps in a row lost more than the loss allowed
};
const char* Name(EndReason reason);

}  // namespace trelvik::batch
