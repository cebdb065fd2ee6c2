// The smallest Qt 6 window program worth the name: a main window with a title,
// a label and a button, shown, ending as soon as it is shown and idle (see
// idle_exit.h). The start-up pair compares the tool's window with this.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "bench/idle_exit.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Minimal window"));
  // The widgets belong to the window, which deletes them.
  auto* client = new QWidget(&window);
  auto* layout = new QVBoxLayout(client);
  layout->addWidget(new QLabel(QStringLiteral("Hello"), client));
  layout->addWidget(new QPushButton(QStringLiteral("OK"), client));
  window.setCentralWidget(client);
  kelvora::bench::exitWhenShownAndIdle(window);
  window.show();
  return QApplication::exec();
}
