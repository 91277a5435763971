#include "tray/tray_presence.h"

#include <QApplication>
#include <QWidget>
#include <QWindow>
#include <utility>

#include "qt_text.h"

// Resources of a static library are linked only when something names them.
static void InitTrayResources() { Q_INIT_RESOURCE(tray); }

namespace kestrovia {

namespace {

const QString kTitle = QStringLiteral("Kestrovia");
constexpr std::uint8_t kBalloonSeconds = 20;

}  // namespace

QList<QIcon> LoadImageList1() {
  InitTrayResources();
  QList<QIcon> images;
  for (const char* name : {"person", "emblem", "envelope"}) {
    const QString base = QStringLiteral(":/kestrovia/images/") + QLatin1String(name);
    // Every size drawn: each tray, panel and scale takes the one it needs
    // (a StatusNotifier host gets them all).
    QIcon icon;
    for (const int size : kImageSizes) icon.addFile(base + QStringLiteral("-%1.png").arg(size), QSize(size, size));
    images << icon;
  }
  return images;
}

TrayPresence::TrayPresence(QWidget* main_window, const TOptions* options, QObject* parent)
    : QObject(parent), window_(main_window), options_(options) {
  menu_.addAction(QStringLiteral("Minimalizovat"), this, &TrayPresence::Minimalizovat1Click)
      ->setObjectName(QStringLiteral("Minimalizovat1"));
  menu_.addAction(QStringLiteral("Zobrazit"), this, &TrayPresence::Zobrazit1Click)
      ->setObjectName(QStringLiteral("Zobrazit1"));
  menu_.addAction(QStringLiteral("Konec"), this, &TrayPresence::Konec2Click)->setObjectName(QStringLiteral("Konec2"));
  menu_.setObjectName(QStringLiteral("PopupMenu1"));

  tray_.SetIconList(LoadImageList1());
  SetTrayImage(TrayImage::Person);
  tray_.SetBalloonImage(Image(TrayImage::Emblem));
  tray_.SetHint(kTitle);
  tray_.SetPopupMenu(&menu_);
  tray_.SetMainWindow(main_window);
  tray_.SetMinimizeToTray(true);
  connect(&tray_, &TrayIcon::Click, this, &TrayPresence::CoolTrayIcon1Click);
  tray_.SetIconVisible(true);
}

TrayPresence::~TrayPresence() = default;

void TrayPresence::ShowMainFormAtStart(bool start_minimized) {
  if (!window_) return;
  if (!start_minimized)
    window_->show();
  else if (!TrayIcon::TrayAvailable())
    window_->showMinimized();
  else
    tray_.KeepHiddenWindowReachable();  // never shown: no hide to begin the watch
}

void TrayPresence::NotifyChatLine(BytesView nick, BytesView text) {
  if (!options_) return;
  // Everything the line asks for is decided now, from the settings and the
  // window as they are, and delivered in the order sound, image, balloon. A
  // sound file that cannot be opened costs only the sound.
  if (options_->PlaySound) {
    pending_.sound = true;
    pending_.sound_file = ToQString(options_->SoundFile);
  }
  if (!tray_.MainWindowShowing()) {
    pending_.unseen = true;
    if (options_->ShowBubbles) {
      pending_.balloon = true;
      pending_.balloon_text.assign("<").append(nick).append("> ").append(text);
    }
  }
  if (!delivery_posted_) {
    delivery_posted_ = true;
    QMetaObject::invokeMethod(this, &TrayPresence::Deliver, Qt::QueuedConnection);
  }
}

void TrayPresence::Deliver() {
  delivery_posted_ = false;
  const Pending due = std::exchange(pending_, Pending{});
  if (due.sound) {
    player_.SetFileName(due.sound_file);
    if (player_.Open()) player_.Play();
  }
  if (due.unseen) {
    SetTrayImage(TrayImage::Envelope);
    // Without a tray nothing would show the envelope: the minimised window
    // itself asks for the user until it is shown.
    if (!TrayIcon::TrayAvailable()) tray_.AskForAttention();
  }
  if (due.balloon) tray_.ShowBalloon(kTitle, ToQString(due.balloon_text), BalloonIcon::Info, kBalloonSeconds);
}

void TrayPresence::AttractAttention() {
  // A burst of call-ups brings the window forward once per turn of the
  // event loop: until the turn ends nothing else can come above it, and on
  // X11 each time costs the window manager several requests (100,000
  // notices in one burst froze the desktop for seconds). A window hidden
  // or minimised again meanwhile is brought forward again.
  if (attended_this_turn_ && tray_.MainWindowShowing()) return;
  if (!attended_this_turn_) {
    attended_this_turn_ = true;
    QMetaObject::invokeMethod(
        this, [this] { attended_this_turn_ = false; }, Qt::QueuedConnection);
  }
  Deliver();
  if (!window_) return;
  tray_.ShowMainWindow();
  // Above all other windows for a moment, then an ordinary window again.
  // This goes to the native window alone: changing the widget's flags
  // would make a new native window. Where the desktop refuses to hand over
  // the focus, the window is at least raised and marked as wanting
  // attention.
  if (QWindow* native = window_->windowHandle()) {
    native->setFlag(Qt::WindowStaysOnTopHint, true);
    window_->raise();
    native->setFlag(Qt::WindowStaysOnTopHint, false);
  }
  QApplication::alert(window_);
}

void TrayPresence::CoolTrayIcon1Click() {
  // Lines still to be delivered arrived before the click.
  Deliver();
  if (tray_.MainWindowShowing()) {
    tray_.MinimizeMainWindow();
  } else {
    tray_.ShowMainWindow();
    SetTrayImage(TrayImage::Emblem);
  }
}

void TrayPresence::ShowForAnotherStart() {
  Deliver();
  tray_.ShowMainWindow();
  SetTrayImage(TrayImage::Emblem);
}

void TrayPresence::Minimalizovat1Click() {
  Deliver();
  tray_.MinimizeMainWindow();
}

void TrayPresence::Zobrazit1Click() {
  Deliver();
  tray_.ShowMainWindow();
}

}  // namespace kestrovia
