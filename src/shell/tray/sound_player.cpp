#include "tray/sound_player.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QUrl>

namespace kestrovia {

namespace {

bool Readable(const QString& path) {
  if (!QFileInfo(path).isFile()) return false;
  QFile file(path);
  return file.open(QIODevice::ReadOnly);
}

}  // namespace

QString FindSoundFile(const QString& file_name, const QString& working_dir, const QString& program_dir) {
  if (file_name.isEmpty()) return {};
  if (QDir::isAbsolutePath(file_name)) return Readable(file_name) ? QDir::cleanPath(file_name) : QString();
  const QString data_dir = QDir(program_dir).filePath(QStringLiteral(KESTROVIA_SOUND_DIR_FROM_PROGRAM));
  for (const QString& dir : {working_dir, program_dir, data_dir}) {
    const QString path = QDir::cleanPath(QDir(dir).absoluteFilePath(file_name));
    if (Readable(path)) return path;
  }
  return {};
}

SoundPlayer::SoundPlayer(QObject* parent) : QObject(parent), effect_(this) {}

bool SoundPlayer::Open() {
  effect_.stop();
  opened_ = FindSoundFile(file_name_, QDir::currentPath(), QCoreApplication::applicationDirPath());
  if (opened_.isEmpty()) return false;
  // Without an audio output the effect could only fail to load, and would
  // say so on every line.
  if (!QMediaDevices::defaultAudioOutput().isNull()) {
    const QUrl url = QUrl::fromLocalFile(opened_);
    // A source that failed to load (the file was no sound then, or the
    // output was missing) is loaded again: the effect never retries it.
    if (effect_.source() == url && (effect_.status() == QSoundEffect::Error || effect_.status() == QSoundEffect::Null))
      effect_.setSource(QUrl());
    effect_.setSource(url);
  }
  emit Opened(opened_);
  return true;
}

void SoundPlayer::Play() {
  if (opened_.isEmpty() || effect_.source().isEmpty() || QMediaDevices::defaultAudioOutput().isNull()) return;
  effect_.play();
  emit PlayStarted(opened_);
}

}  // namespace kestrovia
