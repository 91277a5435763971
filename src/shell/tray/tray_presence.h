#pragma once
// The main window's presence on the desktop beyond the window itself: its
// tray icon with the three images and the tray menu, the sound for each chat
// line, the tray image and balloon for lines that arrive while the window is
// not showing, and the call-up that brings the window to the front. The
// main window owns one of these from its building to its destruction and
// forwards the calls below; the icon is in the tray for that whole time.
//
// Tray image: the person while the window is being built, the emblem from
// its creation step, the envelope when a chat line arrives unseen, and the
// emblem again when a tray click shows the window.
#include <QIcon>
#include <QList>
#include <QMenu>
#include <QObject>
#include <QPointer>

#include "protocol/bytes.h"
#include "settings/options.h"
#include "tray/sound_player.h"
#include "tray/tray_icon.h"

class QWidget;

namespace kestrovia {

// The image list shared by the tray and the user list, by index.
enum class TrayImage { Person = 0, Emblem = 1, Envelope = 2 };

// The sizes each image is drawn in, for every tray, panel and scale.
inline constexpr int kImageSizes[] = {16, 22, 24, 32, 48, 64};

QList<QIcon> LoadImageList1();

class TrayPresence : public QObject {
  Q_OBJECT

 public:
  // `options` is read at every notification and may be set to null once the
  // window has released it; notifications then do nothing.
  TrayPresence(QWidget* main_window, const TOptions* options, QObject* parent = nullptr);
  ~TrayPresence() override;

  void SetOptions(const TOptions* options) { options_ = options; }

  TrayIcon& CoolTrayIcon1() { return tray_; }
  QMenu& PopupMenu1() { return menu_; }
  SoundPlayer& MediaPlayer1() { return player_; }
  const QList<QIcon>& ImageList1() const { return tray_.IconList(); }
  QIcon Image(TrayImage image) const { return ImageList1().value(static_cast<int>(image)); }

  void SetTrayImage(TrayImage image) { tray_.SetIconIndex(static_cast<int>(image)); }
  TrayImage ShownTrayImage() const { return static_cast<TrayImage>(tray_.IconIndex()); }

  // The program's first showing of the window: shown, or with the
  // start-minimised setting hidden in the tray, or minimised when the
  // desktop has no tray (a hidden window there could not be found again).
  void ShowMainFormAtStart(bool start_minimized);

  // After a chat line went into the log: the sound, then, when the window
  // is not showing, tray image 2 and the balloon "<nick> text"; without a
  // tray the minimised window also asks for attention until it is shown.
  void NotifyChatLine(BytesView nick, BytesView text);
  // After a call-up notice: the window in front of all others, restored
  // from the tray if need be, and an ordinary window again afterwards.
  void AttractAttention();

  // A later start of the program with the same settings: the window shown
  // and in front, as a tray click that shows it does.
  void ShowForAnotherStart();

  void CoolTrayIcon1Click();
  void Minimalizovat1Click();
  void Zobrazit1Click();

 signals:
  // "Konec" in the tray menu: the main window closes itself.
  void Konec2Click();

 private:
  // What the chat lines since the last delivery asked for. Lines that come
  // in a burst are delivered together, on the next turn of the event loop:
  // the sound starts once, the image changes once and only the last line's
  // balloon shows, as if each line had replaced the one before.
  struct Pending {
    bool sound = false;
    QString sound_file;
    bool unseen = false;
    bool balloon = false;
    Bytes balloon_text;
  };
  void Deliver();

  QPointer<QWidget> window_;
  const TOptions* options_;
  QMenu menu_;  // PopupMenu1
  SoundPlayer player_;
  TrayIcon tray_;
  Pending pending_;
  bool delivery_posted_ = false;
  bool attended_this_turn_ = false;
};

}  // namespace kestrovia
