// The window: start-up creates it, centred, and runs the message loop until
// it is closed. No command line, environment or file is read.
#include <windows.h>

#include "app/settings.h"
#include "ui/win32/main_window.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  using kelvora::ui::win32::MainWindow;
  if (!MainWindow::registerClass(instance)) return 1;
  MainWindow window(kelvora::app::builtInSettings());
  if (!window.create(instance, true)) return 1;
  return kelvora::ui::win32::runMessageLoop(window);
}
