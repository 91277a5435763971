#pragma once
// The program's icon in the desktop's notification area, as the main window
// uses it: an image picked by index from a list, a tooltip, a popup menu on
// the right button, one click signal for the left button, balloons, and the
// hiding of the main window into the tray when it is minimised.
//
// Qt already puts the icon back when the desktop's tray restarts or appears
// after the program (XEmbed tray manager selection, StatusNotifierWatcher
// registration, Windows' "TaskbarCreated"), so nothing here watches for that.
#include <QElapsedTimer>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdint>
#include <memory>

class QMenu;
class QWidget;

namespace kestrovia {

class DesktopNotifications;

enum class BalloonIcon { None = 0, Info = 1, Warning = 2, Error = 3 };

// What the desktop's tray takes, in UTF-16 units.
inline constexpr qsizetype kHintLimit = 127;
inline constexpr qsizetype kBalloonTitleLimit = 63;
inline constexpr qsizetype kBalloonTextLimit = 255;

// At most `limit` UTF-16 units of `text`, one fewer where the cut would split
// a surrogate pair.
QString CutToLimit(const QString& text, qsizetype limit);

class TrayIcon : public QObject {
  Q_OBJECT

 public:
  explicit TrayIcon(QObject* parent = nullptr);
  ~TrayIcon() override;

  void SetIconList(QList<QIcon> images);
  const QList<QIcon>& IconList() const { return images_; }
  // Shows image `index` of the list at once; an index past the end shows the
  // last image, one below zero the first.
  void SetIconIndex(int index);
  int IconIndex() const { return index_; }
  QIcon ShownImage() const;

  void SetHint(const QString& hint);  // cut to kHintLimit
  QString Hint() const;
  void SetPopupMenu(QMenu* menu);  // opened by the right button; not owned
  void SetIconVisible(bool visible);
  bool IconVisible() const;

  // The picture shown in each balloon (the program's emblem), by the
  // desktop's notification service and by Qt's own balloon alike; without
  // one, Qt's balloon shows its kind's icon.
  void SetBalloonImage(const QIcon& image);

  // Replaces any balloon the icon shows. Title and text are cut to their
  // limits and always shown as they stand, never as markup.
  void ShowBalloon(const QString& title, const QString& text, BalloonIcon icon, std::uint8_t timeout_seconds);

  // Whether the desktop has a notification area now.
  static bool TrayAvailable();

  // The window that minimising hides into the tray; watched, not owned.
  void SetMainWindow(QWidget* window);
  void SetMinimizeToTray(bool on) { minimize_to_tray_ = on; }
  // Showing: visible and not minimised. A window covered by others shows.
  bool MainWindowShowing() const;
  // Restores the main window from the tray or from the task bar (a
  // maximised window stays maximised), shows it and brings it to the front.
  void ShowMainWindow();
  // The application's minimise: into the tray when there is one, otherwise
  // an ordinary minimised window. A hidden window stays as it is.
  void MinimizeMainWindow();
  // While the main window is hidden, the tray is watched: if it goes, the
  // window comes back as an ordinary minimised window, so that the task bar
  // still reaches the program. Begins by itself whenever the window hides.
  void KeepHiddenWindowReachable();
  // Marks the main window as wanting the user (the window manager's
  // urgency, the task bar's flashing on Windows) until it is activated.
  void AskForAttention();

 signals:
  // A left click on the icon; a double click gives one.
  void Click();
  void IconIndexChanged(int index);
  // A balloon was handed to the desktop, after the limits were applied.
  void BalloonHintShow(const QString& title, const QString& text, kestrovia::BalloonIcon icon, int msecs);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OnActivated(QSystemTrayIcon::ActivationReason reason);
  void HideMinimizedIntoTray();
  void CheckTrayWhileHidden();
  void CountClick();

  QSystemTrayIcon icon_;
  std::unique_ptr<DesktopNotifications> notifications_;
  QList<QIcon> images_;
  QIcon balloon_image_;
  int index_ = 0;
  QPointer<QWidget> window_;
  bool minimize_to_tray_ = true;
  QElapsedTimer last_click_;
  QPoint last_click_at_;
  bool awaiting_release_ = false;
  QTimer tray_watch_;
};

}  // namespace kestrovia
