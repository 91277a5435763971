#pragma once
// Qt's own settings file ("QtProject"), where Qt's colour dialog would keep
// its custom colours beside the program's settings store.

namespace kestrovia {

// From now on, what Qt keeps in its own settings lives in memory for the
// run and is never written: the program keeps its settings only in its own
// store. Call once, after the application object exists.
void KeepQtSettingsInMemory();

// Where Qt's own settings cannot be moved (the registry on Windows), removes
// at the program's end what Qt wrote there during the run. Called by
// KeepQtSettingsInMemory.
void ForgetQtSettingsAtExit();

}  // namespace kestrovia
