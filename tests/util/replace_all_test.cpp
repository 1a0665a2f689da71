// Replacing every occurrence of a text.
#include "util/replace_all.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace trelvik {
namespace {

struct ReplaceRow {
  // Also the test's suffix, so letters, digits and underscores only, and no duplicates.
  const char* name;
  std::string text;
  std::string find;
  std::string replacement;
  std::string expected;
};

// Test listings name the row only.
void PrintTo(const ReplaceRow& row, std::ostream* out) {
  *out << row.name;
}

class ReplaceAllCases : public ::testing::TestWithParam<ReplaceRow> {};

TEST_P(ReplaceAllCases, Replaces) {
  const ReplaceRow& row = GetParam();
  // A copy, because the parameter is const and ReplaceAll edits its argument in place.
  std::string text = row.text;
  ReplaceAll(text, row.find, row.replacement);
  EXPECT_EQ(text, row.expected);
}

// In the first row "aa" becomes "baa", and the search goes on at 2, giving "baba"; resuming at 1
// would find the inserted 'a' again and never end. With an empty replacement it resumes at the
// same place, which catches the second line feed.
INSTANTIATE_TEST_SUITE_P(
    Table, ReplaceAllCases,
    ::testing::Values(ReplaceRow{"InsertedTextIsNotSearched", "aa", "a", "ba", "baba"},
                      ReplaceRow{"AdjacentLineFeedsBothGo", "\n\n", "\n", "", ""},
                      ReplaceRow{"AbsentFindLeavesText", "abc", "x", "y", "abc"},
                      ReplaceRow{"NoOverlaps", "aaa", "aa", "b", "ba"},
                      ReplaceRow{"LineBreaksToCrLf", "a\nb\n", "\n", "\r\n", "a\r\nb\r\n"},
                      ReplaceRow{"EmptyFindChangesNothing", "abc", "", "x", "abc"}),
    [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace trelvik
