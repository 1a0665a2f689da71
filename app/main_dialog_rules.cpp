#include "app/main_dialog_rules.h"

#include "platform/clock.h"

namespace trelvik::app {

std::u16string SentCountText(std::uint64_t count) {
  std::u16string text;
  for (const char digit : std::to_string(count)) text.push_back(static_cast<char16_t>(digit));
  text += u":次";
  return text;
}

Point MinimizedIconOrigin(int clientWidth, int clientHeight, int iconWidth, int iconHeight) {
  return {(clientWidth - iconWidth + 1) / 2, (clientHeight - iconHeight + 1) / 2};
}

void RunCancelSequence(RunState& state, DialogSockets& sockets) {
  state.g_nStopFlag.store(1);
  platform::SleepMs(kCancelPauseMs);
  sockets.End();
}

}  // namespace trelvik::app
