// The tray as a person meets it, on a real X server: with-desktop.sh gives
// this test its own Xvfb, session bus and openbox, and the test runs the
// XEmbed tray host (tint2) itself, so that it can also start it late and
// restart it. Clicks go through the X server with xdotool; what the window
// manager did is read back with xprop. A plain window stands in for the
// main window.
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <functional>

#include "support/wait.h"
#include "tray_fixture.h"
#include "window_placement.h"

using namespace kestrovia;
using kestrovia::testing::TrayFixture;
using kestrovia::testing::WaitFor;

namespace {

constexpr int kDeadline = 20000;  // ms; generous for loaded machines

// The window manager's stacking may pass through steps on its way, so the
// answer is the last poll's rather than QTRY_*'s.
bool Eventually(const std::function<bool()>& condition) { return WaitFor(condition, kDeadline, 50); }

QString Output(const QString& program, const QStringList& args) {
  QProcess process;
  process.start(program, args);
  if (!process.waitForFinished(kDeadline)) return {};
  return QString::fromLocal8Bit(process.readAllStandardOutput());
}

bool Xdotool(const QStringList& args) {
  QProcess process;
  process.start("xdotool", args);
  return process.waitForFinished(kDeadline) && process.exitCode() == 0;
}

QList<WId> WindowList(const QString& property) {
  QList<WId> ids;
  const QString text = Output("xprop", {"-root", property});
  for (const QRegularExpressionMatch& m : QRegularExpression("0x[0-9a-fA-F]+").globalMatch(text))
    ids << WId(m.captured().toULongLong(nullptr, 16));
  return ids;
}

// The managed windows, bottom to top.
QList<WId> Stacking() { return WindowList("_NET_CLIENT_LIST_STACKING"); }

// Whether `upper` stands above `lower` (the panel stands above both).
bool Above(WId upper, WId lower) {
  const QList<WId> order = Stacking();
  return order.contains(lower) && order.indexOf(upper) > order.indexOf(lower);
}

WId ActiveWindow() {
  const QList<WId> ids = WindowList("_NET_ACTIVE_WINDOW");
  return ids.isEmpty() ? 0 : ids.first();
}

QString WmState(WId id) { return Output("xprop", {"-id", QString::number(id), "_NET_WM_STATE"}); }

// The tray host, started and ended by this test. Each test makes it after
// its tray icon and so ends it first: Qt notices a tray going away only
// while it has an icon in it (as the program always has). Ending it waits
// until Qt has noticed: Qt answers from the tray it last saw until its event
// loop handles the tray's going, and a test that fails runs no loop before
// the next one asks whether there is a tray.
class Tint2 {
 public:
  explicit Tint2(bool start = true) {
    if (start) Start();
  }
  ~Tint2() { Stop(); }
  void Start() {
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start("tint2", {"-c", qEnvironmentVariable("KESTROVIA_TINT2RC")});
    process_.waitForStarted();
  }
  void Stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(kDeadline)) process_.kill();
    process_.waitForFinished(kDeadline);
    WaitFor([] { return !TrayIcon::TrayAvailable(); }, kDeadline);
  }

 private:
  QProcess process_;
};

QSystemTrayIcon* NativeIcon(TrayFixture& f) { return f.tray->CoolTrayIcon1().findChild<QSystemTrayIcon*>(); }

// Where the X server shows the icon's own small window, when it is shown
// inside the tray host's window; empty otherwise.
QRect EmbeddedIcon() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->inherits("QSystemTrayIconSys")) continue;
    const QString info = Output("xwininfo", {"-id", QString::number(w->winId())});
    const QString tree = Output("xwininfo", {"-children", "-id", QString::number(w->winId())});
    const QString parent = QRegularExpression(R"(Parent window id: ([^\n]*))").match(tree).captured(1);
    if (parent.isEmpty() || parent.contains("the root window") || !info.contains("IsViewable")) return {};
    auto field = [&](const char* name) {
      return QRegularExpression(QString(name) + R"(:\s+(-?\d+))").match(info).captured(1).toInt();
    };
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
  }
  return {};
}

// In the tray, and settled there: where Qt places the icon is where the
// X server shows it.
bool Docked(TrayFixture& f) {
  if (!TrayIcon::TrayAvailable()) return false;
  const QRect shown = EmbeddedIcon();
  return !shown.isEmpty() && shown == NativeIcon(f)->geometry();
}

// What the tray shows: the envelope image is the only one with white in it.
bool TrayShowsEnvelope() {
  const QRect icon = EmbeddedIcon();
  if (icon.isEmpty()) return false;
  const QImage shown = QGuiApplication::primaryScreen()
                           ->grabWindow(0, icon.x(), icon.y(), icon.width(), icon.height())
                           .toImage()
                           .convertToFormat(QImage::Format_RGB32);
  int white = 0;
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x) white += shown.pixel(x, y) == qRgb(255, 255, 255);
  return white >= 20;
}

bool ClickAt(QPoint point, const QStringList& click) {
  return Xdotool(QStringList{"mousemove", QString::number(point.x()), QString::number(point.y())} + click);
}

// Clicks the icon below its middle (a balloon's arrow points at the middle
// itself), each time on the other side of it: the pointer moving further
// than a double click's reach keeps two quick clicks from being one double
// click, which acts only once.
bool ClickIcon(TrayFixture& f, const QStringList& click = {"click", "1"}) {
  static int side = 1;
  side = -side;
  if (!Docked(f)) return false;
  const QRect icon = EmbeddedIcon();
  const QPoint at = icon.center() + QPoint(side * icon.width() / 4, icon.height() / 4);
  return ClickAt(at, {}) && ClickAt(at, click);
}

bool ChooseFromMenu(TrayFixture& f, const QString& item) {
  QMenu& menu = f.tray->PopupMenu1();
  for (QAction* action : menu.actions())
    if (action->text() == item) return ClickAt(menu.mapToGlobal(menu.actionGeometry(action).center()), {"click", "1"});
  return false;
}

QList<QWidget*> VisibleBalloons() {
  QList<QWidget*> balloons;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->inherits("QBalloonTip") && w->isVisible()) balloons << w;
  return balloons;
}

// The texts of the balloon on show, each checked to be shown as plain text.
QStringList BalloonTexts() {
  const QList<QWidget*> balloons = VisibleBalloons();
  if (balloons.size() != 1) return {};
  QStringList texts;
  for (QLabel* label : balloons.first()->findChildren<QLabel*>())
    if (!label->text().isEmpty()) texts << (label->textFormat() == Qt::PlainText ? "" : "rich text: ") + label->text();
  return texts;
}

bool Exposed(QWidget& w) { return w.isVisible() && w.windowHandle() && w.windowHandle()->isExposed(); }

}  // namespace

class TrayDesktopTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) QSKIP("needs the X server of with-desktop.sh");
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    for (const char* tool : {"tint2", "xdotool", "xprop", "xmessage"})
      if (QStandardPaths::findExecutable(tool).isEmpty())
        QSKIP(qPrintable(QString("'%1' is not installed: no XEmbed tray host to test with").arg(tool)));
  }

  // Without a tray a minimised window stands for the icon: an unseen line
  // makes it ask for attention until the user shows it.
  void unseenLineWithoutATrayMakesTheWindowAskForAttention() {
    TrayFixture f;
    f.Created();
    QVERIFY(!TrayIcon::TrayAvailable());
    f.tray->ShowMainFormAtStart(true);
    QTRY_VERIFY_WITH_TIMEOUT(f.window.windowHandle() && f.window.windowHandle()->isVisible(), kDeadline);
    QVERIFY(f.window.isMinimized());
    const WId window = f.window.winId();
    QVERIFY(!WmState(window).contains("_NET_WM_STATE_DEMANDS_ATTENTION"));
    f.tray->NotifyChatLine("Pepa", "ahoj");
    QVERIFY(Eventually([&] { return WmState(window).contains("_NET_WM_STATE_DEMANDS_ATTENTION"); }));
    QVERIFY(Xdotool({"windowactivate", QString::number(window)}));
    QTRY_VERIFY_WITH_TIMEOUT(!f.window.isMinimized() && Exposed(f.window), kDeadline);
    QVERIFY(Eventually([&] { return !WmState(window).contains("_NET_WM_STATE_DEMANDS_ATTENTION"); }));
  }

  // With an XEmbed tray and a notification daemon running, a balloon is
  // the daemon's, not Qt's own drawn beside the tray.
  void balloonGoesToTheNotificationDaemon() {
    if (QStandardPaths::findExecutable("dunst").isEmpty() || QStandardPaths::findExecutable("dunstctl").isEmpty())
      QSKIP("'dunst' is not installed: no notification daemon to test with");
    QProcess daemon;
    daemon.setStandardOutputFile(QProcess::nullDevice());
    daemon.setStandardErrorFile(QProcess::nullDevice());
    daemon.start("dunst", {"-config", "/dev/null"});
    QVERIFY(daemon.waitForStarted());
    const auto stop = qScopeGuard([&] {
      daemon.terminate();
      if (!daemon.waitForFinished(kDeadline)) daemon.kill();
    });
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    QTRY_VERIFY_WITH_TIMEOUT(bus->isServiceRegistered("org.freedesktop.Notifications"), kDeadline);

    TrayFixture f;
    f.options.ShowBubbles = true;
    f.Created();
    Tint2 host;
    QTRY_VERIFY_WITH_TIMEOUT(Docked(f), kDeadline);
    f.tray->NotifyChatLine("Pepa", "ahoj & <b>nazdar</b>");
    QTRY_VERIFY_WITH_TIMEOUT(Output("dunstctl", {"count", "displayed"}).trimmed() == "1", kDeadline);
    // A closed notification goes into the history, which tells what was shown.
    QVERIFY(Output("dunstctl", {"close-all"}).isEmpty());
    QString shown;
    QTRY_VERIFY_WITH_TIMEOUT((shown = Output("dunstctl", {"history"})).contains("Pepa"), kDeadline);
    // dunst reads markup: the text must have come escaped to stand as it is.
    for (const char* part : {"\"Kestrovia\"", "\"<Pepa> ahoj & <b>nazdar</b>\""})
      QVERIFY2(shown.contains(part), qPrintable(shown));
    // Qt's own balloon is a window of the program's; none was drawn.
    for (QWidget* w : QApplication::topLevelWidgets())
      QVERIFY2(!w->isVisible() || !w->inherits("QBalloonTip"), "Qt drew its own balloon too");
    host.Stop();
    QTRY_VERIFY_WITH_TIMEOUT(!TrayIcon::TrayAvailable(), kDeadline);
  }

  // With no notification daemon, Qt draws the balloon itself: it shows the
  // emblem, not a generic icon of its kind.
  void ownBalloonShowsTheEmblem() {
    TrayFixture f;
    Tint2 host;
    f.options.ShowBubbles = true;
    f.Created();
    QTRY_VERIFY_WITH_TIMEOUT(Docked(f), kDeadline);
    f.tray->NotifyChatLine("Pepa", "ahoj");
    QTRY_COMPARE_WITH_TIMEOUT(VisibleBalloons().size(), 1, kDeadline);
    const QIcon emblem = f.tray->Image(TrayImage::Emblem);
    int pictures = 0;
    for (QLabel* label : VisibleBalloons().first()->findChildren<QLabel*>()) {
      const QPixmap shown = label->pixmap();
      if (shown.isNull()) continue;
      ++pictures;
      const QSize size = shown.deviceIndependentSize().toSize();
      QCOMPARE(shown.toImage().convertToFormat(QImage::Format_ARGB32),
               emblem.pixmap(size, shown.devicePixelRatio()).toImage().convertToFormat(QImage::Format_ARGB32));
    }
    QCOMPARE(pictures, 1);
  }

  // The tray goes (its host ends) while the window is hidden in it: the
  // window comes back as a minimised window with its task bar button, so
  // the program stays reachable.
  void trayThatGoesLeavesTheWindowReachable_data() {
    QTest::addColumn<bool>("started_minimized");
    QTest::newRow("hidden by the menu") << false;
    QTest::newRow("started hidden") << true;
  }
  void trayThatGoesLeavesTheWindowReachable() {
    QFETCH(bool, started_minimized);
    TrayFixture f;
    Tint2 host;
    f.Created();
    QTRY_VERIFY_WITH_TIMEOUT(Docked(f), kDeadline);
    f.tray->ShowMainFormAtStart(started_minimized);
    if (!started_minimized) {
      QTRY_VERIFY_WITH_TIMEOUT(Exposed(f.window), kDeadline);
      f.tray->Minimalizovat1Click();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!f.window.isVisible(), kDeadline);
    host.Stop();
    QTRY_VERIFY_WITH_TIMEOUT(f.window.isVisible(), kDeadline);
    QVERIFY(f.window.isMinimized());
    QVERIFY(Eventually([&] { return Stacking().contains(f.window.winId()); }));
  }

  // At log-on the tray may come up after the program; and a tray host can
  // restart. The icon must end up in the tray each time, and the window
  // must never be hidden where no tray could bring it back.
  void iconFindsTheTrayWhenItComesAndComesBack() {
    TrayFixture f;
    f.Created();
    QVERIFY(!TrayIcon::TrayAvailable());
    f.tray->ShowMainFormAtStart(true);
    QTRY_VERIFY_WITH_TIMEOUT(f.window.windowHandle() && f.window.windowHandle()->isVisible(), kDeadline);
    QVERIFY(f.window.isMinimized());
    QVERIFY2(Stacking().contains(f.window.winId()), "a minimised window keeps its task bar button");

    Tint2 host;
    QTRY_VERIFY_WITH_TIMEOUT(Docked(f), kDeadline);
    QVERIFY(f.window.isVisible());

    // A line makes the envelope the image; it stays through a restart.
    f.tray->NotifyChatLine("Pepa", "ahoj");
    QTRY_COMPARE_WITH_TIMEOUT(f.Image(), TrayImage::Envelope, kDeadline);
    host.Stop();
    QTRY_VERIFY_WITH_TIMEOUT(!Docked(f), kDeadline);
    host.Start();
    QTRY_VERIFY_WITH_TIMEOUT(Docked(f), kDeadline);
    QCOMPARE(NativeIcon(f)->icon().cacheKey(), f.tray->ImageList1().at(2).cacheKey());

    // Clicking the icon now brings the minimised window back.
    QVERIFY(ClickIcon(f));
    QTRY_VERIFY_WITH_TIMEOUT(Exposed(f.window) && !f.window.isMinimized(), kDeadline);
    QCOMPARE(f.Image(), TrayImage::Emblem);
  }

  void balloonAndClicks() {
    TrayFixture f;
    Tint2 host;
    f.options.ShowBubbles = true;
    f.Created();
    f.tray->ShowMainFormAtStart(false);
    QTRY_VERIFY_WITH_TIMEOUT(Docked(f) && Exposed(f.window), kDeadline);
    const WId window = f.window.winId();
    QSignalSpy clicks(&f.tray->CoolTrayIcon1(), &TrayIcon::Click);

    // A click while showing: the window and its task bar button go, the icon
    // stays as it is.
    QVERIFY(ClickIcon(f));
    QTRY_VERIFY_WITH_TIMEOUT(!f.window.isVisible() && !Stacking().contains(window), kDeadline);
    QCOMPARE(f.Image(), TrayImage::Emblem);
    QVERIFY(Docked(f));
    QVERIFY(!TrayShowsEnvelope());

    // A line while hidden: the envelope and a balloon that shows the text
    // as it stands.
    f.tray->NotifyChatLine("Pepa",
                           "Ahoj, d\xe1"
                           "me si ob\xec"
                           "d & k\xe1"
                           "vu? <b>:-)</b>");
    QTRY_COMPARE_WITH_TIMEOUT(f.Image(), TrayImage::Envelope, kDeadline);
    QTRY_COMPARE_WITH_TIMEOUT(
        BalloonTexts(), (QStringList{"Kestrovia", QString::fromUtf8("<Pepa> Ahoj, dáme si oběd & kávu? <b>:-)</b>")}),
        kDeadline);
    QTRY_VERIFY_WITH_TIMEOUT(TrayShowsEnvelope(), kDeadline);

    // A second line replaces the balloon.
    f.tray->NotifyChatLine("Jana", "druha");
    QTRY_COMPARE_WITH_TIMEOUT(BalloonTexts(), (QStringList{"Kestrovia", "<Jana> druha"}), kDeadline);
    QCOMPARE(VisibleBalloons().size(), 1);

    // A click while hidden: the window comes back in front with its task bar
    // button, and the image is the normal one again.
    QVERIFY(ClickIcon(f));
    QTRY_VERIFY_WITH_TIMEOUT(Exposed(f.window) && Stacking().contains(window), kDeadline);
    QVERIFY(Eventually([&] { return ActiveWindow() == window; }));
    QCOMPARE(f.Image(), TrayImage::Emblem);
    QTRY_VERIFY_WITH_TIMEOUT(!TrayShowsEnvelope(), kDeadline);
    QCOMPARE(clicks.size(), 2);

    // A double click while hidden shows the window once.
    QVERIFY(ClickIcon(f));
    QTRY_VERIFY_WITH_TIMEOUT(!f.window.isVisible(), kDeadline);
    QVERIFY(ClickIcon(f, {"click", "--repeat", "2", "--delay", "40", "1"}));
    QTRY_VERIFY_WITH_TIMEOUT(Exposed(f.window), kDeadline);
    // The X server delivers in order: once the menu of a later right click
    // is open, the whole double click has been handled.
    QVERIFY(ClickIcon(f, {"click", "3"}));
    QTRY_VERIFY_WITH_TIMEOUT(f.tray->PopupMenu1().isVisible(), kDeadline);
    QCOMPARE(clicks.size(), 4);
    QVERIFY(f.window.isVisible());
    QVERIFY(Xdotool({"key", "Escape"}));
    QTRY_VERIFY_WITH_TIMEOUT(!f.tray->PopupMenu1().isVisible(), kDeadline);
  }

  void menuOnTheRightButton() {
    TrayFixture f;
    Tint2 host;
    f.Created();
    f.tray->ShowMainFormAtStart(false);
    QTRY_VERIFY_WITH_TIMEOUT(Docked(f) && Exposed(f.window), kDeadline);
    QMenu& menu = f.tray->PopupMenu1();
    // The menu opens at once on the press, at the pointer.
    QVERIFY(ClickIcon(f, {"mousedown", "3"}));
    const QPoint at = QCursor::pos();
    QTRY_VERIFY_WITH_TIMEOUT(menu.isVisible(), kDeadline);
    QVERIFY(Xdotool({"mouseup", "3"}));
    // Where the pointer is, moved clear of the panel.
    const QRect box = menu.geometry();
    const int dx = std::max({box.left() - at.x(), 0, at.x() - box.right()});
    const int dy = std::max({box.top() - at.y(), 0, at.y() - box.bottom()});
    QVERIFY2(dx + dy <= 40, qPrintable(QString("menu at %1,%2 %3x%4, pointer at %5,%6")
                                           .arg(box.x())
                                           .arg(box.y())
                                           .arg(box.width())
                                           .arg(box.height())
                                           .arg(at.x())
                                           .arg(at.y())));
    QStringList items;
    for (QAction* action : menu.actions()) items << action->text();
    QCOMPARE(items, (QStringList{"Minimalizovat", "Zobrazit", "Konec"}));

    QVERIFY(ChooseFromMenu(f, "Minimalizovat"));
    QTRY_VERIFY_WITH_TIMEOUT(!f.window.isVisible(), kDeadline);

    QVERIFY(ClickIcon(f, {"click", "3"}));
    QTRY_VERIFY_WITH_TIMEOUT(menu.isVisible(), kDeadline);
    QVERIFY(ChooseFromMenu(f, "Zobrazit"));
    QTRY_VERIFY_WITH_TIMEOUT(Exposed(f.window), kDeadline);

    QSignalSpy konec(f.tray.get(), &TrayPresence::Konec2Click);
    QVERIFY(ClickIcon(f, {"click", "3"}));
    QTRY_VERIFY_WITH_TIMEOUT(menu.isVisible(), kDeadline);
    QVERIFY(ChooseFromMenu(f, "Konec"));
    QTRY_COMPARE_WITH_TIMEOUT(konec.size(), 1, kDeadline);
  }

  // The window manager's minimise hides the window into the tray; the tray
  // brings it back as it was, maximised.
  void minimisingHidesIntoTheTray() {
    TrayFixture f;
    Tint2 host;
    f.Created();
    f.window.showMaximized();
    QTRY_VERIFY_WITH_TIMEOUT(Docked(f) && Exposed(f.window) && f.window.isMaximized(), kDeadline);
    const WId window = f.window.winId();

    QVERIFY(Xdotool({"windowminimize", QString::number(window)}));
    QTRY_VERIFY_WITH_TIMEOUT(!f.window.isVisible() && !Stacking().contains(window), kDeadline);
    // Hidden into the tray by the title bar as by a tray click: saved
    // maximised either way.
    QVERIFY(WindowPlacement(f.window).IsMaximized());

    QVERIFY(ClickIcon(f));
    QTRY_VERIFY_WITH_TIMEOUT(Exposed(f.window) && Stacking().contains(window), kDeadline);
    QVERIFY(!f.window.isMinimized());
    QTRY_VERIFY_WITH_TIMEOUT(f.window.isMaximized(), kDeadline);
    QCOMPARE(f.Image(), TrayImage::Emblem);
    QVERIFY(ClickIcon(f));
    QTRY_VERIFY_WITH_TIMEOUT(!f.window.isVisible(), kDeadline);
    QVERIFY(WindowPlacement(f.window).IsMaximized());
  }

  // A left click on the icon acts when the button is released.
  void clickActsOnRelease() {
    TrayFixture f;
    Tint2 host;
    f.Created();
    QTRY_VERIFY_WITH_TIMEOUT(Docked(f), kDeadline);
    QSignalSpy clicks(&f.tray->CoolTrayIcon1(), &TrayIcon::Click);
    QVERIFY(ClickIcon(f, {"mousedown", "1"}));
    QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::mouseButtons() & Qt::LeftButton, kDeadline);
    QCoreApplication::processEvents();
    QCOMPARE(clicks.size(), 0);
    QVERIFY(Xdotool({"mouseup", "1"}));
    QTRY_COMPARE_WITH_TIMEOUT(clicks.size(), 1, kDeadline);
  }

  // A call-up while hidden: the window comes out of the tray in front of
  // another program's window, and does not stay above it afterwards.
  void callUpBringsTheWindowToTheFront() {
    TrayFixture f;
    Tint2 host;
    f.Created();
    QTRY_VERIFY_WITH_TIMEOUT(Docked(f), kDeadline);
    f.tray->ShowMainFormAtStart(true);
    QVERIFY(!f.window.isVisible());

    QProcess other;
    other.start("xmessage",
                {"-title", "kestrovia-other-program", "-geometry", "700x500+0+0", "another program's window"});
    QVERIFY(other.waitForStarted());
    WId cover = 0;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
          const QString found = Output("xdotool", {"search", "--name", "^kestrovia-other-program$"}).trimmed();
          cover = found.isEmpty() ? 0 : WId(found.section('\n', 0, 0).toULongLong());
          return cover != 0 && Stacking().contains(cover);
        }(),
        kDeadline);
    QVERIFY(ClickAt(QPoint(350, 250), {"click", "1"}));  // the user works in the other program
    QVERIFY(Eventually([&] { return ActiveWindow() == cover; }));

    f.tray->AttractAttention();
    const WId window = f.window.winId();
    QVERIFY(Eventually([&] { return ActiveWindow() == window && Above(window, cover); }));
    QVERIFY2(!WmState(window).contains("_NET_WM_STATE_ABOVE"), qPrintable(WmState(window)));
    QCOMPARE(f.Image(), TrayImage::Emblem);

    // The other program is activated again: it comes above.
    QVERIFY(Xdotool({"windowactivate", QString::number(cover)}));
    QVERIFY(Eventually([&] { return ActiveWindow() == cover && Above(cover, window); }));
    QVERIFY2(!WmState(window).contains("_NET_WM_STATE_DEMANDS_ATTENTION"), qPrintable(WmState(window)));

    other.terminate();
    other.waitForFinished(kDeadline);
  }
};

QTEST_MAIN(TrayDesktopTest)
#include "tray_desktop_test.moc"
