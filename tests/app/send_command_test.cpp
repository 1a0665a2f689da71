/*
 * Runs RunSendCommand on in-memory controls and compares its outcome, the status texts it set and
 * the bytes that reach a loopback receiver. A test takes the receiver's port, fills in the
 * controls and only then makes the call, which reads them and reports through SetStatus. Failures
 * are also checked at the receiver, where nothing may arrive. The last test covers address
 * formatting alone, with no sending.
 */
#include "app/send_command.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/app/loopback_receiver.h"

namespace trelvik::app {
namespace {

// The dialog's fields as plain values; records what the status line was set to.
struct FakeControls final : SendCommandControls {
  bool batch = false;
  std::uint32_t address = 0x7F000001;
  std::u16string port;
  std::u16string json;
  bool gzip = false;
  bool saveFile = false;
  std::vector<std::u16string> statuses;

  bool BatchChecked() override { return batch; }
  std::uint32_t Address() override { return address; }
  std::u16string PortText() override { return port; }
  std::u16string JsonText() override { return json; }
  bool GzipChecked() override { return gzip; }
  bool SaveFileChecked() override { return saveFile; }
  std::u16string ThreadCountText() override { return u"1"; }
  std::u16string IntervalText() override { return u"1000"; }
  // The view is copied into an owned string, so the record stays valid after the caller's text is
  // gone.
  void SetStatus(std::u16string_view text) override { statuses.emplace_back(text); }
};

// Decimal digits are ASCII, so widening each char gives the right UTF-16 text: 5000 becomes
// u"5000".
std::u16string PortText(int port) {
  std::u16string text;
  for (const char c : std::to_string(port)) text.push_back(static_cast<char16_t>(c));
  return text;
}

struct PayloadCase {
  const char* name;
  std::u16string json;
  std::string codeSet;
  std::string expected;
  friend void PrintTo(const PayloadCase& row, std::ostream* out) { *out << row.name; }
};

class SinglePayload : public ::testing::TestWithParam<PayloadCase> {};

// What goes on the wire for a text, through the real sender to a loopback receiver.
TEST_P(SinglePayload, ArrivesAsConvertedBytes) {
  const PayloadCase& row = GetParam();
  testing::LoopbackReceiver receiver;
  ASSERT_NE(receiver.port(), 0);
  FakeControls controls;
  controls.port = PortText(receiver.port());
  controls.json = row.json;

  EXPECT_EQ(RunSendCommand(controls, row.codeSet), SendOutcome::kSucceeded);
  // The whole list is compared, so a missing, extra or reordered status fails too.
  EXPECT_EQ(controls.statuses, (std::vector<std::u16string>{std::u16string(kStatusSending),
                                                            std::u16string(kStatusSucceeded)}));
  const auto payload = receiver.Receive();
  // An empty datagram still counts as received: the EmptyText row needs a value of length zero
  // here, not an absent one.
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(*payload, row.expected);
}

// U+4E2D has no Latin-1 byte and becomes "?", while U+00E9 becomes E9. A lone line feed gains a
// carriage return, but an existing pair must not gain a second. CutAtNul gives its length, 5,
// because a string built from the bare literal would already end at the NUL; only "ab" is then
// expected on the wire.
INSTANTIATE_TEST_SUITE_P(
    Texts, SinglePayload,
    ::testing::Values(PayloadCase{"Utf8Chinese", u"{\"名\":\"张三\"}", "UTF-8",
                                  "{\"\xE5\x90\x8D\":\"\xE5\xBC\xA0\xE4\xB8\x89\"}"},
                      PayloadCase{"GbkTwoBytesPerCharacter", u"中文", "GBK", "\xD6\xD0\xCE\xC4"},
                      PayloadCase{"LatinLacksChinese", u"a中é", "ISO-8859-1", "a?\xE9"},
                      PayloadCase{"LineFeedBecomesCrLf", u"{\n\"a\":1\n}", "UTF-8",
                                  "{\r\n\"a\":1\r\n}"},
                      PayloadCase{"CrLfStaysCrLf", u"{\r\n}", "UTF-8", "{\r\n}"},
                      PayloadCase{"EmptyText", u"", "UTF-8", ""},
                      PayloadCase{"CutAtNul", std::u16string(u"ab\0cd", 5), "UTF-8", "ab"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(SendCommand, UnknownCodeSetSendsNothingAndReportsFailure) {
  testing::LoopbackReceiver receiver;
  ASSERT_NE(receiver.port(), 0);
  FakeControls controls;
  controls.port = PortText(receiver.port());
  controls.json = u"{}";

  // A failed conversion has its own outcome, apart from kFailed, though the user sees the same
  // failure status.
  EXPECT_EQ(RunSendCommand(controls, "NO-SUCH-CODE-SET"), SendOutcome::kTextNotConverted);
  EXPECT_EQ(controls.statuses, (std::vector<std::u16string>{std::u16string(kStatusSending),
                                                            std::u16string(kStatusFailed)}));
  EXPECT_FALSE(receiver.Receive(300).has_value());
}

struct FailureCase {
  const char* name;
  std::u16string port;  // "{}" is replaced by the receiver's port
  std::u16string json;
  bool gzip;
  friend void PrintTo(const FailureCase& row, std::ostream* out) { *out << row.name; }
};

class SingleFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SingleFailure, ShowsFailureAndDeliversNothing) {
  const FailureCase& row = GetParam();
  testing::LoopbackReceiver receiver;
  ASSERT_NE(receiver.port(), 0);
  FakeControls controls;
  // Only a port of "{}" is a placeholder; the same characters in json are sent as text. An empty
  // port goes through unchanged and must make the send fail.
  controls.port = row.port == u"{}" ? PortText(receiver.port()) : row.port;
  controls.json = row.json;
  controls.gzip = row.gzip;

  EXPECT_EQ(RunSendCommand(controls, "UTF-8"), SendOutcome::kFailed);
  // Fatal, because back() on an empty list would be undefined.
  ASSERT_EQ(controls.statuses.size(), 2u);
  EXPECT_EQ(controls.statuses.back(), kStatusFailed);
  EXPECT_FALSE(receiver.Receive(300).has_value());
}

// Empty text fails only with gzip; SinglePayload sends it plain with success. 70000 ASCII
// characters are 70000 bytes, over the 65507 that an IPv4 UDP datagram can carry. The last row has
// 3 << 20 = 3145728 equal characters, which deflate would shrink to a few kilobytes, so its
// failure is not about the datagram limit.
INSTANTIATE_TEST_SUITE_P(Inputs, SingleFailure,
                         ::testing::Values(FailureCase{"GzipEmptyText", u"{}", u"", true},
                                           FailureCase{"PortZeroRefused", u"", u"{}", false},
                                           FailureCase{"PlainOverOneDatagram", u"{}",
                                                       std::u16string(70000, u'x'), false},
                                           FailureCase{"GzipOverTheBuffers", u"{}",
                                                       std::u16string(3 << 20, u'x'), true}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(SendCommand, GzipSendsAZlibStream) {
  testing::LoopbackReceiver receiver;
  ASSERT_NE(receiver.port(), 0);
  FakeControls controls;
  // With port 5000 the text is "  5000ab": arrival at the receiver shows that the blanks were
  // skipped and reading stopped at the "a".
  controls.port = u"  " + PortText(receiver.port()) + u"ab";  // pasted text: the leading number
  controls.json = u"{\"a\":\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\"}";
  controls.gzip = true;

  EXPECT_EQ(RunSendCommand(controls, "UTF-8"), SendOutcome::kSucceeded);
  const auto payload = receiver.Receive();
  ASSERT_TRUE(payload.has_value());
  ASSERT_GE(payload->size(), 2u);
  // A zlib header: deflate method, and the first two bytes a multiple of 31.
  const auto cmf = static_cast<unsigned char>((*payload)[0]);
  const auto flg = static_cast<unsigned char>((*payload)[1]);
  EXPECT_EQ(cmf & 0x0F, 8);
  EXPECT_EQ((cmf * 256 + flg) % 31, 0);
  // The text is all ASCII, so its count of UTF-16 units equals its UTF-8 byte count and the two
  // sizes compare fairly.
  EXPECT_LT(payload->size(), controls.json.size());
}

TEST(SendCommand, FormatsThePackedAddressFirstFieldFirst) {
  EXPECT_EQ(FormatPackedIpv4(0x7F000001), "127.0.0.1");
  EXPECT_EQ(FormatPackedIpv4(0), "0.0.0.0");
  // Four different bytes show the order: C0, A8, 0A, FF are 192, 168, 10, 255. The top bit is set,
  // so a signed shift or byte would show up as a wrong field.
  EXPECT_EQ(FormatPackedIpv4(0xC0A80AFF), "192.168.10.255");
}

}  // namespace
}  // namespace trelvik::app
