#pragma once
// Tells, at the close, why "Spouštět při startu" did not take effect for a
// program run from the system's temporary folder (the store leaves the
// log-on entry alone for such a copy).
#include <QString>

#include "settings/options.h"

namespace kestrovia {

QString TemporaryCopyNoticeText(const QString& temporary_folder);

// Shows the notice when the switch is on and this program is such a copy.
void TellWhenRunningFromTemporaryCopy(const TOptions& options);

}  // namespace kestrovia
