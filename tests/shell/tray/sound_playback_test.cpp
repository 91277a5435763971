// The notification sound really plays: with-desktop.sh --sound gives this
// test its own PulseAudio server whose only output is a null sink; the
// sink's monitor is recorded while the player plays the shipped click.wav,
// and sox measures the recording.
#include <QAudioDevice>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <algorithm>
#include <cmath>

#include "tray/sound_player.h"

using namespace kestrovia;

namespace {

QString Run(const QString& program, const QStringList& args) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, args);
  if (!process.waitForFinished(30000)) return {};
  return QString::fromLocal8Bit(process.readAll());
}

// How many separate sounds a 16-bit PCM recording holds: stretches louder
// than `level` (0 to 1), apart by more than `gap_ms` of quiet. -1 when the
// file is no such recording.
int CountSounds(const QString& wav, double level, int gap_ms) {
  QFile file(wav);
  if (!file.open(QIODevice::ReadOnly)) return -1;
  const QByteArray bytes = file.readAll();
  if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE") return -1;
  auto u16 = [&](qsizetype at) { return qFromLittleEndian<quint16>(bytes.constData() + at); };
  auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(bytes.constData() + at); };
  int channels = 0, rate = 0, bits = 0;
  for (qsizetype at = 12; at + 8 <= bytes.size();) {
    const QByteArray id = bytes.mid(at, 4);
    const qsizetype size = std::min<qsizetype>(u32(at + 4), bytes.size() - at - 8);
    if (id == "fmt " && size >= 16) {
      channels = u16(at + 10);
      rate = int(u32(at + 12));
      bits = u16(at + 22);
    } else if (id == "data") {
      if (bits != 16 || channels < 1 || rate < 1) return -1;
      const qint64 gap = qint64{rate} * gap_ms / 1000;
      int sounds = 0;
      qint64 quiet = gap + 1;
      for (qsizetype frame = 0; (frame + 1) * 2 * channels <= size; ++frame) {
        bool loud = false;
        for (int c = 0; c < channels; ++c) {
          const auto sample = qint16(u16(at + 8 + (frame * channels + c) * 2));
          loud = loud || std::abs(sample / 32768.0) > level;
        }
        if (loud && quiet > gap) ++sounds;
        quiet = loud ? 0 : quiet + 1;
      }
      return sounds;
    }
    at += 8 + size + (size & 1);
  }
  return -1;
}

// Peak level of a recording, 0 to 1, or -1 when sox cannot read it.
double PeakOf(const QString& wav) {
  const QString stat = Run("sox", {wav, "-n", "stat"});
  const QRegularExpressionMatch m = QRegularExpression(R"(Maximum amplitude:\s+([0-9.]+))").match(stat);
  return m.hasMatch() ? m.captured(1).toDouble() : -1.0;
}

}  // namespace

class SoundPlaybackTest : public QObject {
  Q_OBJECT

  QString sink_;
  QTemporaryDir dir_;

 private slots:
  void initTestCase() {
    sink_ = qEnvironmentVariable("KESTROVIA_TEST_SINK");
    if (sink_.isEmpty()) QSKIP("needs the null sink of with-desktop.sh --sound");
    QVERIFY(dir_.isValid());
    QTRY_VERIFY_WITH_TIMEOUT(!QMediaDevices::defaultAudioOutput().isNull(), 30000);
  }

  void clickIsHeardAndRestartsForEachLine() {
    const QString recording = dir_.filePath("heard.wav");
    QProcess recorder;
    recorder.start("parecord", {"--latency-msec=20", "--device=" + sink_ + ".monitor", "--file-format=wav", recording});
    QVERIFY(recorder.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(!Run("pactl", {"list", "short", "source-outputs"}).trimmed().isEmpty(), 30000);
    const qint64 before = QFileInfo(recording).size();

    SoundPlayer player;
    QSignalSpy started(&player, &SoundPlayer::PlayStarted);
    player.SetFileName(QDir(QCoreApplication::applicationDirPath()).filePath("click.wav"));
    // Three lines: the first plays to its end, the next two come close
    // together, the second cut off by the third.
    for (int line = 0; line < 3; ++line) {
      QVERIFY(player.Open());
      player.Play();
      QVERIFY(player.IsPlaying());
      if (line != 1) QTRY_VERIFY_WITH_TIMEOUT(!player.IsPlaying(), 30000);
    }
    QCOMPARE(started.size(), 3);

    // Record on until a good half second more than the sound has gone by,
    // so that what was played has passed the monitor.
    const qint64 half_second = 44100 * 2 * 2 / 2;
    const qint64 after_playing = QFileInfo(recording).size();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(recording).size() > after_playing + half_second, 30000);
    QVERIFY(QFileInfo(recording).size() > before);
    recorder.terminate();
    QVERIFY(recorder.waitForFinished(30000));

    const double peak = PeakOf(recording);
    QVERIFY2(peak > 0.2, qPrintable(QString("peak %1 in the recording").arg(peak)));
    // The first line's sound, and the last one's after the restart (the
    // second line's is cut off as it begins, and may leave a trace).
    const int sounds = CountSounds(recording, 0.2, 100);
    QVERIFY2(sounds >= 2, qPrintable(QString("%1 separate sounds in the recording").arg(sounds)));
  }
};

QTEST_MAIN(SoundPlaybackTest)
#include "sound_playback_test.moc"
