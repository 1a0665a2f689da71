// The one way every number is written on the command line and in the engines' variables:
// decimal digits with at most one point, which a digit must follow (2, 2.5, .5, 007); no sign,
// exponent, blank, hex, "inf" or "nan". Where an option counts or paces datagrams, one suffix may
// follow the digits: k or K (1000), M (a million) or G (a billion), so 1.5k is 1500. A whole
// number is any such text whose value is whole (2.0 and 1.5k are; 1.5 is not).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace trelvik::cli {

enum class Suffixes { kNone, kDecimal };

// What is wrong with a number's text, in the order the checks are made.
enum class NumberProblem {
  kNone,
  kSyntax,    // not digits with at most one point (and an allowed suffix)
  kFraction,  // a whole number was asked for
  kBelow,     // under the lowest value (or at it, where it is excluded)
  kAbove,     // over the highest value
};

struct WholeReading {
  std::uint64_t value = 0;  // when problem is kNone
  NumberProblem problem = NumberProblem::kNone;
};

// A whole number from lowest to highest.
WholeReading ReadWhole(std::string_view text, std::uint64_t lowest, std::uint64_t highest,
                       Suffixes suffixes = Suffixes::kNone);

struct RealReading {
  double value = 0.0;  // the nearest double, when problem is kNone
  NumberProblem problem = NumberProblem::kNone;
};

// A number from lowest to highest; with aboveLowest, lowest itself is below the range. Values
// too large for a double are kAbove, never infinite.
RealReading ReadReal(std::string_view text, double lowest, bool aboveLowest, double highest,
                     Suffixes suffixes = Suffixes::kNone);

// A text to repeat in a message; 400 digits are shown as their first few.
std::string ShownNumber(std::string_view text);

}  // namespace trelvik::cli
