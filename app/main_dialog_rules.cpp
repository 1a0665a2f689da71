/*
 * Builds the main dialog's short texts, picks menu mnemonics, fits two items into their space and
 * runs the Cancel steps. The mnemonic functions share MnemonicAt, so they agree on which "&"
 * counts. RunCancelSequence alone changes state outside its own result.
 */
#include "app/main_dialog_rules.h"

#include <algorithm>

#include "platform/clock.h"

namespace trelvik::app {

namespace {

void AppendDecimal(std::u16string& text, std::uint64_t value) {
  for (const char digit : std::to_string(value)) text.push_back(static_cast<char16_t>(digit));
}

char16_t Upper(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

bool IsAsciiAlphanumeric(char16_t c) {
  return (c >= u'0' && c <= u'9') || (Upper(c) >= u'A' && Upper(c) <= u'Z');
}

// Where the marking "&" stands, or npos.
std::size_t MnemonicAt(std::u16string_view text) {
  // Stops one short of the end, because a final "&" has no letter to mark.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != u'&') continue;
    if (text[i + 1] != u'&') return i;
    // Skips the second half of "&&"; otherwise "&&A" would seem to mark the A.
    ++i;
  }
  return std::u16string_view::npos;
}

}  // namespace

char16_t MnemonicOf(std::u16string_view text) {
  const std::size_t at = MnemonicAt(text);
  return at == std::u16string_view::npos ? u'\0' : Upper(text[at + 1]);
}

std::u16string WithFreeMnemonic(std::u16string_view text, std::u16string_view taken) {
  std::u16string out(text);
  const std::size_t at = MnemonicAt(text);
  if (at == std::u16string_view::npos) return out;
  // "(&A)", as Chinese texts mark a letter that they do not hold, or an "&" inside the text.
  const bool suffix =
      at > 0 && text[at - 1] == u'(' && at + 2 < text.size() && text[at + 2] == u')';
  if (suffix) {
    // Removes the bracket, the "&", the letter and the closing bracket, so at - 1 is where the new
    // group goes.
    out.erase(at - 1, 4);
  } else {
    out.erase(at, 1);
  }
  // For "关于 Wine(&A)" the search covers just "关于 Wine", and W is its first candidate. Without a
  // suffix the whole text is searched.
  const std::size_t end = suffix ? at - 1 : out.size();
  for (std::size_t i = 0; i < end; ++i) {
    const char16_t c = out[i];
    if (!IsAsciiAlphanumeric(c) || taken.find(Upper(c)) != std::u16string_view::npos) continue;
    if (suffix) {
      out.insert(at - 1, std::u16string{u'(', u'&', Upper(c), u')'});
    } else {
      out.insert(i, 1, u'&');
    }
    return out;
  }
  return out;
}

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

Rect SendProblemsPlace(const Rect& place, int linesHeight, int countBottom, int buttonsTop) {
  Rect fitted = place;
  fitted.height = std::max(place.height, linesHeight);
  if (fitted.y + fitted.height > buttonsTop) {
    fitted.y = std::max(countBottom, buttonsTop - fitted.height);
  }
  fitted.height = std::max(0, std::min(fitted.height, buttonsTop - fitted.y));
  return fitted;
}

Point MinimizedIconOrigin(int clientWidth, int clientHeight, int iconWidth, int iconHeight) {
  return {(clientWidth - iconWidth + 1) / 2, (clientHeight - iconHeight + 1) / 2};
}

void RunCancelSequence(RunState& state, DialogSockets& sockets) {
  // The flag goes up before the pause, so workers have that time to notice it while the dialog's
  // sockets session still stands. The pause blocks the calling thread.
  state.g_nStopFlag.store(1);
  platform::SleepMs(kCancelPauseMs);
  sockets.End();
}

}  // namespace trelvik::app
