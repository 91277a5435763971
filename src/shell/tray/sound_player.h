#pragma once
// The notification sound, played by the desktop's sound service without the
// program waiting for it. One player is made at start and reused for every
// chat line; each Open and Play starts the sound again from its beginning.
#include <QObject>
#include <QString>
#include <memory>

#include "tray/sound_service.h"

namespace kestrovia {

// The file that a sound file name stands for: an absolute path as it is, a
// relative one in the working folder first, then in the program's folder
// (a program started at log-on does not start in its own folder), then in
// the installed data folder that KESTROVIA_SOUND_DIR_FROM_PROGRAM names
// relative to the program's folder. Empty when none of these is a readable
// file.
QString FindSoundFile(const QString& file_name, const QString& working_dir, const QString& program_dir);

class SoundPlayer : public QObject {
  Q_OBJECT

 public:
  explicit SoundPlayer(QObject* parent = nullptr);
  ~SoundPlayer() override;

  void SetFileName(const QString& file_name) { file_name_ = file_name; }
  const QString& FileName() const { return file_name_; }

  // Stops a sound still playing and makes FileName the sound to play. False,
  // with nothing shown, when there is no such readable file; the caller
  // skips the sound then.
  bool Open();
  // Starts the opened sound from its beginning and returns at once. Without
  // an opened file or a sound server, or with a file that is no sound the
  // service plays, nothing plays and nothing is shown.
  void Play();

  // The file that the last successful Open found.
  const QString& OpenedPath() const { return opened_; }

 signals:
  // Open found a readable file.
  void Opened(const QString& path);
  // The sound service took the sound and plays it.
  void PlayStarted(const QString& path);

 private:
  std::unique_ptr<ISoundService> service_;
  QString file_name_;
  QString opened_;
};

}  // namespace kestrovia
