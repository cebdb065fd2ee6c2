// The smallest Qt 6 window program worth the name: a main window with a title,
// a label and a button, shown, ending as soon as it is shown and idle (see
// idle_exit.h). The start-up pair compares the tool's window with this.
//
// The label is Chinese, as every caption of the tool's window is: a window
// showing Chinese text loads a CJK font, which costs more than the whole
// rest of a minimal window. With "--ascii" the label is "Hello", the very
// least a window can cost.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <cstring>

#include "bench/idle_exit.h"

int main(int argc, char** argv) {
  const bool ascii = argc > 1 && std::strcmp(argv[1], "--ascii") == 0;
  QApplication application(argc, argv);
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Minimal window"));
  // The widgets belong to the window, which deletes them.
  auto* client = new QWidget(&window);
  auto* layout = new QVBoxLayout(client);
  layout->addWidget(new QLabel(ascii ? QStringLiteral("Hello") : QString::fromUtf8("你好"), client));
  layout->addWidget(new QPushButton(QStringLiteral("OK"), client));
  window.setCentralWidget(client);
  kelvora::bench::exitWhenShownAndIdle(window);
  window.show();
  return QApplication::exec();
}
