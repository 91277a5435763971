// The notification sound really plays, one click per chat line for the
// whole run: with-desktop.sh --sound gives this test its own PulseAudio
// server whose only output is a null sink; the sink's monitor is recorded
// while chat lines reach the tray notifications, and the clicks in the
// recording are counted as onsets.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <vector>

#include "tray_fixture.h"

using namespace kestrovia;

namespace {

QString Run(const QString& program, const QStringList& args) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, args);
  if (!process.waitForFinished(30000)) return {};
  return QString::fromLocal8Bit(process.readAll());
}

// The onsets in a 16-bit PCM recording, in seconds from its start: 50 ms
// windows whose peak passes `level` (0 to 1) after at least `gap_ms` below
// it. Empty when the file is no such recording.
std::vector<double> Onsets(const QString& wav, double level, int gap_ms) {
  QFile file(wav);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE") return {};
  auto u16 = [&](qsizetype at) { return qFromLittleEndian<quint16>(bytes.constData() + at); };
  auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(bytes.constData() + at); };
  int channels = 0, rate = 0, bits = 0;
  for (qsizetype at = 12; at + 8 <= bytes.size();) {
    const QByteArray id = bytes.mid(at, 4);
    // A recorder that was stopped may leave the chunk's size unwritten.
    const qsizetype size = std::min<qsizetype>(u32(at + 4), bytes.size() - at - 8);
    if (id == "fmt " && size >= 16) {
      channels = u16(at + 10);
      rate = int(u32(at + 12));
      bits = u16(at + 22);
    } else if (id == "data") {
      if (bits != 16 || channels < 1 || rate < 1) return {};
      const qsizetype window = rate / 20;
      const qsizetype frames = size / (2 * channels);
      const qsizetype quiet_windows = gap_ms / 50;
      std::vector<double> onsets;
      qsizetype quiet = quiet_windows;
      for (qsizetype start = 0; start < frames; start += window) {
        bool loud = false;
        for (qsizetype f = start; f < std::min(frames, start + window) && !loud; ++f)
          for (int c = 0; c < channels; ++c)
            loud = loud || std::abs(qint16(u16(at + 8 + (f * channels + c) * 2)) / 32768.0) > level;
        if (loud && quiet >= quiet_windows) onsets.push_back(double(start) / rate);
        quiet = loud ? 0 : quiet + 1;
      }
      return onsets;
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

QString Describe(const std::vector<double>& onsets) {
  QStringList parts;
  for (double t : onsets) parts << QString::number(t, 'f', 2);
  return QStringLiteral("%1 onsets at %2").arg(onsets.size()).arg(parts.join(' '));
}

}  // namespace

class SoundPlaybackTest : public QObject {
  Q_OBJECT

  static constexpr qint64 kBytesPerSecond = 44100 * 2 * 2;  // what parecord records

  QString sink_;
  QTemporaryDir dir_;
  QProcess recorder_;
  QString recording_;

  // Records the sink from now on; the recording holds what was played once
  // the monitor is connected.
  void StartRecording(const QString& name) {
    recording_ = dir_.filePath(name);
    recorder_.start("parecord",
                    {"--latency-msec=20", "--device=" + sink_ + ".monitor", "--file-format=wav", recording_});
    QVERIFY(recorder_.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(!Run("pactl", {"list", "short", "source-outputs"}).trimmed().isEmpty(), 30000);
    // Connected is not yet recording: wait for a fifth of a second in the file.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(recording_).size() > 44 + kBytesPerSecond / 5, 30000);
  }

  // Stops once what was played has passed the monitor and been written:
  // a second and a half more of recording.
  std::vector<double> StopRecording() {
    const qint64 at_end = QFileInfo(recording_).size();
    [&] { QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(recording_).size() > at_end + kBytesPerSecond * 3 / 2, 30000); }();
    recorder_.terminate();
    recorder_.waitForFinished(30000);
    return Onsets(recording_, 0.1, 300);
  }

  // One chat line every `msecs`, each let through to the desktop on time.
  static void LinesApart(testing::TrayFixture& tray, int lines, int msecs) {
    QElapsedTimer clock;
    clock.start();
    for (int line = 0; line < lines; ++line) {
      QTRY_VERIFY_WITH_TIMEOUT(clock.elapsed() >= qint64{line} * msecs, 30000);
      tray.tray->NotifyChatLine("Bob", "ahoj");
      testing::TrayFixture::Settle();
    }
  }

 private slots:
  void initTestCase() {
    sink_ = qEnvironmentVariable("KESTROVIA_TEST_SINK");
    if (sink_.isEmpty()) QSKIP("needs the null sink of with-desktop.sh --sound");
    QVERIFY(dir_.isValid());
  }

  void everyLineClicksOnTime() {
    testing::TrayFixture tray;
    tray.options.PlaySound = true;
    tray.Created();
    tray.window.show();  // only the sound, no balloons
    StartRecording("lines.wav");
    LinesApart(tray, 20, 1500);
    const std::vector<double> onsets = StopRecording();
    qInfo().noquote() << Describe(onsets);
    QVERIFY2(onsets.size() == 20, qPrintable(Describe(onsets)));
    // The recording starts at its first sound, so only the gaps tell the time.
    for (std::size_t i = 1; i < onsets.size(); ++i)
      QVERIFY2(std::abs(onsets[i] - onsets[i - 1] - 1.5) < 0.35, qPrintable(Describe(onsets)));
  }

  // A burst of lines may click once, but the lines after it each click.
  void linesAfterABurstStillClick() {
    testing::TrayFixture tray;
    tray.options.PlaySound = true;
    tray.Created();
    tray.window.show();
    StartRecording("burst.wav");
    for (int line = 0; line < 1000; ++line) {
      tray.tray->NotifyChatLine("Bob", "ahoj");
      if (line % 64 == 0) testing::TrayFixture::Settle();  // a flood comes in several reads
    }
    testing::TrayFixture::Settle();
    QTest::qWait(0);
    QElapsedTimer pause;
    pause.start();
    QTRY_VERIFY_WITH_TIMEOUT(pause.elapsed() >= 1500, 30000);
    LinesApart(tray, 5, 1500);
    const std::vector<double> onsets = StopRecording();
    qInfo().noquote() << Describe(onsets);
    QVERIFY2(onsets.size() >= 6, qPrintable(Describe(onsets)));
    // The last five are the lines after the burst, each one on time.
    for (std::size_t i = onsets.size() - 4; i < onsets.size(); ++i)
      QVERIFY2(std::abs(onsets[i] - onsets[i - 1] - 1.5) < 0.35, qPrintable(Describe(onsets)));
  }
};

QTEST_MAIN(SoundPlaybackTest)
#include "sound_playback_test.moc"
