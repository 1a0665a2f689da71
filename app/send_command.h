// What "UDP Send" does with the dialog's fields: hand over to a batch run, or send one datagram.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "batch/run_state.h"

namespace trelvik::app {

// The status line's texts.
inline constexpr std::u16string_view kStatusSending = u"发送： ！";
inline constexpr std::u16string_view kStatusFailed = u"发送：异常！";
inline constexpr std::u16string_view kStatusSucceeded = u"发送：成功！";

// The controls the command reads and the one it writes. A dialog implements this over its
// widgets, so the same command serves every toolkit.
class SendCommandControls {
 public:
  virtual bool BatchChecked() = 0;
  // Packed IPv4, first field in the most significant byte; a blank field reads as 0.
  virtual std::uint32_t Address() = 0;
  virtual std::u16string PortText() = 0;
  // Line breaks as the edit holds them: LF or CR LF.
  virtual std::u16string JsonText() = 0;
  virtual bool GzipChecked() = 0;
  virtual bool SaveFileChecked() = 0;
  virtual std::u16string ThreadCountText() = 0;
  virtual std::u16string IntervalText() = 0;
  // Called before a send that may take a while: the text should show at once.
  virtual void SetStatus(std::u16string_view text) = 0;

 protected:
  ~SendCommandControls() = default;
};

enum class SendOutcome {
  kBatchStarted,
  kSucceeded,         // the sender reported no failure
  kFailed,            // the sender reported a failure
  kTextNotConverted,  // nothing was sent
};

// Runs the command with the process's code set; a batch run starts on state.
SendOutcome RunSendCommand(SendCommandControls& controls, RunState& state = ProcessRunState());
SendOutcome RunSendCommand(SendCommandControls& controls, const std::string& codeSet,
                           RunState& state = ProcessRunState());

// The bytes a single send hands over: the text up to its first NUL, converted to codeSet
// ('?' for what it lacks), every line break as CR LF. Empty optional when it cannot be
// converted or would not fit the sender's int length.
std::optional<std::string> SingleSendPayload(std::u16string_view json, const std::string& codeSet);

// "127.0.0.1" from 0x7F000001.
std::string FormatPackedIpv4(std::uint32_t packed);

}  // namespace trelvik::app
