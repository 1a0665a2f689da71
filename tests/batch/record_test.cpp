#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "batch/behaviour_record.h"
#include "batch/decimal.h"
#include "batch/fresh_record_writer.h"
#include "batch/record_text.h"
#include "platform/clock.h"
#include "record_oracle.h"

namespace trelvik {
namespace {

// Upper-case pairs with one space between them. The cast to unsigned char matters where char is
// signed, since a byte such as 0xE5 would otherwise give a negative index.
std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

// 2016-06-21 10:00:05.007 local; every draw in that second gives r = 9027.
constexpr platform::LocalTime kExampleLocal{2016, 6, 21, 10, 0, 5, 7};
// The local reading counted as if it were UTC is 1466503205, so this second places the example
// 28800 seconds east of UTC.
constexpr std::uint32_t kExampleSecond = 1466474405;

constexpr std::string_view kExamplePayload =
    "{   \"action\" : \"Action:鼠右\",   \"cli_ip\" : \"192.168.0.138\",   \"cli_location\" : "
    "\"南京\",   \"cli_time\" : \"2016-06-21 10:00:05\",   \"content\" : \"操作:鼠右\",   "
    "\"offsettime\" : \"100\",   \"program\" : \"Plsql\",   \"program_duration\" : \"200\",   "
    "\"session_no\" : \"MGUID20160621100005007\",   \"user_name\" : \"user028\"}";

// The members in the order the builder sets them.
BehaviourRecord ExampleRecord() {
  // This order is not the sorted one of the payload, so comparing the two texts also exercises the
  // sorting.
  BehaviourRecord record;
  record.Set("user_name", "user028");
  record.Set("cli_ip", "192.168.0.138");
  record.Set("cli_location", "南京");
  record.Set("session_no", "MGUID20160621100005007");
  record.Set("action", "Action:鼠右");
  record.Set("cli_time", "2016-06-21 10:00:05");
  record.Set("offsettime", "100");
  record.Set("program_duration", "200");
  record.Set("program", "Plsql");
  record.Set("content", "操作:鼠右");
  return record;
}

// The clock is released in TearDown, which runs even when an ASSERT leaves a test early, so a
// fixed reading does not leak into the test that needs the real clock.
class FixedClockTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::ClearFixedClock(); }
  // Nothing ties the two arguments together: a test may pair a 2016 reading with second 0 to show
  // which of them a member follows.
  static void Fix(const platform::LocalTime& local, std::uint32_t seconds) {
    platform::SetFixedClock({local, seconds});
  }
};

TEST(RecordText, WorkedExampleByteForByte) {
  const std::string payload = RecordText(ExampleRecord());
  EXPECT_EQ(payload, kExamplePayload);
  // Fatal, because the tail check below subtracts 12 from the size and a shorter payload would
  // make substr throw.
  ASSERT_EQ(payload.size(), 306u);
  EXPECT_EQ(Hex(payload.substr(0, 16)), "7B 20 20 20 22 61 63 74 69 6F 6E 22 20 3A 20 22");
  EXPECT_EQ(Hex(payload.substr(payload.size() - 12)), "3A 20 22 75 73 65 72 30 32 38 22 7D");
  // The place and action texts are spelled as UTF-8 bytes here, so the check does not lean on how
  // the compiler encodes the literals above.
  EXPECT_NE(payload.find("\xE5\x8D\x97\xE4\xBA\xAC"), std::string::npos);
  EXPECT_NE(payload.find("\x41\x63\x74\x69\x6F\x6E\x3A\xE9\xBC\xA0\xE5\x8F\xB3"),
            std::string::npos);
  // The explicit length 3 keeps the zero byte in the search set; a plain literal would stop before
  // it.
  EXPECT_EQ(payload.find_first_of(std::string_view("\n\r\0", 3)), std::string::npos);
}

// A name that is a prefix of another comes first, so "a" precedes "ab". An empty record has no
// padding inside its braces.
TEST(RecordText, OrdersNamesByUnsignedBytesWhateverTheSetOrder) {
  BehaviourRecord record;
  record.Set("\xC3\xA9", "4");  // above every ASCII name when bytes compare unsigned
  record.Set("b", "3");
  record.Set("ab", "2");
  record.Set("a", "1");
  EXPECT_EQ(RecordText(record),
            "{   \"a\" : \"1\",   \"ab\" : \"2\",   \"b\" : \"3\",   \"\xC3\xA9\" : \"4\"}");
  EXPECT_EQ(RecordText(BehaviourRecord{}), "{}");
}

// The value is a std::string, not a C string, so that a row can hold a zero byte.
struct EscapeRow {
  const char* name;
  std::string value;
  std::string quoted;  // what stands between the quotes, as hex
};

// Test listings name the row only.
void PrintTo(const EscapeRow& row, std::ostream* out) {
  *out << row.name;
}

class RecordTextEscapes : public ::testing::TestWithParam<EscapeRow> {};

TEST_P(RecordTextEscapes, WritesTheEscapeAndReadsBack) {
  const EscapeRow& row = GetParam();
  BehaviourRecord record;
  // Set refuses values over its capacity, and a refused value would leave no member to look at, so
  // the test stops here.
  ASSERT_TRUE(record.Set("v", row.value));
  const std::string payload = RecordText(record);
  const std::string_view prefix = "{   \"v\" : \"";
  ASSERT_EQ(payload.substr(0, prefix.size()), prefix);
  ASSERT_EQ(payload.substr(payload.size() - 2), "\"}");
  EXPECT_EQ(Hex(payload.substr(prefix.size(), payload.size() - prefix.size() - 2)), row.quoted);
  EXPECT_EQ(payload.find('\n'), std::string::npos);

  // Reading back through jsoncpp shows that the escapes mean the original bytes to an independent
  // parser, which the hex comparison alone would not.
  const auto members = testing::ParseStringObject(payload);
  ASSERT_TRUE(members.has_value()) << payload;
  EXPECT_EQ(members->at("v"), row.value);
}

// The rows cover each kind of treatment: short escapes where JSON has one, four upper-case hex
// digits for other control bytes (0x0B has no short form), and bytes from 0x7F up passed through
// raw.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordTextEscapes,
    ::testing::Values(
        EscapeRow{"QuoteBackslashTabEscape", "\"\\\t\x1B", "5C 22 5C 5C 5C 74 5C 75 30 30 31 42"},
        EscapeRow{"NamedControls", "\b\f\n\r", "5C 62 5C 66 5C 6E 5C 72"},
        EscapeRow{"OtherControlsUpperHex", std::string("\x01\x1F\x0B", 3),
                  "5C 75 30 30 30 31 5C 75 30 30 31 46 5C 75 30 30 30 42"},
        EscapeRow{"ZeroByte", std::string(1, '\0'), "5C 75 30 30 30 30"},
        EscapeRow{"SlashDeleteAndHighBytesUnchanged", "/\x7F\xE5\x8D\x97", "2F 7F E5 8D 97"}),
    [](const auto& row) { return row.param.name; });

// A refused Set must leave no trace: after two refusals the size is still 1. Setting an existing
// name replaces its value in place, so "a" stays at index 0 and does not use up a second slot.
TEST(BehaviourRecordValue, KeepsFixedBuffersAndSetOrder) {
  BehaviourRecord record;
  EXPECT_TRUE(record.Set("a", std::string(kValueCapacity, 'x')));
  EXPECT_FALSE(record.Set("b", std::string(kValueCapacity + 1, 'x')));
  EXPECT_FALSE(record.Set(std::string(kNameCapacity + 1, 'n'), "v"));
  EXPECT_TRUE(record.Set("a", "again"));
  EXPECT_EQ(record.size(), 1u);
  EXPECT_EQ(record.Value("a"), "again");
  // Starts at 1 because "a" already holds one slot; the loop fills the others, and the next new
  // name is refused.
  for (int i = 1; i < static_cast<int>(kRecordMembers); ++i) {
    EXPECT_TRUE(record.Set("m" + std::to_string(i), "v"));
  }
  EXPECT_FALSE(record.Set("eleventh", "v"));
  EXPECT_EQ(record.size(), kRecordMembers);
  EXPECT_EQ(record[0].Name(), "a");
  EXPECT_EQ(record[9].Name(), "m9");
}

struct DrawRow {
  const char* name;
  std::uint32_t seconds;
  int r;
  const char* user;
  const char* ip;
  std::size_t row;
};

// Test listings name the row only.
void PrintTo(const DrawRow& row, std::ostream* out) {
  *out << row.name;
}

class DrawCases : public FixedClockTest, public ::testing::WithParamInterface<DrawRow> {};

// The local reading stays the same for every row while the second varies, so a drawn member that
// followed the local time instead would fail. The draw is checked both for a given second and
// through the clock.
TEST_P(DrawCases, DrawAndDrawnMembersFollowTheSecond) {
  const DrawRow& row = GetParam();
  EXPECT_EQ(DrawForSecond(row.seconds), row.r);
  Fix(kExampleLocal, row.seconds);
  EXPECT_EQ(DrawTimeSeeded(), row.r);

  const BehaviourRecord record = BuildBehaviourRecord();
  EXPECT_EQ(record.Value("user_name"), row.user);
  EXPECT_EQ(record.Value("cli_ip"), row.ip);
  EXPECT_EQ(record.Value("action"), kActionTexts[row.row]);
  EXPECT_EQ(record.Value("program"), kProgramNames[row.row]);
  EXPECT_EQ(record.Value("content"), kContentTexts[row.row]);
}

// The expected values fit user r % 100 + 1, last address byte r % 254 + 1 and table row r % 19.
// For r = 9011 that is 12, 122 and 5; for r = 38 it is 39, 39 and 0.
INSTANTIATE_TEST_SUITE_P(
    Seconds, DrawCases,
    ::testing::Values(DrawRow{"Epoch", 0, 38, "user039", "192.168.0.39", 0},
                      DrawRow{"Midsummer2016", 1466474400, 9011, "user012", "192.168.0.122", 5},
                      DrawRow{"OneLater", 1466474401, 9014, "user015", "192.168.0.125", 8},
                      DrawRow{"TwoLater", 1466474402, 9017, "user018", "192.168.0.128", 11},
                      DrawRow{"ThreeLater", 1466474403, 9021, "user022", "192.168.0.132", 15}),
    [](const auto& row) { return row.param.name; });

TEST(SampleTables, HoldTheRowsTheRecordsName) {
  EXPECT_EQ(kActionTexts[0], "Action:键盘");
  EXPECT_EQ(kActionTexts[5], "Action:html的title");
  EXPECT_EQ(kActionTexts[18], "Action:搜索vornix");
  EXPECT_EQ(kProgramNames[5], "Scrt");
  EXPECT_EQ(kProgramNames[18], "excel");
  EXPECT_EQ(kContentTexts[0], "操作:进行键盘");
  EXPECT_EQ(kContentTexts[13], "操作:copy 文件");
  // Both prefixes are 7 bytes long, the second being two three-byte characters and a colon, so the
  // rest must agree. Row 0 is left out because its content text has two more characters than its
  // action text.
  for (std::size_t i = 1; i < kSampleRows; ++i) {
    EXPECT_EQ(kActionTexts[i].substr(7), kContentTexts[i].substr(7)) << i;
  }
}

TEST_F(FixedClockTest, BuilderUnderFixedClockGivesTheWorkedExample) {
  Fix(kExampleLocal, kExampleSecond);
  const BehaviourRecord record = BuildBehaviourRecord();
  EXPECT_EQ(RecordText(record), kExamplePayload);

  // The payload is sorted and so cannot show the order of the Set calls; that order is checked on
  // the record itself.
  const std::vector<std::string_view> setOrder = {
      "user_name", "cli_ip",     "cli_location",     "session_no", "action",
      "cli_time",  "offsettime", "program_duration", "program",    "content"};
  ASSERT_EQ(record.size(), setOrder.size());
  for (std::size_t i = 0; i < setOrder.size(); ++i) EXPECT_EQ(record[i].Name(), setOrder[i]);
}

// The year is padded with a space to four characters, not with zeros, and the other fields are
// zero-filled: 987 becomes " 987" in both the session number and cli_time.
TEST_F(FixedClockTest, FormatsShortYearsAndZeroFilledFields) {
  Fix({987, 1, 2, 3, 4, 5, 6}, 0);
  const BehaviourRecord record = BuildBehaviourRecord();
  EXPECT_EQ(record.Value("session_no"), "MGUID 9870102030405006");
  EXPECT_EQ(record.Value("cli_time"), " 987-01-02 03:04:05");
  EXPECT_EQ(record.Value("cli_location"), "南京");
  EXPECT_EQ(record.Value("offsettime"), "100");
  EXPECT_EQ(record.Value("program_duration"), "200");
}

TEST(BuiltRecords, StayInRangeAndReadBackAsTheirValues) {
  constexpr platform::LocalTime kLocal{2026, 12, 31, 23, 59, 59, 999};
  // The range check alone would also pass a builder that stops at user099, so the top value must
  // turn up at least once.
  bool sawUser100 = false;
  // Steps of 7 over 20000 seconds give 2858 different seconds.
  for (std::uint32_t s = 1466474400; s < 1466474400 + 20000; s += 7) {
    const BehaviourRecord record = BuildBehaviourRecordAt(kLocal, s);
    const std::string payload = RecordText(record);
    ASSERT_TRUE(testing::IsRecordPayload(payload)) << payload;
    const auto members = testing::ParseStringObject(payload);
    for (std::size_t i = 0; i < record.size(); ++i) {
      ASSERT_EQ(members->at(std::string(record[i].Name())), record[i].Value());
    }
    // Skips the 4 bytes of "user"; the address below skips the 10 bytes of "192.168.0.".
    const int user = std::stoi(std::string(record.Value("user_name").substr(4)));
    const int last = std::stoi(std::string(record.Value("cli_ip").substr(10)));
    ASSERT_EQ(record.Value("cli_ip").substr(0, 10), "192.168.0.");
    ASSERT_TRUE(user >= 1 && user <= 100) << user;
    ASSERT_TRUE(last >= 1 && last <= 254) << last;
    sawUser100 = sawUser100 || user == 100;
  }
  EXPECT_TRUE(sawUser100);
}

TEST_F(FixedClockTest, FreshWriterAndBurstMatchTheBuilderAcrossReadings) {
  struct Reading {
    platform::LocalTime local;
    std::uint32_t seconds;
  };
  const std::vector<Reading> readings = {
      {{2016, 6, 21, 10, 0, 5, 7}, kExampleSecond},
      {{2016, 6, 21, 10, 0, 5, 8}, kExampleSecond},
      {{2016, 6, 21, 10, 0, 5, 999}, kExampleSecond},
      {{2016, 6, 21, 10, 0, 5, 0}, kExampleSecond + 1},  // draws moved on, local did not
      {{2016, 6, 21, 10, 0, 6, 0}, kExampleSecond + 1},
      {{2016, 6, 21, 10, 1, 6, 40}, kExampleSecond + 1},
      {{2016, 6, 21, 10, 1, 6, 41}, kExampleSecond + 1},
      {{2017, 6, 21, 10, 1, 6, 41}, kExampleSecond + 1},
  };
  FreshRecordWriter writer;
  RecordBurst burst;
  std::array<char, kMaxBuiltRecordText> out{};
  for (const Reading& reading : readings) {
    Fix(reading.local, reading.seconds);
    const std::string expected = RecordText(BuildBehaviourRecord());
    const std::size_t length = writer.Write(out);
    ASSERT_EQ(std::string_view(out.data(), length), expected);
    // A new reading builds the burst; the same reading again hands it out, grown to a full one.
    for (const std::size_t count : {std::size_t{3}, kSegmentedBurst}) {
      const auto filled = burst.Fill(count);
      ASSERT_EQ(filled.size(), count);
      for (const platform::Datagram& d : filled) {
        ASSERT_EQ(std::string_view(static_cast<const char*>(d.data), d.size), expected);
      }
    }
  }
}

// The real clock, on many threads at once, every record path: within a thread, records that
// differ in more than session_no's millisecond digits are traced back to their reading, and in
// every one the draws must be of the second of its cli_time (a record of the new second with
// the draws of the old one is the fault this looks for).
TEST(BuiltRecords, DrawsNeverPrecedeTheirLocalSecondAcrossAChangeOfSecond) {
  using SystemClock = std::chrono::system_clock;
  // A change of second at least 300 ms away, so every thread (slow under a sanitizer on a busy
  // machine) is building records well before it.
  const auto sinceEpoch = SystemClock::now().time_since_epoch() + std::chrono::milliseconds(300);
  // Rounding up after adding 300 ms puts the change between 300 ms and about 1.3 s ahead.
  const auto nextSecond = std::chrono::ceil<std::chrono::seconds>(sinceEpoch);
  const SystemClock::time_point end{nextSecond + std::chrono::milliseconds(30)};
  // A thread the scheduler kept waiting across the change goes on to the next one, so that each
  // sees a change of its own; bounded, should the clock stand still.
  const SystemClock::time_point limit{nextSecond + std::chrono::seconds(5)};
  // Tracing searches 10 seconds to either side of this one, which covers both the start of the
  // threads and the 5 second limit.
  const auto near = static_cast<std::uint32_t>(nextSecond.count());

  // Nine threads over three record paths give three threads to each path.
  constexpr int kThreads = 9;
  std::vector<std::vector<std::string>> changes(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      FreshRecordWriter writer;
      RecordBurst burst;
      std::array<char, kMaxBuiltRecordText> out{};
      std::string last;
      std::span<const platform::Datagram> filled;
      std::size_t taken = 0;
      // The three record paths: the send loops' burst, their writer, the window loop's builder.
      const auto next = [&]() -> std::string {
        if (i % 3 == 0) {
          // True on the first call too, as both are zero. The burst is refilled only when all its
          // datagrams have been handed out, and each is copied into a string before that.
          if (taken == filled.size()) {
            filled = burst.Fill(kRecordBurst);
            taken = 0;
          }
          const platform::Datagram& d = filled[taken++];
          return {static_cast<const char*>(d.data), d.size};
        }
        // Braced initialisers are evaluated from left to right and before the constructor runs, so
        // the buffer is already written when the string copies it.
        if (i % 3 == 1) return {out.data(), writer.Write(out)};
        return RecordText(BuildBehaviourRecord());
      };
      // Runs until 30 ms past the change and until two differing records are held, whichever takes
      // longer, but not beyond the limit.
      for (auto now = SystemClock::now(); now < limit && (now < end || changes[i].size() < 2);
           now = SystemClock::now()) {
        std::string payload = next();
        const std::size_t at = payload.find("\"cli_time\"");  // ahead of session_no
        std::string key = payload;
        const std::size_t session = key.find("\"session_no\"");
        if (at == std::string::npos || session == std::string::npos) {
          // A payload without either name is kept for the checks after the join, and the thread
          // stops collecting.
          changes[i].push_back(payload);
          break;
        }
        // From the start of the name, 12 bytes of quoted name and 4 of separator lead to the
        // value, so the search finds its closing quote. The three digits before it are the
        // milliseconds: MGUID20160621100005007 loses its 007.
        key.erase(key.find('"', session + 16) - 3, 3);
        // The first key is compared with an empty string, so the first record is always kept.
        if (key != last) changes[i].push_back(std::move(payload));
        last = std::move(key);
      }
    });
  }
  for (std::thread& t : threads) t.join();

  std::size_t traced = 0;
  // The first traced record sets the offset and the others must repeat it. At UTC+8 it is -28800;
  // a record with the new local second but the draws of the old one would give -28801.
  std::optional<std::int64_t> zoneOffset;
  for (const auto& perThread : changes) {
    // The thread's first record, and at least one from the far side of a change.
    ASSERT_GE(perThread.size(), 2u);
    for (const std::string& payload : perThread) {
      const auto origin = testing::TraceRecord(payload, near);
      ASSERT_TRUE(origin.has_value()) << payload;
      const std::int64_t offset = origin->drawSecond - testing::CivilSeconds(origin->local);
      if (!zoneOffset) zoneOffset = offset;
      EXPECT_EQ(offset, *zoneOffset) << "draws of " << origin->drawSecond << " in " << payload;
      ++traced;
    }
  }
  EXPECT_GE(traced, 2u * kThreads);
}

// Uses snprintf as the reference. The formats differ in telling ways: -7 is "-007" with precision
// 3 but "-07" with zero-filled width 3, where the sign counts, and 0 with precision 0 writes
// nothing.
TEST(Decimal, WritesWhatPrintfWrites) {
  struct Format {
    const char* printf;
    DecimalFormat format;
  };
  const Format formats[] = {{"%d", {}},
                            {"%.3d", {.precision = 3}},
                            {"%.0d", {.precision = 0}},
                            {"%4d", {.width = 4}},
                            {"%02d", {.width = 2, .zeroFill = true}},
                            {"%03d", {.width = 3, .zeroFill = true}}};
  // INT_MIN has no positive counterpart in int, so a writer that simply negates would fail on it.
  // The run from -1100 to 1100 crosses the lengths at which padding to 2, 3 and 4 stops.
  std::vector<int> values = {INT_MIN, INT_MIN + 1, INT_MAX, -100000, 123456789};
  for (int v = -1100; v <= 1100; ++v) values.push_back(v);
  for (const Format& f : formats) {
    for (const int v : values) {
      std::array<char, 32> expected{};
      std::array<char, 32> written{};
      const int length = std::snprintf(expected.data(), expected.size(), f.printf, v);
      const char* end = WriteDecimal(written.data(), v, f.format);
      // The length comes from the returned end pointer, so a wrong end fails even when the digits
      // are right.
      ASSERT_EQ(std::string_view(written.data(), static_cast<std::size_t>(end - written.data())),
                std::string_view(expected.data(), static_cast<std::size_t>(length)))
          << f.printf << " of " << v;
    }
  }
}

}  // namespace
}  // namespace trelvik
