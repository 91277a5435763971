#pragma once
// The chat connection's idle timer over a single-shot QTimer.
#include <QTimer>
#include <functional>
#include <utility>

#include "connection/idle_timer.h"

namespace kestrovia {

class QtIdleTimer : public IIdleTimer {
 public:
  explicit QtIdleTimer(std::function<void()> on_timeout) {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [handler = std::move(on_timeout)] { handler(); });
  }
  void Restart(int milliseconds) override { timer_.start(milliseconds); }
  void Stop() override { timer_.stop(); }

 private:
  QTimer timer_;
};

}  // namespace kestrovia
