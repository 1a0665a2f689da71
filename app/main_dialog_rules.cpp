#include "app/main_dialog_rules.h"

#include "platform/clock.h"

namespace trelvik::app {

namespace {

void AppendDecimal(std::u16string& text, std::uint64_t value) {
  for (const char digit : std::to_string(value)) text.push_back(static_cast<char16_t>(digit));
}

}  // namespace

std::u16string SentCountText(std::uint64_t count) {
  std::u16string text;
  AppendDecimal(text, count);
  text += u":次";
  return text;
}

std::u16string SendProblemsText(std::uint64_t refused, std::uint64_t unreachable) {
  std::u16string text;
  if (refused != 0) {
    text += u"系统拒绝：";
    AppendDecimal(text, refused);
  }
  if (unreachable != 0) {
    if (!text.empty()) text += u'\n';
    text += u"端口不可达：";
    AppendDecimal(text, unreachable);
  }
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
