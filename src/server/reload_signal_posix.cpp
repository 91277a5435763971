/*
 * Keeps one wait for SIGHUP pending on the event loop, renewed after each reload until Stop()
 * cancels it.
 */
#include <csignal>

#include <asio/signal_set.hpp>

#include "server/reload_signal.h"

namespace kestrovia::server {

struct ReloadSignal::Impl {
  Impl(asio::io_context& io, std::function<void()> reload) : signals(io, SIGHUP), reload(std::move(reload)) {}
  void Wait() {
    signals.async_wait([this](const asio::error_code& error, int) {
      // Cancelling or destroying the set ends the wait with an error, perhaps after this object is
      // gone, so no member is touched.
      if (error) return;
      reload();
      Wait();
    });
  }
  asio::signal_set signals;
  std::function<void()> reload;
};

ReloadSignal::ReloadSignal(asio::io_context& io, std::function<void()> reload)
    : impl_(std::make_unique<Impl>(io, std::move(reload))) {
  impl_->Wait();
}

ReloadSignal::~ReloadSignal() = default;

void ReloadSignal::Stop() {
  asio::error_code ignored;
  impl_->signals.cancel(ignored);
}

}  // namespace kestrovia::server
