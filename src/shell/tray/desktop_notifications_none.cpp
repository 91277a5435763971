// Desktops whose tray icon shows its own balloons (Windows): Qt's balloon is
// used, and this service is never needed.
#include "tray/desktop_notifications.h"

namespace kestrovia {

struct DesktopNotifications::State {};

std::unique_ptr<DesktopNotifications> DesktopNotifications::ForDesktop() { return nullptr; }

DesktopNotifications::DesktopNotifications() = default;

DesktopNotifications::~DesktopNotifications() = default;

bool DesktopNotifications::Available() const { return false; }

void DesktopNotifications::SetImage(const QImage&) {}

void DesktopNotifications::Show(const QString&, const QString&, int) {}

}  // namespace kestrovia
