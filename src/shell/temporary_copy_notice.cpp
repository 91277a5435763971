#include "temporary_copy_notice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>

#include "error_display.h"
#include "settings/temporary_copy.h"

namespace kestrovia {

// True whether or not another copy's log-on entry exists: that entry is
// kept as it is, so an installed copy still starts at log-on.
QString TemporaryCopyNoticeText(const QString& temporary_folder) {
  return QStringLiteral(
             "Program běží z dočasné složky %1, proto se tato kopie nebude spouštět při startu. "
             "Dosavadní spouštění při startu (například nainstalované kopie) zůstává, jak bylo. "
             "Rozbalte program nejprve do trvalé složky.")
      .arg(temporary_folder);
}

void TellWhenRunningFromTemporaryCopy(const TOptions& options) {
  if (!options.StartUp) return;
  // The path as the settings store got it at start.
  const QByteArray executable = QFile::encodeName(QDir::toNativeSeparators(QCoreApplication::applicationFilePath()));
  if (!RunsFromTemporaryFolder(executable.toStdString())) return;
  QMessageBox box(QMessageBox::Information, ApplicationTitle(),
                  TemporaryCopyNoticeText(QString::fromLocal8Bit(SystemTemporaryFolder())), QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace kestrovia
