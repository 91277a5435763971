#pragma once
// The program's way onto the desktop's window system. Qt picks it (X11 or
// Wayland, QT_QPA_PLATFORM if set); where none can be reached, Qt would
// abort the process, and the program ends instead with a line that says
// what is missing and kNoWindowSystemExit.
#include <QApplication>
#include <memory>

namespace kestrovia {

inline constexpr int kNoWindowSystemExit = 2;

// A Wayland session that does not say so (WAYLAND_DISPLAY alone, no X
// server, nothing chosen) is taken as Wayland; everything else as Qt sees it.
void ChooseWindowSystem();

// Whether the environment names a window system to try (a display, a
// Wayland socket, or a platform chosen by QT_QPA_PLATFORM).
bool HasWindowSystem();

// The application object, or the end of the process as said above, with
// `exit_code` when no window system answers.
std::unique_ptr<QApplication> OpenApplication(int& argc, char** argv, int exit_code = kNoWindowSystemExit);

}  // namespace kestrovia
