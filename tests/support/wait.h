#pragma once
// The one way the tests wait: poll a condition while the event loop runs,
// up to a deadline. No fixed waits anywhere.
#include <QDeadlineTimer>
#include <QTest>

namespace kestrovia::testing {

inline constexpr int kDefaultWaitMs = 10000;

// Polls `done` every `poll_ms` while the event loop runs, for at most `ms`
// milliseconds; the answer is the last poll's. (QTRY_* asks once more after
// success, which a condition that passes through steps may no longer meet.)
template <class Done>
bool WaitFor(Done&& done, int ms = kDefaultWaitMs, int poll_ms = 5) {
  QDeadlineTimer deadline(ms);
  for (;;) {
    if (done()) return true;
    if (deadline.hasExpired()) return false;
    QTest::qWait(poll_ms);
  }
}

}  // namespace kestrovia::testing
