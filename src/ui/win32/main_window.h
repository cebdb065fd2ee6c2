// The main window on the Win32 user interface: builds every control from the
// control table with the platform's own control classes, implements the View
// the presenter drives, and forwards the window's messages to the presenter.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "app/control_table.h"
#include "app/presenter.h"
#include "app/view.h"

namespace kelvora::ui::win32 {

using app::Control;
using app::MessageIcon;
using app::Settings;
using app::Text;

// Menu item and control identifiers of the window (WM_COMMAND): a menu
// item's place in the help menu, a control's place in the control table,
// each plus its base.
inline constexpr int kMenuItemIdBase = 40001;
inline constexpr int kControlIdBase = 1000;
// Runs the work queued for the interface thread (postToInterface).
inline constexpr UINT kRunQueuedMessage = WM_APP + 1;

// The face, pixel height and weight of the button font; GDI owns the handle.
class Win32Font {
 public:
  Win32Font() = default;
  explicit Win32Font(HFONT font) : font_(font) {}
  ~Win32Font() {
    if (font_ != nullptr) DeleteObject(font_);
  }
  Win32Font(const Win32Font&) = delete;
  Win32Font& operator=(const Win32Font&) = delete;
  Win32Font(Win32Font&& other) noexcept : font_(other.font_) { other.font_ = nullptr; }
  Win32Font& operator=(Win32Font&& other) noexcept {
    std::swap(font_, other.font_);
    return *this;
  }
  HFONT get() const { return font_; }

 private:
  HFONT font_ = nullptr;
};

// The fonts at a display's DPI (the table's pixel height is at 96 DPI).
Win32Font createButtonFont(int dpi = app::logicalDpi);
Win32Font createDefaultFont(int dpi = app::logicalDpi);

// The DPI of the display a window is on (96 where the platform cannot say);
// the DPI of the primary display for a window not yet created.
int dpiOfWindow(HWND window);
int systemDpi();

// UTF-16 for the wide platform calls, from GBK Text and from UTF-8.
std::wstring toWide(const Text& gbk);
std::wstring utf8ToWide(std::string_view utf8);
Text fromWide(const std::wstring& wide);

class MainWindow final : public app::View {
 public:
  // Registers the window class (once) and initialises the common controls.
  static bool registerClass(HINSTANCE instance);

  explicit MainWindow(Settings settings);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Creates the window with all its controls, centred on the screen, every
  // place, size and font scaled to the display's DPI; false when the
  // platform refuses. `show` shows it normally.
  bool create(HINSTANCE instance, bool show);
  HWND handle() const { return window_; }
  HWND control(Control id) const { return controls_[static_cast<std::size_t>(id)]; }
  HMENU helpMenu() const { return helpMenu_; }
  // The DPI the controls are scaled to.
  int dpi() const { return dpi_; }

  // Keyboard handling of the window for one message of the loop: Tab moves
  // between the controls, Esc closes the window. True when the message was
  // handled and must not be dispatched.
  bool translate(MSG& message);

  // What showMessage and exitProcess do; by default a task-modal message box
  // and the end of the process. Tests record instead.
  void setMessageAction(std::function<void(const Text&, MessageIcon, const Text&)> action) {
    messageAction_ = std::move(action);
  }
  void setExitAction(std::function<void(int)> action) { exitAction_ = std::move(action); }
  void setOpenAction(std::function<void(const Text&)> action) { openAction_ = std::move(action); }

  const app::Presenter& presenter() const { return presenter_; }

  // View
  Text boxText(Control box) const override;
  void setBoxText(Control box, const Text& text) override;
  void setStatusText(const Text& text) override;
  void showMessage(const Text& text, MessageIcon icon, const Text& title) override;
  int rowCount() const override;
  Text cellText(int row, int column) const override;
  void removeAllRows() override;
  void setControlEnabled(Control control, bool enabled) override;
  void openAddress(const Text& address) override;
  void exitProcess(int code) override;
  void postToInterface(std::function<void()> task) override;

 private:
  static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK addressBoxProcedure(HWND box, UINT message, WPARAM wParam, LPARAM lParam,
                                              UINT_PTR id, DWORD_PTR self);
  static LRESULT CALLBACK groupBoxProcedure(HWND box, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                            DWORD_PTR self);
  void paintGroupCaption(HWND box);
  LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
  void buildMenu();
  void buildControls();
  // Places, sizes and fonts of every control at the given DPI.
  void applyDpi(int dpi);
  void onCommand(int id, int code);
  void runQueued();
  // The colours of a label, the group box or a read-only box (WM_CTLCOLORSTATIC).
  LRESULT staticColours(HDC dc, HWND control);

  app::Presenter presenter_;
  HWND window_ = nullptr;
  HMENU helpMenu_ = nullptr;
  std::array<HWND, static_cast<std::size_t>(Control::statusBar) + 1> controls_{};
  int dpi_ = app::logicalDpi;
  Win32Font buttonFont_;
  Win32Font defaultFont_;
  HBRUSH whiteBrush_ = nullptr;  // stock object, not owned
  bool settingAddress_ = false;
  bool addressChangeSignalled_ = false;
  std::function<void(const Text&, MessageIcon, const Text&)> messageAction_;
  std::function<void(int)> exitAction_;
  std::function<void(const Text&)> openAction_;
  // Work for the interface thread, and the window that is told of it; the
  // window is null once it is being destroyed.
  std::mutex queueMutex_;
  std::deque<std::function<void()>> queue_;
  HWND queueWindow_ = nullptr;
};

// Runs the message loop until the window is closed; returns the exit code.
int runMessageLoop(MainWindow& window);

}  // namespace kelvora::ui::win32
