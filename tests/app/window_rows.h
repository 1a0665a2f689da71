// Rows that both windows' tests drive through their own widgets (Qt on Linux, the native
// dialog under Wine), so the two windows must give the same results for the same input.
#pragma once

#include <cctype>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/send_command.h"
#include "platform/codeset.h"

namespace trelvik::testing {

inline constexpr std::u16string_view kReceiverPort = u"%1";  // replaced by the receiver's port

// Keys in a typed text besides the characters themselves.
inline constexpr char16_t kTab = u'\t';
inline constexpr char16_t kBackTab = u'\x19';  // Shift+Tab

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

// Keys typed into the address control, entered by Tab from the control before it.
struct AddressTypingRow {
  const char* name;
  bool fromDefault;  // starts at 127.0.0.1, else blank
  std::u16string keys;
  std::uint32_t address;
  int filled;  // fields that are not blank
  friend void PrintTo(const AddressTypingRow& row, std::ostream* out) { *out << row.name; }
};

inline std::vector<AddressTypingRow> AddressTypingRows() {
  // Tab out of the control after the first address, Shift+Tab back, the second over it.
  const std::u16string retyped = u"127.100.5.20" + std::u16string{kTab, kBackTab} + u"127.0.0.1";
  return {
      {"dots move on", false, u"192.168.1.20", 0xC0A80114u, 4},
      {"full fields move on", false, u"1921681020", 0xC0A86600u, 4},
      {"over 255 becomes 255", false, u"300.1.999.3", 0xFF01FF03u, 4},
      {"letters are ignored", false, u"1a2.b3", 0x0C030000u, 2},
      {"a dot in a blank field stays", false, u"..5", 0x05000000u, 1},
      {"space moves on like a dot", false, u"7 8", 0x07080000u, 2},
      {"nothing typed", false, u"", 0u, 0},
      // Over the default: a "." on a selected field (entered by Tab, three digits or a ".")
      // does not move on.
      {"default: 192.168.1.20", true, u"192.168.1.20", 0xC0A80114u, 4},
      {"default: 127.100.5.20", true, u"127.100.5.20", 0x7F640514u, 4},
      {"default: 127.1.2.3", true, u"127.1.2.3", 0x7F010203u, 4},
      {"default: 255.255.255.255", true, u"255.255.255.255", 0xFFFFFFFFu, 4},
      {"default: 10.0.0.7", true, u"10.0.0.7", 0x0A000007u, 4},
      {"default: a second dot stays", true, u"1..2", 0x01020001u, 4},
      {"default: a dot after Tab stays", true, u".5", 0x05000001u, 4},
      {"default: space after a full field", true, u"100 5", 0x64050001u, 4},
      {"default: out, back and typed over", true, retyped, 0x7F000001u, 4},
  };
}

// A paste into a field of 127.0.0.1 whose text is all selected.
struct AddressPasteRow {
  const char* name;
  int field;
  std::u16string clipboard;
  std::uint32_t address;
  friend void PrintTo(const AddressPasteRow& row, std::ostream* out) { *out << row.name; }
};

inline std::vector<AddressPasteRow> AddressPasteRows() {
  return {
      {"whole address, first field", 0, u"10.20.30.40", 0x0A141E28u},
      {"whole address, third field", 2, u"127.6.7.8", 0x7F060708u},
      {"whole address, last field", 3, u"127.6.7.8", 0x7F060708u},
      {"white space around it", 1, u" 192.168.0.1\n", 0xC0A80001u},
      {"digits go into the field", 1, u"42", 0x7F2A0001u},
      {"three parts are refused", 0, u"10.20.30", 0x7F000001u},
      {"over 255 is refused", 0, u"10.20.30.256", 0x7F000001u},
      {"five parts are refused", 0, u"1.2.3.4.5", 0x7F000001u},
      {"a name is refused", 0, u"localhost", 0x7F000001u},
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
