// Runs the window's tests inside one QApplication. Test discovery runs this
// binary at build time without the tests' environment, so the platform is
// chosen here: the offscreen one, with a screen larger than the window, unless
// another platform is asked for. Listing the tests creates no application.
#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QtGlobal>
#include <cstdio>

#include "ui/qt/main_window.h"

namespace {

QtMessageHandler previousHandler = nullptr;

// The offscreen platform warns on every fixed-size window; nothing to learn.
void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.contains(QStringLiteral("does not support propagateSizeHints"))) return;
  if (previousHandler != nullptr) {
    previousHandler(type, context, message);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(message));
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (platform.isEmpty() || platform == "offscreen") {
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + KELVORA_UI_TEST_OFFSCREEN_CONFIG);
  }
  previousHandler = qInstallMessageHandler(quietHandler);
  QApplication application(argc, argv);
  kelvora::ui::qt::applyApplicationLook();
  return RUN_ALL_TESTS();
}
