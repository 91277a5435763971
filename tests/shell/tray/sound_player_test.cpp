// Finding and opening the notification sound, against real files in temp
// folders and the sound shipped beside the program. This test runs with no
// sound server at all: the player must then neither wait nor show anything.
// That the sound really plays is sound_playback_test's part.
#include "tray/sound_player.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrovia;

namespace {

// A failed QVERIFY returns from this helper only: the failure is recorded, but the caller carries
// on. The four bytes are no playable sound, so these files serve the lookup rows alone.
void Touch(const QString& path) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write("RIFF");
}

// Runs with the working folder set to `dir`, and back.
struct InFolder {
  // The old folder is read in the initialiser, before the body changes it; the destructor depends
  // on that order.
  explicit InFolder(const QString& dir) : saved(QDir::currentPath()) { QDir::setCurrent(dir); }
  ~InFolder() { QDir::setCurrent(saved); }
  QString saved;
};

}  // namespace

class SoundPlayerTest : public QObject {
  Q_OBJECT

  QTemporaryDir root_;
  // Absolute folders, filled once by initTestCase and only read by the lookup rows afterwards.
  QString work_, program_, data_;

 private slots:
  void initTestCase() {
    QVERIFY(root_.isValid());
    QVERIFY(QDir(root_.path()).mkpath("work/sub"));
    QVERIFY(QDir(root_.path()).mkpath("program/sub"));
    // A folder with a sound's name, in the place searched first; the real file of that name goes
    // into the program folder below.
    QVERIFY(QDir(root_.path()).mkpath("work/folder.wav"));
    work_ = root_.filePath("work");
    program_ = root_.filePath("program");
    // The installed layout: the data folder found from the program's.
    data_ = QDir::cleanPath(QDir(program_).filePath(QStringLiteral(KESTROVIA_SOUND_DIR_FROM_PROGRAM)));
    QVERIFY(QDir().mkpath(data_));
    Touch(data_ + "/data.wav");
    // The same name also lies in the program folder, so the row expecting program/program.wav
    // fails if the data folder is tried first.
    Touch(data_ + "/program.wav");
    Touch(work_ + "/both.wav");
    Touch(program_ + "/both.wav");
    Touch(work_ + "/work.wav");
    Touch(program_ + "/program.wav");
    Touch(program_ + "/sub/deep.wav");
    Touch(program_ + "/folder.wav");
  }

  void lookupWorkingFolderThenProgramFolderThenDataFolder_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");  // relative to the temp root, or empty
    QTest::newRow("in both: the working folder's") << "both.wav"
                                                   << "work/both.wav";
    QTest::newRow("working folder only") << "work.wav"
                                         << "work/work.wav";
    QTest::newRow("program folder only") << "program.wav"
                                         << "program/program.wav";
    QTest::newRow("installed data folder only") << "data.wav"
                                                << "@data/data.wav";
    // The working folder has a sub folder too, but an empty one: finding the folder must not end
    // the search.
    QTest::newRow("relative path with a folder") << "sub/deep.wav"
                                                 << "program/sub/deep.wav";
    // Paths are compared as text, so the result must come back without the "sub/.." in it.
    QTest::newRow("dot dot") << "sub/../program.wav"
                             << "program/program.wav";
    QTest::newRow("a folder of that name is no sound") << "folder.wav"
                                                       << "program/folder.wav";
    QTest::newRow("nowhere") << "none.wav"
                             << "";
    QTest::newRow("empty name") << ""
                                << "";
    QTest::newRow("absolute, there") << "@program/sub/deep.wav"
                                     << "program/sub/deep.wav";
    QTest::newRow("absolute, not there") << "@program/none.wav"
                                         << "";
    QTest::newRow("absolute folder") << "@work"
                                     << "";
  }
  void lookupWorkingFolderThenProgramFolderThenDataFolder() {
    QFETCH(QString, name);
    QFETCH(QString, expected);
    // A leading @ marks a name to be made absolute: "@program/none.wav" becomes the temp root
    // followed by "/program/none.wav". Other names stay relative, for the lookup to resolve.
    if (name.startsWith('@')) name = root_.filePath(name.mid(1));
    if (!expected.isEmpty()) {
      // Dropping five characters keeps the slash: "@data/data.wav" gives data_ followed by
      // "/data.wav". The data folder has its own mark because its place depends on the configured
      // relative path.
      expected = expected.startsWith(QStringLiteral("@data/")) ? data_ + expected.mid(5) : root_.filePath(expected);
    }
    QCOMPARE(FindSoundFile(name, work_, program_), expected);
  }

  void opensTheSoundShippedBesideTheProgram() {
    QTemporaryDir elsewhere;
    // Declared after the temp folder and so destroyed before it: the old working folder is
    // restored before the temporary one is removed. Being empty, it also cannot supply a click.wav
    // of its own.
    InFolder in(elsewhere.path());
    SoundPlayer player;
    QSignalSpy opened(&player, &SoundPlayer::Opened);
    player.SetFileName("click.wav");
    QVERIFY(player.Open());
    QCOMPARE(player.OpenedPath(), QDir(QCoreApplication::applicationDirPath()).filePath("click.wav"));
    QCOMPARE(opened.size(), 1);
  }

  void missingFileFailsToOpenWithoutAWord() {
    QTemporaryDir elsewhere;
    InFolder in(elsewhere.path());
    SoundPlayer player;
    QSignalSpy opened(&player, &SoundPlayer::Opened);
    QSignalSpy started(&player, &SoundPlayer::PlayStarted);
    // A name found nowhere, a null name, and an absolute path that exists but is a folder.
    for (const QString& name : {QString("no-such-sound.wav"), QString(), elsewhere.path()}) {
      player.SetFileName(name);
      QVERIFY2(!player.Open(), qPrintable(name));
      // Playing after a failed open must do nothing; the spy's count below checks it.
      player.Play();
    }
    QCOMPARE(opened.size(), 0);
    QCOMPARE(started.size(), 0);
    // The test makes no widgets itself, so a window found here, such as an error box, would come
    // from the player.
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
  }

  // No sound server here: opening and playing come back at once, nothing
  // is played and no window appears, line after line.
  void withoutAudioOutputNothingHangsOrShows() {
    SoundPlayer player;
    QSignalSpy started(&player, &SoundPlayer::PlayStarted);
    // An absolute path, so this test does not depend on the working folder.
    player.SetFileName(QDir(QCoreApplication::applicationDirPath()).filePath("click.wav"));
    for (int line = 0; line < 3; ++line) {
      // Opening must succeed even with no sound output, and again on each repeat with the same
      // player.
      QVERIFY(player.Open());
      player.Play();
      // Gives queued events a chance to run, so that a start reported late is still counted below.
      QCoreApplication::processEvents();
    }
    QCOMPARE(started.size(), 0);
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
  }
};

QTEST_MAIN(SoundPlayerTest)
#include "sound_player_test.moc"
