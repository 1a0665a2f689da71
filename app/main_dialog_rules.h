// The main dialog's rules apart from the send command: defaults, the batch box, the count
// display, the About command and Cancel. Toolkit-free, so every front end shares them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/dialog_units.h"
#include "batch/run_state.h"
#include "platform/sockets.h"

namespace trelvik::app {

inline constexpr std::uint32_t kDefaultAddress = 0x7F000001;  // 127.0.0.1
inline constexpr std::u16string_view kDefaultPort = u"6789";
inline constexpr std::u16string_view kDefaultJson =
    u"{\"aaa\":\"111\",\"ccc\":{\"123\":\"***\",\"ppp\":\"456\"},\"bbb\":\"222\"}";
inline constexpr std::u16string_view kDefaultThreadCount = u"10";
inline constexpr std::u16string_view kDefaultInterval = u"5";

inline constexpr unsigned kSentCountTimerId = 1;
inline constexpr int kSentCountPeriodMs = 1000;
inline constexpr int kCancelPauseMs = 200;
inline constexpr unsigned kAboutCommand = 0x0010;
inline constexpr std::u16string_view kAboutItemText = u"关于 Trelvik(&A)...";

// Any state but unchecked (0) enables the thread-count and interval edits.
inline bool BatchEditsEnabled(int batchCheckState) {
  return batchCheckState != 0;
}

// "1234:次"
std::u16string SentCountText(std::uint64_t count);

// What did not arrive, shown under the sent count on the same timer, one line per kind and
// only the kinds that are not zero: "系统拒绝：12" (the system refused the datagram),
// "端口不可达：3" (the target answered "port unreachable"). Empty while both are zero.
std::u16string SendProblemsText(std::uint64_t refused, std::uint64_t unreachable);
// Its static text: in the free space under "当前发送：", two lines high, ending where the count
// ends. Not in the template, so no template control moves.
inline constexpr Rect kSendProblemsRect{397, 137, 123, 18};
// Its place in pixels, from the template's (place): as tall as its two lines need (linesHeight),
// which can be more than the template's when a fallback font draws the Chinese beside a Latin
// one, moved up as far as the count's bottom to keep clear of the buttons' top, and never over
// them.
Rect SendProblemsPlace(const Rect& place, int linesHeight, int countBottom, int buttonsTop);

// The command values 0x0010..0x001F all open the About box.
inline bool IsAboutCommand(unsigned command) {
  return (command & ~0xFu) == kAboutCommand;
}

// The letter a menu text's "&" marks, in upper case; 0 when it marks none ("&&" is an "&").
char16_t MnemonicOf(std::u16string_view text);
// Another item of the system menu that takes the About item's letter gets one of its own, so
// the letter opens About and both stay reachable: the first letter or digit of its text that no
// item takes (taken, in upper case). "关于 Wine(&A)" becomes "关于 Wine(&W)" and "&About" "A&bout";
// with none free the text keeps no mark.
std::u16string WithFreeMnemonic(std::u16string_view text, std::u16string_view taken);

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
// Where the minimised window draws its icon: centred, each division truncating toward zero.
Point MinimizedIconOrigin(int clientWidth, int clientHeight, int iconWidth, int iconHeight);

// The dialog's own sockets start-up: made at opening, undone on Cancel. Its result is not
// reported; only a start-up that counted is undone, so no one else's is taken away.
class DialogSockets {
 public:
  void Start() {
    if (!session_ || !session_->started()) session_.emplace();
  }
  void End() { session_.reset(); }

 private:
  std::optional<platform::SocketsSession> session_;
};

// Raise the stop flag, give the workers 200 ms, end the dialog's sockets start-up. The caller
// closes the dialog afterwards.
void RunCancelSequence(RunState& state, DialogSockets& sockets);

}  // namespace trelvik::app
