#include "app/main_dialog_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>

#include "app/dialog_units.h"
#include "platform/clock.h"
#include "platform/sockets.h"
#include "tests/platform/scoped_startup_fault.h"

namespace trelvik::app {
namespace {

TEST(SentCountText, IsTheUnsignedCountAndTimes) {
  EXPECT_EQ(SentCountText(0), u"0:次");
  EXPECT_EQ(SentCountText(1234), u"1234:次");
  EXPECT_EQ(SentCountText(std::numeric_limits<std::uint64_t>::max()), u"18446744073709551615:次");
}

TEST(SendProblemsText, NamesEachKindThatIsNotZero) {
  EXPECT_EQ(SendProblemsText(0, 0), u"");
  EXPECT_EQ(SendProblemsText(12, 0), u"系统拒绝：12");
  EXPECT_EQ(SendProblemsText(0, 3), u"端口不可达：3");
  EXPECT_EQ(SendProblemsText(12, 3), u"系统拒绝：12\n端口不可达：3");
  EXPECT_EQ(SendProblemsText(std::numeric_limits<std::uint64_t>::max(), 1),
            u"系统拒绝：18446744073709551615\n端口不可达：1");
}

TEST(AboutCommand, TakesTheWholeLowNibble) {
  EXPECT_FALSE(IsAboutCommand(0x000F));
  EXPECT_TRUE(IsAboutCommand(0x0010));
  EXPECT_TRUE(IsAboutCommand(0x001F));
  EXPECT_FALSE(IsAboutCommand(0x0020));
  EXPECT_FALSE(IsAboutCommand(0xF060));
}

TEST(Mnemonic, IsTheLetterAfterTheMarkingAmpersand) {
  EXPECT_EQ(MnemonicOf(kAboutItemText), u'A');
  EXPECT_EQ(MnemonicOf(u"关闭(&c)\tAlt+F4"), u'C');
  EXPECT_EQ(MnemonicOf(u"Save && &quit"), u'Q');
  EXPECT_EQ(MnemonicOf(u"Tom && Jerry"), u'\0');
  EXPECT_EQ(MnemonicOf(u"ends in &"), u'\0');
}

struct FreeMnemonicRow {
  const char* name;
  std::u16string_view text;
  std::u16string_view taken;
  std::u16string_view freed;
  friend void PrintTo(const FreeMnemonicRow& row, std::ostream* out) { *out << row.name; }
};

class FreeMnemonic : public ::testing::TestWithParam<FreeMnemonicRow> {};

TEST_P(FreeMnemonic, GivesTheItemALetterNoOtherTakes) {
  const FreeMnemonicRow& row = GetParam();
  const std::u16string freed = WithFreeMnemonic(row.text, row.taken);
  EXPECT_EQ(freed, row.freed);
  EXPECT_EQ(row.taken.find(MnemonicOf(freed)), std::u16string_view::npos);
}

// Wine's system menu item, in Chinese and in English, beside the system menu's own letters.
INSTANTIATE_TEST_SUITE_P(
    Texts, FreeMnemonic,
    ::testing::Values(FreeMnemonicRow{"Chinese_form", u"关于 Wine(&A)", u"RMSNXCA",
                                      u"关于 Wine(&W)"},
                      FreeMnemonicRow{"Chinese_form_with_tail", u"关于 Wine(&A)...", u"RMSNXCAW",
                                      u"关于 Wine(&I)..."},
                      FreeMnemonicRow{"inline_form", u"&About Wine", u"RMSNXCA", u"A&bout Wine"},
                      FreeMnemonicRow{"literal_ampersand_kept", u"&A && B", u"A", u"A && &B"},
                      FreeMnemonicRow{"no_letter_free", u"关于(&A)", u"A", u"关于"},
                      FreeMnemonicRow{"no_mark", u"Wine", u"A", u"Wine"}),
    [](const auto& row) { return std::string(row.param.name); });

// In pixels: the template's place 291..329, the count ending at 289, the buttons at 334.
TEST(SendProblemsPlace, FitsTheLinesBetweenTheCountAndTheButtons) {
  const Rect place{695, 291, 215, 38};
  EXPECT_EQ(SendProblemsPlace(place, 36, 289, 334), place);
  // Taller lines grow it down to the buttons, then it moves up toward the count.
  EXPECT_EQ(SendProblemsPlace(place, 43, 289, 334), (Rect{695, 291, 215, 43}));
  EXPECT_EQ(SendProblemsPlace(place, 44, 289, 334), (Rect{695, 290, 215, 44}));
  // With no room for them, it fills the space between and no more.
  EXPECT_EQ(SendProblemsPlace(place, 60, 289, 334), (Rect{695, 289, 215, 45}));
}

TEST(BatchBox, AnyStateButUncheckedEnables) {
  EXPECT_FALSE(BatchEditsEnabled(0));
  EXPECT_TRUE(BatchEditsEnabled(1));
  EXPECT_TRUE(BatchEditsEnabled(2));  // indeterminate
}

TEST(MinimizedIcon, CentredWithDivisionTowardZero) {
  EXPECT_EQ(MinimizedIconOrigin(160, 100, 32, 32), (Point{64, 34}));
  EXPECT_EQ(MinimizedIconOrigin(33, 33, 32, 32), (Point{1, 1}));
  // Smaller than the icon: (-5 + 1) / 2 and (-4 + 1) / 2 truncate to -2 and -1.
  EXPECT_EQ(MinimizedIconOrigin(27, 28, 32, 32), (Point{-2, -1}));
}

TEST(DialogUnits, BaseUnitsAsTheSystemRoundsThem) {
  // A font whose 52 letters take 312 px and whose height is 13 px: 6 x 13 base units.
  EXPECT_EQ(BaseUnitsFromMetrics(312, 13).x, 6);
  EXPECT_EQ(BaseUnitsFromMetrics(312, 13).y, 13);
  // 363 px: 363 / 26 = 13, (13 + 1) / 2 = 7; 337 px: 12, (12 + 1) / 2 = 6.
  EXPECT_EQ(BaseUnitsFromMetrics(363, 16).x, 7);
  EXPECT_EQ(BaseUnitsFromMetrics(337, 16).x, 6);
}

TEST(DialogUnits, ScaleAndRoundHalfAwayFromZero) {
  const BaseUnits base{7, 17};
  EXPECT_EQ(DluToPixels(Rect{463, 157, 50, 14}, base), (Rect{810, 334, 88, 30}));
  EXPECT_EQ(DluToPixelsX(2, base), 4);     // 3.5 rounds up
  EXPECT_EQ(DluToPixelsY(4, {6, 13}), 7);  // 6.5 rounds up
  EXPECT_EQ(DluToPixelsX(-2, base), -4);   // and away from zero below it
  EXPECT_EQ(DluToPixelsX(538, {6, 13}), 807);
}

TEST(DialogPlacement, CentredOverTheOwnerAndKeptInTheWorkArea) {
  const Rect work{0, 0, 1280, 800};
  // Over the work area (no owner): an odd size leaves the spare pixel right and below.
  EXPECT_EQ(CentredIn({0, 0, 807, 301}, work, work), (Rect{237, 250, 807, 301}));
  // Over an owner: centre on centre, also where the owner's edges are negative.
  EXPECT_EQ(CentredIn({0, 0, 255, 101}, {-301, -51, 807, 301}, {-2000, -2000, 4000, 4000}),
            (Rect{-25, 49, 255, 101}));
  EXPECT_EQ(CentredIn({0, 0, 255, 101}, {237, 250, 807, 301}, work), (Rect{513, 350, 255, 101}));
  // An owner near the right and bottom edges pushes the box back inside.
  EXPECT_EQ(CentredIn({0, 0, 255, 101}, {1200, 760, 200, 100}, work), (Rect{1025, 699, 255, 101}));
  // Larger than the work area: the left and top edges stay visible.
  EXPECT_EQ(CentredIn({0, 0, 1500, 900}, work, {10, 20, 1280, 800}), (Rect{10, 20, 1500, 900}));
}

TEST(CancelSequence, RaisesTheStopFlagAndEndsOnlyTheDialogsStartUp) {
  platform::SocketsSession outer;  // someone else's start-up, which must survive
  ASSERT_TRUE(outer.started());
  const int before = platform::SocketsStartupCount();
  RunState state;
  DialogSockets sockets;
  sockets.Start();
  EXPECT_EQ(platform::SocketsStartupCount(), before + 1);

  RunCancelSequence(state, sockets);
  EXPECT_EQ(state.g_nStopFlag.load(), 1);
  EXPECT_EQ(platform::SocketsStartupCount(), before);
  // A second Cancel has nothing of its own left to end.
  RunCancelSequence(state, sockets);
  EXPECT_EQ(platform::SocketsStartupCount(), before);
}

TEST(CancelSequence, AFailedStartUpIsNotUndone) {
  platform::SocketsSession outer;
  ASSERT_TRUE(outer.started());
  const int before = platform::SocketsStartupCount();
  DialogSockets sockets;
  {
    const testing::ScopedStartupFault fault(platform::StartupFault::kFail);
    sockets.Start();
  }
  EXPECT_EQ(platform::SocketsStartupCount(), before);

  RunState state;
  RunCancelSequence(state, sockets);
  EXPECT_EQ(state.g_nStopFlag.load(), 1);
  EXPECT_EQ(platform::SocketsStartupCount(), before);
}

}  // namespace
}  // namespace trelvik::app
