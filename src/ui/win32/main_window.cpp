/*
 * Builds and runs the Win32 main window. registerClass registers the class once, create makes the
 * frame, and WM_CREATE builds the fonts, the Help menu and every control of the control table at
 * the window's DPI before telling the presenter. Messages reach handle through the object pointer
 * stored at WM_NCCREATE; commands are mapped back from their ids to menu items or controls and
 * passed to the presenter, and the View methods read and write the controls for it. Tasks from
 * other threads wait in a mutex-guarded queue and run on the window's thread when
 * kRunQueuedMessage arrives. runMessageLoop lets translate see each message first and ends at the
 * WM_QUIT posted on WM_DESTROY.
 */
#include "ui/win32/main_window.h"

#include <commctrl.h>
#include <shellapi.h>
#include <uxtheme.h>

#include <cstdio>
#include <utility>

#include "text/code_page.h"

namespace kelvora::ui::win32 {

using namespace app;

namespace {

constexpr wchar_t kWindowClass[] = L"KelvoraMainWindow";
// The two subclass ids keep the address box's and the group box's procedures apart when they are
// removed.
constexpr UINT_PTR kAddressSubclassId = 1;
constexpr UINT_PTR kGroupSubclassId = 2;
// Where the group box's caption starts, from its left edge.
constexpr int kGroupCaptionLeft = 8;
// Sent when the window moves to a display of another DPI (Windows 8.1 on).
constexpr UINT kDpiChangedMessage = 0x02E0;

// The enumerator's value is the control's slot in controls_ and, added to kControlIdBase, its
// child-window id.
std::size_t indexOf(Control id) {
  return static_cast<std::size_t>(id);
}

COLORREF toColorRef(Rgb rgb) {
  return RGB(rgb.red, rgb.green, rgb.blue);
}

const wchar_t* classFor(ControlKind kind) {
  switch (kind) {
    case ControlKind::label:
      return WC_STATICW;
    case ControlKind::editBox:
      return WC_EDITW;
    case ControlKind::pushButton:
    case ControlKind::groupBox:
      return WC_BUTTONW;
    case ControlKind::listView:
      return WC_LISTVIEWW;
    case ControlKind::statusBar:
      return STATUSCLASSNAMEW;
  }
  // Reached only for a value outside the enumeration; such a control is created as a static.
  return WC_STATICW;
}

// Window styles of a control of the table.
DWORD styleFor(const ControlSpec& spec) {
  // Every control is a visible child; tab stops and the disabled state come from the table row.
  DWORD style = WS_CHILD | WS_VISIBLE;
  if (spec.tabStop) style |= WS_TABSTOP;
  if (!spec.enabled) style |= WS_DISABLED;
  switch (spec.kind) {
    case ControlKind::label:
      style |= SS_LEFT;
      break;
    case ControlKind::editBox:
      // ES_AUTOHSCROLL lets the text scroll past the box's width instead of stopping at its right
      // edge.
      style |= ES_LEFT | ES_AUTOHSCROLL;
      if (spec.readOnly) style |= ES_READONLY;
      break;
    case ControlKind::pushButton:
      style |= BS_PUSHBUTTON | BS_CENTER | BS_VCENTER;
      break;
    case ControlKind::groupBox:
      style |= BS_GROUPBOX | BS_LEFT;
      break;
    case ControlKind::listView:
      // Report view shows the columns added in buildControls; at most one row can be selected.
      style |= LVS_REPORT | LVS_SINGLESEL;
      break;
    case ControlKind::statusBar:
      break;  // no size grip
  }
  return style;
}

// The edit boxes and the list view have the default sunken border.
DWORD extendedStyleFor(const ControlSpec& spec) {
  return spec.kind == ControlKind::editBox || spec.kind == ControlKind::listView ? WS_EX_CLIENTEDGE : 0;
}

}  // namespace

// On Windows wchar_t is a UTF-16 unit, so each char16_t is copied one to one.
std::wstring toWide(const Text& gbk) {
  const std::u16string units = text::gbkToUtf16(gbk.view());
  return std::wstring(units.begin(), units.end());
}

std::wstring utf8ToWide(std::string_view utf8) {
  const std::u16string units = text::utf8ToUtf16Units(utf8);
  return std::wstring(units.begin(), units.end());
}

// Characters with no GBK form are replaced by the encoder.
Text fromWide(const std::wstring& wide) {
  const std::u16string units(wide.begin(), wide.end());
  return Text(text::utf16ToGbk(units));
}

// Falls back to logicalDpi when no screen DC can be had or it reports zero.
int systemDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : logicalDpi;
}

int dpiOfWindow(HWND window) {
  // Windows 10 1607 on; looked up at run time, so that older systems start.
  using GetDpiForWindowCall = UINT(WINAPI*)(HWND);
  // Looked up once per process: the static keeps the first result, null on systems without the
  // call.
  static const auto call = reinterpret_cast<GetDpiForWindowCall>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  const UINT dpi = call != nullptr && window != nullptr ? call(window) : 0;
  // Zero from the call, a missing call or a null window all fall back to the system DPI.
  return dpi > 0 ? static_cast<int>(dpi) : systemDpi();
}

Win32Font createButtonFont(int dpi) {
  LOGFONTW font{};
  // A negative height asks GDI for that character height in pixels, not the cell height; the
  // table's pixel height is scaled from logicalDpi to dpi.
  font.lfHeight = -scaleToDpi(buttonFontPixelHeight, dpi);
  font.lfWeight = buttonFontWeight;
  font.lfItalic = FALSE;
  font.lfUnderline = FALSE;
  // The face's own character set, so that a system without the face picks
  // another one with Simplified-Chinese glyphs.
  font.lfCharSet = GB2312_CHARSET;
  font.lfOutPrecision = OUT_DEFAULT_PRECIS;
  font.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  font.lfQuality = DEFAULT_QUALITY;
  font.lfPitchAndFamily = DEFAULT_PITCH | FF_SWISS;
  const std::wstring face = utf8ToWide(buttonFontFaceUtf8);
  // At most LF_FACESIZE - 1 characters are copied; the zero-initialised LOGFONTW keeps the name
  // terminated.
  face.copy(font.lfFaceName, LF_FACESIZE - 1);
  return Win32Font(CreateFontIndirectW(&font));
}

Win32Font createDefaultFont(int dpi) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  // The metrics at that DPI (Windows 10 1607 on), else those of the primary
  // display scaled to it.
  using ForDpiCall = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
  static const auto forDpi = reinterpret_cast<ForDpiCall>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SystemParametersInfoForDpi")));
  if (forDpi != nullptr &&
      forDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, static_cast<UINT>(dpi))) {
    return Win32Font(CreateFontIndirectW(&metrics.lfMessageFont));
  }
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    // Scales the primary display's height to the target DPI with rounding, e.g. -12 at a system
    // DPI of 96 becomes -18 at 144.
    metrics.lfMessageFont.lfHeight = MulDiv(metrics.lfMessageFont.lfHeight, dpi, systemDpi());
    return Win32Font(CreateFontIndirectW(&metrics.lfMessageFont));
  }
  // An empty font: callers then leave each control with its own font.
  return Win32Font();
}

bool MainWindow::registerClass(HINSTANCE instance) {
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES;
  // The common controls (list view, status bar) must be initialised before any of them is created.
  InitCommonControlsEx(&controls);

  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  // A class already registered for this instance makes the call succeed without registering again.
  if (GetClassInfoExW(instance, kWindowClass, &windowClass)) return true;
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &MainWindow::windowProcedure;
  windowClass.hInstance = instance;
  // The program's icon when it has one, else the system's (IDI_APPLICATION).
  windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  if (windowClass.hIcon == nullptr) windowClass.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));
  windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  // The window's background is the button-face colour.
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = kWindowClass;
  return RegisterClassExW(&windowClass) != 0;
}

MainWindow::MainWindow(Settings settings)
    : presenter_(*this, std::move(settings)), whiteBrush_(static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))) {}

MainWindow::~MainWindow() {
  // The presenter is closed before the window goes, so a running lookup is cancelled first.
  presenter_.close();
  if (window_ != nullptr && IsWindow(window_)) {
    // Clearing the stored pointer first sends every message of the destruction to DefWindowProcW,
    // not to this half-destroyed object.
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
}

bool MainWindow::create(HINSTANCE instance, bool show) {
  // A fixed caption-and-frame border with the system menu and the close
  // button only, centred on the screen by integer division. The process is
  // aware of each display's DPI (its manifest says so): the outer size is
  // the table's, scaled to the primary display's DPI, where it opens.
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
  const Rect place =
      centredOnScreen(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), systemDpi());
  const std::wstring title = utf8ToWide(windowTitleUtf8);
  // `this` travels in the creation parameters; WM_NCCREATE stores it and sets window_, and
  // WM_CREATE builds the controls, all before CreateWindowExW returns.
  HWND created = CreateWindowExW(0, kWindowClass, title.c_str(), style, place.left, place.top, place.width,
                                 place.height, nullptr, nullptr, instance, this);
  if (created == nullptr) return false;
  if (show) {
    // window_ rather than created is used here; WM_NCCREATE has already set it to the same handle.
    ShowWindow(window_, SW_SHOWNORMAL);
    UpdateWindow(window_);
  }
  return true;
}

LRESULT CALLBACK MainWindow::windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // WM_NCCREATE brings the creation parameters; messages before it find no pointer and get the
  // default handling.
  if (message == WM_NCCREATE) {
    auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    // queueWindow_ is read by postToInterface on other threads, so it is set under the queue's
    // lock.
    std::lock_guard lock(self->queueMutex_);
    self->queueWindow_ = window;
  }
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  return self->handle(message, wParam, lParam);
}

LRESULT MainWindow::handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      // The DPI comes first: both fonts and every control's place are scaled to it.
      dpi_ = dpiOfWindow(window_);
      // The fonts exist before buildControls, which hands them to each control.
      buttonFont_ = createButtonFont(dpi_);
      defaultFont_ = createDefaultFont(dpi_);
      buildMenu();
      buildControls();
      // Called last, when every control the presenter may touch exists.
      presenter_.windowCreated();
      return 0;
    case kDpiChangedMessage: {
      // Moved to a display of another DPI: the controls and fonts follow,
      // and the window takes the size and place the platform proposes.
      applyDpi(HIWORD(wParam));
      const auto* proposed = reinterpret_cast<const RECT*>(lParam);
      if (proposed != nullptr) {
        SetWindowPos(window_, nullptr, proposed->left, proposed->top, proposed->right - proposed->left,
                     proposed->bottom - proposed->top, SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return 0;
    }
    case WM_SIZE:
      // The status bar places and sizes itself along the bottom edge.
      if (HWND bar = control(Control::statusBar)) SendMessageW(bar, WM_SIZE, 0, 0);
      return 0;
    case WM_COMMAND:
      onCommand(LOWORD(wParam), HIWORD(wParam));
      return 0;
    case WM_CTLCOLORSTATIC:
      return staticColours(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case kRunQueuedMessage:
      runQueued();
      return 0;
    case WM_CLOSE:
      // A running lookup is cancelled; a worker blocked where cancelling
      // cannot reach it is not waited for.
      if (!presenter_.close()) exitProcess(0);
      DestroyWindow(window_);
      return 0;
    case WM_DESTROY:
      // Ends runMessageLoop with code 0.
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY: {
      {
        std::lock_guard lock(queueMutex_);
        queueWindow_ = nullptr;
        queue_.clear();
      }
      HWND closing = window_;
      SetWindowLongPtrW(closing, GWLP_USERDATA, 0);
      window_ = nullptr;
      // The child windows are destroyed before the parent's WM_NCDESTROY, so their stored handles
      // no longer name windows.
      controls_.fill(nullptr);
      return DefWindowProcW(closing, message, wParam, lParam);
    }
    default:
      return DefWindowProcW(window_, message, wParam, lParam);
  }
}

void MainWindow::buildMenu() {
  HMENU bar = CreateMenu();
  helpMenu_ = CreatePopupMenu();
  // Items get consecutive ids in the table's order; onCommand subtracts kMenuItemIdBase to find
  // the item again, e.g. the third item has kMenuItemIdBase + 2.
  int id = kMenuItemIdBase;
  for (const MenuItemSpec& item : helpMenuItems()) {
    AppendMenuW(helpMenu_, MF_STRING, static_cast<UINT_PTR>(id++), utf8ToWide(item.captionUtf8).c_str());
  }
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(helpMenu_), utf8ToWide(helpMenuCaptionUtf8).c_str());
  SetMenu(window_, bar);  // destroyed with the window
}

void MainWindow::buildControls() {
  const auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window_, GWLP_HINSTANCE));
  for (const ControlSpec& spec : controlTable()) {
    const std::wstring caption = toWide(app::caption(spec));
    const Rect p = scaleToDpi(spec.place, dpi_);
    // The id comes back with each WM_COMMAND, and onCommand maps it back to the Control.
    const auto id = static_cast<INT_PTR>(kControlIdBase + static_cast<int>(indexOf(spec.id)));
    HWND hwnd =
        CreateWindowExW(extendedStyleFor(spec), classFor(spec.kind), caption.c_str(), styleFor(spec), p.left,
                        p.top, p.width, p.height, window_, reinterpret_cast<HMENU>(id), instance, nullptr);
    // A control that fails to be created keeps a null slot; the View methods skip null controls.
    if (hwnd == nullptr) continue;
    controls_[indexOf(spec.id)] = hwnd;
    HFONT font = spec.font == FontRole::button ? buttonFont_.get() : defaultFont_.get();
    // FALSE: no redraw, as the window is not shown yet.
    if (font != nullptr) SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);

    switch (spec.kind) {
      case ControlKind::groupBox:
        // The classic look, and the caption drawn again in the table's
        // colour: a themed group box, and some classic ones, draw it in the
        // system's text colour whatever WM_CTLCOLORSTATIC says.
        SetWindowTheme(hwnd, L"", L"");
        SetWindowSubclass(hwnd, &MainWindow::groupBoxProcedure, kGroupSubclassId,
                          reinterpret_cast<DWORD_PTR>(this));
        break;
      case ControlKind::listView: {
        SendMessageW(hwnd, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_GRIDLINES, LVS_EX_GRIDLINES);
        int index = 0;
        for (const ColumnSpec& column : listColumns()) {
          std::wstring header = utf8ToWide(column.headerUtf8);
          LVCOLUMNW lv{};
          lv.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
          lv.fmt = LVCFMT_LEFT;
          lv.cx = scaleToDpi(column.width, dpi_);
          // LVM_INSERTCOLUMNW copies the text, so header only has to live until the send returns.
          lv.pszText = header.data();
          lv.iSubItem = index;
          SendMessageW(hwnd, LVM_INSERTCOLUMNW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&lv));
          ++index;
        }
        break;
      }
      case ControlKind::statusBar: {
        // A right edge of -1 makes the single part reach the bar's right edge.
        int right = -1;  // one part, as wide as the bar
        SendMessageW(hwnd, SB_SETPARTS, 1, reinterpret_cast<LPARAM>(&right));
        SendMessageW(hwnd, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(L""));
        // Lets the bar place and size itself at the bottom of the new window.
        SendMessageW(hwnd, WM_SIZE, 0, 0);
        break;
      }
      default:
        break;
    }
  }
  // Subclassed only after the loop, once the address box exists.
  if (HWND address = control(Control::addressBox)) {
    SetWindowSubclass(address, &MainWindow::addressBoxProcedure, kAddressSubclassId,
                      reinterpret_cast<DWORD_PTR>(this));
  }
}

LRESULT CALLBACK MainWindow::addressBoxProcedure(HWND box, UINT message, WPARAM wParam, LPARAM lParam,
                                                 UINT_PTR, DWORD_PTR self) {
  if (message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK) {
    // Every press of the left button empties the box; the press then goes
    // on to the box as usual (focus and caret).
    reinterpret_cast<MainWindow*>(self)->presenter_.addressPressed();
  } else if (message == WM_NCDESTROY) {
    // The subclass is removed on the box's last message, before it is gone.
    RemoveWindowSubclass(box, &MainWindow::addressBoxProcedure, kAddressSubclassId);
  }
  return DefSubclassProc(box, message, wParam, lParam);
}

LRESULT CALLBACK MainWindow::groupBoxProcedure(HWND box, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                               DWORD_PTR self) {
  if (message == WM_NCDESTROY) RemoveWindowSubclass(box, &MainWindow::groupBoxProcedure, kGroupSubclassId);
  // The default painting runs first; the caption is then drawn over it in the table's colour.
  const LRESULT result = DefSubclassProc(box, message, wParam, lParam);
  if (message == WM_PAINT || message == WM_ENABLE || message == WM_SETTEXT) {
    // self is the MainWindow handed to SetWindowSubclass in buildControls.
    reinterpret_cast<MainWindow*>(self)->paintGroupCaption(box);
  }
  return result;
}

void MainWindow::paintGroupCaption(HWND box) {
  const int length = GetWindowTextLengthW(box);
  // An empty caption leaves the default drawing as it is.
  if (length <= 0) return;
  std::wstring caption(static_cast<std::size_t>(length) + 1, L'\0');
  // GetWindowTextW reports the characters copied, which trims the terminator and any shortfall.
  caption.resize(static_cast<std::size_t>(GetWindowTextW(box, caption.data(), length + 1)));
  HDC dc = GetDC(box);
  if (dc == nullptr) return;
  const auto font = reinterpret_cast<HFONT>(SendMessageW(box, WM_GETFONT, 0, 0));
  // The box's own font is measured and drawn with; the DC's old object is put back below.
  const HGDIOBJ previous = font != nullptr ? SelectObject(dc, font) : nullptr;
  SIZE size{};
  GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &size);
  // The colours the window gives its static controls, this one included.
  const auto brush = reinterpret_cast<HBRUSH>(staticColours(dc, box));
  const int left = scaleToDpi(kGroupCaptionLeft, dpi_);
  // The area is the text's extent, widened 2 pixels on each side and starting at the top edge, so
  // the fill covers the caption drawn by default.
  RECT area{left - 2, 0, left + size.cx + 2, size.cy};
  FillRect(dc, &area, brush);
  // Transparent text leaves the brush just filled as the background.
  SetBkMode(dc, TRANSPARENT);
  TextOutW(dc, left, 0, caption.c_str(), static_cast<int>(caption.size()));
  if (previous != nullptr) SelectObject(dc, previous);
  ReleaseDC(box, dc);
}

void MainWindow::applyDpi(int dpi) {
  // A non-positive DPI or an unchanged one does nothing.
  if (dpi <= 0 || dpi == dpi_) return;
  dpi_ = dpi;
  // The new fonts go in before the old ones are deleted.
  Win32Font button = createButtonFont(dpi_);
  Win32Font standard = createDefaultFont(dpi_);
  for (const ControlSpec& spec : controlTable()) {
    HWND hwnd = control(spec.id);
    if (hwnd == nullptr) continue;
    HFONT font = spec.font == FontRole::button ? button.get() : standard.get();
    // TRUE redraws each control at once in the new font.
    if (font != nullptr) SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    // The status bar is not moved to a table place; WM_SIZE at the end places it.
    if (spec.kind == ControlKind::statusBar) continue;  // placed by WM_SIZE
    const Rect p = scaleToDpi(spec.place, dpi_);
    SetWindowPos(hwnd, nullptr, p.left, p.top, p.width, p.height, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (HWND list = control(Control::downloadList)) {
    int index = 0;
    for (const ColumnSpec& column : listColumns()) {
      // Column widths are scaled from the table again, so the header keeps its proportions.
      SendMessageW(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(index++), scaleToDpi(column.width, dpi_));
    }
  }
  // Replacing the members drops the old fonts only now, after no control uses them.
  buttonFont_ = std::move(button);
  defaultFont_ = std::move(standard);
  if (HWND bar = control(Control::statusBar)) SendMessageW(bar, WM_SIZE, 0, 0);
  // Erases and repaints the whole client area at the new layout.
  InvalidateRect(window_, nullptr, TRUE);
}

void MainWindow::onCommand(int id, int code) {
  const auto items = helpMenuItems();
  // Menu ids are tested first; their range is disjoint from the control ids only as far as the two
  // bases keep it so.
  if (id >= kMenuItemIdBase && id < kMenuItemIdBase + static_cast<int>(items.size())) {
    presenter_.run(items[static_cast<std::size_t>(id - kMenuItemIdBase)].command);
    return;
  }
  if (id == IDCANCEL) {  // Esc through the dialog keys
    SendMessageW(window_, WM_CLOSE, 0, 0);
    return;
  }
  const int index = id - kControlIdBase;
  // Ids outside the table's controls are ignored.
  if (index < 0 || index > static_cast<int>(Control::statusBar)) return;
  const auto which = static_cast<Control>(index);
  if (which == Control::addressBox && code == EN_CHANGE) {
    // Marks that the box reported this change, which setBoxText checks.
    addressChangeSignalled_ = true;
    presenter_.addressChanged();
    return;
  }
  const ControlSpec& spec = controlSpec(which);
  // Only clicks on controls with a command reach the presenter; other notifications are dropped.
  if (code == BN_CLICKED && spec.command) presenter_.run(*spec.command);
}

void MainWindow::runQueued() {
  // One task at a time: a task may show a box whose loop runs the next ones.
  for (;;) {
    std::function<void()> task;
    {
      // The lock covers only taking the task, so the task may post more and other threads are not
      // held up while it runs.
      std::lock_guard lock(queueMutex_);
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // A message may run several tasks; a later kRunQueuedMessage then finds the queue empty and
    // returns.
    task();
  }
}

void MainWindow::postToInterface(std::function<void()> task) {
  std::lock_guard lock(queueMutex_);
  // After WM_NCDESTROY there is no window to run the task, so it is dropped.
  if (queueWindow_ == nullptr) return;
  queue_.push_back(std::move(task));
  // One message per task, posted while still under the lock so WM_NCDESTROY cannot clear the
  // window in between.
  PostMessageW(queueWindow_, kRunQueuedMessage, 0, 0);
}

LRESULT MainWindow::staticColours(HDC dc, HWND hwnd) {
  for (const ControlSpec& spec : controlTable()) {
    // Finds the table row of the control being coloured; a window not in the table gets the
    // default colours.
    if (controls_[indexOf(spec.id)] != hwnd) continue;
    // Read-only edit boxes also ask through WM_CTLCOLORSTATIC.
    if (spec.kind == ControlKind::editBox) {
      // Read-only boxes stay black on white.
      SetTextColor(dc, RGB(0, 0, 0));
      SetBkColor(dc, RGB(255, 255, 255));
      // The stock white brush is never deleted.
      return reinterpret_cast<LRESULT>(whiteBrush_);
    }
    if (spec.textColour) SetTextColor(dc, toColorRef(*spec.textColour));
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    SetBkMode(dc, TRANSPARENT);
    // The system colour brush belongs to the system and is not deleted either.
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
  }
  return DefWindowProcW(window_, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                        reinterpret_cast<LPARAM>(hwnd));
}

bool MainWindow::translate(MSG& message) {
  if (window_ == nullptr || !IsWindow(window_)) return false;
  // Only keyboard messages for this window and its children are handled; others pass to the loop.
  if (message.hwnd != window_ && !IsChild(window_, message.hwnd)) return false;
  if (message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE) {
    SendMessageW(window_, WM_CLOSE, 0, 0);
    return true;
  }
  // Enter has no special meaning: only Tab and the arrow keys move the focus.
  if (message.message == WM_KEYDOWN && message.wParam == VK_RETURN) return false;
  // true means Tab, the arrows or other dialog keys were handled and the loop must not dispatch
  // the message again.
  return IsDialogMessageW(window_, &message) != FALSE;
}

Text MainWindow::boxText(Control box) const {
  HWND hwnd = control(box);
  if (hwnd == nullptr) return Text();
  const int length = GetWindowTextLengthW(hwnd);
  // One extra character for the terminator GetWindowTextW writes.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(hwnd, text.data(), length + 1);
  // A failed read gives an empty text.
  text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
  return fromWide(text);
}

void MainWindow::setBoxText(Control box, const Text& text) {
  HWND hwnd = control(box);
  if (hwnd == nullptr) return;
  // Cleared first: an EN_CHANGE sent while SetWindowTextW runs sets it again, so the presenter
  // hears of each write to the address box once.
  addressChangeSignalled_ = false;
  SetWindowTextW(hwnd, toWide(text).c_str());
  // Every write is a change, also one the box does not report.
  if (box == Control::addressBox && !addressChangeSignalled_) presenter_.addressChanged();
}

void MainWindow::setStatusText(const Text& text) {
  if (HWND bar = control(Control::statusBar)) {
    // The temporary wide string lives until the send has returned.
    SendMessageW(bar, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(toWide(text).c_str()));
  }
}

void MainWindow::showMessage(const Text& text, MessageIcon icon, const Text& title) {
  if (messageAction_) {
    // Replaces the message box, for tests.
    messageAction_(text, icon, title);
    return;
  }
  // MB_ICONINFORMATION is 64, MB_ICONERROR 16.
  const UINT type =
      MB_OK | MB_TASKMODAL | (icon == MessageIcon::information ? MB_ICONINFORMATION : MB_ICONERROR);
  // Owned by no window and modal for the whole task.
  MessageBoxW(nullptr, toWide(text).c_str(), toWide(title).c_str(), type);
}

int MainWindow::rowCount() const {
  HWND list = control(Control::downloadList);
  // No list gives zero rows.
  return list != nullptr ? static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)) : 0;
}

Text MainWindow::cellText(int row, int column) const {
  HWND list = control(Control::downloadList);
  if (list == nullptr) return Text();
  // Text longer than the buffer comes back cut to fit.
  std::wstring buffer(4096, L'\0');
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = buffer.data();
  item.cchTextMax = static_cast<int>(buffer.size());
  const auto copied =
      SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  // The send returns the characters copied; none gives an empty text.
  buffer.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
  return fromWide(buffer);
}

void MainWindow::removeAllRows() {
  if (HWND list = control(Control::downloadList)) SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
}

void MainWindow::setControlEnabled(Control id, bool enabled) {
  if (HWND hwnd = control(id)) EnableWindow(hwnd, enabled ? TRUE : FALSE);
}

void MainWindow::openAddress(const Text& address) {
  if (openAction_) {
    // Replaces opening the browser.
    openAction_(address);
    return;
  }
  // The user's default browser; a failure is not reported.
  ShellExecuteW(nullptr, L"open", toWide(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void MainWindow::exitProcess(int code) {
  if (exitAction_) {
    exitAction_(code);
    return;
  }
  // Flushes every C output stream, since ExitProcess ends the process without running static
  // destructors.
  std::fflush(nullptr);
  ExitProcess(static_cast<UINT>(code));
}

int runMessageLoop(MainWindow& window) {
  MSG message{};
  // GetMessageW returns 0 at WM_QUIT and -1 on failure; both end the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (window.translate(message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // The code PostQuitMessage gave, 0 from WM_DESTROY.
  return static_cast<int>(message.wParam);
}

}  // namespace kelvora::ui::win32
