#pragma once
// The shell's trace: what it drops or survives silently (a handler of a
// network event that failed, a received message that was refused) goes here
// and nowhere the user sees. Off by default; QT_LOGGING_RULES turns it on:
//   QT_LOGGING_RULES="kestrovia.shell.debug=true" build/bin/Orbaltine
#include <QLoggingCategory>

namespace kestrovia {

Q_DECLARE_LOGGING_CATEGORY(ShellLog)

}  // namespace kestrovia
