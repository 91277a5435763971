// On Windows a program is asked to end through its windows and the session's
// messages, which Qt turns into the application's quit.
#include "termination_signals.h"

namespace kestrovia {

void QuitOnTerminationSignals() {}

}  // namespace kestrovia
