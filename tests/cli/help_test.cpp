// --help and its neighbours: every page wrapped to the width, rules in words, the manual named
// last; help SUBCOMMAND; the version; and usage errors that suggest the name meant.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli_harness.h"

namespace trelvik::cli {
namespace {

using testing::Lines;

struct Ran {
  int code = -1;
  std::string out;
  std::string err;
};

// columns: the width of the terminal on standard output (0: not a terminal); toolkit: that of
// the installation's window, empty without one.
Ran RunWith(const std::vector<std::string>& args, int columns,
            const std::string& toolkit = "Qt 6") {
  std::ostringstream out;
  std::ostringstream err;
  std::istringstream in;
  Io io(out, err, in);
  io.outColumns = columns;
  io.windowToolkit = [toolkit] { return toolkit; };
  Ran ran;
  ran.code = Run(args, io);
  ran.out = out.str();
  ran.err = err.str();
  return ran;
}

// columns is what the terminal is said to have and width is what the page must then keep to. They
// differ where the width is not taken as given: 0 columns means 80, and 20 columns means 40.
struct HelpCase {
  const char* name;
  std::vector<std::string> args;
  int columns;
  int width;  // no line may be longer

  friend void PrintTo(const HelpCase& row, std::ostream* out) { *out << row.name; }
};

class HelpPage : public ::testing::TestWithParam<HelpCase> {};

// Each row asks for one help page, which must succeed with nothing on standard error. The checks
// on the text are the same for the top page and for each subcommand.
TEST_P(HelpPage, FitsTheWidthSaysRulesInWordsAndEndsWithTheManual) {
  const HelpCase& row = GetParam();
  const Ran ran = RunWith(row.args, row.columns);
  ASSERT_EQ(ran.code, kExitDone) << ran.err;
  EXPECT_EQ(ran.err, "");
  const std::vector<std::string> lines = Lines(ran.out);
  ASSERT_FALSE(lines.empty());
  // Only a single word too long for any line (an example's quoted JSON) may reach past it.
  for (const std::string& line : lines) {
    // The length is in bytes, so a character outside ASCII would count as more than one column.
    if (line.size() <= static_cast<std::size_t>(row.width)) continue;
    // The inner search skips the indent and the outer one looks for a space after it. Finding none
    // means the line is one unbroken word, which wrapping cannot shorten; a long line with a
    // second word fails.
    EXPECT_EQ(line.find(' ', line.find_first_not_of(' ')), std::string::npos) << line;
  }
  EXPECT_EQ(lines.back(), "Full manual: man trelvik");
  // The parser's own notation for the rules between options.
  EXPECT_EQ(ran.out.find("Excludes:"), std::string::npos) << ran.out;
  EXPECT_EQ(ran.out.find("Needs:"), std::string::npos) << ran.out;
  // The braces are the parser's mark for a value that may be left out. The page must write it as
  // --save[=DIR], which a later test looks for.
  EXPECT_EQ(ran.out.find("--save{}"), std::string::npos) << ran.out;
}

// The rows cover output without a terminal, a narrow terminal and one below the least width of 40.
// They also take both spellings of the flag and the help subcommand, with and without a name.
INSTANTIATE_TEST_SUITE_P(
    Rows, HelpPage,
    ::testing::Values(HelpCase{"top_no_terminal", {"--help"}, 0, 80},
                      HelpCase{"send_no_terminal", {"send", "--help"}, 0, 80},
                      HelpCase{"batch_no_terminal", {"batch", "--help"}, 0, 80},
                      HelpCase{"listen_no_terminal", {"listen", "--help"}, 0, 80},
                      HelpCase{"batch_narrow_terminal", {"batch", "--help"}, 60, 60},
                      HelpCase{"listen_narrow_terminal", {"listen", "-h"}, 60, 60},
                      HelpCase{"send_tiny_terminal_wraps_at_40", {"send", "--help"}, 20, 40},
                      HelpCase{"help_send", {"help", "send"}, 0, 80},
                      HelpCase{"help_alone", {"help"}, 0, 80}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(HelpPage, WideTerminalKeepsDescriptionsOnOneLine) {
  const Ran ran = RunWith({"send", "--help"}, 200);
  // The line feed at the end of the expected text is the point: at 200 columns the description
  // must end there and not wrap. The spaces after the option pin the column where descriptions
  // start.
  EXPECT_NE(ran.out.find("  -6                      IPv6 only (the default host is then ::1); not "
                         "with -4\n"),
            std::string::npos)
      << ran.out;
}

TEST(HelpPage, SaysRulesAndOptionalValuesInWords) {
  const Ran ran = RunWith({"send", "--help"}, 0);
  EXPECT_NE(ran.out.find("--save[=DIR] "), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("IPv4 only; not with -6"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("(default 6789)"), std::string::npos) << ran.out;
}

TEST(HelpPage, HelpSubcommandIsThatSubcommandsHelp) {
  for (const char* sub : {"send", "batch", "listen"}) {
    // The whole output is compared, so the two ways to ask cannot drift apart by even one line.
    EXPECT_EQ(RunWith({"help", sub}, 0).out, RunWith({sub, "--help"}, 0).out) << sub;
  }
  EXPECT_EQ(RunWith({"help"}, 0).out, RunWith({"--help"}, 0).out);
}

// Long examples continue with " \" and stay one shell command.
TEST(HelpPage, LongExampleLinesContinueAsShellCommands) {
  const Ran ran = RunWith({"send", "--help"}, 60);
  // A backslash right before the line feed joins the lines in a shell. The six spaces after it set
  // the continued part deeper than the two spaces that start an example.
  EXPECT_NE(ran.out.find(" \\\n      "), std::string::npos) << ran.out;
  // This example takes 52 columns with its indent, so at 60 it must stay on one line, without a
  // backslash.
  EXPECT_NE(ran.out.find("  trelvik send '{\"user_name\":\"u1\",\"action\":\"login\"}'\n"),
            std::string::npos)
      << ran.out;
}

struct FooterCase {
  const char* name;
  std::vector<std::string> args;
  std::string says;        // the help holds this (after the lines are joined)
  std::string mustNotSay;  // ... and not this (empty: no such check)

  friend void PrintTo(const FooterCase& row, std::ostream* out) { *out << row.name; }
};

class HelpFooter : public ::testing::TestWithParam<FooterCase> {};

// Each command's footer names its own exit cases; read on a wide terminal, so that a line
// break written into the text shows as one.
TEST_P(HelpFooter, NamesTheCommandsOwnCases) {
  const FooterCase& row = GetParam();
  const Ran ran = RunWith(row.args, 1000);
  ASSERT_EQ(ran.code, kExitDone) << ran.err;
  EXPECT_NE(ran.out.find(row.says), std::string::npos) << ran.out;
  if (!row.mustNotSay.empty()) {
    EXPECT_EQ(ran.out.find(row.mustNotSay), std::string::npos) << ran.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HelpFooter,
    ::testing::Values(
        FooterCase{"send_reading_its_text", {"send", "--help"}, "stops send while it reads", ""},
        FooterCase{"batch_its_own_waits",
                   {"batch", "--help"},
                   "stops batch while it reads --from-file or waits for --start-at",
                   "stops send"},
        FooterCase{"listen_not_sends",
                   {"listen", "--help"},
                   "130 when Ctrl+C stops listen",
                   "nothing is sent"},
        FooterCase{
            "listen_not_send_case", {"listen", "--help"}, "1 failed (the port", "stops send"},
        FooterCase{
            "merge_its_verdicts", {"merge", "--help"}, "0 all well, 1 a problem", "stops send"},
        FooterCase{"merge_not_sends", {"merge", "--help"}, "Exit status", "nothing is sent"},
        FooterCase{
            "top_points_to_each", {"--help"}, "each subcommand's --help names", "stops send"},
        FooterCase{"listen_sentences_unbroken", {"listen", "--help"},
                   "inflated with a matching Adler-32, JSON objects", ""},
        FooterCase{
            "numbers_stated", {"batch", "--help"}, "Numbers: digits with at most one point", ""},
        FooterCase{"listen_quiet", {"listen", "--help"}, "-q,--quiet", ""},
        FooterCase{"merge_quiet", {"merge", "--help"}, "-q,--quiet", ""}),
    [](const auto& row) { return std::string(row.param.name); });

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  std::string says;       // the one line on standard error holds this
  std::string mustNotSay;  // ... and not this (empty: no such check)

  friend void PrintTo(const UsageCase& row, std::ostream* out) { *out << row.name; }
};

class UsageMistake : public ::testing::TestWithParam<UsageCase> {};

// A usage error goes to standard error alone and leaves standard output empty, so a script that
// reads the output never takes a message for a result.
TEST_P(UsageMistake, IsOneLineWithTheNameMeant) {
  const UsageCase& row = GetParam();
  const Ran ran = RunWith(row.args, 0);
  EXPECT_EQ(ran.code, kExitUsage);
  EXPECT_EQ(ran.out, "");
  const std::vector<std::string> lines = Lines(ran.err);
  // This one must be an assertion, since the checks after it read lines[0].
  ASSERT_EQ(lines.size(), 1u) << ran.err;
  EXPECT_NE(lines[0].find(row.says), std::string::npos) << lines[0];
  if (!row.mustNotSay.empty()) {
    EXPECT_EQ(lines[0].find(row.mustNotSay), std::string::npos) << lines[0];
  }
}

// The mistakes are small ones, such as a letter left out (--pot for --port) or two swapped (sned
// for send), with the value given apart or after an equals sign. The two rows with nothing close
// forbid "did you mean", so a far-fetched guess fails as well. The last two rows are about options
// that do not go together, not about names.
INSTANTIATE_TEST_SUITE_P(
    Rows, UsageMistake,
    ::testing::Values(
        UsageCase{"option_letter_missing", {"send", "--pot", "7000", "{}"},
                  "send: unknown option --pot; did you mean --port?", ""},
        UsageCase{"option_with_value", {"send", "--hots=::1", "{}"},
                  "unknown option --hots; did you mean --host?", ""},
        UsageCase{"option_letters_swapped", {"batch", "--thraeds", "2"},
                  "did you mean --threads?", ""},
        UsageCase{"option_nothing_close", {"listen", "--frobnicate"},
                  "unknown option --frobnicate", "did you mean"},
        UsageCase{"subcommand_letters_swapped", {"sned", "{}"},
                  "trelvik: no subcommand sned; did you mean send?", ""},
        UsageCase{"subcommand_nothing_close", {"transmit"}, "no subcommand transmit",
                  "did you mean"},
        UsageCase{"help_of_a_mistyped_subcommand", {"help", "lsiten"},
                  "no subcommand lsiten; did you mean listen?", ""},
        UsageCase{"verbose_alone", {"--verbose"}, "--verbose requires --version", ""},
        UsageCase{"version_with_a_subcommand", {"-V", "help"}, "--version goes alone", ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Version, ShortAndLongFlagsPrintOneLine) {
  const Ran shortFlag = RunWith({"-V"}, 0);
  EXPECT_EQ(shortFlag.code, kExitDone);
  // Both spellings must print the same bytes; the checks on the one line and its start then hold
  // for both.
  EXPECT_EQ(shortFlag.out, RunWith({"--version"}, 0).out);
  ASSERT_EQ(Lines(shortFlag.out).size(), 1u);
  EXPECT_TRUE(shortFlag.out.starts_with("Trelvik ")) << shortFlag.out;
}

// The toolkit is named only where the installation has the window: a command-line-only install
// has none to name.
struct Installation {
  const char* name;
  std::string toolkit;
};

class VersionOf : public ::testing::TestWithParam<Installation> {};

TEST_P(VersionOf, VerboseAddsCommitZlibAndTheWindowsToolkitOnASecondLine) {
  const std::string& toolkit = GetParam().toolkit;
  const Ran ran = RunWith({"--version", "--verbose"}, 0, toolkit);
  ASSERT_EQ(ran.code, kExitDone) << ran.err;
  const std::vector<std::string> lines = Lines(ran.out);
  ASSERT_EQ(lines.size(), 2u) << ran.out;
  EXPECT_EQ(lines[0] + "\n", RunWith({"-V"}, 0, toolkit).out);
  EXPECT_TRUE(lines[1].starts_with("commit ")) << lines[1];
  EXPECT_NE(lines[1].find(", zlib 1."), std::string::npos) << lines[1];
  if (toolkit.empty()) {
    EXPECT_TRUE(lines[1].ends_with(", no window")) << lines[1];
    EXPECT_EQ(lines[1].find("toolkit"), std::string::npos) << lines[1];
  } else {
    EXPECT_TRUE(lines[1].ends_with(", window toolkit " + toolkit)) << lines[1];
  }
}

TEST_P(VersionOf, JsonHoldsTheSameFacts) {
  const std::string& toolkit = GetParam().toolkit;
  const Ran ran = RunWith({"--version", "--json"}, 0, toolkit);
  ASSERT_EQ(ran.code, kExitDone) << ran.err;
  const Json::Value value = testing::LastJsonLine(ran.out);
  ASSERT_TRUE(value.isObject()) << ran.out;
  const std::string verbose = Lines(RunWith({"-V", "--verbose"}, 0, toolkit).out)[1];
  EXPECT_EQ("Trelvik " + value["version"].asString() + "\n", RunWith({"-V"}, 0, toolkit).out);
  for (const char* key : {"commit", "zlib"}) {
    ASSERT_TRUE(value[key].isString()) << key;
    EXPECT_NE(verbose.find(value[key].asString()), std::string::npos) << key;
  }
  if (toolkit.empty()) {
    EXPECT_TRUE(value.isMember("toolkit") && value["toolkit"].isNull()) << ran.out;
  } else {
    EXPECT_EQ(value["toolkit"].asString(), toolkit);
  }
}

INSTANTIATE_TEST_SUITE_P(Installations, VersionOf,
                         ::testing::Values(Installation{"with_the_window", "Qt 6.4.2"},
                                           Installation{"command_line_only", ""}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace trelvik::cli
