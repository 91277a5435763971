/*
 * Builds the QApplication under a temporary Qt message handler, so that a fatal message from its
 * constructor ends the process with the caller's exit code. A Qt message handler is a plain
 * function, so that code and the previous handler reach it through two file-level variables. The
 * platform is settled first, because Qt reads QT_QPA_PLATFORM during construction.
 */
#include "window_system.h"

#include <cstdio>
#include <cstdlib>

namespace kestrovia {
namespace {

QtMessageHandler qt_handler = nullptr;
int exit_without_window_system = kNoWindowSystemExit;

// Only while the application object is made: a fatal message then means
// that no window system could be reached.
void EndWithoutWindowSystem(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    if (qt_handler) qt_handler(type, context, message);
    return;
  }
  std::fputs(
      "Orbaltine: no window system to show the window on: neither a Wayland compositor (WAYLAND_DISPLAY) nor an "
      "X server (DISPLAY) answers, or Qt lacks the plugin for it (qt6-wayland for Wayland).\n",
      stderr);
  // _Exit runs no atexit handlers or destructors and may leave streams unflushed.
  std::fflush(stderr);
  std::_Exit(exit_without_window_system);
}

}  // namespace

void ChooseWindowSystem() {
  // Being set is enough here, even to an empty value; DISPLAY and WAYLAND_DISPLAY below count only
  // when non-empty.
  if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qEnvironmentVariableIsSet("XDG_SESSION_TYPE")) return;
  if (qEnvironmentVariableIsEmpty("DISPLAY") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "wayland");
}

bool HasWindowSystem() {
  return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
         !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

std::unique_ptr<QApplication> OpenApplication(int& argc, char** argv, int exit_code) {
  exit_without_window_system = exit_code;
  ChooseWindowSystem();
  qt_handler = qInstallMessageHandler(EndWithoutWindowSystem);
  auto application = std::make_unique<QApplication>(argc, argv);
  qInstallMessageHandler(qt_handler);
  return application;
}

}  // namespace kestrovia
