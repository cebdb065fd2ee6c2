// Ends the process the first time the event loop is about to wait with the
// window shown and exposed: the moment a user sees the finished window and
// the program is idle. Used by the start-up probes, which measure from the
// start of the process to this point.
#pragma once

#include <QAbstractEventDispatcher>
#include <QObject>
#include <QWidget>
#include <QWindow>
#include <cstdlib>

namespace kelvora::bench {

inline void exitWhenShownAndIdle(QWidget& window) {
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  if (dispatcher == nullptr) return;
  QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &window, [&window] {
    const QWindow* handle = window.windowHandle();
    if (window.isVisible() && handle != nullptr && handle->isExposed()) std::_Exit(0);
  });
}

}  // namespace kelvora::bench
