#pragma once
// The signal that asks the server to reread its files: SIGHUP where the
// system has it (reload_signal_posix.cpp), none on Windows
// (reload_signal_win32.cpp).
#include <functional>
#include <memory>

#include <asio/io_context.hpp>

namespace kestrovia::server {

class ReloadSignal {
 public:
  // `reload` runs on the event loop's thread, once for each signal.
  ReloadSignal(asio::io_context& io, std::function<void()> reload);
  ~ReloadSignal();
  ReloadSignal(const ReloadSignal&) = delete;
  ReloadSignal& operator=(const ReloadSignal&) = delete;
  // Stops waiting, so that the event loop can run dry.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrovia::server
