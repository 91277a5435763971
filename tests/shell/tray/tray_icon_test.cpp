// The tray icon and the images offscreen, where Qt reports no tray: what the
// main window relies on of the icon (image by index, limits of the desktop's
// tray, one click per double click, balloons) and the minimising of a window
// on a desktop without a tray.
#include "tray/tray_icon.h"

#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QSignalSpy>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWidget>

#include "tray/tray_presence.h"

using namespace kestrovia;

namespace {

// Each call makes a new icon with its own cacheKey, and copies of that icon share the key. The
// index test relies on this to tell which list entry is shown.
QIcon Solid(QColor color) {
  QPixmap pixmap(16, 16);
  pixmap.fill(color);
  return QIcon(pixmap);
}

// Builds inputs and expected texts of an exact length in UTF-16 units, the unit in which the
// limits below are counted.
QString Repeat(QStringView unit, int times) {
  QString text;
  for (int i = 0; i < times; ++i) text += unit;
  return text;
}

// The 16 x 16 image as a screen with `size` / 16 device pixels per pixel gets it.
QImage Pixels(const QIcon& icon, int size) {
  // A `size` of 48 asks for ratio 3.0 and yields a 48 x 48 image. QImage::pixel() counts device
  // pixels, so callers scale their coordinates themselves.
  return icon.pixmap(QSize(16, 16), size / 16.0).toImage().convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

// QtTest runs the private slots in order and calls a slot once per row of its `_data` partner. The
// cases that need an icon make their own. Only the double-click interval and the pointer position
// belong to the whole application and outlast a case.
class TrayIconTest : public QObject {
  Q_OBJECT

 private slots:
  // The minimising cases below hold only on a desktop without a tray. When initTestCase fails,
  // QtTest runs none of the other slots, so a platform that has a tray stops here instead of
  // giving misleading failures.
  void initTestCase() { QVERIFY(!TrayIcon::TrayAvailable()); }

  void cutKeepsWholeCharacters_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("expected");
    // Limits count UTF-16 units, so this character takes up two of them and can straddle a cut.
    const QString clef = QString::fromUtf8("\xF0\x9D\x84\x9E");  // one character, two UTF-16 units
    QTest::newRow("shorter") << "Kestrovia" << 63 << "Kestrovia";
    QTest::newRow("exactly the limit") << Repeat(u"a", 63) << 63 << Repeat(u"a", 63);
    QTest::newRow("longer") << Repeat(u"b", 300) << 255 << Repeat(u"b", 255);
    // 254 + 2 makes 256 units. A plain cut at 255 would keep the first half of the pair, an
    // invalid lone surrogate, so the whole character goes and 254 units remain.
    QTest::newRow("pair across the cut") << Repeat(u"c", 254) + clef << 255 << Repeat(u"c", 254);
    // 253 + 2 makes exactly 255, so the pair stays and only the "d" is dropped. This catches a cut
    // that gives up the pair too eagerly.
    QTest::newRow("pair just inside") << Repeat(u"c", 253) + clef + "d" << 255 << Repeat(u"c", 253) + clef;
    QTest::newRow("empty") << QString() << 127 << QString();
  }
  void cutKeepsWholeCharacters() {
    QFETCH(QString, text);
    QFETCH(int, limit);
    QTEST(CutToLimit(text, limit), "expected");
  }

  void indexPastTheEndShowsTheLastImage_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("shown");
    QTest::newRow("first") << 0 << 0;
    QTest::newRow("middle") << 1 << 1;
    QTest::newRow("last") << 2 << 2;
    QTest::newRow("just past the end") << 3 << 2;
    QTest::newRow("far past the end") << 1000 << 2;
    QTest::newRow("below zero") << -1 << 0;
  }
  // The index that was set and the image that is shown are separate things: IconIndex() returns
  // the number unchanged, even -1 or 1000, while the image is taken from the nearest valid entry.
  void indexPastTheEndShowsTheLastImage() {
    QFETCH(int, index);
    QFETCH(int, shown);
    TrayIcon tray;
    const QList<QIcon> images{Solid(Qt::red), Solid(Qt::green), Solid(Qt::blue)};
    tray.SetIconList(images);
    tray.SetIconIndex(index);
    QCOMPARE(tray.IconIndex(), index);
    QCOMPARE(tray.ShownImage().cacheKey(), images.at(shown).cacheKey());
    // The desktop sees the QSystemTrayIcon child, so the image has to arrive there as well as in
    // ShownImage().
    QCOMPARE(tray.findChild<QSystemTrayIcon*>()->icon().cacheKey(), images.at(shown).cacheKey());
  }

  // Three calls give two reports, because setting 2 again is silent. The fixture's log depends on
  // this: an image that is already showing adds no "image" entry.
  void indexChangeIsReportedOnlyWhenItChanges() {
    TrayIcon tray;
    tray.SetIconList({Solid(Qt::red), Solid(Qt::green), Solid(Qt::blue)});
    QSignalSpy changes(&tray, &TrayIcon::IconIndexChanged);
    tray.SetIconIndex(2);
    tray.SetIconIndex(2);
    tray.SetIconIndex(1);
    QCOMPARE(changes.size(), 2);
    QCOMPARE(changes.at(0).at(0).toInt(), 2);
    QCOMPARE(changes.at(1).at(0).toInt(), 1);
  }

  // Of 200 characters 127 remain, both in the stored hint and in the tooltip handed to Qt, so the
  // two cannot drift apart.
  void hintIsCutToTheTraysLimit() {
    TrayIcon tray;
    tray.SetHint(Repeat(u"h", 200));
    QCOMPARE(tray.Hint(), Repeat(u"h", 127));
    QCOMPARE(tray.findChild<QSystemTrayIcon*>()->toolTip(), Repeat(u"h", 127));
  }

  void balloonIsCutAndKeepsItsTextLiteral_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("icon");
    QTest::addColumn<int>("seconds");
    QTest::newRow("short") << "Kestrovia"
                           << "<Pepa> ahoj" << 1 << 20;
    // Title and text are cut independently: 100 characters become 63 and 400 become 255.
    QTest::newRow("long title and text") << Repeat(u"T", 100) << Repeat(u"x", 400) << 1 << 20;
    QTest::newRow("markup stays text") << "Kestrovia"
                                       << "<b>bold</b> & <img src=\"/dev/zero\">" << 2 << 5;
    // 255 is the largest value the std::uint8_t parameter can hold. It becomes 255000 ms, which no
    // longer fits in 16 bits, so the product needs a full int.
    QTest::newRow("no icon, longest timeout") << "t"
                                              << "x" << 0 << 255;
  }
  void balloonIsCutAndKeepsItsTextLiteral() {
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(int, icon);
    QFETCH(int, seconds);
    TrayIcon tray;
    QSignalSpy shown(&tray, &TrayIcon::BalloonHintShow);
    tray.ShowBalloon(title, text, BalloonIcon(icon), std::uint8_t(seconds));
    // Checked without a turn of the event loop: the signal is emitted within ShowBalloon() itself.
    QCOMPARE(shown.size(), 1);
    // left() counts UTF-16 units and could split a surrogate pair. It serves as the reference here
    // because no row has such a pair near a cut.
    QCOMPARE(shown.at(0).at(0).toString(), title.left(63));
    QCOMPARE(shown.at(0).at(1).toString(), text.left(255));
    QCOMPARE(shown.at(0).at(2).value<BalloonIcon>(), BalloonIcon(icon));
    QCOMPARE(shown.at(0).at(3).toInt(), seconds * 1000);
  }

  // What Qt reports for a gesture on the icon, where the pointer is at each
  // report, and how many clicks the program sees.
  void doubleClickActsOnce_data() {
    using R = QSystemTrayIcon::ActivationReason;
    QTest::addColumn<QList<int>>("reasons");
    QTest::addColumn<QList<QPoint>>("pointer");
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("clicks");
    // The two points are 40 pixels apart, so that reports at different places count as separate
    // clicks even when they follow each other quickly.
    const QPoint here(100, 100), there(140, 100);
    // An interval of 60000 ms keeps the reports of a row within one double click, however slowly
    // the test runs. With 0 a second report always comes too late to belong to the first.
    QTest::newRow("single click") << QList<int>{R::Trigger} << QList<QPoint>{here} << 60000 << 1;
    QTest::newRow("double click, XEmbed and Windows")
        << QList<int>{R::Trigger, R::DoubleClick} << QList<QPoint>{here, here} << 60000 << 1;
    QTest::newRow("double click, two triggers")
        << QList<int>{R::Trigger, R::Trigger} << QList<QPoint>{here, here} << 60000 << 1;
    // The third report is absorbed too, so the whole gesture counts as one click and does not
    // toggle the window back.
    QTest::newRow("triple click") << QList<int>{R::Trigger, R::DoubleClick, R::Trigger}
                                  << QList<QPoint>{here, here, here} << 60000 << 1;
    QTest::newRow("two clicks apart in time")
        << QList<int>{R::Trigger, R::Trigger} << QList<QPoint>{here, here} << 0 << 2;
    QTest::newRow("two quick clicks apart in place")
        << QList<int>{R::Trigger, R::Trigger} << QList<QPoint>{here, there} << 60000 << 2;
    // Neither button may count as a click; the right one is for the popup menu.
    QTest::newRow("right and middle button")
        << QList<int>{R::Context, R::MiddleClick} << QList<QPoint>{here, here} << 60000 << 0;
  }
  void doubleClickActsOnce() {
    QFETCH(QList<int>, reasons);
    QFETCH(QList<QPoint>, pointer);
    QFETCH(int, interval);
    QStyleHints* hints = QGuiApplication::styleHints();
    const int saved = hints->mouseDoubleClickInterval();
    // The interval is a setting of the whole application, not of the icon, hence the saved value.
    hints->setMouseDoubleClickInterval(interval);
    TrayIcon tray;
    QSignalSpy clicks(&tray, &TrayIcon::Click);
    auto* native = tray.findChild<QSystemTrayIcon*>();
    for (qsizetype i = 0; i < reasons.size(); ++i) {
      // The activated signal carries no position, so the pointer has to be in place before the
      // report. The comparison after it makes sure that the platform really moved it.
      QCursor::setPos(pointer.at(i));
      QCOMPARE(QCursor::pos(), pointer.at(i));
      // With no tray to produce gestures, the test emits Qt's own signal on the native icon, and
      // TrayIcon reacts as it would to a real one.
      emit native->activated(QSystemTrayIcon::ActivationReason(reasons.at(i)));
    }
    // Restored before the comparison, since a failing QTEST returns at once and would leave the
    // changed interval to later cases.
    hints->setMouseDoubleClickInterval(saved);
    QTEST(int(clicks.size()), "clicks");
  }

  void withoutTrayMinimisingLeavesAMinimisedWindow() {
    QWidget window;
    TrayIcon tray;
    tray.SetMainWindow(&window);
    window.show();
    QVERIFY(tray.MainWindowShowing());

    tray.MinimizeMainWindow();
    // Delivers whatever the minimising posted, so that the checks see the final state.
    QCoreApplication::sendPostedEvents();
    // Qt counts a minimised window as visible. MainWindowShowing() is stricter and is false for
    // it, which is why all three are checked.
    QVERIFY(window.isVisible());
    QVERIFY(window.isMinimized());
    QVERIFY(!tray.MainWindowShowing());

    // Minimised by the window system: still there, not hidden into a tray
    // that does not exist.
    tray.ShowMainWindow();
    QVERIFY(tray.MainWindowShowing());
    // This goes past TrayIcon's own methods, as a minimise button would. The posted events then
    // give the icon its chance to react before the checks.
    window.setWindowState(Qt::WindowMinimized);
    QCoreApplication::sendPostedEvents();
    QVERIFY(window.isVisible());
    QVERIFY(window.isMinimized());
  }

  // Minimising must leave a hidden window entirely alone: it neither appears in the taskbar nor
  // keeps a minimised state for the next time it is shown.
  void hiddenWindowStaysHiddenWhenMinimised() {
    QWidget window;
    TrayIcon tray;
    tray.SetMainWindow(&window);
    tray.MinimizeMainWindow();
    QVERIFY(!window.isVisible());
    QVERIFY(!window.isMinimized());
  }

  void showingRestoresAndKeepsMaximised() {
    QWidget window;
    TrayIcon tray;
    tray.SetMainWindow(&window);
    // Both states at once describe a maximised window that was then minimised. Showing it must
    // clear only the minimised flag; a plain showNormal() would lose the maximised one too.
    window.setWindowState(Qt::WindowMaximized | Qt::WindowMinimized);
    tray.ShowMainWindow();
    QVERIFY(window.isVisible());
    // Whether the window is active is up to the window system, so that flag is masked out.
    QCOMPARE(window.windowState() & ~Qt::WindowActive, Qt::WindowStates(Qt::WindowMaximized));
  }

  // Each image is drawn at every size a tray, panel or scale asks for, so
  // none is a smaller one scaled up.
  void imagesAreSharpAtEverySize() {
    const QList<QIcon> images = LoadImageList1();
    // The order matters as well as the count: 0 is the person, 1 the emblem and 2 the envelope,
    // the indices that the tray logic sets.
    QCOMPARE(images.size(), 3);
    for (const QIcon& image : images) {
      QList<QSize> drawn;
      for (const int size : kImageSizes) drawn << QSize(size, size);
      // The lists are compared in order, so the sizes have to be added to each icon in the order
      // of kImageSizes.
      QCOMPARE(image.availableSizes(), drawn);
      for (const int size : {16, 24, 32}) {
        QCOMPARE(image.pixmap(QSize(size, size), 1.0).size(), QSize(size, size));
        // QIcon does not scale a pixmap up; it returns a smaller one instead. The 32 size at ratio
        // 2.0 therefore passes only if a 64 x 64 image exists.
        QCOMPARE(image.pixmap(QSize(size, size), 2.0).size(), QSize(2 * size, 2 * size));
      }
    }
  }

  // The images as described: a person on a transparent ground, an opaque
  // emblem running from yellow to orange-red with a dark-red glyph, and the
  // emblem under a white envelope.
  void imagesShowWhatTheyStandFor_data() {
    // The sizes are multiples of 16, so a grid unit is a whole number of pixels, from 1 to 4.
    QTest::addColumn<int>("size");
    QTest::newRow("16 x 16") << 16;
    QTest::newRow("32 x 32") << 32;
    QTest::newRow("48 x 48") << 48;
    QTest::newRow("64 x 64") << 64;
  }
  void imagesShowWhatTheyStandFor() {
    QFETCH(int, size);
    const QList<QIcon> images = LoadImageList1();
    const int s = size / 16;  // pixels per unit of the 16-unit grid

    const QImage person = Pixels(images.at(0), size);
    QCOMPARE(person.size(), QSize(size, size));
    QCOMPARE(qAlpha(person.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(person.pixel(size - 1, 0)), 0);
    // A 1-bit mask at the designed size; larger ones smooth their outline.
    for (int y = 0; y < size && size == 16; ++y)
      for (int x = 0; x < size; ++x) QVERIFY(qAlpha(person.pixel(x, y)) == 0 || qAlpha(person.pixel(x, y)) == 255);
    // Sample points are given in grid units: the head at (8, 3) is pixel (8, 3) at size 16 and
    // (32, 12) at size 64.
    const QColor head = person.pixelColor(8 * s, 3 * s), shirt = person.pixelColor(8 * s, 8 * s);
    // Adding s / 2 moves the sample towards the middle of its unit, away from smoothed edges. For
    // the shoe at size 48 that is row 42 + 1 = 43; at size 16 it adds nothing.
    const QColor trousers = person.pixelColor(6 * s, 12 * s), shoe = person.pixelColor(6 * s, 14 * s + s / 2);
    // The checks compare channels with a margin instead of exact values, so slight changes of
    // shade or smoothing do not fail them.
    QVERIFY2(head.red() > head.blue() + 60 && head.green() > head.blue(), "skin-coloured head");
    QVERIFY2(shirt.green() > shirt.red() + 60 && shirt.green() > shirt.blue() + 60, "green shirt");
    QVERIFY2(trousers.blue() > trousers.red() + 60, "blue trousers");
    QVERIFY2(qAbs(shoe.red() - shoe.blue()) < 20 && shoe.red() > 90 && shoe.red() < 200, "grey shoes");

    const QImage emblem = Pixels(images.at(1), size);
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) QCOMPARE(qAlpha(emblem.pixel(x, y)), 255);
    // Both samples lie in column 14, so the difference between them comes from the vertical
    // gradient. Green tells them apart: above 180 at the top, below 120 at the bottom.
    const QColor top = emblem.pixelColor(14 * s, 1 * s + s / 2), bottom = emblem.pixelColor(14 * s, 14 * s);
    QVERIFY2(top.red() > 200 && top.green() > 180 && top.blue() < 120, "yellow at the top");
    QVERIFY2(bottom.red() > 200 && bottom.green() < 120, "orange-red at the bottom");
    const QColor glyph = emblem.pixelColor(4 * s, 8 * s);
    QVERIFY2(glyph.red() > 100 && glyph.red() < 180 && glyph.green() < 40, "dark-red glyph");

    const QImage envelope = Pixels(images.at(2), size);
    QCOMPARE(envelope.pixelColor(8 * s, 11 * s), QColor(Qt::white));
    // The envelope's white has blue at 255, so a low blue in the top row means that the envelope
    // stops short of the edge.
    QVERIFY2(envelope.pixelColor(size / 2, 0).blue() < 120, "the gradient shows at the edge");
    const QColor frame = envelope.pixelColor(1 * s + s / 2, 8 * s);
    QVERIFY2(frame.blue() > frame.red() + 60 && frame.blue() > 90, "dark-blue frame");
    const QColor flap = envelope.pixelColor(5 * s, 6 * s + s / 2);
    QVERIFY2(flap.blue() > 150 && flap.green() > 120 && flap.red() < 160, "cyan flap line");
  }
};

QTEST_MAIN(TrayIconTest)
#include "tray_icon_test.moc"
