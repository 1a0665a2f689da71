// The code set of a single send is the calling thread's ANSI code page, as the thread's locale
// sets it, not the process's or the C runtime's.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>

#include "platform/codeset.h"

namespace trelvik::platform {
namespace {

// Sets the calling thread's locale for one test and puts the old one back.
class ThreadLocale : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = GetThreadLocale(); }
  void TearDown() override { SetThreadLocale(saved_); }

  static void Use(LANGID language) {
    ASSERT_TRUE(SetThreadLocale(MAKELCID(language, SORT_DEFAULT)));
  }

 private:
  LCID saved_ = 0;
};

TEST_F(ThreadLocale, ChineseThreadSendsGbk) {
  Use(MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED));
  EXPECT_EQ(AnsiCodeSet(), "CP936");
  std::string bytes;
  ASSERT_TRUE(WideToCodeSet(u"{\"\u57CE\u5E02\":\"\u5357\u4EAC\"}", AnsiCodeSet(), bytes));
  EXPECT_EQ(bytes, "{\"\xB3\xC7\xCA\xD0\":\"\xC4\xCF\xBE\xA9\"}");
  std::u16string back;
  ASSERT_TRUE(CodeSetToWide(bytes, AnsiCodeSet(), back));
  EXPECT_EQ(back, u"{\"\u57CE\u5E02\":\"\u5357\u4EAC\"}");
}

TEST_F(ThreadLocale, WesternThreadTurnsChineseIntoDefaultCharacters) {
  Use(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  EXPECT_EQ(AnsiCodeSet(), "CP1252");
  std::string bytes;
  ASSERT_TRUE(WideToCodeSet(u"caf\u00E9 \u5357\u4EAC", AnsiCodeSet(), bytes));
  EXPECT_EQ(bytes, "caf\xE9 ??");
}

TEST_F(ThreadLocale, EachThreadHasItsOwn) {
  Use(MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED));
  std::string other;
  std::thread([&other] {
    SetThreadLocale(MAKELCID(MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT), SORT_DEFAULT));
    other = AnsiCodeSet();
  }).join();
  EXPECT_EQ(other, "CP932");
  EXPECT_EQ(AnsiCodeSet(), "CP936");
}

}  // namespace
}  // namespace trelvik::platform
