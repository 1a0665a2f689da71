#include "cli/number.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace trelvik::cli {

namespace {

// Beyond this many digits before the point no range of ours reaches, and strtod is not asked.
constexpr std::size_t kMostWholeDigits = 400;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A number's text taken apart: the digits before the point without leading zeros, those after
// it without trailing zeros, and the suffix's power of ten.
struct Lexed {
  std::string whole;
  std::string fraction;
  int power = 0;
};

bool Lex(std::string_view text, Suffixes suffixes, Lexed& lexed) {
  if (suffixes == Suffixes::kDecimal && !text.empty()) {
    switch (text.back()) {
      case 'k':
      case 'K':
        lexed.power = 3;
        break;
      case 'M':
        lexed.power = 6;
        break;
      case 'G':
        lexed.power = 9;
        break;
      default:
        break;
    }
    if (lexed.power != 0) text.remove_suffix(1);
  }
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  // A point needs a digit after it ("5." is a slip); one before it may be left out (".5").
  if (point == std::string_view::npos ? whole.empty() : fraction.empty()) return false;
  for (const char c : whole) {
    if (!IsDigit(c)) return false;
  }
  for (const char c : fraction) {
    if (!IsDigit(c)) return false;
  }
  const std::size_t first = whole.find_first_not_of('0');
  lexed.whole = first == std::string_view::npos ? "" : std::string(whole.substr(first));
  const std::size_t last = fraction.find_last_not_of('0');
  lexed.fraction = last == std::string_view::npos ? "" : std::string(fraction.substr(0, last + 1));
  return true;
}

}  // namespace

WholeReading ReadWhole(std::string_view text, std::uint64_t lowest, std::uint64_t highest,
                       Suffixes suffixes) {
  Lexed lexed;
  if (!Lex(text, suffixes, lexed)) return {0, NumberProblem::kSyntax};
  const auto power = static_cast<std::size_t>(lexed.power);
  if (lexed.fraction.size() > power) return {0, NumberProblem::kFraction};
  std::string digits =
      lexed.whole + lexed.fraction + std::string(power - lexed.fraction.size(), '0');
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  std::uint64_t value = 0;
  const char* const end = digits.data() + digits.size();
  if (!digits.empty()) {
    const auto [at, ec] = std::from_chars(digits.data(), end, value);
    if (ec != std::errc() || at != end) return {0, NumberProblem::kAbove};
  }
  if (value < lowest) return {value, NumberProblem::kBelow};
  if (value > highest) return {value, NumberProblem::kAbove};
  return {value, NumberProblem::kNone};
}

RealReading ReadReal(std::string_view text, double lowest, bool aboveLowest, double highest,
                     Suffixes suffixes) {
  Lexed lexed;
  if (!Lex(text, suffixes, lexed)) return {0.0, NumberProblem::kSyntax};
  if (lexed.whole.size() > kMostWholeDigits) return {0.0, NumberProblem::kAbove};
  // The digits as strtod reads them exactly, with the suffix as an exponent: correctly rounded.
  const std::string exact = (lexed.whole.empty() ? "0" : lexed.whole) + "." + lexed.fraction +
                            "0e" + std::to_string(lexed.power);
  const double value = std::strtod(exact.c_str(), nullptr);
  if (!std::isfinite(value) || value > highest) return {value, NumberProblem::kAbove};
  if (value < lowest || (aboveLowest && !(value > lowest))) return {value, NumberProblem::kBelow};
  return {value, NumberProblem::kNone};
}

std::string ShownNumber(std::string_view text) {
  constexpr std::size_t kShown = 24;
  if (text.size() <= kShown) return std::string(text);
  return std::string(text.substr(0, kShown)) + "... (" + std::to_string(text.size()) +
         " characters)";
}

}  // namespace trelvik::cli
