// The program's entry: the application, the main window (whose creation
// loads the settings and connects), the settings dialog, then the message
// loop until the main window closes.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTranslator>
#include <cstdio>
#include <memory>
#include <string_view>

#include "Umain.h"
#include "Uoptions.h"
#include "kestrovia_version.h"
#include "qt_settings.h"
#include "qt_tcp_client.h"
#include "qt_translation.h"
#include "settings/open_user_settings_store.h"
#include "single_instance.h"
#include "termination_signals.h"
#include "tray/tray_presence.h"
#include "window_system.h"

int main(int argc, char** argv) {
  using namespace kestrovia;
  // The one argument taken, answered before any window system is needed.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("Orbaltine %s\n", kVersion);
    return 0;
  }
  // One program per user and settings: a later start shows the running
  // program's window and ends here, having touched nothing.
  SingleInstance instance(UserSettingsLocation());
  switch (instance.Claim()) {
    case SingleInstance::Start::kHandedOver:
      return 0;
    case SingleInstance::Start::kNoAnswer:
      std::fprintf(stderr,
                   "Orbaltine: the program already runs with these settings (process %lld) but does not answer; "
                   "end it, then start again.\n",
                   static_cast<long long>(instance.HolderPid()));
      return 1;
    case SingleInstance::Start::kUnusable:  // nowhere to tell: runs on its own
    case SingleInstance::Start::kFirst:
      break;
  }
  const std::unique_ptr<QApplication> application = OpenApplication(argc, argv);
  // The program ends when its main window closes, and only then: closing
  // the settings dialog while the main window is hidden must not end it.
  QApplication::setQuitOnLastWindowClosed(false);
  // Ties the windows to the desktop entry (the application ID on Wayland).
  QGuiApplication::setDesktopFileName(QStringLiteral(KESTROVIA_APP_ID));
  KeepQtSettingsInMemory();
  QTranslator qt_czech;
  if (LoadQtCzechTranslation(qt_czech)) QApplication::installTranslator(&qt_czech);

  // The path as the system writes it (backslashes on Windows), in the 8-bit
  // encoding that the settings store hands to the system.
  const QByteArray executable = QFile::encodeName(QDir::toNativeSeparators(QCoreApplication::applicationFilePath()));
  TForm1 form1(OpenUserSettingsStore(executable.toStdString()), std::make_unique<QtTcpClient>());
  // The emblem for the task bar and the window manager, as in the tray.
  QApplication::setWindowIcon(form1.Tray().Image(TrayImage::Emblem));
  TForm2 form2(form1);
  form1.SetSettingsDialog(&form2);

  instance.Listen([&form1] { form1.Tray().ShowForAnotherStart(); });
  // Once the settings are saved a new start runs on its own, also while
  // this process is still ending.
  QObject::connect(application.get(), &QCoreApplication::aboutToQuit, [&instance] { instance.Release(); });
  QuitOnTerminationSignals();

  form1.ShowAtStart();
  return QApplication::exec();
}
