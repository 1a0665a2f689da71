// Rows that both windows' tests drive through their own widgets (Qt on Linux, the native
// dialog under Wine), so the two windows must give the same results for the same input.
#pragma once

#include <cctype>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/send_command.h"
#include "platform/codeset.h"

namespace trelvik::testing {

inline constexpr std::u16string_view kReceiverPort = u"%1";  // replaced by the receiver's port

// A row's name as a test name: letters and digits, the rest as '_'.
inline std::string TestName(std::string_view name) {
  std::string out;
  for (const char c : name) out.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return out;
}

struct UdpSendRow {
  const char* name;
  std::u16string port;                 // kReceiverPort stands for the receiver's port
  std::optional<std::u16string> json;  // nothing: keep the default text
  bool gzip = false;
  // The address control's four fields as typed; empty: keep 127.0.0.1.
  std::vector<std::u16string> address;
  std::u16string_view status;
  // The text that must arrive, in the window's code set; nothing: no datagram at all.
  std::optional<std::u16string> payload;
  friend void PrintTo(const UdpSendRow& row, std::ostream* out) { *out << row.name; }
};

inline std::u16string PortText(int port) {
  std::u16string text;
  for (const char c : std::to_string(port)) text.push_back(static_cast<char16_t>(c));
  return text;
}

// The row's port text with kReceiverPort, wherever it stands, replaced.
inline std::u16string PortFor(const UdpSendRow& row, int receiverPort) {
  std::u16string text = row.port;
  if (const auto at = text.find(kReceiverPort); at != std::u16string::npos) {
    text.replace(at, kReceiverPort.size(), PortText(receiverPort));
  }
  return text;
}

// The bytes a payload text arrives as, in the code set the window sends in.
inline std::string ExpectedBytes(std::u16string_view text) {
  std::string bytes;
  platform::WideToCodeSet(text, platform::AnsiCodeSet(), bytes);
  return bytes;
}

inline const std::u16string kDefaultJsonText =
    u"{\"aaa\":\"111\",\"ccc\":{\"123\":\"***\",\"ppp\":\"456\"},\"bbb\":\"222\"}";

inline std::vector<UdpSendRow> UdpSendRows() {
  const std::u16string_view ok = app::kStatusSucceeded;
  const std::u16string_view failed = app::kStatusFailed;
  const std::u16string megabytes(2 << 20, u'x');
  return {
      {"defaults", u"%1", {}, false, {}, ok, kDefaultJsonText},
      {"gzip with empty text", u"%1", u"", true, {}, failed, {}},
      {"refused: port 0", u"0", {}, false, {}, failed, {}},
      {"pasted port text", u"  %1ab", {}, false, {}, ok, kDefaultJsonText},
      {"blank address fields", u"%1", {}, false, {u"127", u"", u"", u"1"}, ok, kDefaultJsonText},
      {"line breaks as CR LF", u"%1", u"{\n\"a\":1\n}", false, {}, ok, u"{\r\n\"a\":1\r\n}"},
      {"Chinese text", u"%1", u"{\"名\":\"张三\"}", false, {}, ok, u"{\"名\":\"张三\"}"},
      {"megabytes of JSON", u"%1", megabytes, false, {}, failed, {}},
      {"megabytes of JSON, gzip", u"%1", megabytes, true, {}, failed, {}},
  };
}

struct BatchStartRow {
  const char* name;
  std::u16string threads;
  std::u16string interval;
  int expectedThreads;  // 0: the setting must stay as it was
  int expectedInterval;
  friend void PrintTo(const BatchStartRow& row, std::ostream* out) { *out << row.name; }
};

inline std::vector<BatchStartRow> BatchStartRows() {
  return {
      {"pasted junk keeps the settings", u"abc", u"1001", 0, 0},
      {"typed values", u"2", u"20", 2, 20},
      {"spaces, full-width digit, trailing text", u" ７", u"7x", 7, 7},
  };
}

}  // namespace trelvik::testing
