// send against listen --print: the bytes that arrive, the saved stream, the warnings.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "cli_harness.h"
#include "platform/codeset.h"

namespace trelvik::cli {
namespace {

using testing::LastJsonLine;
using testing::Lines;
using testing::Listener;
using testing::Outcome;
using testing::RunCli;
using testing::TempFolder;

namespace fs = std::filesystem;

// Runs the send command against a live listen command and compares what both of them report. A
// test starts the listener first, passes its port to send, and then joins it; the listener's
// --count lets it finish by itself once the expected datagrams have come. The table covers plain,
// compressed and malformed text, two further tests tie the JSON check to the machine's code set,
// and the last group works with files in a temporary folder. A warning about bad JSON leaves
// send's exit code at 0, while a failed save makes it 1.
struct SendCase {
  const char* name;
  std::vector<std::string> flags;  // before the text
  std::string text;                // the argument; "-" reads input
  std::string input;
  std::string shown;  // what listen --print writes back
  bool zlib;
  bool warns;  // not valid JSON

  // Defined inside the struct as a friend, it is still found by GoogleTest through the argument's
  // type, and failures then show the row's name.
  friend void PrintTo(const SendCase& row, std::ostream* out) { *out << row.name; }
};

class SendShowsTextBack : public ::testing::TestWithParam<SendCase> {};

TEST_P(SendShowsTextBack, ListenPrintsWhatWasSent) {
  const SendCase& row = GetParam();
  Listener listener({"--print", "--count", "1", "--json"});
  // A port of 0 means that the listener did not come up, and there would be nothing to send to.
  ASSERT_NE(listener.port(), 0);
  std::vector<std::string> args{"send", "--port", listener.portText()};
  args.insert(args.end(), row.flags.begin(), row.flags.end());
  args.push_back(row.text);

  const Outcome send = RunCli(args, row.input);
  const Outcome listen = listener.Join();
  ASSERT_EQ(send.code, 0) << send.err;
  ASSERT_EQ(listen.code, 0) << listen.err;
  const std::vector<std::string> lines = Lines(listen.out);
  // One line for the printed datagram and one for the JSON summary. This also guards the access to
  // lines[0] below.
  ASSERT_EQ(lines.size(), 2u) << listen.out;
  EXPECT_EQ(lines[0], row.shown);
  const Json::Value summary = LastJsonLine(listen.out);
  // The row's two flags are checked from both ends: the listener's counters tell what arrived, and
  // send's own output tells what it claimed to have done.
  EXPECT_EQ(summary["zlib_inflated"].asUInt64(), row.zlib ? 1u : 0u);
  EXPECT_EQ(summary["json_objects"].asUInt64(), row.warns ? 0u : 1u);
  EXPECT_EQ(send.out.find("zlib stream") != std::string::npos, row.zlib) << send.out;
  EXPECT_EQ(send.err.find("not valid JSON") != std::string::npos, row.warns) << send.err;
}

// The text has characters of several bytes each, so size() gives its length in bytes, which is
// what the buffer for unpacking needs later on.
const std::string kRecord = R"({"user_name":"user007","cli_location":"南京","action":"登录"})";

// In the stdin row CR LF comes back as the four characters \r\n, which keeps the output at one
// line per datagram. 01 breaks JSON's number grammar, whereas 1e400 obeys it although it exceeds
// the range of a double, so just the former warns. The last row shows that compression and the
// warning do not exclude each other.
INSTANTIATE_TEST_SUITE_P(
    Texts, SendShowsTextBack,
    ::testing::Values(
        SendCase{"plain", {}, kRecord, "", kRecord, false, false},
        SendCase{"gzip", {"--gzip"}, kRecord, "", kRecord, true, false},
        SendCase{"host_name", {"--host", "localhost"}, kRecord, "", kRecord, false, false},
        SendCase{"stdin", {}, "-", "{\"a\":1}\r\n", "{\"a\":1}\\r\\n", false, false},
        SendCase{"plain_not_json", {}, "{\"a\":", "", "{\"a\":", false, true},
        SendCase{"leading_zero", {}, "{\"a\":01}", "", "{\"a\":01}", false, true},
        SendCase{"huge_exponent", {}, "{\"a\":1e400}", "", "{\"a\":1e400}", false, false},
        SendCase{"gzip_not_json", {"--gzip"}, "just text", "", "just text", true, true}),
    [](const auto& row) { return std::string(row.param.name); });

// Where the code set is UTF-8, bytes that are not UTF-8 are not JSON text.
TEST(SendJsonCheck, TextThatIsNotUtf8IsNotJson) {
  if (platform::AnsiCodeSet() != "UTF-8")
    GTEST_SKIP() << "the code set is " << platform::AnsiCodeSet();
  Listener listener({"--count", "1", "--json"});
  ASSERT_NE(listener.port(), 0);
  const Outcome send = RunCli({"send", "--port", listener.portText(), "{\"a\":\"\xB9\xFD\"}"});
  listener.Join();
  ASSERT_EQ(send.code, 0) << send.err;
  // Counted from 0, the six bytes {"a":" take offsets 0 to 5, so the bad byte is at 6. 0xB9 is a
  // UTF-8 continuation byte and cannot begin a character.
  EXPECT_NE(send.err.find("not valid JSON (at byte 6: not UTF-8)"), std::string::npos) << send.err;
}

TEST(SendJsonCheck, TextInTheAnsiCodePageIsJudgedByItsCharacters) {
  const std::string codeSet = platform::AnsiCodeSet();
  if (codeSet == "UTF-8") GTEST_SKIP() << "the ANSI code page is UTF-8 here";
  // In GBK the second byte of 嘰 is a backslash, which taken as bytes escapes the quote after it.
  const std::u16string wide = u"{\"action\":\"\u5630\"}";
  std::string ansi;
  ASSERT_TRUE(platform::WideToCodeSet(wide, codeSet, ansi));
  // The wide text has no question mark of its own, so one found here is the substitute for a
  // character that the code set lacks.
  if (ansi.find('?') != std::string::npos) GTEST_SKIP() << codeSet << " lacks the character";
  Listener listener({"--count", "1"});
  ASSERT_NE(listener.port(), 0);
  const Outcome send = RunCli({"send", "--port", listener.portText(), ansi});
  listener.Join();
  ASSERT_EQ(send.code, 0) << send.err;
  EXPECT_EQ(send.err.find("not valid JSON"), std::string::npos) << send.err;
}

class SendFiles : public ::testing::Test {
 protected:
  TempFolder temp_;
  // Initialised from temp_, so it has to stay declared after it: members are set up in the order
  // of their declaration.
  const fs::path& folder_ = temp_.path();
};

TEST_F(SendFiles, SaveWritesTheSentStreamToTheNamedFolder) {
  Listener listener({"--count", "1", "--json"});
  ASSERT_NE(listener.port(), 0);
  // The folder must be joined to --save by an equals sign. As a separate argument it would be
  // taken for the text, which is how the next test passes kRecord after a bare --save.
  const Outcome send = RunCli(
      {"send", "--port", listener.portText(), "--gzip", "--save=" + folder_.string(), kRecord});
  const Outcome listen = listener.Join();
  ASSERT_EQ(send.code, 0) << send.err;

  std::vector<fs::path> saved;
  for (const auto& entry : fs::directory_iterator(folder_)) saved.push_back(entry.path());
  ASSERT_EQ(saved.size(), 1u);
  const std::string name = saved[0].filename().string();
  // Searching backwards from position 0 can match at the very start alone, so this is a prefix
  // test.
  EXPECT_EQ(name.rfind("GZIP", 0), 0u) << name;
  EXPECT_NE(send.out.find(saved[0].string()), std::string::npos) << send.out;

  std::ifstream file(saved[0], std::ios::binary);
  const std::string stream((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
  // The saved file must be as long as the datagram that arrived, which ties the copy on disk to
  // the bytes on the wire.
  EXPECT_EQ(stream.size(), LastJsonLine(listen.out)["bytes"].asUInt64());
  std::string text(kRecord.size() + 16, '\0');
  // Goes in as the room available and comes back as the length unpacked. The 16 spare bytes let a
  // slightly longer result show up as a text mismatch.
  uLongf length = static_cast<uLongf>(text.size());
  // uncompress accepts the zlib format and not a gzip header, so it also pins down the format of
  // the stream.
  ASSERT_EQ(
      uncompress(reinterpret_cast<Bytef*>(text.data()), &length,
                 reinterpret_cast<const Bytef*>(stream.data()), static_cast<uLong>(stream.size())),
      Z_OK);
  text.resize(length);
  EXPECT_EQ(text, kRecord);
}

TEST_F(SendFiles, SaveWithoutAFolderWritesIntoTheCurrentFolder) {
  const fs::path before = fs::current_path();
  fs::current_path(folder_);
  Listener listener({"--count", "2"});
  ASSERT_NE(listener.port(), 0);
  const Outcome first =
      RunCli({"send", "--port", listener.portText(), "--gzip", "--save", kRecord});
  const Outcome second =
      RunCli({"send", "--port", listener.portText(), "--gzip", "--save", kRecord});
  listener.Join();
  // The current folder belongs to the whole process. It is put back ahead of the checks below
  // because a failing ASSERT leaves the test at once.
  fs::current_path(before);

  ASSERT_EQ(first.code, 0) << first.err;
  ASSERT_EQ(second.code, 0) << second.err;
  std::vector<fs::path> saved;
  for (const auto& entry : fs::directory_iterator(folder_)) saved.push_back(entry.path());
  // Both runs send the same text within moments of each other, so neither the content nor a coarse
  // time is enough to tell their files apart.
  ASSERT_EQ(saved.size(), 2u) << "the second save must not replace the first";
  for (const fs::path& path : saved) {
    // The path from the iterator starts with the folder, so a run that printed the bare file name
    // would not match.
    EXPECT_TRUE(first.out.find(path.string()) != std::string::npos ||
                second.out.find(path.string()) != std::string::npos)
        << path;
  }
}

TEST_F(SendFiles, ASaveThatFailsIsAFailureAfterTheSend) {
  Listener listener({"--count", "1", "--json"});
  ASSERT_NE(listener.port(), 0);
  const std::string missing = (folder_ / "missing").string();
  const Outcome send =
      RunCli({"send", "--port", listener.portText(), "--gzip", "--save=" + missing, kRecord});
  // The join can end because the datagram goes out before the save is tried; a save attempted
  // first would leave the listener waiting.
  const Outcome listen = listener.Join();

  EXPECT_EQ(send.code, 1);
  ASSERT_EQ(Lines(send.err).size(), 1u) << send.err;
  EXPECT_NE(send.err.find(missing), std::string::npos) << send.err;
  EXPECT_EQ(LastJsonLine(listen.out)["zlib_inflated"].asUInt64(), 1u);
}

TEST_F(SendFiles, FileIsSentByteForByte) {
  const std::string bytes = "{\"a\":\"\xE4\xB8\xAD\"}\r\n";
  const fs::path path = folder_ / "record.json";
  std::ofstream(path, std::ios::binary) << bytes;
  Listener listener({"--print", "--count", "1", "--json"});
  ASSERT_NE(listener.port(), 0);

  const Outcome send = RunCli({"send", "--port", listener.portText(), "--file", path.string()});
  const Outcome listen = listener.Join();
  ASSERT_EQ(send.code, 0) << send.err;
  // The escapes make the printed line longer than the 13 bytes sent, so the exact size is checked
  // through the summary's byte count.
  EXPECT_EQ(Lines(listen.out)[0], "{\"a\":\"\xE4\xB8\xAD\"}\\r\\n");
  EXPECT_EQ(LastJsonLine(listen.out)["bytes"].asUInt64(), bytes.size());
}

}  // namespace
}  // namespace trelvik::cli
