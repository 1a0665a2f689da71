/*
 * Checks how an integer is read from the start of UTF-16 text: leading white space, one optional
 * sign, then decimal digits of any tested script, up to the first other character. Text without
 * such digits gives 0, and values outside int stop at its limits. The digit test below checks the
 * lookup of single digits at the edges of several runs.
 */
#include "platform/leading_int.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace trelvik::platform {
namespace {

struct LeadingIntCase {
  const char* name;
  std::u16string text;
  int expected;

  // GoogleTest prints a failing parameter through this operator, so the report shows the case
  // name.
  friend std::ostream& operator<<(std::ostream& os, const LeadingIntCase& c) {
    return os << c.name;
  }
};

class LeadingIntTest : public ::testing::TestWithParam<LeadingIntCase> {};

TEST_P(LeadingIntTest, ReadsLikeWtoi) {
  EXPECT_EQ(WToI(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LeadingIntTest,
    ::testing::Values(
        LeadingIntCase{"Plain", u"6789", 6789}, LeadingIntCase{"Empty", u"", 0},
        LeadingIntCase{"NoDigit", u"abc", 0}, LeadingIntCase{"LeadingSpaces", u"  \t 7", 7},
        LeadingIntCase{"TrailingJunk", u"7x", 7}, LeadingIntCase{"PastedMix", u"12ab", 12},
        LeadingIntCase{"Negative", u"-3", -3}, LeadingIntCase{"ExplicitPlus", u"+42", 42},
        LeadingIntCase{"SignOnly", u"-", 0}, LeadingIntCase{"TwoSigns", u"+-5", 0},
        LeadingIntCase{"SpaceAfterSign", u"- 5", 0}, LeadingIntCase{"FullWidthSeven", u"\uFF17", 7},
        LeadingIntCase{"ArabicIndic", u"\u0661\u0662", 12},
        LeadingIntCase{"MixedScripts", u"1\u0967\uFF13", 113},
        LeadingIntCase{"IdeographicSpace", u"\u30009", 9},
        LeadingIntCase{"SuperscriptIsNotDecimal", u"\u00B2", 0},
        LeadingIntCase{"Max", u"2147483647", 2147483647},
        LeadingIntCase{"PastMax", u"2147483648", 2147483647},
        LeadingIntCase{"FarPastMax", u"99999999999999999999999", 2147483647},
        LeadingIntCase{"Min", u"-2147483648", -2147483647 - 1},
        LeadingIntCase{"PastMin", u"-99999999999", -2147483647 - 1}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(DecimalDigitTest, EveryRunHasTenDigitsAndEndsThere) {
  // Zeros of a few runs across the table, with the unit before and after each run.
  for (char16_t zero : {u'\u0030', u'\u0660', u'\u0966', u'\u1040', u'\uA620', u'\uFF10'}) {
    EXPECT_FALSE(IsDecimalDigit(static_cast<char16_t>(zero - 1))) << int(zero);
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(DecimalDigitValue(static_cast<char16_t>(zero + i)), i) << int(zero);
    }
    EXPECT_FALSE(IsDecimalDigit(static_cast<char16_t>(zero + 10))) << int(zero);
  }
  // The highest and lowest code units must find no run at all.
  EXPECT_FALSE(IsDecimalDigit(u'\uFFFF'));
  EXPECT_FALSE(IsDecimalDigit(u'\0'));
}

}  // namespace
}  // namespace trelvik::platform
