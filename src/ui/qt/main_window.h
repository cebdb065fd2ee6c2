// The main window on Qt Widgets: builds every control from the control table,
// implements the View the presenter drives, and forwards the window's events
// to the presenter's handlers.
#pragma once

#include <QFont>
#include <QIcon>
#include <QMainWindow>
#include <QMargins>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <array>
#include <cstddef>
#include <functional>
#include <utility>

#include "app/control_table.h"
#include "app/presenter.h"
#include "app/view.h"

class QCloseEvent;
class QLabel;
class QLineEdit;
class QTableWidget;

namespace kelvora::ui::qt {

using app::Control;
using app::MessageIcon;
using app::Settings;
using app::Text;

// The families of `wanted` that are installed, in their order; all of them
// when none is. Qt passes over a family it does not have to the next one
// listed, but only after a fallback search for the missing one (a sort of
// every installed font), for each font and script it draws; naming only the
// installed faces draws the same glyphs and spares those searches. A name
// the font database does not list can still be installed: another name of
// a family (a localized one) or a family with several foundries.
QStringList installedFamilies(const QStringList& wanted);

// The face, pixel height and weight of the button font: the control table's
// face, then the Simplified-Chinese fallback face, as far as they are
// installed (installedFamilies).
QFont buttonFont();

// The icon in the image file `path`, read and decoded only when something
// first asks for its sizes or a picture of it: X11 asks when the window is
// created; a platform that shows no window icon, such as the offscreen one,
// never does, and start-up there does not pay for decoding it.
QIcon deferredIcon(const QString& path);

// The application-wide look the window is designed for: the classic
// Windows widget style and the default font with a Simplified-Chinese
// fallback face. Called once, before the window is created.
void applyApplicationLook();

class MainWindow : public QMainWindow, public app::View {
  Q_OBJECT

 public:
  explicit MainWindow(Settings settings, QWidget* parent = nullptr);
  ~MainWindow() override;

  // The widget built for a control of the table (the status bar's part for
  // statusBar).
  QWidget* control(Control id) const;
  // The area the control table's places refer to: below the menu bar.
  QWidget* clientArea() const { return client_; }
  QString statusText() const;

  // What exitProcess does; by default it flushes the standard streams and
  // ends the process at once.
  void setExitAction(std::function<void(int)> action) { exitAction_ = std::move(action); }
  // What showMessage does; by default an application-modal message box
  // without owner. Tests record instead.
  void setMessageAction(std::function<void(const Text&, MessageIcon, const Text&)> action) {
    messageAction_ = std::move(action);
  }

  const app::Presenter& presenter() const { return presenter_; }

  // The frame a standard caption-and-border frame adds, used while the
  // window system reports none.
  static QMargins standardFrame();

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

 protected:
  void showEvent(QShowEvent* event) override;
  // Closing cancels a running lookup; when its worker does not end in time
  // the process ends without it.
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildMenu();
  void buildControls();
  void buildStatusBar();
  QLineEdit* editBox(Control id) const;
  // Sizes the client area so that the outer size is the table's, taking the
  // frame the window system reports (or a standard one), and centres the window.
  void fitToFrame();
  void pollFrame();

  app::Presenter presenter_;
  QWidget* client_ = nullptr;
  QLabel* statusPart_ = nullptr;
  QTableWidget* list_ = nullptr;
  std::array<QPointer<QWidget>, static_cast<std::size_t>(Control::statusBar) + 1> controls_{};
  std::function<void(int)> exitAction_;
  std::function<void(const Text&, MessageIcon, const Text&)> messageAction_;
  QTimer framePoll_;
  int framePollsLeft_ = 0;
  QMargins fittedFrame_;
  bool created_ = false;
  bool addressChangeSignalled_ = false;
};

}  // namespace kelvora::ui::qt
