/*
 * Checks conversion between UTF-16 text and a code set given by name, in both directions.
 * Characters the target lacks turn into question marks, while an unknown code set or malformed
 * input makes the call fail and leaves the output string as it was.
 */
#include "platform/codeset.h"

#include <gtest/gtest.h>

#include <clocale>

namespace trelvik::platform {
namespace {

TEST(CodeSetTest, ChineseTextInGbkAndUtf8) {
  std::string gbk;
  ASSERT_TRUE(WideToCodeSet(u"\u5357\u4EAC", "GBK", gbk));  // 南京
  EXPECT_EQ(gbk, "\xC4\xCF\xBE\xA9");
  std::string utf8;
  ASSERT_TRUE(WideToCodeSet(u"a\u5357\u4EAC", "UTF-8", utf8));
  EXPECT_EQ(utf8, "a\xE5\x8D\x97\xE4\xBA\xAC");

  std::u16string back;
  ASSERT_TRUE(CodeSetToWide(gbk, "GBK", back));
  EXPECT_EQ(back, u"\u5357\u4EAC");
}

TEST(CodeSetTest, UnrepresentableCharactersBecomeQuestionMarks) {
  std::string latin1;
  // A Chinese character, an emoji (a surrogate pair) and a lone surrogate.
  ASSERT_TRUE(WideToCodeSet(u"x\u5357y\U0001F600z\xD800!", "ISO-8859-1", latin1));
  // The surrogate pair counts as one character and gives one question mark, not two; the lone
  // surrogate gives its own and does not swallow the '!' after it.
  EXPECT_EQ(latin1, "x?y?z?!");
  std::string utf8;
  // The literal is split because an 'a' directly after \xDC00 would be read as another hex digit.
  ASSERT_TRUE(
      WideToCodeSet(u"\xDC00"
                    "a",
                    "UTF-8", utf8));
  EXPECT_EQ(utf8, "?a");
}

TEST(CodeSetTest, UnknownCodeSetOrInvalidBytesLeaveTheTargetUntouched) {
  std::string out = "kept";
  EXPECT_FALSE(WideToCodeSet(u"abc", "NO-SUCH-CODESET", out));
  EXPECT_EQ(out, "kept");
  std::u16string wide = u"kept";
  EXPECT_FALSE(CodeSetToWide("\xFF\xFE\xFD", "UTF-8", wide));
  EXPECT_EQ(wide, u"kept");
}

TEST(CodeSetTest, LargeTextConvertsWhole) {
  const std::u16string text(300000, u'\u4E2D');
  std::string utf8;
  ASSERT_TRUE(WideToCodeSet(text, "UTF-8", utf8));
  // U+4E2D takes three bytes in UTF-8, so 300000 units must give 900000 bytes; output cut short at
  // some buffer size would show here.
  EXPECT_EQ(utf8.size(), text.size() * 3);
}

#ifdef _WIN32
// On Windows the code set is the thread's ANSI code page; the C runtime's locale does not move it.
TEST(CodeSetTest, TheRuntimeLocaleLeavesTheAnsiCodePage) {
  const std::string before = AnsiCodeSet();
  EXPECT_TRUE(before.rfind("CP", 0) == 0 || before == "UTF-8") << before;
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(AnsiCodeSet(), before);
}
#else
TEST(CodeSetTest, TheBareCLocaleCountsAsUtf8) {
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(AnsiCodeSet(), "UTF-8");
}
#endif

}  // namespace
}  // namespace trelvik::platform
