// The one number syntax: what the lexer takes, and that every option that takes a number takes
// the same texts.
#include "cli/number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include "cli/options.h"
#include "cli/ramp.h"
#include "cli/shard.h"
#include "cli/wall_time.h"

namespace trelvik::cli {
namespace {

constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();

struct WholeCase {
  const char* name;
  std::string text;
  Suffixes suffixes;
  NumberProblem problem;
  std::uint64_t value;  // when no problem
};

void PrintTo(const WholeCase& row, std::ostream* out) {
  *out << row.name;
}

class WholeText : public ::testing::TestWithParam<WholeCase> {};

TEST_P(WholeText, IsTheValueOrTheProblem) {
  const WholeCase& row = GetParam();
  const WholeReading read = ReadWhole(row.text, 1, kMost, row.suffixes);
  EXPECT_EQ(read.problem, row.problem);
  if (row.problem == NumberProblem::kNone) {
    EXPECT_EQ(read.value, row.value);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lexer, WholeText,
    ::testing::Values(
        WholeCase{"digits", "42", Suffixes::kNone, NumberProblem::kNone, 42},
        WholeCase{"leading_zeros", "000042", Suffixes::kNone, NumberProblem::kNone, 42},
        WholeCase{"point_zero", "42.000", Suffixes::kNone, NumberProblem::kNone, 42},
        WholeCase{"fraction", "42.5", Suffixes::kNone, NumberProblem::kFraction, 0},
        WholeCase{"k_makes_it_whole", "1.5k", Suffixes::kDecimal, NumberProblem::kNone, 1500},
        WholeCase{"upper_k", "2K", Suffixes::kDecimal, NumberProblem::kNone, 2000},
        WholeCase{"leading_point_g", ".25G", Suffixes::kDecimal, NumberProblem::kNone, 250'000'000},
        WholeCase{"too_fine_for_k", "1.2345k", Suffixes::kDecimal, NumberProblem::kFraction, 0},
        WholeCase{"suffix_not_taken", "2k", Suffixes::kNone, NumberProblem::kSyntax, 0},
        WholeCase{"milli_is_no_suffix", "5m", Suffixes::kDecimal, NumberProblem::kSyntax, 0},
        WholeCase{"suffix_alone", "k", Suffixes::kDecimal, NumberProblem::kSyntax, 0},
        WholeCase{"two_suffixes", "1kk", Suffixes::kDecimal, NumberProblem::kSyntax, 0},
        WholeCase{"trailing_point", "5.", Suffixes::kNone, NumberProblem::kSyntax, 0},
        WholeCase{"point_alone", ".", Suffixes::kNone, NumberProblem::kSyntax, 0},
        WholeCase{"two_points", "1.2.3", Suffixes::kNone, NumberProblem::kSyntax, 0},
        WholeCase{"sign", "+5", Suffixes::kNone, NumberProblem::kSyntax, 0},
        WholeCase{"exponent", "1e3", Suffixes::kNone, NumberProblem::kSyntax, 0},
        WholeCase{"hex", "0x10", Suffixes::kNone, NumberProblem::kSyntax, 0},
        WholeCase{"blank", " 5", Suffixes::kNone, NumberProblem::kSyntax, 0},
        WholeCase{"empty", "", Suffixes::kNone, NumberProblem::kSyntax, 0},
        WholeCase{"zero_is_below_one", "0.0", Suffixes::kNone, NumberProblem::kBelow, 0},
        WholeCase{"largest", "18446744073709551615", Suffixes::kNone, NumberProblem::kNone, kMost},
        WholeCase{"one_past_largest", "18446744073709551616", Suffixes::kNone,
                  NumberProblem::kAbove, 0},
        WholeCase{"zeros_then_largest", std::string(300, '0') + "18446744073709551615",
                  Suffixes::kNone, NumberProblem::kNone, kMost},
        WholeCase{"digits_400", std::string(400, '9'), Suffixes::kNone, NumberProblem::kAbove, 0},
        WholeCase{"g_past_largest", "20000000000G", Suffixes::kDecimal, NumberProblem::kAbove, 0}),
    [](const auto& row) { return std::string(row.param.name); });

struct RealCase {
  const char* name;
  std::string text;
  NumberProblem problem;
  double value;  // when no problem
};

void PrintTo(const RealCase& row, std::ostream* out) {
  *out << row.name;
}

class RealText : public ::testing::TestWithParam<RealCase> {};

// A range of 0 (excluded) to 1e12, with the suffixes, as --rate has.
TEST_P(RealText, IsTheNearestValueOrTheProblem) {
  const RealCase& row = GetParam();
  const RealReading read = ReadReal(row.text, 0.0, true, 1e12, Suffixes::kDecimal);
  EXPECT_EQ(read.problem, row.problem) << read.value;
  if (row.problem == NumberProblem::kNone) {
    EXPECT_EQ(read.value, row.value);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lexer, RealText,
    ::testing::Values(RealCase{"leading_point", ".5", NumberProblem::kNone, 0.5},
                      RealCase{"rounded_as_written", "0.1", NumberProblem::kNone, 0.1},
                      RealCase{"k_fraction", "1.5k", NumberProblem::kNone, 1500.0},
                      RealCase{"top", "1000G", NumberProblem::kNone, 1e12},
                      RealCase{"past_top", "1000.000001G", NumberProblem::kAbove, 0},
                      // 305 nines with G were an infinite rate, taken as "max".
                      RealCase{"nines_305_g", std::string(305, '9') + "G", NumberProblem::kAbove,
                               0},
                      RealCase{"digits_400", std::string(400, '9'), NumberProblem::kAbove, 0},
                      RealCase{"zero_excluded", "0.000", NumberProblem::kBelow, 0},
                      RealCase{"tiny_rounds_to_zero", "0." + std::string(400, '0') + "1",
                               NumberProblem::kBelow, 0},
                      RealCase{"trailing_point", "5.", NumberProblem::kSyntax, 0},
                      RealCase{"inf", "inf", NumberProblem::kSyntax, 0},
                      RealCase{"nan", "nan", NumberProblem::kSyntax, 0},
                      RealCase{"comma", "1,5", NumberProblem::kSyntax, 0}),
    [](const auto& row) { return std::string(row.param.name); });

// What each option that takes a number makes of one text: taken or refused alike wherever the
// value is in the option's range.
struct Verdicts {
  bool seconds;   // --duration
  bool unixTime;  // --start-at
  bool rate;      // --rate
  bool percent;   // --max-loss
  bool shard;     // --shard TEXT/4
  bool port;      // --port, --bind's port
};

bool Passes(const CLI::Validator& validator, std::string text) {
  return validator(text).empty();
}

Verdicts VerdictsOn(const std::string& text) {
  std::string problem;
  Verdicts verdicts{};
  verdicts.seconds = Passes(SecondsValue(0.0), text);
  verdicts.unixTime = ParseWallTime(text, problem).has_value();
  verdicts.rate = Passes(RateValue(), text);
  verdicts.percent = Passes(LossValue(), text);
  verdicts.shard = ParseShard(text + "/4", problem).has_value();
  verdicts.port = Passes(WholeNumber(1, 65535), text);
  return verdicts;
}

struct SyntaxCase {
  const char* name;
  std::string text;
  bool number;  // a number of the syntax, with a value every option above can take
};

void PrintTo(const SyntaxCase& row, std::ostream* out) {
  *out << row.name;
}

class EveryOption : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(EveryOption, TakesTheSameTexts) {
  const SyntaxCase& row = GetParam();
  const Verdicts v = VerdictsOn(row.text);
  EXPECT_EQ(v.seconds, row.number);
  EXPECT_EQ(v.unixTime, row.number);
  EXPECT_EQ(v.rate, row.number);
  EXPECT_EQ(v.percent, row.number);
  EXPECT_EQ(v.shard, row.number);
  EXPECT_EQ(v.port, row.number);
}

INSTANTIATE_TEST_SUITE_P(
    Syntax, EveryOption,
    ::testing::Values(SyntaxCase{"digit", "3", true}, SyntaxCase{"leading_zeros", "0003", true},
                      SyntaxCase{"whole_with_point", "3.0", true},
                      SyntaxCase{"trailing_point", "3.", false}, SyntaxCase{"sign", "+3", false},
                      SyntaxCase{"exponent", "3e0", false}, SyntaxCase{"blank", "3 ", false},
                      SyntaxCase{"hex", "0x3", false}, SyntaxCase{"empty", "", false}),
    [](const auto& row) { return std::string(row.param.name); });

// A fraction: the options that take one take it alike; a whole-number option refuses it.
TEST(EveryOption, TakesALeadingPointWhereAFractionIsTaken) {
  const Verdicts v = VerdictsOn(".5");
  EXPECT_TRUE(v.seconds);
  EXPECT_TRUE(v.unixTime);  // refused as no time before, though --duration took it
  EXPECT_TRUE(v.rate);
  EXPECT_TRUE(v.percent);
  EXPECT_FALSE(v.shard);
  EXPECT_FALSE(v.port);
}

}  // namespace
}  // namespace trelvik::cli
