// Desktops whose tray icon shows its own balloons (Windows, macOS): Qt's
// balloon is used, and this service is never needed.
#include "tray/desktop_notifications.h"

namespace kestrovia {

struct DesktopNotifications::State {};

std::unique_ptr<DesktopNotifications> DesktopNotifications::ForTrayIcon() { return nullptr; }

DesktopNotifications::DesktopNotifications() = default;

DesktopNotifications::~DesktopNotifications() = default;

void DesktopNotifications::Show(const QString&, const QString&, BalloonIcon, int) {}

}  // namespace kestrovia
