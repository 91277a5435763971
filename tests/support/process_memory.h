#pragma once
// The process's resident memory, and a pulse that proves the event loop
// keeps turning while it samples that memory.
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <algorithm>

namespace kestrovia::testing {

// One field of /proc/self/status in bytes ("VmRSS", "VmHWM"); -1 when absent.
inline qint64 ProcStatusBytes(const char* field) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  const QByteArray prefix = QByteArray(field) + ':';
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(prefix)) return line.mid(prefix.size()).trimmed().split(' ').front().toLongLong() * 1024;
  }
  return -1;
}

inline qint64 ResidentBytes() { return ProcStatusBytes("VmRSS"); }

// Starts a new peak of resident memory (VmHWM) at the current size; false
// where the kernel does not offer it.
inline bool ResetResidentPeak() {
  QFile clear(QStringLiteral("/proc/self/clear_refs"));
  return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// A timer that keeps firing while a case runs. Each tick also samples the
// resident memory, so that a peak between two reads of VmHWM is seen even
// where VmHWM cannot be reset.
class Pulse {
 public:
  Pulse() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      ++ticks_;
      peak_ = std::max(peak_, ResidentBytes());
      longest_gap_ = std::max(longest_gap_, since_last_.restart());
    });
    timer_.start(5);
    since_last_.start();
  }
  // For the printed figures only: the longest time between two ticks.
  qint64 LongestGapMs() const { return longest_gap_; }
  int Ticks() const { return ticks_; }
  qint64 SampledPeak() const { return peak_; }
  void ResetPeak() {
    peak_ = ResidentBytes();
    longest_gap_ = 0;
    since_last_.restart();
  }

 private:
  QTimer timer_;
  int ticks_ = 0;
  qint64 peak_ = 0;
  QElapsedTimer since_last_;
  qint64 longest_gap_ = 0;
};

}  // namespace kestrovia::testing
