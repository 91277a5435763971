#include "qt_settings.h"

#include <QCoreApplication>
#include <QSettings>

namespace kestrovia {

void KeepQtSettingsInMemory() {
  // Qt opens its settings by scope and organisation, as files of the native
  // format outside Windows. A file whose folder would lie inside the
  // program's own executable can be neither read nor created, so Qt starts
  // from its defaults and keeps changes in memory; nothing else in the
  // program uses these settings. (Windows' native format is the registry,
  // which this does not redirect: see ForgetQtSettingsAtExit.)
  const QString nowhere = QCoreApplication::applicationFilePath() + QStringLiteral("/qt-settings-never-written");
  for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
    QSettings::setPath(format, QSettings::UserScope, nowhere);
  ForgetQtSettingsAtExit();
}

}  // namespace kestrovia
