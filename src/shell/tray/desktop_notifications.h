#pragma once
// The desktop's notification service (org.freedesktop.Notifications on the
// session bus). Wherever one runs, the balloons go to it whatever the tray,
// so that they take the desktop's look, placement and do-not-disturb: a new
// one replaces the one still shown, it carries the program's icon and desktop
// entry, and the text is escaped when the service reads markup in the body,
// so that it is shown as it stands. One implementation file per platform,
// chosen in tray.cmake.
//
// The icon goes both by name, for daemons that look it up in the icon theme,
// and as the picture itself (the image-data hint), which every daemon shows
// wherever the program runs from: a program run from its build has no icon
// installed, and some daemons never look a name up.
#include <QImage>
#include <QString>
#include <memory>

namespace kestrovia {

// The program's icon and desktop entry (its file name without ".desktop"),
// as installed.
inline constexpr char kIconName[] = "kestrovia";
inline constexpr char kDesktopEntryName[] = KESTROVIA_APP_ID;
// The size of the picture in a balloon: what the daemons show at scale 1
// (xfce4-notifyd 48, dunst up to its max_icon_size), drawn, not scaled.
inline constexpr int kBalloonImageSize = 48;

class DesktopNotifications {
 public:
  // Null where the desktop has no such service to offer: Windows, the
  // offscreen platform, no session bus.
  static std::unique_ptr<DesktopNotifications> ForDesktop();

  DesktopNotifications();
  ~DesktopNotifications();
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  // Whether a service runs now.
  bool Available() const;
  // The picture that every balloon carries from now on (kBalloonImageSize).
  void SetImage(const QImage& image);
  void Show(const QString& title, const QString& text, int msecs);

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
