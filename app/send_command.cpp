#include "app/send_command.h"

#include <climits>

#include "app/save_folder.h"
#include "batch/run.h"
#include "platform/codeset.h"
#include "platform/leading_int.h"
#include "platform/module_path.h"
#include "platform/sockets.h"
#include "sender/udp_send.h"
#include "util/replace_all.h"

namespace trelvik::app {

namespace {

// The Windows converter's int-sized buffer caps a text here; one limit on every system.
constexpr std::size_t kMaxTextUnits = 0x3FFFFFFF - 1;

SendOutcome StartBatch(SendCommandControls& controls, RunState& state) {
  const std::uint32_t address = controls.Address();
  const std::u16string port = controls.PortText();
  const std::u16string threadCount = controls.ThreadCountText();
  const std::u16string interval = controls.IntervalText();
  batch::StartWindowBatch(state, address, port, threadCount, interval);
  return SendOutcome::kBatchStarted;
}

}  // namespace

std::string FormatPackedIpv4(std::uint32_t packed) {
  // FormatIpv4 is given network byte order, while the packed value is in host order.
  return platform::FormatIpv4(platform::HostToNet32(packed));
}

std::optional<std::string> SingleSendPayload(std::u16string_view json, const std::string& codeSet) {
  // The sender measures a compressed text up to its first zero byte; cut there for both paths.
  if (const auto nul = json.find(u'\0'); nul != std::u16string_view::npos) {
    json = json.substr(0, nul);
  }
  if (json.size() > kMaxTextUnits) return std::nullopt;
  std::string bytes;
  if (!platform::WideToCodeSet(json, codeSet, bytes)) return std::nullopt;
  // One toolkit's edit holds LF, another's CR LF; both go out as CR LF.
  ReplaceAll(bytes, "\r\n", "\n");
  // Going through LF first avoids doubled carriage returns: "a\r\nb\n" becomes "a\nb\n", then
  // "a\r\nb\r\n".
  ReplaceAll(bytes, "\n", "\r\n");
  // Checked last because the line breaks have just grown the text; the size is cast to int for the
  // sender.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  return bytes;
}

SendOutcome RunSendCommand(SendCommandControls& controls, RunState& state) {
  return RunSendCommand(controls, platform::AnsiCodeSet(), state);
}

SendOutcome RunSendCommand(SendCommandControls& controls, const std::string& codeSet,
                           RunState& state) {
  if (controls.BatchChecked()) return StartBatch(controls, state);

  controls.SetStatus(kStatusSending);
  const std::string address = FormatPackedIpv4(controls.Address());
  const std::u16string port = controls.PortText();
  const std::u16string json = controls.JsonText();
  const int gzip = controls.GzipChecked() ? 1 : 0;
  const int saveFile = controls.SaveFileChecked() ? 1 : 0;

  const std::optional<std::string> payload = SingleSendPayload(json, codeSet);
  if (!payload) {
    controls.SetStatus(kStatusFailed);
    return SendOutcome::kTextNotConverted;
  }
  SendDetails details;
  if (gzip != 0 && saveFile != 0) {
    // The folder is looked up only when both boxes are checked, since finding it may create it.
    details.saveDirectory = WindowSaveFolder(platform::ExecutableDirectory());
  }
  const int result = SendUdpDatagram(address.c_str(), payload->c_str(), platform::WToI(port),
                                     static_cast<int>(payload->size()), gzip, saveFile, details);
  // Only a negative result is a failure; zero counts as success.
  if (result < 0) {
    controls.SetStatus(kStatusFailed);
    return SendOutcome::kFailed;
  }
  controls.SetStatus(kStatusSucceeded);
  return SendOutcome::kSucceeded;
}

}  // namespace trelvik::app
