// The Win32 window read back through window messages and checked against the
// control table: classes, texts, places, states, fonts, colours, the menu,
// the status bar, the list's columns, and the handlers the controls reach;
// a lookup against a slow loopback site, paste, and closing mid-lookup.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/control_table.h"
#include "app/fixed_text.h"
#include "support/fake_site.h"
#include "ui/win32/main_window.h"

namespace kelvora::ui::win32 {
namespace {

using namespace app;
using testing::FakeSite;

// A generous deadline for waits on the window and on workers.
constexpr std::chrono::seconds patient{10};

// One message box the window asked to show: its text, icon and title, plus the status bar text at
// that moment, so a test can tell what the status said while the box was up.
struct Shown {
  Text text;
  MessageIcon icon;
  Text title;
  std::wstring statusWhileShown;
};

// GetWindowTextW returns the count it copied without the terminator, and the resize trims the
// buffer to that. A window with no text gives length 0, a one-character buffer and an empty
// result.
std::wstring windowText(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), length + 1)));
  return text;
}

// Class names longer than the 64-character buffer come back cut short; the standard control class
// names compared here fit.
std::wstring className(HWND hwnd) {
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  return name;
}

// A control's rectangle in the client area of its parent.
Rect placeOf(HWND hwnd) {
  // MapWindowPoints with a count of 2 converts both corners of the RECT from screen to
  // parent-client coordinates. For example, a screen rect (110,220)-(190,245) under a parent whose
  // client origin is at (100,200) gives {10, 20, 80, 25}.
  RECT r{};
  GetWindowRect(hwnd, &r);
  MapWindowPoints(nullptr, GetParent(hwnd), reinterpret_cast<POINT*>(&r), 2);
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

LONG_PTR styleOf(HWND hwnd) {
  return GetWindowLongPtrW(hwnd, GWL_STYLE);
}

// The trailing return covers a value outside the enumerators; an empty name never equals a real
// class, so such a kind fails the comparison.
std::wstring expectedClass(ControlKind kind) {
  switch (kind) {
    case ControlKind::label:
      return L"Static";
    case ControlKind::editBox:
      return L"Edit";
    case ControlKind::pushButton:
    case ControlKind::groupBox:
      return L"Button";
    case ControlKind::listView:
      return L"SysListView32";
    case ControlKind::statusBar:
      return L"msctls_statusbar32";
  }
  return L"";
}

class Win32Window : public ::testing::Test {
 protected:
  // The class is registered and the actions are installed before create, so whatever the window
  // reports from creation on lands in shown_, exitCodes_ and opened_. The message action records
  // the status text, then calls onMessage_, which lets a test act while that box would be open.
  // The closing pump drains whatever creation queued.
  void SetUp() override {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    ASSERT_TRUE(MainWindow::registerClass(instance));
    window_.setMessageAction([this](const Text& text, MessageIcon icon, const Text& title) {
      shown_.push_back({text, icon, title, statusText()});
      if (onMessage_) onMessage_(shown_.back());
    });
    window_.setExitAction([this](int code) { exitCodes_.push_back(code); });
    window_.setOpenAction([this](const Text& address) { opened_.push_back(address); });
    ASSERT_TRUE(window_.create(instance, true)) << "error " << GetLastError();
    pump();
  }

  // Lets the window handle what is queued for it.
  void pump() {
    // The loop stops at WM_QUIT and leaves any later messages queued. window_.translate sees each
    // message first; a message it takes is neither translated nor dispatched.
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) break;
      if (window_.translate(message)) continue;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  // Lets the window handle its messages until `done` holds, or the deadline
  // passes; true when `done` holds.
  bool pumpUntil(const std::function<bool()>& done) {
    // done is checked before every wait, so a condition that already holds returns true without
    // pumping. With no handles, MsgWaitForMultipleObjects wakes on queued input or after 20 ms, so
    // done is polled at least that often until the ten-second deadline.
    const auto deadline = std::chrono::steady_clock::now() + patient;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
      pump();
    }
    return true;
  }

  std::wstring statusText() const {
    // Reads part 0 of the status bar; without a status bar the result is empty.
    wchar_t text[128] = {};
    if (HWND bar = control(Control::statusBar)) {
      SendMessageW(bar, SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(text));
    }
    return text;
  }

  HWND control(Control id) const { return window_.control(id); }

  // The text and background colours the window gives a static control.
  struct Colours {
    COLORREF text;
    COLORREF background;
    HBRUSH brush;
  };
  // The memory DC starts with an arbitrary text colour, so a handler that leaves the colour alone
  // yields that value instead of the expected one. WM_CTLCOLORSTATIC is sent as the control would
  // send it; the returned brush is what the window paints the background with.
  Colours staticColours(HWND hwnd) {
    HDC dc = CreateCompatibleDC(nullptr);
    SetTextColor(dc, RGB(1, 2, 3));
    const auto brush = reinterpret_cast<HBRUSH>(SendMessageW(
        window_.handle(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd)));
    const Colours colours{GetTextColor(dc), GetBkColor(dc), brush};
    DeleteDC(dc);
    return colours;
  }

  // site_ is declared before window_, so it is constructed first; window_'s settings take
  // site_.host() during construction.
  FakeSite site_;
  MainWindow window_{Settings{Text(site_.host()), gbk("https://contact.example/qerin"), std::nullopt}};
  std::vector<Shown> shown_;
  std::function<void(const Shown&)> onMessage_;
  std::vector<int> exitCodes_;
  std::vector<Text> opened_;
};

TEST_F(Win32Window, FrameIsFixedCentredAndTitled) {
  HWND hwnd = window_.handle();
  RECT r{};
  GetWindowRect(hwnd, &r);
  // The table's outer size at the display's DPI.
  EXPECT_EQ(r.right - r.left, scaleToDpi(windowOuterWidth, window_.dpi()));
  EXPECT_EQ(r.bottom - r.top, scaleToDpi(windowOuterHeight, window_.dpi()));
  const Rect centred =
      centredOnScreen(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), window_.dpi());
  EXPECT_EQ(r.left, centred.left);
  EXPECT_EQ(r.top, centred.top);
  const LONG_PTR style = styleOf(hwnd);
  EXPECT_TRUE(style & WS_CAPTION);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_FALSE(style & WS_THICKFRAME) << "the frame cannot be dragged to resize";
  EXPECT_FALSE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  // The background check follows the Win32 rule that a class brush given as a system colour index
  // is written as that index plus one.
  EXPECT_FALSE(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_EQ(windowText(hwnd), utf8ToWide(windowTitleUtf8));
  EXPECT_EQ(GetClassLongPtrW(hwnd, GCLP_HBRBACKGROUND), static_cast<LONG_PTR>(COLOR_BTNFACE + 1));
}

// The DPI the test expects the display to have: KELVORA_TEST_DPI when set
// (the script that runs the suite sets the display's DPI too), else 96.
int expectedDpi() {
  // An empty KELVORA_TEST_DPI counts as unset. Otherwise atoi parses the value, and text that is
  // not a number gives 0.
  const char* given = std::getenv("KELVORA_TEST_DPI");
  return given != nullptr && *given != '\0' ? std::atoi(given) : logicalDpi;
}

// The application manifest this program carries (the window's own, embedded
// here as in the window), as text.
std::string manifestText() {
  // Looks up resource 1 of type 24 in this executable. The manifest is not null-terminated, so its
  // length comes from SizeofResource. An absent resource gives an empty string, which makes the
  // find checks below fail.
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  if (found == nullptr) return {};
  HGLOBAL loaded = LoadResource(nullptr, found);
  const auto* bytes = static_cast<const char*>(LockResource(loaded));
  return bytes != nullptr ? std::string(bytes, SizeofResource(nullptr, found)) : std::string();
}

TEST_F(Win32Window, IsAwareOfEachDisplaysDpiAndScalesToIt) {
  // The manifest declares per-monitor awareness (version 2, else 1) for
  // Windows 10 1703 on, and per-monitor awareness for Windows 8.1. (Wine
  // treats every program as aware, so this is read from the manifest.)
  const std::string manifest = manifestText();
  EXPECT_NE(manifest.find(">PerMonitorV2, PerMonitor</dpiAwareness>"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find(">true/pm</dpiAware>"), std::string::npos);
  EXPECT_EQ(window_.dpi(), expectedDpi());
  EXPECT_EQ(dpiOfWindow(window_.handle()), expectedDpi());
  RECT r{};
  GetWindowRect(window_.handle(), &r);
  // Within two pixels of the table's outer size times the scale.
  const double scale = expectedDpi() / 96.0;
  EXPECT_NEAR(r.right - r.left, scale * windowOuterWidth, 2.0);
  EXPECT_NEAR(r.bottom - r.top, scale * windowOuterHeight, 2.0);
  // The labels are wide enough for their captions in the scaled font.
  for (const ControlSpec& spec : controlTable()) {
    if (spec.kind != ControlKind::label) continue;
    SCOPED_TRACE(std::string(spec.name));
    HWND label = control(spec.id);
    HDC dc = GetDC(label);
    // The label's own font is selected before measuring, so the extent matches what the label
    // draws. The previous object is restored before the DC is released.
    const HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)));
    const std::wstring text = windowText(label);
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, previous);
    ReleaseDC(label, dc);
    EXPECT_LE(size.cx, placeOf(label).width);
  }
}

TEST_F(Win32Window, MovingToADisplayOfAnotherDpiRescalesControlsFontsAndColumns) {
  const int before = window_.dpi();
  // A DPI whose window fits the test display (1280 x 800).
  const int after = before == 120 ? 144 : 120;
  RECT proposed{10, 20, 10 + scaleToDpi(windowOuterWidth, after), 20 + scaleToDpi(windowOuterHeight, after)};
  // WM_DPICHANGED carries the new DPI in both words of wParam and a suggested window rectangle in
  // lParam. The checks below require the window to take that rectangle exactly.
  SendMessageW(window_.handle(), 0x02E0 /* WM_DPICHANGED */, MAKEWPARAM(after, after),
               reinterpret_cast<LPARAM>(&proposed));
  EXPECT_EQ(window_.dpi(), after);
  RECT r{};
  GetWindowRect(window_.handle(), &r);
  EXPECT_EQ(r.left, proposed.left);
  EXPECT_EQ(r.right - r.left, proposed.right - proposed.left);
  EXPECT_EQ(r.bottom - r.top, proposed.bottom - proposed.top);
  for (const ControlSpec& spec : controlTable()) {
    SCOPED_TRACE(std::string(spec.name));
    // The status bar is left out of the table-place check because it sizes itself to the client
    // area, which is checked at the end.
    if (spec.kind != ControlKind::statusBar) {
      EXPECT_EQ(placeOf(control(spec.id)), scaleToDpi(spec.place, after));
    }
    LOGFONTW logical{};
    const auto font = reinterpret_cast<HFONT>(SendMessageW(control(spec.id), WM_GETFONT, 0, 0));
    ASSERT_NE(GetObjectW(font, sizeof logical, &logical), 0);
    if (spec.font == FontRole::button) {
      EXPECT_EQ(logical.lfHeight, -scaleToDpi(buttonFontPixelHeight, after));
    }
  }
  const LRESULT width = SendMessageW(control(Control::downloadList), LVM_GETCOLUMNWIDTH, 0, 0);
  EXPECT_EQ(width, scaleToDpi(listColumns()[0].width, after));
  // The status bar follows the new client area.
  RECT client{};
  GetClientRect(window_.handle(), &client);
  EXPECT_EQ(placeOf(control(Control::statusBar)).width, client.right);
}

// A screen reader names an edit box by the label just before it among the
// window's children: each box's label is its previous sibling.
TEST_F(Win32Window, EachEditBoxFollowsTheLabelThatNamesIt) {
  int boxes = 0;
  for (const ControlSpec& spec : controlTable()) {
    if (spec.kind != ControlKind::editBox) continue;
    SCOPED_TRACE(std::string(spec.name));
    const auto label = labelOf(spec.id);
    ASSERT_TRUE(label.has_value());
    // GW_HWNDPREV gives the sibling just above the box in z-order. Children that are never
    // reordered keep their creation order.
    HWND previous = GetWindow(control(spec.id), GW_HWNDPREV);
    EXPECT_EQ(previous, control(*label));
    EXPECT_EQ(className(previous), L"Static");
    EXPECT_EQ(windowText(previous), toWide(caption(controlSpec(*label))));
    ++boxes;
  }
  // Checks that the table's six edit boxes were all visited, so an empty or shorter table cannot
  // pass vacuously.
  EXPECT_EQ(boxes, 6);
}

TEST_F(Win32Window, ControlsMatchTheTable) {
  for (const ControlSpec& spec : controlTable()) {
    // The status bar has its own test.
    if (spec.kind == ControlKind::statusBar) continue;
    SCOPED_TRACE(std::string(spec.name));
    HWND hwnd = control(spec.id);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(className(hwnd), expectedClass(spec.kind));
    EXPECT_EQ(windowText(hwnd), toWide(caption(spec)));
    EXPECT_EQ(placeOf(hwnd), scaleToDpi(spec.place, window_.dpi()));
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_EQ(IsWindowEnabled(hwnd) != FALSE, spec.enabled);
    const LONG_PTR style = styleOf(hwnd);
    EXPECT_EQ((style & WS_TABSTOP) != 0, spec.tabStop);
    const bool sunken = (GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) != 0;
    EXPECT_EQ(sunken, spec.kind == ControlKind::editBox || spec.kind == ControlKind::listView);
    switch (spec.kind) {
      case ControlKind::editBox:
        EXPECT_EQ((style & ES_READONLY) != 0, spec.readOnly);
        EXPECT_FALSE(style & ES_MULTILINE);
        break;
      case ControlKind::pushButton:
        // Masking with BS_TYPEMASK and comparing to BS_PUSHBUTTON rules out BS_DEFPUSHBUTTON.
        EXPECT_EQ(style & BS_TYPEMASK, BS_PUSHBUTTON) << "no default button";
        EXPECT_EQ(style & BS_CENTER, BS_CENTER);
        EXPECT_EQ(style & BS_VCENTER, BS_VCENTER);
        EXPECT_FALSE(style & (BS_BITMAP | BS_ICON));
        break;
      case ControlKind::groupBox:
        EXPECT_EQ(style & BS_TYPEMASK, BS_GROUPBOX);
        // BS_CENTER is BS_LEFT and BS_RIGHT together, so this masked value equals BS_LEFT only
        // when the caption is left-aligned and not centred or right-aligned.
        EXPECT_EQ(style & BS_CENTER, BS_LEFT);
        break;
      case ControlKind::label:
        EXPECT_EQ(style & SS_TYPEMASK, SS_LEFT);
        EXPECT_FALSE(style & WS_BORDER);
        break;
      default:
        break;
    }
  }
}

TEST_F(Win32Window, FontsFollowTheirRole) {
  for (const ControlSpec& spec : controlTable()) {
    SCOPED_TRACE(std::string(spec.name));
    const auto font = reinterpret_cast<HFONT>(SendMessageW(control(spec.id), WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    LOGFONTW logical{};
    ASSERT_NE(GetObjectW(font, sizeof logical, &logical), 0);
    if (spec.font == FontRole::button) {
      EXPECT_EQ(std::wstring(logical.lfFaceName), utf8ToWide(buttonFontFaceUtf8));
      EXPECT_EQ(logical.lfHeight, -scaleToDpi(buttonFontPixelHeight, window_.dpi()));
      EXPECT_EQ(logical.lfWeight, buttonFontWeight);
      EXPECT_FALSE(logical.lfItalic);
      EXPECT_FALSE(logical.lfUnderline);
    } else {
      // Fonts of other roles are only required to differ in face from the button font.
      EXPECT_NE(std::wstring(logical.lfFaceName), utf8ToWide(buttonFontFaceUtf8));
    }
  }
}

TEST_F(Win32Window, LabelsAndGroupTakeTheirColoursReadOnlyBoxesStayBlackOnWhite) {
  for (const ControlSpec& spec : controlTable()) {
    // Only labels, the group box and read-only edit boxes reach the colour check; writable boxes
    // are skipped.
    if (spec.kind != ControlKind::label && spec.kind != ControlKind::groupBox &&
        !(spec.kind == ControlKind::editBox && spec.readOnly)) {
      continue;
    }
    SCOPED_TRACE(std::string(spec.name));
    const Colours colours = staticColours(control(spec.id));
    if (spec.kind == ControlKind::editBox) {
      EXPECT_EQ(colours.text, RGB(0, 0, 0));
      EXPECT_EQ(colours.background, RGB(255, 255, 255));
      EXPECT_EQ(colours.brush, GetStockObject(WHITE_BRUSH));
    } else {
      // For labels and the group box the background colour is not compared, only the text colour
      // and the brush.
      ASSERT_TRUE(spec.textColour.has_value());
      EXPECT_EQ(colours.text, RGB(spec.textColour->red, spec.textColour->green, spec.textColour->blue));
      EXPECT_EQ(colours.brush, GetSysColorBrush(COLOR_BTNFACE));
    }
  }
}

TEST_F(Win32Window, ListIsAReportWithGridLinesAndTheThreeColumns) {
  HWND list = control(Control::downloadList);
  const LONG_PTR style = styleOf(list);
  EXPECT_EQ(style & LVS_TYPEMASK, LVS_REPORT);
  EXPECT_TRUE(style & LVS_SINGLESEL);
  EXPECT_FALSE(style & LVS_NOSORTHEADER) << "header items can be clicked";
  EXPECT_FALSE(style & LVS_NOCOLUMNHEADER);
  const auto extended = static_cast<DWORD>(SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
  EXPECT_TRUE(extended & LVS_EX_GRIDLINES);
  EXPECT_FALSE(extended & LVS_EX_FULLROWSELECT);
  EXPECT_FALSE(extended & LVS_EX_CHECKBOXES);
  const auto header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
  // Asserting the header's item count first keeps the loop from reading columns that do not exist.
  ASSERT_EQ(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0), static_cast<LRESULT>(listColumns().size()));
  int index = 0;
  for (const ColumnSpec& column : listColumns()) {
    SCOPED_TRACE(index);
    wchar_t text[64] = {};
    LVCOLUMNW lv{};
    // With LVCF_TEXT in the mask, the control copies the header text into pszText, up to
    // cchTextMax characters.
    lv.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_IMAGE;
    lv.pszText = text;
    lv.cchTextMax = 64;
    ASSERT_TRUE(
        SendMessageW(list, LVM_GETCOLUMNW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&lv)));
    EXPECT_EQ(std::wstring(text), utf8ToWide(column.headerUtf8));
    EXPECT_EQ(lv.cx, scaleToDpi(column.width, window_.dpi()));
    EXPECT_EQ(lv.fmt & LVCFMT_JUSTIFYMASK, LVCFMT_LEFT);
    EXPECT_FALSE(lv.fmt & LVCFMT_IMAGE);
    ++index;
  }
  EXPECT_EQ(window_.rowCount(), 0);
}

TEST_F(Win32Window, StatusBarHasOnePartWithoutGripReadingReady) {
  HWND bar = control(Control::statusBar);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(className(bar), expectedClass(ControlKind::statusBar));
  EXPECT_FALSE(styleOf(bar) & SBARS_SIZEGRIP);
  // SB_GETPARTS with a zero count returns the number of parts without copying their edges.
  EXPECT_EQ(SendMessageW(bar, SB_GETPARTS, 0, 0), 1);
  wchar_t text[64] = {};
  SendMessageW(bar, SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(text));
  EXPECT_EQ(std::wstring(text), utf8ToWide("就绪！"));
  // Along the bottom edge of the client area over its whole width.
  RECT client{};
  GetClientRect(window_.handle(), &client);
  const Rect place = placeOf(bar);
  EXPECT_EQ(place.left, 0);
  EXPECT_EQ(place.width, client.right);
  EXPECT_EQ(place.top + place.height, client.bottom);
}

TEST_F(Win32Window, HelpMenuHoldsAboutAndContact) {
  HMENU bar = GetMenu(window_.handle());
  ASSERT_NE(bar, nullptr);
  // The menu bar holds a single item, whose submenu lists the help items in table order.
  ASSERT_EQ(GetMenuItemCount(bar), 1);
  wchar_t text[64] = {};
  GetMenuStringW(bar, 0, text, 64, MF_BYPOSITION);
  EXPECT_EQ(std::wstring(text), utf8ToWide(helpMenuCaptionUtf8));
  HMENU help = GetSubMenu(bar, 0);
  ASSERT_EQ(GetMenuItemCount(help), static_cast<int>(helpMenuItems().size()));
  int position = 0;
  for (const MenuItemSpec& item : helpMenuItems()) {
    SCOPED_TRACE(std::string(item.name));
    GetMenuStringW(help, static_cast<UINT>(position), text, 64, MF_BYPOSITION);
    EXPECT_EQ(std::wstring(text), utf8ToWide(item.captionUtf8));
    const UINT state = GetMenuState(help, static_cast<UINT>(position), MF_BYPOSITION);
    EXPECT_FALSE(state & (MF_GRAYED | MF_DISABLED | MF_CHECKED));
    ++position;
  }
}

// Chooses a help menu item as the menu does.
void chooseMenuItem(HWND window, Command command) {
  // Menu ids run from kMenuItemIdBase in the order of helpMenuItems, so the id is the base plus
  // the item's index. A command absent from the list ends one past the last item, and the
  // assertion then fails.
  int id = kMenuItemIdBase;
  for (const MenuItemSpec& item : helpMenuItems()) {
    if (item.command == command) break;
    ++id;
  }
  const HMENU help = GetSubMenu(GetMenu(window), 0);
  ASSERT_EQ(GetMenuItemID(help, id - kMenuItemIdBase), static_cast<UINT>(id));
  // A zero high word in wParam marks the WM_COMMAND as coming from a menu, not an accelerator or a
  // control.
  SendMessageW(window, WM_COMMAND, MAKEWPARAM(id, 0), 0);
}

TEST_F(Win32Window, ControlsReachTheirHandlers) {
  // The batch button's box is shown during the click itself, so shown_ is checked without pumping.
  SendMessageW(control(Control::batchButton), BM_CLICK, 0, 0);
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].text, gbk("抱歉，此功能暂不公开！"));
  EXPECT_EQ(shown_[0].icon, MessageIcon::information);
  EXPECT_EQ(shown_[0].title, gbk("！"));

  // An address without "id=": the lookup's error box, nothing fetched.
  window_.setBoxText(Control::addressBox, gbk("http://127.0.0.1:1/no-lesson"));
  SendMessageW(control(Control::fetchButton), BM_CLICK, 0, 0);
  // The address error arrives only after pumping, unlike the synchronous boxes around it.
  ASSERT_TRUE(pumpUntil([&] { return shown_.size() == 2; }));
  EXPECT_EQ(shown_[1].text, gbk("网址似乎有误"));
  EXPECT_EQ(shown_[1].icon, MessageIcon::error);
  // A request count of zero shows the rejected address made nothing reach the site.
  EXPECT_EQ(site_.requestCount(), 0u);

  chooseMenuItem(window_.handle(), Command::about);
  ASSERT_EQ(shown_.size(), 3u);
  EXPECT_EQ(shown_[2].title, gbk("关于"));

  chooseMenuItem(window_.handle(), Command::contact);
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], gbk("https://contact.example/qerin"));

  SendMessageW(control(Control::exitButton), BM_CLICK, 0, 0);
  // The exit action records the code instead of ending the test process.
  EXPECT_EQ(exitCodes_, std::vector<int>{0});
}

TEST_F(Win32Window, PressInTheAddressBoxEmptiesItAndEveryChangeKeepsExportDisabled) {
  HWND address = control(Control::addressBox);
  // Enabling export by hand first makes the disable that follows observable.
  window_.setControlEnabled(Control::exportButton, true);
  SendMessageW(address, WM_CHAR, L'x', 0);
  EXPECT_EQ(window_.boxText(Control::addressBox), gbk("x"));
  EXPECT_FALSE(IsWindowEnabled(control(Control::exportButton))) << "typing is a change";

  window_.setBoxText(Control::addressBox, gbk("http://h/?id=1"));
  window_.setControlEnabled(Control::exportButton, true);
  window_.setBoxText(Control::addressBox, gbk("http://h/?id=1"));
  EXPECT_FALSE(IsWindowEnabled(control(Control::exportButton))) << "writing the same text is a change too";

  // A full press and release is sent; the box empties on the press, and the press still gives the
  // box focus.
  SendMessageW(address, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
  SendMessageW(address, WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
  EXPECT_EQ(window_.boxText(Control::addressBox), Text());
  EXPECT_EQ(GetFocus(), address) << "the press goes on to the box";

  // The read-only boxes keep their text across address changes.
  window_.setBoxText(Control::topicBox, gbk("主题文字"));
  window_.setBoxText(Control::addressBox, gbk("other"));
  EXPECT_EQ(window_.boxText(Control::topicBox), gbk("主题文字"));
  EXPECT_EQ(window_.rowCount(), 0);
  // cellText on an empty list returns an empty Text instead of failing.
  EXPECT_EQ(window_.cellText(0, 0), Text());
}

TEST_F(Win32Window, EscapeClosesTheWindow) {
  MSG message{};
  message.hwnd = control(Control::addressBox);
  message.message = WM_KEYDOWN;
  message.wParam = VK_ESCAPE;
  // A hand-built key message goes through translate as the message loop would. translate reports
  // it handled, the window is destroyed, so handle() reads null, and a WM_QUIT is posted.
  EXPECT_TRUE(window_.translate(message));
  EXPECT_EQ(window_.handle(), nullptr);
  MSG quit{};
  EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the message loop ends";
}

// Puts text on the clipboard as the platform's Unicode text.
bool setClipboardText(HWND owner, const std::wstring& text) {
  // Opening and emptying the clipboard makes the given window its owner, which SetClipboardData
  // requires.
  if (!OpenClipboard(owner)) return false;
  EmptyClipboard();
  // The byte count includes the terminating null, which CF_UNICODETEXT needs.
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  bool done = false;
  if (memory != nullptr) {
    std::memcpy(GlobalLock(memory), text.c_str(), bytes);
    GlobalUnlock(memory);
    // Once SetClipboardData succeeds the system owns the memory, so it is freed here only on
    // failure.
    done = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    if (!done) GlobalFree(memory);
  }
  CloseClipboard();
  return done;
}

TEST_F(Win32Window, PastedTextKeepsOnlyItsFirstLine) {
  HWND address = control(Control::addressBox);
  ASSERT_TRUE(setClipboardText(window_.handle(), L"http://www.example.invalid/lesson.aspx?id=5\r\nmore"));
  window_.setBoxText(Control::addressBox, Text());
  SendMessageW(address, WM_PASTE, 0, 0);
  // The CR LF and everything after it are dropped.
  EXPECT_EQ(window_.boxText(Control::addressBox), Text("http://www.example.invalid/lesson.aspx?id=5"));
}

// --- A lookup against a slow site ----------------------------------------------

class Win32Lookup : public Win32Window {
 protected:
  static constexpr char lessonAddress[] = "http://www.example.invalid/lesson.aspx?id=1001";

  void SetUp() override {
    // The lesson is served before the base SetUp creates the window, so the site is ready before
    // any lookup can start.
    site_.serveLesson("1001", "/lessons/1001",
                      {testing::gbkOf("界面入门"), testing::gbkOf("王老师"), testing::gbkOf("第一讲"),
                       testing::gbkOf("从零开始")});
    Win32Window::SetUp();
  }

  // Presses 获取 with the frame page held, and waits until the window says
  // it is fetching.
  void startHeldLookup() {
    // The hold is placed before the press, so the worker blocks on the frame page.
    // waitUntilHolding(1) confirms one request is parked before the status is awaited.
    site_.hold("/iframe.aspx?url=1001");
    window_.setBoxText(Control::addressBox, Text(lessonAddress));
    SendMessageW(control(Control::fetchButton), BM_CLICK, 0, 0);
    ASSERT_TRUE(site_.waitUntilHolding(1, patient));
    ASSERT_TRUE(pumpUntil([&] { return statusText() == utf8ToWide("正在获取..."); }));
  }
};

TEST_F(Win32Lookup, SaysItIsFetchingWhileTheSiteHoldsTheLookupThenFillsTheBoxes) {
  startHeldLookup();
  EXPECT_TRUE(window_.presenter().lookupRunning());
  // A second press starts nothing.
  SendMessageW(control(Control::fetchButton), BM_CLICK, 0, 0);
  EXPECT_TRUE(shown_.empty());

  site_.release();
  ASSERT_TRUE(pumpUntil([&] { return !shown_.empty(); }));
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].text, gbk("获取完成"));
  EXPECT_EQ(shown_[0].title, gbk("成功啦！"));
  // The status still read as fetching while the outcome box was up; it switches to done only after
  // the box returns.
  EXPECT_EQ(shown_[0].statusWhileShown, utf8ToWide("正在获取..."));
  EXPECT_EQ(statusText(), utf8ToWide("完成！"));
  EXPECT_EQ(window_.boxText(Control::topicBox), gbk("界面入门"));
  EXPECT_EQ(window_.boxText(Control::videoBox), Text(site_.address("/lessons/1001/000.asf")));
  EXPECT_EQ(site_.requestCount(), 2u);
}

TEST_F(Win32Lookup, LookupEndingUnderAnOpenAboutBoxWaitsForIt) {
  startHeldLookup();
  bool waited = false;
  // onMessage_ runs inside the about box handling and stands in for the time that box is open.
  // Releasing the site and pumping there lets the lookup finish under the box. The outcome is held
  // as waiting, and only the about box is counted.
  onMessage_ = [&](const Shown& box) {
    if (box.title != gbk("关于")) return;
    site_.release();
    waited = pumpUntil([&] { return window_.presenter().outcomeWaiting(); });
    EXPECT_EQ(shown_.size(), 1u);
  };
  chooseMenuItem(window_.handle(), Command::about);
  // Clearing the hook keeps later boxes from re-entering it.
  onMessage_ = nullptr;

  EXPECT_TRUE(waited);
  ASSERT_EQ(shown_.size(), 2u);
  EXPECT_EQ(shown_[0].title, gbk("关于"));
  EXPECT_EQ(shown_[1].text, gbk("获取完成"));
  EXPECT_EQ(statusText(), utf8ToWide("完成！"));
}

TEST_F(Win32Lookup, ClosingDuringALookupEndsPromptly) {
  startHeldLookup();
  HWND hwnd = window_.handle();
  const auto started = std::chrono::steady_clock::now();
  // SendMessageW returns only after the close has run, so took covers the whole shutdown,
  // including giving up on the parked worker.
  SendMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  const auto took = std::chrono::steady_clock::now() - started;
  // Closing gives up on the worker after under a second; five seconds is
  // the deadline here.
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_FALSE(IsWindow(hwnd));
  MSG quit{};
  EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  // The posted WM_QUIT carries exit code 0.
  EXPECT_EQ(quit.wParam, 0u);
  // Either the worker ended in time, or the process ends without it.
  EXPECT_TRUE(exitCodes_.empty() || exitCodes_ == std::vector<int>{0});
  // The abandoned lookup shows no box.
  EXPECT_TRUE(shown_.empty());
}

TEST_F(Win32Lookup, ExitDuringALookupEndsTheProcess) {
  startHeldLookup();
  const auto started = std::chrono::steady_clock::now();
  SendMessageW(control(Control::exitButton), BM_CLICK, 0, 0);
  // The exit button must return promptly although the site still holds the frame page. Afterwards
  // the presenter no longer counts the lookup as running.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(exitCodes_, std::vector<int>{0});
  EXPECT_FALSE(window_.presenter().lookupRunning());
}

TEST_F(Win32Window, CloseButtonClosesTheWindow) {
  HWND hwnd = window_.handle();
  // Without a lookup, the system close destroys the window and posts WM_QUIT, as Escape does.
  SendMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_FALSE(IsWindow(hwnd));
  MSG quit{};
  EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

}  // namespace
}  // namespace kelvora::ui::win32
