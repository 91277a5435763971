#include "error_display.h"

#include <QGuiApplication>
#include <QMessageBox>

namespace kestrovia {

QString ApplicationTitle() { return QGuiApplication::applicationDisplayName(); }

QString ErrorDisplayText(const QString& message) {
  if (!message.isEmpty() && message.back() > QLatin1Char('.')) return message + QLatin1Char('.');
  return message;
}

QString ExceptionText(const std::exception& error) { return QString::fromLocal8Bit(error.what()); }

void ShowErrorMessage(const QString& message) {
  // No parent: centred on the screen, like every box of the program.
  QMessageBox box(QMessageBox::Critical, ApplicationTitle(), ErrorDisplayText(message), QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace kestrovia
