// Elsewhere Qt's own settings are files, which KeepQtSettingsInMemory points
// at a place that cannot be created: nothing is left to remove.
#include "qt_settings.h"

namespace kestrovia {

void ForgetQtSettingsAtExit() {}

}  // namespace kestrovia
