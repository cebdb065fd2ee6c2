// The window: start-up creates it, centred, and runs the event loop until it
// is closed.
#include <QApplication>
#include <QGuiApplication>
#include <QIcon>

#include "app/presenter.h"
#include "ui/qt/main_window.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QGuiApplication::setDesktopFileName(QStringLiteral("kelvora"));
  QApplication::setWindowIcon(kelvora::ui::qt::deferredIcon(QStringLiteral(":/kelvora/kelvora.png")));
  kelvora::ui::qt::applyApplicationLook();
  kelvora::ui::qt::MainWindow window(kelvora::app::builtInSettings());
  window.show();
  return QApplication::exec();
}
