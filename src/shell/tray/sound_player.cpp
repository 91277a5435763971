/*
 * Turns a sound's file name into a readable path and hands that to the sound service. Play uses
 * the path the last Open left, so a new file name counts only after another Open.
 */
#include "tray/sound_player.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kestrovia {

namespace {

bool Readable(const QString& path) {
  // A folder of that name does not count, so the search goes on to the next place.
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

SoundPlayer::SoundPlayer(QObject* parent) : QObject(parent), service_(OpenSoundService("kestrovia")) {}

SoundPlayer::~SoundPlayer() = default;

bool SoundPlayer::Open() {
  service_->Stop();
  // Overwritten even when nothing is found, so Play after a failed Open stays silent instead of
  // repeating the earlier sound.
  opened_ = FindSoundFile(file_name_, QDir::currentPath(), QCoreApplication::applicationDirPath());
  if (opened_.isEmpty()) return false;
  emit Opened(opened_);
  return true;
}

void SoundPlayer::Play() {
  if (opened_.isEmpty()) return;
  // The service gets the platform's separators in UTF-8, listeners the path as Open stored it.
  if (service_->Play(QDir::toNativeSeparators(opened_).toStdString())) emit PlayStarted(opened_);
}

}  // namespace kestrovia
