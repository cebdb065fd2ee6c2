// The window's start-up as the program `kelvora` runs it, ending as soon as
// the window is shown and the event loop idle (see idle_exit.h).
#include <QApplication>
#include <QGuiApplication>
#include <QIcon>

#include "app/presenter.h"
#include "bench/idle_exit.h"
#include "ui/qt/main_window.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QGuiApplication::setDesktopFileName(QStringLiteral("kelvora"));
  QApplication::setWindowIcon(kelvora::ui::qt::deferredIcon(QStringLiteral(":/kelvora/kelvora.png")));
  kelvora::ui::qt::applyApplicationLook();
  kelvora::ui::qt::MainWindow window(kelvora::app::builtInSettings());
  kelvora::bench::exitWhenShownAndIdle(window);
  window.show();
  return QApplication::exec();
}
