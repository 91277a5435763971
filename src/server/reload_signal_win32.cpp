// Windows has no SIGHUP; a service there is restarted to read new files.
#include "server/reload_signal.h"

namespace kestrovia::server {

struct ReloadSignal::Impl {};

ReloadSignal::ReloadSignal(asio::io_context&, std::function<void()>) {}
ReloadSignal::~ReloadSignal() = default;
void ReloadSignal::Stop() {}

}  // namespace kestrovia::server
