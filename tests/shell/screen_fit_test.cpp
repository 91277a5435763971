// Where a window frame goes so that it lies on a screen that exists.
#include "screen_fit.h"

#include <QTest>

using namespace kestrovia;

class ScreenFitTest : public QObject {
  Q_OBJECT

 private slots:
  void frameLandsWithinAScreen_data() {
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QList<QRect>>("screens");
    QTest::addColumn<QRect>("expected");
    // Rectangles are x, y, width, height.
    const QList<QRect> one{{0, 0, 800, 500}};
    // Two monitors side by side, the right one shorter, with a panel on top.
    const QList<QRect> two{{0, 0, 1280, 800}, {1280, 30, 1024, 738}};
    QTest::newRow("inside: unchanged") << QRect(424, 50, 300, 400) << one << QRect(424, 50, 300, 400);
    // The bottom would be at 184 + 400 = 584, so the top moves to 500 - 400 = 100.
    QTest::newRow("below the bottom: moved up") << QRect(424, 184, 300, 400) << one << QRect(424, 100, 300, 400);
    // The height is cut to 500 and the top goes to 0; the width fits, so only the left moves, to
    // 800 - 460 = 340.
    QTest::newRow("taller than the screen: shrunk to it")
        << QRect(424, 184, 460, 600) << one << QRect(340, 0, 460, 500);
    QTest::newRow("left of and above the screen") << QRect(-50, -20, 300, 200) << one << QRect(0, 0, 300, 200);
    // The right monitor ends at 1280 + 1024 = 2304, which leaves the left edge at 2004.
    QTest::newRow("on a monitor that is gone: onto the nearest")
        << QRect(3000, 200, 300, 200) << two << QRect(2004, 200, 300, 200);
    // The overlap is 80x200 on the left monitor and 220x180 on the right, so the right one wins
    // and the frame moves to its corner.
    QTest::newRow("across two monitors: onto the one it overlaps most")
        << QRect(1200, 10, 300, 200) << two << QRect(1280, 30, 300, 200);
    QTest::newRow("no screens: unchanged") << QRect(5, 5, 10, 10) << QList<QRect>{} << QRect(5, 5, 10, 10);
  }
  void frameLandsWithinAScreen() {
    QFETCH(QRect, frame);
    QFETCH(QList<QRect>, screens);
    QTEST(FitFrameOntoScreens(frame, screens), "expected");
  }
};

QTEST_GUILESS_MAIN(ScreenFitTest)
#include "screen_fit_test.moc"
