#include "tray/tray_icon.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWidget>
#include <algorithm>

#include "tray/desktop_notifications.h"

namespace kestrovia {

QString CutToLimit(const QString& text, qsizetype limit) {
  if (text.size() <= limit) return text;
  qsizetype cut = std::max<qsizetype>(limit, 0);
  if (cut > 0 && text.at(cut - 1).isHighSurrogate()) --cut;
  return text.left(cut);
}

namespace {

QSystemTrayIcon::MessageIcon ToMessageIcon(BalloonIcon icon) {
  switch (icon) {
    case BalloonIcon::Info:
      return QSystemTrayIcon::Information;
    case BalloonIcon::Warning:
      return QSystemTrayIcon::Warning;
    case BalloonIcon::Error:
      return QSystemTrayIcon::Critical;
    case BalloonIcon::None:
      break;
  }
  return QSystemTrayIcon::NoIcon;
}

}  // namespace

namespace {
constexpr int kTrayWatchMs = 1000;
}  // namespace

TrayIcon::TrayIcon(QObject* parent) : QObject(parent), icon_(this), notifications_(DesktopNotifications::ForDesktop()) {
  connect(&icon_, &QSystemTrayIcon::activated, this, &TrayIcon::OnActivated);
  connect(&tray_watch_, &QTimer::timeout, this, &TrayIcon::CheckTrayWhileHidden);
}

TrayIcon::~TrayIcon() = default;

void TrayIcon::SetIconList(QList<QIcon> images) {
  images_ = std::move(images);
  SetIconIndex(index_);
}

QIcon TrayIcon::ShownImage() const {
  if (images_.isEmpty()) return {};
  return images_.at(std::clamp<qsizetype>(index_, 0, images_.size() - 1));
}

void TrayIcon::SetIconIndex(int index) {
  const bool changed = index != index_;
  index_ = index;
  icon_.setIcon(ShownImage());
  if (changed) emit IconIndexChanged(index_);
}

void TrayIcon::SetHint(const QString& hint) { icon_.setToolTip(CutToLimit(hint, kHintLimit)); }

QString TrayIcon::Hint() const { return icon_.toolTip(); }

void TrayIcon::SetPopupMenu(QMenu* menu) { icon_.setContextMenu(menu); }

void TrayIcon::SetIconVisible(bool visible) { icon_.setVisible(visible); }

bool TrayIcon::IconVisible() const { return icon_.isVisible(); }

void TrayIcon::SetBalloonImage(const QIcon& image) {
  balloon_image_ = image;
  if (notifications_)
    notifications_->SetImage(image.pixmap(QSize(kBalloonImageSize, kBalloonImageSize), 1.0).toImage());
}

void TrayIcon::ShowBalloon(const QString& title, const QString& text, BalloonIcon icon, std::uint8_t timeout_seconds) {
  const QString shown_title = CutToLimit(title, kBalloonTitleLimit);
  const QString shown_text = CutToLimit(text, kBalloonTextLimit);
  const int msecs = int{timeout_seconds} * 1000;
  // To the desktop's notification service wherever one runs, whatever the
  // tray: Qt would draw its own balloon beside an XEmbed tray, and beside a
  // StatusNotifier host would pass the text on as markup without replacing
  // the previous notification. Qt's own balloon and Windows' are plain text.
  if (notifications_ && notifications_->Available())
    notifications_->Show(shown_title, shown_text, msecs);
  else if (!balloon_image_.isNull())
    icon_.showMessage(shown_title, shown_text, balloon_image_, msecs);
  else
    icon_.showMessage(shown_title, shown_text, ToMessageIcon(icon), msecs);
  emit BalloonHintShow(shown_title, shown_text, icon, msecs);
}

bool TrayIcon::TrayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void TrayIcon::OnActivated(QSystemTrayIcon::ActivationReason reason) {
  // Qt reports a double click as Trigger then DoubleClick (XEmbed, Windows),
  // and StatusNotifier hosts as two Triggers: either way it acts once. Two
  // Triggers count as one double click by the rule Qt applies to the mouse:
  // close in time and in place.
  if (reason != QSystemTrayIcon::Trigger) return;
  // An XEmbed tray reports the press; the click counts at the release, as
  // everywhere else (StatusNotifier hosts and Windows report the release).
  if (QGuiApplication::mouseButtons() & Qt::LeftButton) {
    if (!awaiting_release_) qApp->installEventFilter(this);
    awaiting_release_ = true;
    return;
  }
  CountClick();
}

void TrayIcon::CountClick() {
  const QStyleHints* hints = QGuiApplication::styleHints();
  const QPoint at = QCursor::pos();
  if (last_click_.isValid() && last_click_.elapsed() < hints->mouseDoubleClickInterval() &&
      (at - last_click_at_).manhattanLength() <= hints->mouseDoubleClickDistance()) {
    last_click_.invalidate();
    return;
  }
  last_click_.start();
  last_click_at_ = at;
  emit Click();
}

void TrayIcon::SetMainWindow(QWidget* window) {
  if (window_) window_->removeEventFilter(this);
  window_ = window;
  if (window_) window_->installEventFilter(this);
}

bool TrayIcon::MainWindowShowing() const { return window_ && window_->isVisible() && !window_->isMinimized(); }

void TrayIcon::ShowMainWindow() {
  if (!window_) return;
  const Qt::WindowStates state = window_->windowState();
  if (state & Qt::WindowMinimized) window_->setWindowState(state & ~Qt::WindowMinimized);
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void TrayIcon::MinimizeMainWindow() {
  if (!window_ || !window_->isVisible()) return;
  if (minimize_to_tray_ && TrayAvailable())
    window_->hide();
  else
    window_->showMinimized();
}

void TrayIcon::KeepHiddenWindowReachable() {
  // Qt tells of no tray that goes (XEmbed's or a StatusNotifier host): it
  // is asked, once a second, and only while the window is hidden.
  if (!tray_watch_.isActive()) tray_watch_.start(kTrayWatchMs);
}

void TrayIcon::CheckTrayWhileHidden() {
  if (!window_ || window_->isVisible()) {
    tray_watch_.stop();
    return;
  }
  if (TrayAvailable()) return;
  tray_watch_.stop();
  window_->showMinimized();
}

void TrayIcon::AskForAttention() {
  if (window_) QApplication::alert(window_, 0);  // 0: until the window is activated
}

bool TrayIcon::eventFilter(QObject* watched, QEvent* event) {
  if (awaiting_release_ && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    awaiting_release_ = false;
    qApp->removeEventFilter(this);
    // After the release has reached its widget: the click may hide or show windows.
    QMetaObject::invokeMethod(this, &TrayIcon::CountClick, Qt::QueuedConnection);
  }
  if (watched == window_ && event->type() == QEvent::Hide) KeepHiddenWindowReachable();
  // Minimised by the title bar, the window menu or the task bar: hide the
  // window into the tray, once the window system has finished minimising.
  // Without a tray it stays an ordinary minimised window, or it would be lost.
  if (watched == window_ && event->type() == QEvent::WindowStateChange && minimize_to_tray_ && window_->isMinimized() &&
      TrayAvailable())
    QMetaObject::invokeMethod(this, &TrayIcon::HideMinimizedIntoTray, Qt::QueuedConnection);
  return QObject::eventFilter(watched, event);
}

void TrayIcon::HideMinimizedIntoTray() {
  if (window_ && window_->isVisible() && window_->isMinimized() && TrayAvailable()) window_->hide();
}

}  // namespace kestrovia
