#pragma once
// The desktop's notification service, for the desktops where Qt shows the
// tray icon as a StatusNotifierItem over D-Bus and would send the balloons to
// the freedesktop notification service too. There the balloons go through
// this class instead: a new one replaces the one still shown, and the text is
// escaped when the service reads markup in the body, so that it is shown as
// it stands. One implementation file per platform, chosen in tray.cmake.
#include <QString>
#include <memory>

namespace kestrovia {

enum class BalloonIcon;

class DesktopNotifications {
 public:
  // Null when Qt does not show the tray icon over D-Bus (XEmbed trays,
  // Windows, offscreen, no session bus). Asks what Qt's Unix platform theme
  // asks when it makes a tray icon.
  static std::unique_ptr<DesktopNotifications> ForTrayIcon();

  DesktopNotifications();
  ~DesktopNotifications();
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  void Show(const QString& title, const QString& text, BalloonIcon icon, int msecs);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The body text in the service's markup: "&", "<" and ">" as entities.
inline QString EscapeNotificationMarkup(const QString& text) {
  QString escaped;
  escaped.reserve(text.size());
  for (const QChar c : text) {
    if (c == u'&')
      escaped += QStringLiteral("&amp;");
    else if (c == u'<')
      escaped += QStringLiteral("&lt;");
    else if (c == u'>')
      escaped += QStringLiteral("&gt;");
    else
      escaped += c;
  }
  return escaped;
}

}  // namespace kestrovia
