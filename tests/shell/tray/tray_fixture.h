#pragma once
// A plain window standing in for the main window, its options and its tray
// notifications, with one ordered log of what reached the desktop: the sound
// player opening a file, the tray image changing, a balloon.
#include <QCoreApplication>
#include <QDir>
#include <QMainWindow>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <utility>

#include "settings/options.h"
#include "tray/tray_presence.h"

namespace kestrovia::testing {

struct TrayFixture {
  TrayFixture() {
    window.setWindowTitle(QStringLiteral("Kestrovia - test"));
    window.resize(452, 396);
    options.SoundFile = QDir(QCoreApplication::applicationDirPath()).filePath("click.wav").toStdString();
    tray = std::make_unique<TrayPresence>(&window, &options);
    QObject::connect(&tray->MediaPlayer1(), &SoundPlayer::Opened,
                     [this](const QString& path) { log << QStringLiteral("sound ") + QDir(path).dirName(); });
    QObject::connect(&tray->CoolTrayIcon1(), &TrayIcon::IconIndexChanged,
                     [this](int index) { log << QStringLiteral("image %1").arg(index); });
    QObject::connect(&tray->CoolTrayIcon1(), &TrayIcon::BalloonHintShow,
                     [this](const QString& title, const QString& text, BalloonIcon icon, int msecs) {
                       log << QStringLiteral("balloon %1|%2|%3|%4").arg(title, text).arg(int(icon)).arg(msecs);
                     });
  }

  // The main window's creation step.
  void Created() { tray->SetTrayImage(TrayImage::Emblem); }
  TrayImage Image() const { return tray->ShownTrayImage(); }

  // Lets the notifications of the lines so far reach the desktop: they are
  // delivered on the next turn of the event loop.
  static void Settle() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }

  QStringList TakeLog() { return std::exchange(log, {}); }

  QMainWindow window;
  TOptions options;
  QStringList log;
  std::unique_ptr<TrayPresence> tray;
};

}  // namespace kestrovia::testing
