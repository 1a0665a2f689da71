// Command lines that must be refused: one line naming the problem, the exit code, nothing sent.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "platform/sockets.h"

namespace trelvik::cli {
namespace {

using testing::Lines;
using testing::Outcome;
using testing::RunCli;

// One row of the tables below: a command line and how its refusal must look. It holds name as a
// bare pointer, so the characters must outlive the row: literals do, and ExtremeSeconds keeps its
// built names in a static vector. The row generators also turn name into the test's name, so it
// must be unique within its table and use only letters, digits and underscores.
struct BadCase {
  const char* name;
  std::vector<std::string> args;  // "{port}" stands for the guard's port
  int code;
  std::string names;           // the message must hold this
  std::string alsoNames = {};  // and this, when given

  // GoogleTest finds this through the argument's type and prints the short name for a failing row,
  // in place of a dump of the object.
  friend void PrintTo(const BadCase& row, std::ostream* out) { *out << row.name; }
};

// Holds a UDP socket on a loopback port for the length of each test. It hears whatever a refused
// command sends there after all, and it keeps the port occupied, which the rows about a taken port
// depend on.
class BadCommandLine : public ::testing::TestWithParam<BadCase> {
 protected:
  // The order matters: the session starts before the socket is opened, and the port can be read
  // only once the socket is bound. A failed ASSERT here keeps the test body from running without a
  // guard.
  void SetUp() override {
    ASSERT_TRUE(session_.started());
    guard_ = platform::UdpSocket::Open();
    ASSERT_TRUE(guard_.valid());
    ASSERT_TRUE(guard_.Bind(platform::MakeEndpoint(0x7F000001, 0)).ok());
    // The endpoint keeps its port in network byte order. Without the conversion, a little-endian
    // machine would write port 6789 (0x1A85) as 34074 (0x851A).
    port_ = std::to_string(platform::NetToHost16(guard_.LocalEndpoint()->port));
  }

  // Declared before guard_ so that it is destroyed after it: the socket closes while the session
  // still stands.
  platform::SocketsSession session_;
  platform::UdpSocket guard_;
  std::string port_;
};

// Runs one row in full: fills in the port, runs the command, checks the exit code and the single
// error line, then listens on the guard. The silence proves something only for rows that aim at
// {port}, so a new row that could send should do so too.
TEST_P(BadCommandLine, IsRefusedWithOneLineAndNothingSent) {
  // Replaces the first {port} alone, 6 being the length of that marker; text without one comes
  // back unchanged.
  const auto fill = [this](std::string text) {
    const auto at = text.find("{port}");
    return at == std::string::npos ? text : text.replace(at, 6, port_);
  };
  std::vector<std::string> args = GetParam().args;
  for (std::string& arg : args) arg = fill(arg);
  const std::string names = fill(GetParam().names);
  const Outcome outcome = RunCli(args);

  EXPECT_EQ(outcome.code, GetParam().code);
  const std::vector<std::string> lines = Lines(outcome.err);
  // ASSERT rather than EXPECT, since the checks below read lines[0], which does not exist when
  // nothing was printed.
  ASSERT_EQ(lines.size(), 1u) << outcome.err;
  EXPECT_NE(lines[0].find(names), std::string::npos) << lines[0];
  // A row that leaves alsoNames out passes here, because an empty string is found at position 0 of
  // any line.
  EXPECT_NE(lines[0].find(GetParam().alsoNames), std::string::npos) << lines[0];
  EXPECT_EQ(outcome.out, "");
  char buffer[16];
  platform::ReceivedDatagram datagram;
  // The guard was bound before the command ran, so a datagram sent meanwhile is already queued and
  // would be returned at once. Only a timeout passes; a datagram or another socket error fails.
  // Every passing row therefore waits out the full 200.
  EXPECT_EQ(guard_.Receive(buffer, sizeof buffer, 200, datagram).code, platform::NetErrc::kTimeout);
}

// A well-formed record, so that a row using it is refused for its options and not for its text.
const std::string kText = "{\"a\":1}";
// A JSON string of the given size in bytes, so that only the size is wrong.
std::string JsonOfSize(std::size_t bytes) {
  // The two quotes count towards the size: 65508 gives 65506 letters between them, one byte more
  // than an IPv4 datagram can carry. Sizes below 2 would wrap around.
  return '"' + std::string(bytes - 2, 'x') + '"';
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BadCommandLine,
    ::testing::Values(
        BadCase{"unknown_flag", {"send", "--port", "{port}", "--bogus", kText}, 2, "--bogus"},
        BadCase{"unknown_subcommand", {"sned", kText}, 2, "sned"},
        BadCase{"port_too_high", {"send", "--port", "70000", kText}, 2, "70000"},
        BadCase{"port_not_a_number", {"batch", "--port", "x", "--count", "1"}, 2, "--port: x"},
        BadCase{"port_zero", {"send", "--port", "0", kText}, 2, "--port: 0"},
        BadCase{"threads_zero", {"batch", "--port", "{port}", "--threads", "0"}, 2, "--threads"},
        BadCase{"threads_101", {"batch", "--port", "{port}", "--threads", "101"}, 2, "101"},
        BadCase{"interval_zero", {"batch", "--port", "{port}", "--interval", "0"}, 2, "--interval"},
        BadCase{"interval_1001", {"batch", "--port", "{port}", "--interval", "1001"}, 2, "1001"},
        BadCase{"rate_zero", {"batch", "--port", "{port}", "--rate", "0"}, 2, "--rate"},
        BadCase{"rate_word", {"batch", "--port", "{port}", "--rate", "fast"}, 2, "fast"},
        BadCase{"rate_with_interval",
                {"batch", "--port", "{port}", "--rate", "max", "--interval", "3"},
                2,
                "--interval"},
        BadCase{"count_zero", {"batch", "--port", "{port}", "--count", "0"}, 2, "--count"},
        BadCase{"count_fraction", {"batch", "--port", "{port}", "--count", "1.5"}, 2, "1.5"},
        BadCase{"count_fraction_of_k", {"batch", "-p", "{port}", "-c", "1.2345k"}, 2, "1.2345k"},
        BadCase{"count_over_range", {"batch", "-p", "{port}", "-c", "20000000000G"}, 2, "range"},
        BadCase{"count_milli", {"listen", "-c", "5m"}, 2, "5m"},
        BadCase{"rate_bad_suffix", {"batch", "-p", "{port}", "-r", "10x"}, 2, "10x"},
        BadCase{"workers_one", {"batch", "-p", "{port}", "-w", "1"}, 2, "--workers"},
        BadCase{"workers_with_threads",
                {"batch", "-p", "{port}", "-w", "3", "--threads", "2"},
                2,
                "--threads"},
        BadCase{"loop_without_file", {"batch", "-p", "{port}", "--loop"}, 2, "--from-file"},
        BadCase{"send_path_unknown",
                {"batch", "-p", "{port}", "-r", "max", "--send-path", "gso"},
                2,
                "--send-path"},
        BadCase{"send_path_without_rate",
                {"batch", "-p", "{port}", "--send-path", "batched"},
                2,
                "--rate"},
        BadCase{"four_and_six", {"send", "-4", "-6", "-p", "{port}", kText}, 2, "-6"},
        BadCase{"bind_port_too_high",
                {"send", "-p", "{port}", "--bind", "127.0.0.1:70000", kText},
                2,
                "127.0.0.1:70000"},
        BadCase{
            "bind_unclosed_bracket", {"send", "-p", "{port}", "--bind", "[::1", kText}, 2, "[::1"},
        BadCase{"report_interval_zero",
                {"batch", "-p", "{port}", "--report-interval", "0"},
                2,
                "--report-interval"},
        BadCase{"bind_port_taken",
                {"send", "-p", "{port}", "--bind", "127.0.0.1:{port}", kText},
                1,
                "127.0.0.1:{port}"},
        BadCase{"duration_negative", {"listen", "--duration", "-1"}, 2, "--duration"},
        BadCase{"no_text", {"send", "--port", "{port}"}, 2, "text"},
        BadCase{"two_texts", {"send", "--port", "{port}", kText, kText}, 2, kText},
        BadCase{"save_without_gzip", {"send", "--port", "{port}", "--save", kText}, 2, "--gzip"},
        BadCase{"save_twice",
                {"send", "--port", "{port}", "--gzip", "--save=a", "--save=b", kText},
                2,
                "--save"},
        BadCase{"no_subcommand", {}, 2, "subcommand"},
        BadCase{"host_unresolved",
                {"send", "--host", "nosuch.invalid", "--port", "{port}", kText},
                1,
                "nosuch.invalid"},
        BadCase{"batch_host_unresolved",
                {"batch", "--host", "nosuch.invalid", "--port", "{port}", "--count", "1"},
                1,
                "nosuch.invalid"},
        BadCase{"missing_file",
                {"send", "--port", "{port}", "--file", "/nonexistent/record.json"},
                1,
                "/nonexistent/record.json"},
        BadCase{
            "file_is_a_folder", {"send", "--port", "{port}", "--file", "."}, 1, "cannot read ."},
        BadCase{"over_one_datagram", {"send", "--port", "{port}", JsonOfSize(65508)}, 1, "65507"},
        BadCase{"too_long_to_compress",
                {"send", "--port", "{port}", "--gzip", JsonOfSize(20481)},
                1,
                "20480"},
        BadCase{"listen_port_taken", {"listen", "--port", "{port}"}, 1, "{port}"},
        BadCase{"no_receivers", {"listen", "--receivers", "0"}, 2, "--receivers"},
        BadCase{"too_many_receivers", {"listen", "--receivers", "65"}, 2, "--receivers"},
        BadCase{"print_with_receivers", {"listen", "--print", "--receivers", "2"}, 2, "--print"},
        // Flags take no value, and no option is given twice.
        BadCase{"gzip_twice", {"send", "-p", "{port}", "-z", "-z", kText}, 2, "--gzip"},
        BadCase{"gzip_yes", {"send", "-p", "{port}", "--gzip=yes", kText}, 2, "--gzip"},
        BadCase{"gzip_no", {"send", "-p", "{port}", "--gzip=no", kText}, 2, "--gzip"},
        BadCase{"csv_twice", {"batch", "-p", "{port}", "-c", "1", "--csv", "--csv"}, 2, "--csv"},
        BadCase{"print_twice", {"listen", "--print", "--print", "-d", "1"}, 2, "--print"},
        BadCase{"four_twice", {"send", "-4", "-4", "-p", "{port}", kText}, 2, "-4"},
        BadCase{"loop_false", {"batch", "-p", "{port}", "-f", "-", "--loop=false"}, 2, "--loop"},
        // The messages name the real problem.
        BadCase{"empty_text_compressed",
                {"send", "-p", "{port}", "-z", ""},
                1,
                "an empty text cannot be sent compressed"},
        BadCase{"replay_folder",
                {"batch", "-p", "{port}", "-f", "/"},
                1,
                "cannot read /: it is a folder"},
        BadCase{"empty_host", {"send", "-H", "", "-p", "{port}", kText}, 2, "empty host"},
        BadCase{"batch_empty_host", {"batch", "-H", "", "-p", "{port}", "-c", "1"}, 2, "empty"},
        BadCase{"listen_empty_bind", {"listen", "-B", "", "-d", "1"}, 2, "empty host"},
        BadCase{"listen_bind_with_port",
                {"listen", "-B", "127.0.0.1:{port}", "-d", "1"},
                2,
                "the port with --port"},
        BadCase{"host_with_port",
                {"send", "-H", "[::1]:{port}", "-p", "{port}", kText},
                2,
                "the port with --port"},
        // One wording for an option given twice, as for a flag.
        BadCase{"count_twice",
                {"batch", "-p", "{port}", "-c", "1", "-c", "2"},
                2,
                "--count is given more than once"},
        BadCase{"port_twice",
                {"send", "-p", "{port}", "-p", "{port}", kText},
                2,
                "--port is given more than once"},
        // Only the command line is wrong: the workers' ports run past 65535.
        BadCase{"bind_ports_past_65535",
                {"batch", "-p", "{port}", "-B", "127.0.0.1:65500", "-w", "101", "-c", "1"},
                2,
                "65500 to 65600"},
        // One number syntax: no infinite rate, no instant the run cannot keep.
        BadCase{"rate_nines_305_g",
                {"batch", "-p", "{port}", "-c", "1", "-r", std::string(305, '9') + "G"},
                2,
                "over the highest rate, 1000G"},
        BadCase{"start_at_past_range",
                {"batch", "-p", "{port}", "-c", "1", "--start-at", "999999999999"},
                2,
                "before 2200-01-01T00:00:00Z"},
        BadCase{"start_at_year_9999",
                {"batch", "-p", "{port}", "-c", "1", "--start-at", "9999-12-31T00:00:00Z"},
                2,
                "before 2200-01-01T00:00:00Z"},
        BadCase{"start_at_leap_second_mid_day",
                {"batch", "-p", "{port}", "-c", "1", "--start-at", "2026-12-25T18:30:60Z"},
                2,
                "leap second"},
        // An empty file name is refused as an empty host is, not taken as "no chart".
        BadCase{"batch_empty_plot",
                {"batch", "-p", "{port}", "-c", "1", "--plot", ""},
                2,
                "--plot: an empty file name"},
        BadCase{"listen_empty_plot",
                {"listen", "-d", "1", "--plot", ""},
                2,
                "--plot: an empty file name"},
        BadCase{"duration_trailing_point", {"listen", "-c", "1", "-d", "5."}, 2, "--duration: 5."}),
    [](const auto& row) { return std::string(row.param.name); });

// Every duration and interval option against values past its range: a usage error that says
// which bound, never a run that waits, hangs or overflows.
std::vector<BadCase> ExtremeSeconds() {
  // A seconds option with the rest of a command line around it, so that the value put in is the
  // one thing wrong.
  struct Option {
    const char* name;
    std::vector<std::string> before;  // the command line up to the option
    const char* flag;
  };
  const std::vector<Option> options = {
      {"batch_duration", {"batch", "-p", "{port}", "-c", "1"}, "--duration"},
      {"batch_report", {"batch", "-p", "{port}", "-c", "1"}, "--report-interval"},
      {"batch_step", {"batch", "-p", "{port}", "--ramp", "1k:2k:1k"}, "--step-seconds"},
      {"listen_duration", {"listen", "-c", "1"}, "--duration"},
      {"listen_report", {"listen", "-c", "1"}, "--report-interval"}};
  // A bad value, a suffix for the test's name, and the part of the message that tells which rule
  // it breaks.
  struct Value {
    const char* name;
    std::string text;
    const char* names;
  };
  // 9223372036 seconds still fit a signed 64-bit count of nanoseconds and 9223372037 do not; both
  // must meet the lower bound of 1000000000 first. 1e6 is refused for its form, though its amount
  // is in range. 400 nines exceed the largest double, and a point followed by 400 zeros is still
  // zero.
  const std::vector<Value> values = {{"past_nanoseconds", "9223372037", "over 1000000000"},
                                     {"at_nanoseconds", "9223372036", "over 1000000000"},
                                     {"just_over", "1000000000.5", "over 1000000000"},
                                     {"exponent", "1e6", "no sign, exponent"},
                                     {"digits_400", std::string(400, '9'), "over 1000000000"},
                                     {"point_then_400", "0." + std::string(400, '0'), "above 0"},
                                     {"inf", "inf", "write seconds as digits"},
                                     {"nan", "nan", "write seconds as digits"},
                                     {"negative", "-1", "write seconds as digits"},
                                     {"zero", "0", "above 0"}};
  std::vector<BadCase> rows;
  // Static because the rows are used after this function has returned.
  static std::vector<std::string> names;  // BadCase holds a name's characters, not a copy
  // Growing the vector would move its strings, and short ones carry their characters inside the
  // object, so earlier c_str() pointers would dangle. There is room for 6 * 11 = 66 names and one
  // call adds 62: 50 pairs, 2 for the report intervals and 10 for the pause. A second call would
  // outgrow it, and so would enough new rows outside the pairs.
  names.reserve((options.size() + 1) * (values.size() + 1));
  for (const Option& option : options) {
    for (const Value& value : values) {
      names.push_back(std::string(option.name) + "_" + value.name);
      std::vector<std::string> args = option.before;
      // Joined with =, so that a value such as -1 stays part of this argument and is not taken for
      // an option of its own.
      args.push_back(std::string(option.flag) + "=" + value.text);
      // The option, the value (its start, when long) and what is wrong with it.
      rows.push_back({names.back().c_str(), args, 2,
                      std::string(option.flag) + ": " + value.text.substr(0, 24), value.names});
    }
    // The report intervals have a floor above zero: 0.0009 is positive and so passes the "above 0"
    // rule, yet lies under 0.001. Both the batch and the listen option get this row.
    if (std::string(option.flag) == "--report-interval") {
      names.push_back(std::string(option.name) + "_below_a_millisecond");
      std::vector<std::string> args = option.before;
      args.insert(args.end(), {option.flag, "0.0009"});
      rows.push_back({names.back().c_str(), args, 2, "below the shortest, 0.001"});
    }
  }
  // The window's pause, in whole milliseconds, against the same values.
  for (const Value& value : values) {
    names.push_back(std::string("batch_interval_") + value.name);
    // True for plain whole numbers such as 9223372037; false for 1000000000.5, 1e6, inf and -1.
    const bool digits = value.text.find_first_not_of("0123456789") == std::string::npos;
    // Plain digits other than 0 must be called out of range. For 0 and for text that is no whole
    // number, only the bounds are required, whatever the wording before them. Long values are
    // again matched by their first 24 characters.
    rows.push_back({names.back().c_str(),
                    {"batch", "-p", "{port}", "-c", "1", "--interval=" + value.text},
                    2,
                    "--interval: " + value.text.substr(0, 24),
                    digits && value.text != "0" ? "is out of range (1 to 1000)" : "(1 to 1000)"});
  }
  return rows;
}

// Runs the same test body over the generated rows. The prefix Seconds keeps this set apart from
// Rows, for instance when filtering tests.
INSTANTIATE_TEST_SUITE_P(Seconds, BadCommandLine, ::testing::ValuesIn(ExtremeSeconds()),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace trelvik::cli
