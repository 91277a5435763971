#include "session_end.h"

#include <QCoreApplication>
#include <QEvent>

namespace kestrovia {

SessionEnd::SessionEnd(QObject* parent) : QObject(parent) {
  QCoreApplication* application = QCoreApplication::instance();
  application->installEventFilter(this);
  // Emitted before the platform's quit on Windows at log-off.
  connect(application, &QCoreApplication::aboutToQuit, this, [this] { ending_ = true; });
}

bool SessionEnd::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) ending_ = true;
  return false;
}

}  // namespace kestrovia
