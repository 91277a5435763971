#include "shell_log.h"

namespace kestrovia {

// Debug messages only from QtInfoMsg up are on without rules, so the trace
// stays silent unless asked for.
Q_LOGGING_CATEGORY(ShellLog, "kestrovia.shell", QtInfoMsg)

}  // namespace kestrovia
