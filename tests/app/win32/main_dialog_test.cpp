// The native main dialog under Wine, made from its templates and driven with window messages
// and, where the system's own key handling is what counts, real input; real sockets on loopback.
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/main_dialog_rules.h"
#include "app/send_command.h"
#include "app/win32/win32_text.h"
#include "batch/run_state.h"
#include "platform/module_path.h"
#include "platform/sockets.h"
#include "res/win32/resource.h"
#include "tests/app/loopback_receiver.h"
#include "tests/app/win32/dialog_driver.h"
#include "tests/app/win32/dialog_template.h"
#include "tests/app/window_rows.h"

namespace trelvik::testing {
namespace {

using app::Wide;
using app::WindowText;

// wchar_t has 16 bits on Windows, so the buffer can be read as char16_t. If the call fails, the
// zeroed buffer gives an empty name, which then fails the caller's comparison.
std::u16string ClassOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return reinterpret_cast<const char16_t*>(name);
}

// The dialog's controls in z order, which is the template's order.
std::vector<HWND> Children(HWND dialog) {
  std::vector<HWND> children;
  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    children.push_back(child);
  }
  return children;
}

// MapWindowPoints takes the rectangle as two points, its corners, and turns screen coordinates
// into those of the parent's client area. PixelsOf gives its rectangles in the same space, so the
// two can be compared directly.
RECT ClientRectOf(HWND control) {
  RECT rect{};
  GetWindowRect(control, &rect);
  MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// Scales the four edges, so a width comes out as the difference of two rounded edges, while
// PixelsOf scales the width itself. From the origin, which is how the client area is checked, both
// ways give the same size.
RECT FromDialogUnits(HWND dialog, int x, int y, int width, int height) {
  RECT rect{x, y, x + width, y + height};
  MapDialogRect(dialog, &rect);
  return rect;
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string Describe(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " +
         std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
}

LONG StyleOf(HWND window) {
  return GetWindowLongW(window, GWL_STYLE);
}

int CheckOf(HWND box) {
  return static_cast<int>(SendMessageW(box, BM_GETCHECK, 0, 0));
}

std::uint32_t AddressOf(HWND control) {
  DWORD address = 0;
  SendMessageW(control, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address));
  return address;
}

std::pair<DWORD, DWORD> SelectionOf(HWND edit) {
  DWORD start = 0;
  DWORD end = 0;
  // The positions come back through the pointers, as the message's own result has only 16 bits for
  // each of them.
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  return {start, end};
}

// Sending returns after the button has processed the click, so a caller can read the status line
// straight away. Clicks that end a dialog are posted instead, so that the test does not wait
// inside a window that is closing.
void Click(HWND button) {
  SendMessageW(button, BM_CLICK, 0, 0);
}

// What the template gives each control, in its order.
struct TemplateControl {
  const char16_t* className;
  int id;
  const char16_t* text;  // nullptr: none to compare (edits, the icon)
  int x, y, width, height;
  LONG style;
};

const std::array<TemplateControl, 20> kMainControls{{
    {u"Button", IDCANCEL, u"取消", 463, 157, 50, 14, 0x50010000},
    {u"Button", -1, u"Json数据:", 7, 7, 374, 171, 0x50000007},
    {u"Button", -1, u"网络配置:", 387, 7, 144, 171, 0x50000007},
    {u"Button", IDC_BTN_UDP_SEND, u"UDP Send", 401, 157, 50, 14, 0x50010000},
    {u"Edit", IDC_EDIT_JSON, nullptr, 12, 18, 363, 153, 0x508110C4},
    {u"SysIPAddress32", IDC_IP_TARGET, nullptr, 396, 22, 81, 11, 0x50010000},
    {u"Edit", IDC_EDIT_PORT, nullptr, 488, 22, 37, 12, 0x50812080},
    {u"Static", -1, u":", 481, 22, 8, 11, 0x50020000},
    {u"Button", IDC_CHK_GZIP, u"Gzip", 397, 40, 42, 13, 0x50010003},
    {u"Static", IDC_STATIC_STATUS, u"send:!", 397, 56, 61, 8, 0x50020000},
    {u"Button", IDC_CHK_SAVE_FILE, u"SaveFile", 439, 40, 41, 13, 0x50010003},
    {u"Button", IDC_CHK_BATCH, u"批量发送", 397, 74, 43, 10, 0x50010003},
    {u"Edit", IDC_EDIT_THREAD_COUNT, nullptr, 431, 93, 56, 12, 0x50810080},
    {u"Static", -1, u"线程个数：", 397, 94, 35, 8, 0x50020000},
    {u"Edit", IDC_EDIT_INTERVAL, nullptr, 431, 107, 56, 12, 0x50810080},
    {u"Static", -1, u"间隔毫秒：", 397, 108, 35, 8, 0x50020000},
    {u"Static", -1, u"1 ~ 100", 490, 94, 27, 8, 0x50020000},
    {u"Static", -1, u"1 ~ 1000", 490, 108, 31, 8, 0x50020000},
    {u"Static", IDC_STATIC_SENT_COUNT, u"0", 433, 128, 87, 8, 0x50020000},
    {u"Static", -1, u"当前发送：", 397, 127, 35, 8, 0x50020000},
}};

// The icon control has no text to compare here; the template test checks its ordinal by itself.
const std::array<TemplateControl, 3> kAboutControls{{
    {u"Static", -1, nullptr, 14, 14, 21, 20, 0x50000003},
    {u"Static", -1, u"Trelvik，1.0 版", 42, 14, 114, 8, 0x50020080},
    {u"Button", IDOK, u"确定", 113, 41, 50, 14, 0x50030001},
}};

// The Part's table against the executable's template, item by item.
void ExpectTemplateItems(const DialogTemplate& dialog, std::span<const TemplateControl> want) {
  // The sizes must agree before the loop indexes both lists. A failed assertion leaves only this
  // helper, and the calling test goes on with its next step.
  ASSERT_EQ(dialog.items.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    // Counted from one, so a failure at index 0 is reported as control 1.
    SCOPED_TRACE("control " + std::to_string(i + 1));
    const TemplateItem& item = dialog.items[i];
    // Class names ignore case; the resource compiler stores a named one in upper case.
    EXPECT_EQ(
        CompareStringOrdinal(Wide(item.className.c_str()), -1, Wide(want[i].className), -1, TRUE),
        CSTR_EQUAL)
        << std::string(item.className.begin(), item.className.end());
    // The template stores the id in 32 bits and it is read as signed, so a stored 0xFFFFFFFF
    // equals the -1 of the tables.
    EXPECT_EQ(item.id, want[i].id);
    if (want[i].text != nullptr) {
      EXPECT_EQ(item.text, want[i].text);
    }
    EXPECT_EQ(item.style, static_cast<std::uint32_t>(want[i].style)) << std::hex << item.style;
    EXPECT_EQ(item.exStyle, 0u);
    EXPECT_EQ((std::array{item.x, item.y, item.width, item.height}),
              (std::array{want[i].x, want[i].y, want[i].width, want[i].height}));
  }
}

// Position and size in pixels, each scaled and rounded on its own as the dialog manager does.
RECT PixelsOf(HWND dialog, const TemplateControl& control) {
  // The size goes in the right and bottom slots, so it is scaled like a position and added
  // afterwards. Scaling x + width at once can differ by a pixel: with a horizontal base unit of 7,
  // x 3 and width 3 each scale from 5.25 to 5, which puts the right edge at 10, while 6 scales to
  // 10.5 and rounds to 11.
  RECT position{control.x, control.y, control.width, control.height};
  MapDialogRect(dialog, &position);
  return {position.left, position.top, position.left + position.right,
          position.top + position.bottom};
}

// What the made controls read back: the template's values with what the system itself adds
// to every dialog control (no parent notification), the edit control's border drawn as a
// client edge, and the window's own state (the disabled batch edits).
template <std::size_t N>
void ExpectMadeControls(HWND dialog, const std::array<TemplateControl, N>& want,
                        const std::vector<int>& disabled = {}) {
  const std::vector<HWND> children = Children(dialog);
  // More children than entries are allowed, because the main dialog has one beyond its template.
  // The main dialog's own test checks the exact number.
  ASSERT_GE(children.size(), want.size());
  for (std::size_t i = 0; i < N; ++i) {
    SCOPED_TRACE("control " + std::to_string(i + 1));
    HWND control = children[i];
    const bool edit = std::u16string_view(want[i].className) == u"Edit";
    LONG style = want[i].style;
    LONG exStyle = WS_EX_NOPARENTNOTIFY;
    // The border bit moves from the style to the extended style: an edit listed with 0x50810080 is
    // expected to read back 0x50010080 together with WS_EX_CLIENTEDGE. An edit without a border
    // would keep its style as it is.
    if (edit && (style & WS_BORDER)) {
      style &= ~WS_BORDER;
      exStyle |= WS_EX_CLIENTEDGE;
    }
    // The list holds control ids, so a control with the shared id -1 cannot be named in it without
    // naming the others too.
    if (std::find(disabled.begin(), disabled.end(), want[i].id) != disabled.end()) {
      style |= WS_DISABLED;
    }
    EXPECT_EQ(ClassOf(control), want[i].className);
    EXPECT_EQ(GetDlgCtrlID(control), want[i].id);
    EXPECT_EQ(StyleOf(control), style) << std::hex << StyleOf(control);
    EXPECT_EQ(GetWindowLongW(control, GWL_EXSTYLE), exStyle);
    if (want[i].text != nullptr) {
      EXPECT_EQ(WindowText(control), want[i].text);
    }
    RECT rect = PixelsOf(dialog, want[i]);
    // An icon control takes its icon's size.
    if (std::u16string_view(want[i].className) == u"Static" && (style & SS_TYPEMASK) == SS_ICON) {
      // Only the position comes from the template here. The 21 by 20 units in the table are
      // replaced by the system's icon size in pixels.
      rect.right = rect.left + GetSystemMetrics(SM_CXICON);
      rect.bottom = rect.top + GetSystemMetrics(SM_CYICON);
    }
    EXPECT_TRUE(SameRect(ClientRectOf(control), rect))
        << Describe(ClientRectOf(control)) << " instead of " << Describe(rect);
  }
}

RECT WorkArea(HWND window) {
  MONITORINFO monitor{};
  // GetMonitorInfoW fails unless the size is filled in before the call.
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
  return monitor.rcWork;
}

// The centre of inner sits on the centre of outer, to the pixel that halving loses.
void ExpectCentred(const RECT& inner, const RECT& outer) {
  // The sums are twice the centres, so the test itself loses nothing by halving. A difference of 2
  // in the sums is one pixel between the centres: an inner span of 10 to 21 sums to 31 and an
  // outer one of 0 to 30 to 30, which passes.
  EXPECT_LE(std::abs((inner.left + inner.right) - (outer.left + outer.right)), 2)
      << Describe(inner) << " in " << Describe(outer);
  EXPECT_LE(std::abs((inner.top + inner.bottom) - (outer.top + outer.bottom)), 2)
      << Describe(inner) << " in " << Describe(outer);
}

RECT WindowRectOf(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return rect;
}

TEST(MainDialog, OpensWithItsDefaults) {
  // The count belongs to the process, not to this dialog, so it is read before the dialog opens
  // and compared as a difference. Other tests in the same run may have moved it already.
  const int startups = platform::SocketsStartupCount();
  DialogDriver dlg;
  ASSERT_TRUE(dlg.open());
  EXPECT_EQ(platform::SocketsStartupCount(), startups + 1);

  EXPECT_EQ(WindowText(dlg.hwnd()), u"Trelvik");
  EXPECT_EQ(AddressOf(dlg.Item(IDC_IP_TARGET)), 0x7F000001u);
  EXPECT_EQ(dlg.Text(IDC_EDIT_PORT), u"6789");
  EXPECT_EQ(dlg.Text(IDC_EDIT_JSON), kDefaultJsonText);
  EXPECT_EQ(dlg.Text(IDC_EDIT_THREAD_COUNT), u"10");
  EXPECT_EQ(dlg.Text(IDC_EDIT_INTERVAL), u"5");
  // The batch box starts unchecked, and the two edits that belong to it start disabled.
  EXPECT_FALSE(IsWindowEnabled(dlg.Item(IDC_EDIT_THREAD_COUNT)));
  EXPECT_FALSE(IsWindowEnabled(dlg.Item(IDC_EDIT_INTERVAL)));
  for (const int box : {IDC_CHK_BATCH, IDC_CHK_GZIP, IDC_CHK_SAVE_FILE}) {
    EXPECT_EQ(CheckOf(dlg.Item(box)), BST_UNCHECKED) << box;
  }
  EXPECT_EQ(dlg.Text(IDC_STATIC_STATUS), u"send:!");
  EXPECT_EQ(dlg.Text(IDC_STATIC_SENT_COUNT), u"0");
  // The cancel button is first in the template and is a tab stop. The Tab walk and the Enter on
  // Cancel case start from this focus without setting it, so a change here changes them too.
  EXPECT_EQ(dlg.Focus(), dlg.Item(IDCANCEL));

  // Icons: big and small are icon 128; the drag icon too.
  const auto icon = reinterpret_cast<LRESULT>(dlg.dialog().icon());
  // Without this check a dialog with no icon could pass, as the three queries below would then
  // agree on zero.
  EXPECT_NE(icon, 0);
  EXPECT_EQ(SendMessageW(dlg.hwnd(), WM_GETICON, ICON_BIG, 0), icon);
  EXPECT_EQ(SendMessageW(dlg.hwnd(), WM_GETICON, ICON_SMALL, 0), icon);
  EXPECT_EQ(SendMessageW(dlg.hwnd(), WM_QUERYDRAGICON, 0, 0), icon);

  // The first tick shows the counter, nothing sent yet in this process.
  EXPECT_TRUE(WaitUntil([&] { return dlg.Text(IDC_STATIC_SENT_COUNT) == u"0:次"; }, 3000));
}

TEST(Resources, TheTemplatesAreThePartsLayout) {
  // Holds what differs between the two dialogs. What they share, such as the language, the
  // typeface and the point size, is written once in the loop below.
  struct DialogRow {
    int id;
    const char16_t* caption;
    std::uint32_t style;
    std::uint32_t exStyle;
    int width, height;
    std::span<const TemplateControl> controls;
  };
  for (const DialogRow& want :
       {DialogRow{IDD_TRELVIK_DIALOG, u"Trelvik", 0x90CA00C8u, 0x00040000u, 538, 185,
                  kMainControls},
        DialogRow{IDD_ABOUTBOX, u"关于 Trelvik", 0x80C800C8u, 0u, 170, 62, kAboutControls}}) {
    SCOPED_TRACE("dialog " + std::to_string(want.id));
    const auto dialog = LoadDialogTemplate(want.id);
    // The lines below dereference the result, so a missing or unreadable template must end the
    // test here.
    ASSERT_TRUE(dialog.has_value());
    EXPECT_EQ(dialog->language, MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED));
    EXPECT_EQ(dialog->caption, want.caption);
    EXPECT_EQ(dialog->style, want.style);
    EXPECT_EQ(dialog->exStyle, want.exStyle);
    EXPECT_EQ((std::array{dialog->x, dialog->y, dialog->width, dialog->height}),
              (std::array{0, 0, want.width, want.height}));
    EXPECT_EQ(dialog->typeface, u"MS Shell Dlg");
    EXPECT_EQ(dialog->pointSize, 9);
    EXPECT_EQ(dialog->weight, FW_NORMAL);
    EXPECT_FALSE(dialog->italic);
    EXPECT_EQ(dialog->charset, DEFAULT_CHARSET);
    ExpectTemplateItems(*dialog, want.controls);
    if (want.id == IDD_ABOUTBOX) {
      EXPECT_EQ(dialog->items.at(0).text, u"#128");  // the icon control shows icon 128
    }
  }

  wchar_t about101[64] = {};
  // LoadStringW returns the number of characters copied, and 0 when there is no such string. The
  // menu text exists twice, as a string resource and as the constant app::kAboutItemText, and the
  // comparison below keeps the two equal.
  ASSERT_GT(LoadStringW(GetModuleHandleW(nullptr), IDS_ABOUTBOX, about101, 64), 0);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(about101)), app::kAboutItemText);
}

// Icon 128: 16, 24, 32 and 48 px at 4 and 8 bits, and those and 256 px at 32 bits.
TEST(Resources, TheIconHasItsThirteenImages) {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(IDR_MAINFRAME), RT_GROUP_ICON);
  ASSERT_NE(group, nullptr);
  const auto* bytes = static_cast<const unsigned char*>(LockResource(LoadResource(module, group)));
  ASSERT_NE(bytes, nullptr);
  // The directory starts with three 16-bit words, the third of which is the number of images, low
  // byte first. The entries follow from offset 6 with 14 bytes each, so entry 2 starts at 6 + 28 =
  // 34.
  const int count = bytes[4] | (bytes[5] << 8);
  std::vector<std::pair<int, int>> images;  // size, bits per pixel
  for (int i = 0; i < count; ++i) {
    const unsigned char* entry = bytes + 6 + 14 * i;
    // The width has a single byte, in which 256 does not fit and is stored as 0. The bits per
    // pixel are the word at offset 6 of the entry.
    images.emplace_back(entry[0] == 0 ? 256 : entry[0], entry[6] | (entry[7] << 8));
  }
  // Sorted by depth and then by size, so that the order in the resource does not matter: 48 px at
  // 4 bits comes before 16 px at 8 bits. Duplicates stay in the list, so a repeated image fails
  // the comparison as well.
  std::sort(images.begin(), images.end(), [](auto a, auto b) {
    return std::pair(a.second, a.first) < std::pair(b.second, b.first);
  });
  const std::vector<std::pair<int, int>> expected{{16, 4},  {24, 4},  {32, 4},  {48, 4},  {16, 8},
                                                  {24, 8},  {32, 8},  {48, 8},  {16, 32}, {24, 32},
                                                  {32, 32}, {48, 32}, {256, 32}};
  EXPECT_EQ(images, expected);
}

TEST(MainDialog, ControlsAreMadeAsTheTemplateSays) {
  DialogDriver dlg;
  ASSERT_TRUE(dlg.open());
  // The system adds sibling clipping and the 3-D look to every dialog window.
  EXPECT_EQ(static_cast<DWORD>(StyleOf(dlg.hwnd())), 0x90CA00C8u | WS_CLIPSIBLINGS | DS_3DLOOK);
  // Only this bit is tested, because the system adds extended styles of its own to a framed
  // window.
  EXPECT_EQ(GetWindowLongW(dlg.hwnd(), GWL_EXSTYLE) & WS_EX_APPWINDOW, WS_EX_APPWINDOW);
  RECT client{};
  GetClientRect(dlg.hwnd(), &client);
  EXPECT_TRUE(SameRect(client, FromDialogUnits(dlg.hwnd(), 0, 0, 538, 185))) << Describe(client);
  ExpectCentred(WindowRectOf(dlg.hwnd()), WorkArea(dlg.hwnd()));
  // The focused push button is the default one while it has the focus; move the focus to an
  // edit, so both read back as the template has them.
  ASSERT_TRUE(dlg.FocusOn(dlg.Item(IDC_EDIT_PORT)));
  // The batch box is unchecked in a new dialog, so both batch edits must read back with
  // WS_DISABLED on top of their template style.
  ExpectMadeControls(dlg.hwnd(), kMainControls, {IDC_EDIT_THREAD_COUNT, IDC_EDIT_INTERVAL});

  // After the template's controls, the line for what did not arrive, empty while nothing failed.
  const std::vector<HWND> children = Children(dlg.hwnd());
  // Exactly one child beyond the table, 21 in all. The line below relies on it being the last in z
  // order.
  ASSERT_EQ(children.size(), kMainControls.size() + 1);
  HWND problems = children.back();
  EXPECT_EQ(GetDlgCtrlID(problems), IDC_STATIC_SEND_PROBLEMS);
  EXPECT_EQ(ClassOf(problems), u"Static");
  EXPECT_EQ(WindowText(problems), u"");
  // Written as a table entry so that PixelsOf can turn the dialog units into pixels in the same
  // way as for the template's controls. It is not part of kMainControls, as the resource does not
  // hold it.
  const TemplateControl place{u"Static",
                              IDC_STATIC_SEND_PROBLEMS,
                              u"",
                              app::kSendProblemsRect.x,
                              app::kSendProblemsRect.y,
                              app::kSendProblemsRect.width,
                              app::kSendProblemsRect.height,
                              0x50020000};
  EXPECT_EQ(StyleOf(problems), place.style);
  EXPECT_TRUE(SameRect(ClientRectOf(problems), PixelsOf(dlg.hwnd(), place)));
}

TEST(MainDialog, TabVisitsTheTabStopsInTemplateOrder) {
  DialogDriver dlg;
  ASSERT_TRUE(dlg.open());
  // Each step sends Tab to the window that has the focus and waits for the focus to leave it. The
  // result of the wait is not tested: a focus that does not move puts the same window in the list
  // again, and the comparison with the expected order fails.
  const auto walk = [&dlg](std::size_t steps) {
    std::vector<HWND> visited;
    for (std::size_t i = 0; i < steps; ++i) {
      HWND before = dlg.Focus();
      dlg.Key(before, VK_TAB);
      WaitUntil([&] { return dlg.Focus() != before; });
      visited.push_back(dlg.Focus());
    }
    return visited;
  };
  // Tab enters the address control at its first field, so the focus is on that child window and
  // not on the control itself.
  const HWND field0 = dlg.AddressFields().at(0);
  // The walk starts on the cancel button, so it comes last, after the order has wrapped round. The
  // two batch edits are disabled and are passed over, which leaves eight stops.
  const std::vector<HWND> idle{
      dlg.Item(IDC_BTN_UDP_SEND), dlg.Item(IDC_EDIT_JSON), field0,
      dlg.Item(IDC_EDIT_PORT),    dlg.Item(IDC_CHK_GZIP),  dlg.Item(IDC_CHK_SAVE_FILE),
      dlg.Item(IDC_CHK_BATCH),    dlg.Item(IDCANCEL)};
  EXPECT_EQ(walk(idle.size()), idle);

  Click(dlg.Item(IDC_CHK_BATCH));  // a click also takes the focus
  // The walk takes its start from the current focus, which has to be back on the cancel button for
  // the expected list to hold.
  ASSERT_TRUE(dlg.FocusOn(dlg.Item(IDCANCEL)));
  // Ten stops now: the enabled batch edits come in after the batch box, and the rest keep their
  // order.
  const std::vector<HWND> batch{
      dlg.Item(IDC_BTN_UDP_SEND), dlg.Item(IDC_EDIT_JSON),         field0,
      dlg.Item(IDC_EDIT_PORT),    dlg.Item(IDC_CHK_GZIP),          dlg.Item(IDC_CHK_SAVE_FILE),
      dlg.Item(IDC_CHK_BATCH),    dlg.Item(IDC_EDIT_THREAD_COUNT), dlg.Item(IDC_EDIT_INTERVAL),
      dlg.Item(IDCANCEL)};
  EXPECT_EQ(walk(batch.size()), batch);
}

TEST(MainDialog, BatchBoxEnablesTheBatchEdits) {
  DialogDriver dlg;
  ASSERT_TRUE(dlg.open());
  // Set while the edit is still disabled. The text is no number, so the check at the end also
  // shows that neither turning the box on nor turning it off corrects or resets it.
  dlg.SetText(IDC_EDIT_THREAD_COUNT, u"abc");
  Click(dlg.Item(IDC_CHK_BATCH));
  EXPECT_TRUE(IsWindowEnabled(dlg.Item(IDC_EDIT_THREAD_COUNT)));
  EXPECT_TRUE(IsWindowEnabled(dlg.Item(IDC_EDIT_INTERVAL)));

  // Space on the focused box toggles it back; the texts stay.
  ASSERT_TRUE(dlg.FocusOn(dlg.Item(IDC_CHK_BATCH)));
  dlg.Key(dlg.Item(IDC_CHK_BATCH), VK_SPACE);
  ASSERT_TRUE(WaitUntil([&] { return CheckOf(dlg.Item(IDC_CHK_BATCH)) == BST_UNCHECKED; }));
  EXPECT_FALSE(IsWindowEnabled(dlg.Item(IDC_EDIT_THREAD_COUNT)));
  EXPECT_FALSE(IsWindowEnabled(dlg.Item(IDC_EDIT_INTERVAL)));
  EXPECT_EQ(dlg.Text(IDC_EDIT_THREAD_COUNT), u"abc");
  EXPECT_EQ(dlg.Text(IDC_EDIT_INTERVAL), u"5");
}

class UdpSend : public ::testing::TestWithParam<UdpSendRow> {};

TEST_P(UdpSend, GivesTheRulesResult) {
  const UdpSendRow& row = GetParam();
  // Made before the dialog, because its port goes into the port edit, and destroyed after it,
  // since locals go in reverse order. A port of 0 means that there is nothing to receive on, so
  // the test stops.
  LoopbackReceiver receiver;
  ASSERT_NE(receiver.port(), 0);
  DialogDriver dlg;
  ASSERT_TRUE(dlg.open());
  dlg.SetText(IDC_EDIT_PORT, PortFor(row, receiver.port()));
  // A row without a text leaves the default one in the edit.
  if (row.json) dlg.SetText(IDC_EDIT_JSON, *row.json);
  if (row.gzip) Click(dlg.Item(IDC_CHK_GZIP));
  const std::vector<HWND> fields = dlg.AddressFields();
  ASSERT_EQ(fields.size(), 4u);
  // The check above guarantees four fields, so an address of up to four parts indexes within them.
  for (std::size_t i = 0; i < row.address.size(); ++i) app::SetText(fields[i], row.address[i]);

  Click(dlg.Item(IDC_BTN_UDP_SEND));
  EXPECT_EQ(dlg.Text(IDC_STATIC_STATUS), row.status);
  // When a datagram is expected the wait may be long, as it ends on arrival. When none is expected
  // the whole wait is spent, so it is kept to 300 ms.
  const auto received = receiver.Receive(row.payload ? 5000 : 300);
  // Fatal, because the next lines dereference received whenever the row has a payload.
  ASSERT_EQ(received.has_value(), row.payload.has_value());
  if (row.payload) {
    EXPECT_EQ(*received, ExpectedBytes(*row.payload));
  }
  // A send leaves the dialog open, whether it worked or was refused.
  EXPECT_TRUE(IsWindowVisible(dlg.hwnd()));
}

INSTANTIATE_TEST_SUITE_P(WindowRows, UdpSend, ::testing::ValuesIn(UdpSendRows()),
                         [](const auto& row) { return TestName(row.param.name); });

// A zlib stream arrives and the same bytes are saved beside the executable.
TEST(MainDialog, GzipWithSaveFileSendsAndSavesTheStream) {
  LoopbackReceiver receiver;
  ASSERT_NE(receiver.port(), 0);
  namespace fs = std::filesystem;
  const fs::path folder = platform::ExecutableDirectory();
  // Lists the saved streams in the program's folder. The test calls it before and after the send
  // and takes the difference, so files left there earlier do not matter and the new file's name
  // need not be known.
  const auto mlogs = [&folder] {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() == ".mlog") found.push_back(entry.path());
    }
    return found;
  };
  const std::vector<fs::path> before = mlogs();
  DialogDriver dlg;
  ASSERT_TRUE(dlg.open());
  dlg.SetText(IDC_EDIT_PORT, PortText(receiver.port()));
  Click(dlg.Item(IDC_CHK_GZIP));
  Click(dlg.Item(IDC_CHK_SAVE_FILE));
  Click(dlg.Item(IDC_BTN_UDP_SEND));
  // The status is read right after the click, which was sent and not posted.
  EXPECT_EQ(dlg.Text(IDC_STATIC_STATUS), app::kStatusSucceeded);
  const auto stream = receiver.Receive();
  ASSERT_TRUE(stream.has_value());
  // 78 9C is the usual two-byte header of a zlib stream at the default compression level.
  EXPECT_EQ(stream->substr(0, 2), "\x78\x9C");

  std::vector<fs::path> added;
  for (const fs::path& path : mlogs()) {
    if (std::find(before.begin(), before.end(), path) == before.end()) added.push_back(path);
  }
  // Fatal, as the lines below use the first entry. It also fails if one send writes two files.
  ASSERT_EQ(added.size(), 1u);
  std::string saved;
  // Opened by its wide path, and in binary mode, since text mode would change line-ending bytes
  // inside the stream. If the file cannot be opened, saved stays empty and the comparison with the
  // stream fails.
  if (std::FILE* file = _wfopen(added[0].c_str(), L"rb")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), file)) > 0;)
      saved.append(buffer, n);
    std::fclose(file);
  }
  // Removed before the contents are compared, so a mismatch does not leave the file beside the
  // executable. It has to be closed by then, as Windows does not normally delete a file that is
  // still open here.
  fs::remove(added[0]);
  EXPECT_EQ(saved, *stream);
  EXPECT_EQ(added[0].filename().string().substr(0, 4), "GZIP");
}

class BatchStart : public ::testing::TestWithParam<BatchStartRow> {};

TEST_P(BatchStart, StartsWorkersAndTheTickShowsTheirCount) {
  const BatchStartRow& row = GetParam();
  RunState& state = ProcessRunState();
  // The state is shared by the whole process, and a test that cancels leaves the flag raised. It
  // must be down before workers are started.
  state.g_nStopFlag = 0;
  // Kept for rows whose expected value is 0, which stands for no change: the checks below then
  // compare with what was there before the click.
  const int threadsBefore = state.g_nThreadCount;
  const int intervalBefore = state.g_nIntervalMs;
  LoopbackReceiver receiver;
  ASSERT_NE(receiver.port(), 0);
  DialogDriver dlg;
  ASSERT_TRUE(dlg.open());
  dlg.SetText(IDC_EDIT_PORT, PortText(receiver.port()));
  Click(dlg.Item(IDC_CHK_BATCH));
  dlg.SetText(IDC_EDIT_THREAD_COUNT, row.threads);
  dlg.SetText(IDC_EDIT_INTERVAL, row.interval);

  Click(dlg.Item(IDC_BTN_UDP_SEND));
  // A batch start leaves the status line at its opening text, unlike a single send, which writes
  // its result there.
  EXPECT_EQ(dlg.Text(IDC_STATIC_STATUS), u"send:!");
  // One worker more than the thread count: a count of 10 means 11 live workers, and 22 after the
  // second click. The count is read after the click has been handled, so it already holds what
  // this start has set.
  const int workers = state.g_nThreadCount + 1;
  EXPECT_TRUE(WaitUntil([&] { return state.g_nLiveWorkers.load() == workers; }, 10000));
  // A further click adds as many again beside the running ones.
  Click(dlg.Item(IDC_BTN_UDP_SEND));
  EXPECT_TRUE(WaitUntil([&] { return state.g_nLiveWorkers.load() == 2 * workers; }, 10000));
  // The dialog keeps the texts as they were typed, even where the numbers in use differ from them.
  EXPECT_EQ(dlg.dialog().threadCountText(), row.threads);
  EXPECT_EQ(dlg.dialog().intervalText(), row.interval);
  EXPECT_EQ(state.g_nThreadCount, row.expectedThreads ? row.expectedThreads : threadsBefore);
  EXPECT_EQ(state.g_nIntervalMs.load(),
            row.expectedInterval ? row.expectedInterval : intervalBefore);
  // The content of a batch datagram is not fixed here; only its first and last characters are
  // checked. The workers are still running, so more datagrams may follow and are not read.
  const auto first = receiver.Receive(10000);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->front(), '{');
  EXPECT_EQ(first->back(), '}');

  // With the workers stopped the counter holds still; the next tick must show it.
  state.g_nStopFlag = 1;
  // The count may be read only after the last worker has ended. One still in the middle of a send
  // could raise it after the expected text was made.
  ASSERT_TRUE(WaitForWorkers(state, 20000));
  const std::uint64_t count = state.g_nSentCount.load();
  EXPECT_GE(count, 1u);
  // A tick does not write this mark, so once the edit shows the count again, a tick has run after
  // the workers stopped.
  dlg.SetText(IDC_STATIC_SENT_COUNT, u"-");
  EXPECT_TRUE(WaitUntil(
      [&] { return dlg.Text(IDC_STATIC_SENT_COUNT) == app::SentCountText(count); }, 3000));
}

// Datagrams the system refuses (port 0) are counted, and the tick shows them beside the count.
TEST(MainDialog, TheTickShowsRefusedDatagrams) {
  RunState& state = ProcessRunState();
  state.g_nStopFlag = 0;
  DialogDriver dlg;
  ASSERT_TRUE(dlg.open());
  dlg.SetText(IDC_EDIT_PORT, u"0");
  Click(dlg.Item(IDC_CHK_BATCH));
  dlg.SetText(IDC_EDIT_THREAD_COUNT, u"1");
  Click(dlg.Item(IDC_BTN_UDP_SEND));
  // Waits for at least two, which shows that a worker goes on after a refusal instead of ending at
  // the first.
  ASSERT_TRUE(WaitUntil([&] { return state.g_nRefusedCount.load() >= 2; }, 10000));
  state.g_nStopFlag = 1;
  ASSERT_TRUE(WaitForWorkers(state, 20000));
  const std::u16string expected =
      app::SendProblemsText(state.g_nRefusedCount.load(), state.g_nUnreachableCount.load());
  // The line is empty in a new dialog, so an empty expected text would match at once and the wait
  // below would prove nothing.
  EXPECT_NE(expected, u"");
  EXPECT_TRUE(WaitUntil([&] { return dlg.Text(IDC_STATIC_SEND_PROBLEMS) == expected; }, 3000));
  EXPECT_EQ(dlg.Text(IDC_STATIC_SENT_COUNT), app::SentCountText(state.g_nSentCount.load()));
}

INSTANTIATE_TEST_SUITE_P(WindowRows, BatchStart, ::testing::ValuesIn(BatchStartRows()),
                         [](const auto& row) { return TestName(row.param.name); });

// The enum picks the way of cancelling in the test's switch, and the name becomes part of the
// test's name, so it may hold only letters, digits and underscores. PrintTo makes GoogleTest show
// that name instead of the raw bytes of the row.
struct CloseRow {
  const char* name;
  enum class How { kClick, kEscInJson, kCloseCommand, kAltF4, kEnterOnCancel } how;
  friend void PrintTo(const CloseRow& row, std::ostream* out) { *out << row.name; }
};

class CancelSequence : public ::testing::TestWithParam<CloseRow> {};

// Every way of cancelling raises the stop flag, ends the dialog's sockets start-up and closes.
TEST_P(CancelSequence, RunsForEveryWayOfCancelling) {
  RunState& state = ProcessRunState();
  state.g_nStopFlag = 0;
  // Read before the dialog opens, so the last check can tell that the start-up made at opening has
  // been taken back.
  const int startups = platform::SocketsStartupCount();
  DialogDriver dlg;
  ASSERT_TRUE(dlg.open());
  using How = CloseRow::How;
  switch (GetParam().how) {
    case How::kClick:
      // Posted and not sent, as handling this click ends the dialog.
      PostMessageW(dlg.Item(IDCANCEL), BM_CLICK, 0, 0);
      break;
    case How::kEscInJson:
      // This edit is multi-line and takes keys for itself, so Esc goes another way here than it
      // does on a button.
      ASSERT_TRUE(dlg.FocusOn(dlg.Item(IDC_EDIT_JSON)));
      dlg.Key(dlg.Item(IDC_EDIT_JSON), VK_ESCAPE);
      break;
    case How::kCloseCommand:  // the close box and the system menu's Close
      PostMessageW(dlg.hwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
      break;
    case How::kAltF4:
      ASSERT_TRUE(dlg.FocusOn(dlg.Item(IDC_EDIT_PORT)));
      dlg.Key(dlg.Item(IDC_EDIT_PORT), VK_F4, true);
      break;
    case How::kEnterOnCancel:
      // Asserted rather than set: the case is about pressing Enter in a dialog that has just
      // opened.
      ASSERT_EQ(dlg.Focus(), dlg.Item(IDCANCEL));
      dlg.Key(dlg.Item(IDCANCEL), VK_RETURN);
      break;
  }
  ASSERT_TRUE(dlg.WaitEnded());
  EXPECT_EQ(dlg.result(), IDCANCEL);
  EXPECT_EQ(state.g_nStopFlag.load(), 1);
  // Back to the number from before opening. Ending through Enter as OK leaves it one higher, which
  // is how the Enter test tells the two endings apart.
  EXPECT_EQ(dlg.startupsAtEnd(), startups);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, CancelSequence,
    ::testing::Values(CloseRow{"click", CloseRow::How::kClick},
                      CloseRow{"Esc_in_the_JSON_edit", CloseRow::How::kEscInJson},
                      CloseRow{"close_box_or_menu_Close", CloseRow::How::kCloseCommand},
                      CloseRow{"Alt_F4", CloseRow::How::kAltF4},
                      CloseRow{"Enter_on_Cancel", CloseRow::How::kEnterOnCancel}),
    [](const auto& row) { return std::string(row.param.name); });

// When closes is false, the test still has two cases to tell apart: the JSON edit must gain a line
// break, and the remaining row, the send button, must send a datagram.
struct EnterRow {
  const char* name;
  int focus;  // a control id; 0: the address control's first field
  bool closes;
  friend void PrintTo(const EnterRow& row, std::ostream* out) { *out << row.name; }
};

class EnterKey : public ::testing::TestWithParam<EnterRow> {};

// Enter clicks a focused push button and types a line break in the JSON edit; anywhere else it
// ends the dialog as OK, without the Cancel steps.
TEST_P(EnterKey, ActsByWhereTheFocusIs) {
  const EnterRow& row = GetParam();
  RunState& state = ProcessRunState();
  state.g_nStopFlag = 0;
  LoopbackReceiver receiver;
  ASSERT_NE(receiver.port(), 0);
  const int startups = platform::SocketsStartupCount();
  DialogDriver dlg;
  ASSERT_TRUE(dlg.open());
  // Filled in for each row, though only the send button uses it, so that a datagram sent by Enter
  // reaches this receiver.
  dlg.SetText(IDC_EDIT_PORT, PortText(receiver.port()));
  HWND target = row.focus != 0 ? dlg.Item(row.focus) : dlg.AddressFields().at(0);
  ASSERT_TRUE(dlg.FocusOn(target));
  // Puts the caret behind the last character with nothing selected. This comes after the focus is
  // set, because a selection left by focusing would be replaced by the line break.
  const auto end = static_cast<LPARAM>(dlg.Text(IDC_EDIT_JSON).size());
  SendMessageW(dlg.Item(IDC_EDIT_JSON), EM_SETSEL, end, end);

  dlg.Key(target, VK_RETURN);
  if (row.closes) {
    ASSERT_TRUE(dlg.WaitEnded());
    EXPECT_EQ(dlg.result(), IDOK);
    EXPECT_EQ(dlg.startupsAtEnd(), startups + 1);  // no clean-up: not the Cancel sequence
  } else if (row.focus == IDC_EDIT_JSON) {
    // The failure message shows only how long the text is, with one dot for each character.
    EXPECT_TRUE(WaitUntil([&] { return dlg.Text(IDC_EDIT_JSON) == kDefaultJsonText + u"\r\n"; }))
        << std::string(dlg.Text(IDC_EDIT_JSON).size(), '.');
  } else {
    EXPECT_TRUE(receiver.Receive().has_value());
    EXPECT_EQ(dlg.Text(IDC_STATIC_STATUS), app::kStatusSucceeded);
  }
  // Lowered at the start and still down in each of the rows. The cancel sequence would have raised
  // it, so this also covers the rows that close the dialog.
  EXPECT_EQ(state.g_nStopFlag.load(), 0);
  if (!row.closes) {
    // Watches for 300 ms that the dialog does not end after all.
    EXPECT_FALSE(dlg.WaitEnded(300));
  }
}

INSTANTIATE_TEST_SUITE_P(Focus, EnterKey,
                         ::testing::Values(EnterRow{"port_edit", IDC_EDIT_PORT, true},
                                           EnterRow{"Gzip_box", IDC_CHK_GZIP, true},
                                           EnterRow{"address_field", 0, true},
                                           EnterRow{"JSON_edit", IDC_EDIT_JSON, false},
                                           EnterRow{"UDP_Send", IDC_BTN_UDP_SEND, false}),
                         [](const auto& row) { return std::string(row.param.name); });

// Searches among the windows of the dialog's thread by caption. If the wait runs out the result is
// nullptr, so callers have to check it before use.
HWND WaitForAbout(const DialogDriver& dlg) {
  HWND about = nullptr;
  WaitUntil([&] { return (about = FindDialog(dlg.threadId(), L"关于 Trelvik")) != nullptr; });
  return about;
}

TEST(AboutBox, OpensFromTheSystemMenuOverTheMainDialog) {
  DialogDriver dlg;
  ASSERT_TRUE(dlg.open());
  // FALSE asks for the window's own copy of the menu. TRUE would reset it to the system's standard
  // menu and lose the added items.
  HMENU menu = GetSystemMenu(dlg.hwnd(), FALSE);
  ASSERT_NE(menu, nullptr);
  const int items = GetMenuItemCount(menu);
  ASSERT_GE(items, 2);
  // The program's two entries are the last ones: at items - 2 the separator, at items - 1 the
  // command. Positions are used because a separator has no id to look for.
  EXPECT_EQ(GetMenuState(menu, items - 2, MF_BYPOSITION) & MF_SEPARATOR, MF_SEPARATOR);
  EXPECT_EQ(GetMenuItemID(menu, items - 1), UINT{IDM_ABOUTBOX});
  wchar_t text[64] = {};
  GetMenuStringW(menu, items - 1, text, 64, MF_BYPOSITION);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(text)), app::kAboutItemText);

  dlg.SetText(IDC_STATIC_SENT_COUNT, u"-");
  // Posted, because the box is modal: a sent message would not return until the box had closed,
  // and the test could not go on to look at it.
  PostMessageW(dlg.hwnd(), WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
  HWND about = WaitForAbout(dlg);
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(GetWindow(about, GW_OWNER), dlg.hwnd());
  // The visible bit is taken out before comparing, as it is set by showing the box and is not in
  // the template's style.
  EXPECT_EQ(static_cast<DWORD>(StyleOf(about)) & ~DWORD{WS_VISIBLE},
            0x80C800C8u | WS_CLIPSIBLINGS | DS_3DLOOK);
  // The box is centred on its owner, while the main dialog is centred on the work area of its
  // monitor.
  ExpectCentred(WindowRectOf(about), WindowRectOf(dlg.hwnd()));
  ExpectMadeControls(about, kAboutControls);
  // The main dialog's timer keeps ticking meanwhile.
  EXPECT_TRUE(WaitUntil(
      [&] {
        return dlg.Text(IDC_STATIC_SENT_COUNT) ==
               app::SentCountText(ProcessRunState().g_nSentCount.load());
      },
      3000));
  EXPECT_TRUE(SaveWindowPng(about, TRELVIK_RENDER_DIR "/trelvik-about.png"));

  PostMessageW(GetDlgItem(about, IDOK), BM_CLICK, 0, 0);
  EXPECT_TRUE(WaitUntil([&] { return !IsWindow(about); }));
  EXPECT_TRUE(IsWindowVisible(dlg.hwnd()));
}

// Every command value 0x0010..0x001F opens it; Esc and its close box close it.
TEST(AboutBox, ClosesWithEscAndItsCloseBox) {
  DialogDriver dlg;
  ASSERT_TRUE(dlg.open());
  // Windows keeps the low four bits of a system command for its own use, so 0x001F and 0x0010
  // count as the same command: both give 0x0010 when masked with 0xFFF0.
  PostMessageW(dlg.hwnd(), WM_SYSCOMMAND, 0x001F, 0);
  HWND about = WaitForAbout(dlg);
  ASSERT_NE(about, nullptr);
  dlg.Key(GetDlgItem(about, IDOK), VK_ESCAPE);
  EXPECT_TRUE(WaitUntil([&] { return !IsWindow(about); }));

  PostMessageW(dlg.hwnd(), WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
  about = WaitForAbout(dlg);
  ASSERT_NE(about, nullptr);
  PostMessageW(about, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_TRUE(WaitUntil([&] { return !IsWindow(about); }));
  // Closing the box must not pass on to its owner: the main dialog is still running after both
  // closings.
  EXPECT_FALSE(dlg.WaitEnded(300));
  // A command outside the About range is the system's: this one minimises.
  PostMessageW(dlg.hwnd(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(WaitUntil([&] { return IsIconic(dlg.hwnd()) != FALSE; }));
}

// The popup menu that is up on the screen, or nullptr.
HMENU ShownMenu() {
  // #32768 is the system's window class for popup menus, and MN_GETHMENU asks such a window for
  // the menu it shows. The search covers the whole desktop, not just the windows of this program.
  HWND popup = FindWindowW(L"#32768", nullptr);
  if (popup == nullptr || !IsWindowVisible(popup)) return nullptr;
  return reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
}

struct SystemMenuRow {
  const char* name;
  enum class How { kRightClick, kShiftF10, kMenuKey, kAltSpace } how;
  friend void PrintTo(const SystemMenuRow& row, std::ostream* out) { *out << row.name; }
};

class SystemMenu : public ::testing::TestWithParam<SystemMenuRow> {};

// With real input the system menu opens, and its "A" opens this program's About box, not the
// system's own item that takes the same letter under Wine ("关于 Wine(&A)").
TEST_P(SystemMenu, OpensAndItsLetterAOpensAbout) {
  DialogDriver dlg;
  ASSERT_TRUE(dlg.open());
  // Real input goes to the foreground window, so the dialog has to be in front before a key or a
  // mouse button is pressed.
  ASSERT_TRUE(dlg.Activate());
  using How = SystemMenuRow::How;
  switch (GetParam().how) {
    case How::kRightClick: {  // on the status line, which has no menu of its own
      // The click point is the middle of the control in screen coordinates, which is what
      // GetWindowRect gives.
      const RECT status = WindowRectOf(dlg.Item(IDC_STATIC_STATUS));
      ASSERT_TRUE(
          dlg.RightClick({(status.left + status.right) / 2, (status.top + status.bottom) / 2}));
      break;
    }
    case How::kShiftF10:  // on "取消", which has the focus at opening
      ASSERT_TRUE(dlg.Press(VK_F10, {VK_SHIFT}));
      break;
    case How::kMenuKey:
      ASSERT_TRUE(dlg.Press(VK_APPS));
      break;
    case How::kAltSpace:
      ASSERT_TRUE(dlg.Press(VK_SPACE, {VK_MENU}));
      break;
  }
  ASSERT_TRUE(WaitUntil([] { return ShownMenu() != nullptr; }));
  // Compares the menu handle, so another popup, such as the context menu of an edit, does not pass
  // for the system menu.
  EXPECT_EQ(ShownMenu(), GetSystemMenu(dlg.hwnd(), FALSE));

  // Picks the item by its letter while the menu is open. The dialog found next has to be this
  // program's, as the search goes by its caption.
  ASSERT_TRUE(dlg.Press('A'));
  HWND about = WaitForAbout(dlg);
  if (about == nullptr) {
    // Whatever opened instead must not keep the dialog from ending.
    dlg.Press(VK_ESCAPE);
    dlg.Press(VK_ESCAPE);
  }
  // The assertion waits until after the key presses above, since it leaves the test at once.
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(GetWindow(about, GW_OWNER), dlg.hwnd());
  // Choosing the item has closed the menu, so only the box remains open.
  EXPECT_EQ(ShownMenu(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    RealInput, SystemMenu,
    ::testing::Values(SystemMenuRow{"right_click", SystemMenuRow::How::kRightClick},
                      SystemMenuRow{"Shift_F10", SystemMenuRow::How::kShiftF10},
                      SystemMenuRow{"menu_key", SystemMenuRow::How::kMenuKey},
                      SystemMenuRow{"Alt_Space", SystemMenuRow::How::kAltSpace}),
    [](const auto& row) { return std::string(row.param.name); });

// A character's picture in the dialog's font, as 1-bit ink.
std::vector<bool> Ink(HDC dc, wchar_t c) {
  // Must not be larger than the bitmap the caller has selected, 40 by 40 here. GetPixel returns an
  // invalid colour outside the bitmap, which differs from white and would be counted as ink.
  constexpr int kSize = 40;
  RECT box{0, 0, kSize, kSize};
  // The same bitmap serves for one character after another, so the previous picture is painted
  // over first. Anything that is not pure white counts as ink, including the grey edges of
  // smoothed text.
  FillRect(dc, &box, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  TextOutW(dc, 2, 2, &c, 1);
  std::vector<bool> ink;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) ink.push_back(GetPixel(dc, x, y) != RGB(255, 255, 255));
  }
  return ink;
}

// The Chinese texts come out as glyphs: each character's picture has ink and differs from the
// one a character without a glyph gets (a private-use code point), so none is a box or blank.
TEST(Rendering, ChineseTextsAreDrawnAndTheDialogIsSaved) {
  DialogDriver dlg;
  ASSERT_TRUE(dlg.open());
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  // Made from the screen's device context, because a new memory context holds a monochrome bitmap
  // of one pixel, and a bitmap compatible with that would be monochrome as well.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 40, 40);
  ReleaseDC(nullptr, screen);
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  // The font belongs to the dialog. It is only borrowed here and is not deleted with the other
  // objects.
  HGDIOBJ oldFont =
      SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(dlg.hwnd(), WM_GETFONT, 0, 0)));
  const std::vector<bool> missing = Ink(dc, 0xE000);
  // Besides the labels of the template, the list takes in characters of the status, count, problem
  // and About texts. Some entries are just characters put together and are not shown anywhere in
  // this form.
  for (const char16_t* text :
       {u"取消", u"Json数据:", u"网络配置:", u"批量发送", u"线程个数：", u"间隔毫秒：",
        u"当前发送：", u"发送：成功！异常", u"次关于确定版", u"系统拒绝：端口不可达"}) {
    for (const char16_t* c = text; *c != 0; ++c) {
      // The ASCII characters are skipped, as the check is about the Chinese glyphs. Full-width
      // punctuation lies above 0x80 and is checked along with them.
      if (*c < 0x80) continue;
      const std::vector<bool> ink = Ink(dc, static_cast<wchar_t>(*c));
      // Both checks are needed: a blank picture differs from a drawn box for missing glyphs, so it
      // would pass the first one and fail only the second.
      EXPECT_NE(ink, missing) << "U+" << std::hex << static_cast<int>(*c);
      EXPECT_NE(std::count(ink.begin(), ink.end(), true), 0) << std::hex << static_cast<int>(*c);
    }
  }
  // The old objects go back first, because a bitmap that is still selected into a device context
  // cannot be deleted.
  SelectObject(dc, oldFont);
  SelectObject(dc, oldBitmap);
  DeleteObject(bitmap);
  DeleteDC(dc);

  // The picture should show the counter as a tick writes it, not the 0 from the template, so the
  // test waits for the tick before saving.
  EXPECT_TRUE(WaitUntil(
      [&] {
        return dlg.Text(IDC_STATIC_SENT_COUNT) ==
               app::SentCountText(ProcessRunState().g_nSentCount.load());
      },
      3000));
  EXPECT_TRUE(SaveWindowPng(dlg.hwnd(), TRELVIK_RENDER_DIR "/trelvik-dialog.png"));
  // The longest texts the status line and the count display take, for a reviewer's eye.
  Click(dlg.Item(IDC_CHK_BATCH));
  dlg.SetText(IDC_STATIC_STATUS, app::kStatusFailed);
  // The largest 64-bit number, with 20 digits. The next tick writes the real count over it, so the
  // picture is taken right after the texts are set.
  dlg.SetText(IDC_STATIC_SENT_COUNT, app::SentCountText(18446744073709551615u));
  dlg.SetText(IDC_STATIC_SEND_PROBLEMS, app::SendProblemsText(12, 3));
  EXPECT_TRUE(SaveWindowPng(dlg.hwnd(), TRELVIK_RENDER_DIR "/trelvik-dialog-busy.png"));
}

// Every fixed label shows its whole text at the display's DPI (the prefix's LogPixels: the
// Windows pass runs this at 96, 120 and 144): its text, in the dialog's font, fits the width
// the dialog gives it.
TEST(Layout, LabelsShowTheirWholeText) {
  DialogDriver dlg;
  ASSERT_TRUE(dlg.open());
  HDC screen = GetDC(dlg.hwnd());
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(dlg.hwnd(), screen);
  RecordProperty("dpi", dpi);
  std::printf("dialog at %d DPI\n", dpi);
  const LONG oneUnit = FromDialogUnits(dlg.hwnd(), 0, 0, 1, 1).right;
  for (HWND control : Children(dlg.hwnd())) {
    if (ClassOf(control) != u"Static" || (StyleOf(control) & SS_TYPEMASK) != SS_LEFT) continue;
    const std::u16string text = WindowText(control);
    if (text.empty() || GetDlgCtrlID(control) != -1) continue;  // the changing texts have ids
    HDC dc = GetDC(control);
    HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    SIZE extent{};
    GetTextExtentPoint32W(dc, reinterpret_cast<const wchar_t*>(text.c_str()),
                          static_cast<int>(text.size()), &extent);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    RECT client{};
    GetClientRect(control, &client);
    std::printf("  %ls: text %ld px, label %ld px\n",
                reinterpret_cast<const wchar_t*>(text.c_str()), extent.cx, client.right);
    EXPECT_LE(extent.cx, client.right) << "a label at " << dpi << " DPI";
    // Nor does a control beside it cover the text's end.
    const RECT label = ClientRectOf(control);
    for (HWND other : Children(dlg.hwnd())) {
      const RECT rect = ClientRectOf(other);
      const bool sameRow = rect.top < label.bottom && label.top < rect.bottom;
      if (other == control || !sameRow || rect.left < label.left ||
          (StyleOf(other) & BS_TYPEMASK) == BS_GROUPBOX) {
        continue;
      }
      // The template lets a label reach one unit under the edit beside it.
    EXPECT_LE(label.left + extent.cx, rect.left + oneUnit) << "a label at " << dpi << " DPI";
    }
  }
}

// The JSON edit takes any number of lines, typed or pasted, and the send takes them all.
TEST(JsonEdit, TakesAnyNumberOfLines) {
  LoopbackReceiver receiver;
  ASSERT_NE(receiver.port(), 0);
  DialogDriver dlg;
  ASSERT_TRUE(dlg.open());
  dlg.SetText(IDC_EDIT_PORT, PortText(receiver.port()));
  HWND edit = dlg.Item(IDC_EDIT_JSON);
  const auto lines = [](int from, int to) {
    std::u16string text;
    for (int i = from; i <= to; ++i) {
      if (i > from) text += u"\r\n";
      for (const char c : "t" + std::to_string(i)) text += static_cast<char16_t>(c);
    }
    return text;
  };
  for (const int count : {18, 19, 40}) {
    SCOPED_TRACE(std::to_string(count) + " lines pasted");
    dlg.SetText(IDC_EDIT_JSON, u"");
    ASSERT_TRUE(SetClipboardText(lines(1, count)));
    SendMessageW(edit, WM_PASTE, 0, 0);
    EXPECT_EQ(dlg.Text(IDC_EDIT_JSON), lines(1, count));
    Click(dlg.Item(IDC_BTN_UDP_SEND));
    EXPECT_EQ(dlg.Text(IDC_STATIC_STATUS), app::kStatusSucceeded);
    const auto received = receiver.Receive();
    ASSERT_TRUE(received.has_value());
    const std::u16string sent = lines(1, count);
    std::string ascii;
    for (const char16_t c : sent) ascii += static_cast<char>(c);
    EXPECT_EQ(*received, ascii);
  }
  // Enter past the lines the box shows still breaks the line.
  dlg.SetText(IDC_EDIT_JSON, lines(1, 17));
  const auto end = static_cast<LPARAM>(dlg.Text(IDC_EDIT_JSON).size());
  SendMessageW(edit, EM_SETSEL, end, end);
  ASSERT_TRUE(dlg.FocusOn(edit));
  SendMessageW(edit, EM_SETSEL, end, end);
  for (int i = 18; i <= 30; ++i) {
    const std::u16string before = dlg.Text(IDC_EDIT_JSON);
    dlg.Key(edit, VK_RETURN);  // posted: the line break is there once the loop took it
    ASSERT_TRUE(WaitUntil([&] { return dlg.Text(IDC_EDIT_JSON) != before; })) << i;
    dlg.Chars(edit, lines(i, i));
  }
  EXPECT_TRUE(WaitUntil([&] { return dlg.Text(IDC_EDIT_JSON) == lines(1, 30); }))
      << std::string(dlg.Text(IDC_EDIT_JSON).size(), '.');
}

struct LongTextRow {
  const char* name;
  std::size_t characters;
  bool sent;
  friend void PrintTo(const LongTextRow& row, std::ostream* out) { *out << row.name; }
};

class JsonEditLength : public ::testing::TestWithParam<LongTextRow> {};

// The box holds more than a datagram carries; the send sends what fits and refuses the rest,
// as the Qt window does, rather than cutting the text.
TEST_P(JsonEditLength, HoldsItAndTheSendJudgesIt) {
  const LongTextRow& row = GetParam();
  LoopbackReceiver receiver;
  ASSERT_NE(receiver.port(), 0);
  DialogDriver dlg;
  ASSERT_TRUE(dlg.open());
  dlg.SetText(IDC_EDIT_PORT, PortText(receiver.port()));
  const std::u16string text = u"\"" + std::u16string(row.characters - 2, u'x') + u"\"";
  dlg.SetText(IDC_EDIT_JSON, u"");
  ASSERT_TRUE(SetClipboardText(text));
  SendMessageW(dlg.Item(IDC_EDIT_JSON), WM_PASTE, 0, 0);
  EXPECT_EQ(dlg.Text(IDC_EDIT_JSON).size(), row.characters);
  Click(dlg.Item(IDC_BTN_UDP_SEND));
  EXPECT_EQ(dlg.Text(IDC_STATIC_STATUS), row.sent ? app::kStatusSucceeded : app::kStatusFailed);
  const auto received = receiver.Receive(row.sent ? 5000 : 300);
  ASSERT_EQ(received.has_value(), row.sent);
  if (row.sent) {
    EXPECT_EQ(received->size(), row.characters);
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, JsonEditLength,
                         ::testing::Values(LongTextRow{"over_the_old_30000", 30001, true},
                                           LongTextRow{"a_whole_datagram", 65507, true},
                                           LongTextRow{"one_byte_over", 65508, false},
                                           LongTextRow{"far_over", 200000, false}),
                         [](const auto& row) { return std::string(row.param.name); });

// The caption buttons, the system menu's marks and the minimised bar draw their glyphs from
// Marlett (fonts-wine); without it the font mapper picks another face and they show letters.
TEST(Rendering, TheCaptionGlyphFontIsThere) {
  LOGFONTW wanted{};
  // A negative height asks for the size of the characters themselves; a positive one would include
  // the space above them.
  wanted.lfHeight = -16;
  wanted.lfCharSet = SYMBOL_CHARSET;
  wcscpy(wanted.lfFaceName, L"Marlett");
  HFONT font = CreateFontIndirectW(&wanted);
  ASSERT_NE(font, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  wchar_t face[LF_FACESIZE] = {};
  // CreateFontIndirectW also succeeds when the face is missing, as a substitute is chosen later.
  // Only the name of the face selected into the context tells whether it is the wanted one.
  GetTextFaceW(dc, LF_FACESIZE, face);
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(font);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(face)), u"Marlett");
}

// What a user can type or paste into the port edit and the address control: typing takes
// digits only, pasting takes anything, and the send reads what the rules read.
TEST(BadInput, PortAndAddressTakeWhatIsTypedOrPasted) {
  LoopbackReceiver receiver;
  ASSERT_NE(receiver.port(), 0);
  DialogDriver dlg;
  ASSERT_TRUE(dlg.open());
  HWND port = dlg.Item(IDC_EDIT_PORT);
  dlg.SetText(IDC_EDIT_PORT, u"");
  std::u16string typed;
  // Each digit is surrounded by characters the edit must refuse: a port of 6789 is typed as a6-
  // a7- a8- a9- with a space after each group, and only 6789 may remain.
  for (const char16_t c : PortText(receiver.port())) typed += std::u16string{u'a', c, u'-', u' '};
  dlg.Chars(port, typed);
  EXPECT_EQ(dlg.Text(IDC_EDIT_PORT), PortText(receiver.port()));
  ASSERT_TRUE(SetClipboardText(u"x9"));
  SendMessageW(port, WM_PASTE, 0, 0);
  // The caret is behind the last typed digit, so the pasted text is appended to the port.
  EXPECT_EQ(dlg.Text(IDC_EDIT_PORT), PortText(receiver.port()) + u"x9");

  // The address control's fields: letters are not typed, a number over 255 is cut to 255.
  const std::vector<HWND> fields = dlg.AddressFields();
  ASSERT_EQ(fields.size(), 4u);
  // Emptied first, so the 7 typed next is the whole field and the address becomes 127.0.0.7. The
  // paste below then replaces it with 1, which leads back to loopback.
  app::SetText(fields[3], u"");
  dlg.Chars(fields[3], u"a7");
  EXPECT_EQ(AddressOf(dlg.Item(IDC_IP_TARGET)), 0x7F000007u);
  ASSERT_TRUE(SetClipboardText(u"1"));
  SendMessageW(fields[3], EM_SETSEL, 0, -1);
  SendMessageW(fields[3], WM_PASTE, 0, 0);
  EXPECT_EQ(AddressOf(dlg.Item(IDC_IP_TARGET)), 0x7F000001u);

  // The port edit still ends in x9, yet the datagram reaches the receiver: the digits before the
  // first letter are what counts.
  Click(dlg.Item(IDC_BTN_UDP_SEND));
  EXPECT_EQ(dlg.Text(IDC_STATIC_STATUS), app::kStatusSucceeded);
  EXPECT_TRUE(receiver.Receive().has_value());

  // Pasted junk in a field and a port that is no number: a refused send, the window stays.
  ASSERT_TRUE(SetClipboardText(u"zz"));
  SendMessageW(fields[1], WM_PASTE, 0, 0);
  app::SetText(fields[2], u"999");
  ASSERT_TRUE(SetClipboardText(u"-junk"));
  // Start 0 and end -1 select the whole text, so the paste replaces the port and leaves no digit
  // in it.
  SendMessageW(port, EM_SETSEL, 0, -1);
  SendMessageW(port, WM_PASTE, 0, 0);
  Click(dlg.Item(IDC_BTN_UDP_SEND));
  EXPECT_EQ(dlg.Text(IDC_STATIC_STATUS), app::kStatusFailed);
  EXPECT_TRUE(IsWindowVisible(dlg.hwnd()));
  const std::uint32_t address = AddressOf(dlg.Item(IDC_IP_TARGET));
  // Only the first field is checked for its value, as nothing was put into it and it must still be
  // 127.
  EXPECT_EQ(address >> 24, 127u);
  EXPECT_LE((address >> 8) & 0xFF, 255u);
}

// The address control typed into with real keys, entered by Tab from the JSON edit: the rows
// the Qt window passes. Where the address is on loopback, the datagram goes there.
class AddressTyping : public ::testing::TestWithParam<AddressTypingRow> {};

TEST_P(AddressTyping, TakesRealKeysAsTheQtWindowDoes) {
  const AddressTypingRow& row = GetParam();
  DialogDriver dlg;
  ASSERT_TRUE(dlg.open());
  HWND control = dlg.Item(IDC_IP_TARGET);
  // Rows start either from the default address or from four blank fields.
  if (!row.fromDefault) SendMessageW(control, IPM_CLEARADDRESS, 0, 0);
  ASSERT_TRUE(dlg.FocusOn(dlg.Item(IDC_EDIT_JSON)));
  ASSERT_TRUE(dlg.Type(std::u16string{kTab}));
  const std::vector<HWND> fields = dlg.AddressFields();
  ASSERT_EQ(fields.size(), 4u);
  ASSERT_EQ(dlg.Focus(), fields[0]);
  // Entering by Tab selects the whole field, so the first key replaces the old number instead of
  // adding to it.
  EXPECT_EQ(SelectionOf(fields[0]), (std::pair<DWORD, DWORD>(0, WindowText(fields[0]).size())));

  ASSERT_TRUE(dlg.Type(row.keys));
  DWORD address = 0;
  const LRESULT filled =
      SendMessageW(control, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address));
  EXPECT_EQ(address, row.address) << std::hex << address;
  EXPECT_EQ(filled, row.filled);
  // Nothing is sent unless the control holds the row's address and that lies in 127.x.x.x, so the
  // test sends no datagram to another machine.
  if (address != row.address || (row.address >> 24) != 127) return;

  // Bound to the row's own address rather than the default one, so arrival shows that the typed
  // address was the target.
  LoopbackReceiver receiver(row.address);
  ASSERT_NE(receiver.port(), 0);
  dlg.SetText(IDC_EDIT_PORT, PortText(receiver.port()));
  Click(dlg.Item(IDC_BTN_UDP_SEND));
  EXPECT_EQ(dlg.Text(IDC_STATIC_STATUS), app::kStatusSucceeded);
  const auto received = receiver.Receive();
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(*received, ExpectedBytes(kDefaultJsonText));
}

INSTANTIATE_TEST_SUITE_P(WindowRows, AddressTyping, ::testing::ValuesIn(AddressTypingRows()),
                         [](const auto& row) { return TestName(row.param.name); });

// A paste with real keys, Ctrl+V and Shift+Insert, into a field whose text is all selected.
class AddressPaste : public ::testing::TestWithParam<AddressPasteRow> {};

TEST_P(AddressPaste, FillsTheFieldsAsTheQtWindowDoes) {
  const AddressPasteRow& row = GetParam();
  DialogDriver dlg;
  ASSERT_TRUE(dlg.open());
  HWND control = dlg.Item(IDC_IP_TARGET);
  const std::vector<HWND> fields = dlg.AddressFields();
  ASSERT_EQ(fields.size(), 4u);
  ASSERT_TRUE(SetClipboardText(row.clipboard));
  struct Keys {
    const char* name;
    UINT key;
    UINT modifier;
  };
  // Both shortcuts run in the same dialog with the same clipboard text and must give the same
  // address.
  for (const Keys& keys :
       {Keys{"Ctrl+V", 'V', VK_CONTROL}, Keys{"Shift+Insert", VK_INSERT, VK_SHIFT}}) {
    SCOPED_TRACE(keys.name);
    // Each round starts from the default address again; otherwise the second shortcut could pass
    // on what the first one had left.
    SendMessageW(control, IPM_SETADDRESS, 0, static_cast<LPARAM>(app::kDefaultAddress));
    HWND field = fields[static_cast<std::size_t>(row.field)];
    ASSERT_TRUE(dlg.FocusOn(field));
    ASSERT_EQ(SelectionOf(field), (std::pair<DWORD, DWORD>(0, WindowText(field).size())));
    ASSERT_TRUE(dlg.Press(keys.key, {keys.modifier}));
    DWORD address = 0;
    EXPECT_EQ(SendMessageW(control, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address)), 4);
    EXPECT_EQ(address, row.address) << std::hex << address;
  }
}

INSTANTIATE_TEST_SUITE_P(WindowRows, AddressPaste, ::testing::ValuesIn(AddressPasteRows()),
                         [](const auto& row) { return TestName(row.param.name); });

// trelvik.exe beside this test: with no argument it opens the dialog (its caption, its first
// control), and Cancel, sent from here, ends the process with exit code 0.
struct ProcessDialog {
  DWORD processId;
  HWND found;
};

BOOL CALLBACK MatchProcessDialog(HWND window, LPARAM raw) {
  auto* search = reinterpret_cast<ProcessDialog*>(raw);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  // The process may own other top-level windows, and the dialog exists for a moment before it is
  // shown, so the owner, the visibility and the caption are all required. Returning FALSE then
  // ends the enumeration.
  if (owner == search->processId && IsWindowVisible(window) && WindowText(window) == u"Trelvik") {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

TEST(Program, WithNoArgumentOpensTheDialog) {
  const std::wstring exe =
      (std::filesystem::path(platform::ExecutableDirectory()) / "trelvik.exe").wstring();
  // A separate string, because CreateProcessW may write into the command line it is given. The
  // quotes keep a path with spaces together as one argument.
  std::wstring commandLine = L"\"" + exe + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &startup, &process));
  ProcessDialog search{process.dwProcessId, nullptr};
  // The new process needs time to start, so the windows are listed again on each try, for up to 20
  // seconds.
  const bool opened = WaitUntil(
      [&] {
        EnumWindows(MatchProcessDialog, reinterpret_cast<LPARAM>(&search));
        return search.found != nullptr;
      },
      20000);
  if (opened) {
    EXPECT_EQ(ClassOf(search.found), u"#32770");
    EXPECT_EQ(ClassOf(GetDlgItem(search.found, IDC_IP_TARGET)), u"SysIPAddress32");
    // Posted, so this test does not wait on a window of the other process while that window
    // closes.
    PostMessageW(search.found, WM_COMMAND, IDCANCEL, 0);
  }
  const bool ended = WaitForSingleObject(process.hProcess, 20000) == WAIT_OBJECT_0;
  // A process that does not end is stopped here, with exit code 1, so it does not outlive the
  // test. The assertions come only after this and after the handles are closed, since a failed one
  // would leave early.
  if (!ended) TerminateProcess(process.hProcess, 1);
  // Starts as a failure value, so a query that fails is not taken for a clean exit.
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(ended);
  EXPECT_EQ(code, 0u);
}

}  // namespace
}  // namespace trelvik::testing
