// On Windows: the names live in the user's own temporary folder, and a start
// that hands over lets the running program take the foreground, which the
// system grants only to the program the user started last.
#include <windows.h>

#include <QDir>

#include "single_instance.h"

namespace kestrovia {

QString InstanceFolder() { return QDir::tempPath(); }

void LetComeToTheFront(qint64 pid) { AllowSetForegroundWindow(static_cast<DWORD>(pid)); }

void LeaveInstanceFolder(const QString&) {}  // the temporary folder itself

}  // namespace kestrovia
