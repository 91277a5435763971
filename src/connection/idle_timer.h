#pragma once
// A one-shot timer; the connection uses it to stop waiting for the rest of a
// message that stopped arriving.
namespace kestrovia {

class IIdleTimer {
 public:
  virtual ~IIdleTimer() = default;
  virtual void Restart(int milliseconds) = 0;
  virtual void Stop() = 0;
};

}  // namespace kestrovia
