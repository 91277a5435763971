#pragma once
// A request from outside to end (kill's SIGTERM, a closed terminal's SIGHUP,
// Ctrl+C) ends the program as the end of the desktop session does, so that
// its lock file and socket go with it instead of being left behind.
namespace kestrovia {

// Once the application object exists; nothing where the system ends
// programs by other means.
void QuitOnTerminationSignals();

}  // namespace kestrovia
