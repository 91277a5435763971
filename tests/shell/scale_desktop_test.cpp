// The program's windows at scale 2 on a real X server with a window manager
// (with-desktop.sh, QT_SCALE_FACTOR=2): whatever the placement, designed or
// stored, each window's frame as the X server has it lies on the screen.
#include <QApplication>
#include <QColorDialog>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "support/program.h"

using namespace kestrovia;
using namespace kestrovia::testing;

namespace {

// In milliseconds. It bounds one child process in Output and also each polling wait in the tests.
constexpr int kDeadline = 20000;

// Runs the program to its end and returns what it wrote to standard output. A program that cannot
// start or does not end in time gives an empty string, and the exit code is not looked at, so
// callers judge by the text alone.
QString Output(const QString& program, const QStringList& args) {
  QProcess process;
  process.start(program, args);
  if (!process.waitForFinished(kDeadline)) return {};
  return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// Finds the first "name: number" in the text, so "Width: 728" gives 728. The name goes into the
// pattern as it is and must hold no special characters. A missing field gives 0. The minus sign
// matters for a window that starts left of or above the screen.
int Field(const QString& text, const QString& name) {
  return QRegularExpression(name + R"(:\s+(-?\d+))").match(text).captured(1).toInt();
}

// A window's frame in the X server's pixels, once the window manager has
// mapped and framed it; empty before.
QRect XFrame(const QWidget& window) {
  const QString id = QString::number(window.winId());
  // xwininfo measures the client area only; what the window manager draws around it comes from the
  // property read next.
  const QString info = Output("xwininfo", {"-id", id});
  const QString extents = Output("xprop", {"-id", id, "_NET_FRAME_EXTENTS"});
  const QRegularExpressionMatch m = QRegularExpression(R"(= (\d+), (\d+), (\d+), (\d+))").match(extents);
  // Both are needed: the window may not be mapped yet, or may be mapped before it has its frame.
  // The empty result lets callers poll.
  if (!info.contains("IsViewable") || !m.hasMatch()) return {};
  const int left = m.captured(1).toInt(), right = m.captured(2).toInt();
  const int top = m.captured(3).toInt(), bottom = m.captured(4).toInt();
  // A client area of 600x400 at 100,80 with extents 2, 2, 30, 2 gives a frame of 604x432 at 98,50.
  return QRect(Field(info, "Absolute upper-left X") - left, Field(info, "Absolute upper-left Y") - top,
               Field(info, "Width") + left + right, Field(info, "Height") + top + bottom);
}

// The root window is measured in the same physical pixels as XFrame, so the two compare directly.
// QScreen would give device-independent sizes, half as large at scale 2.
QRect XScreen() {
  const QString info = Output("xwininfo", {"-root"});
  return QRect(0, 0, Field(info, "Width"), Field(info, "Height"));
}

}  // namespace

class ScaleDesktopTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // A skip in initTestCase skips every test function of the class.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) QSKIP("needs the X server of with-desktop.sh");
    // Only under xcb is winId() an X window id that xwininfo can look up.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0);
  }

  void windowsLieOnTheScreen_data() {
    QTest::addColumn<bool>("first_start");
    QTest::addColumn<Placement>("stored");  // top, left, height, width
    QTest::newRow("first start: the designed placement") << true << Placement{};
    // The bottom edge is at 380 + 396 = 776 and the right edge at 600 + 452 = 1052.
    QTest::newRow("stored at scale 1 near the bottom") << false << Placement{380, 600, 396, 452, false};
    QTest::newRow("stored on a monitor that is gone") << false << Placement{1500, 2600, 396, 452, false};
    QTest::newRow("stored larger than the screen") << false << Placement{0, 0, 900, 1400, false};
  }
  void windowsLieOnTheScreen() {
    QFETCH(bool, first_start);
    QFETCH(Placement, stored);
    auto record = std::make_shared<StoreRecord>();
    // For a first start the record stays as constructed. Otherwise it is filled before the Program
    // is built on it.
    if (!first_start) {
      TOptions options;
      options.Nick = "Pepa";
      options.Address = "127.0.0.1";
      options.Port = 9;  // refused, quietly: nothing listens there
      record->stored = options;
      record->stored_placement = stored;
    }
    Program program(record);
    program.form1->ShowAtStart();
    program.form2->ShowDialog();
    const QRect screen = XScreen();
    for (const QWidget* window :
         {static_cast<QWidget*>(program.form1.get()), static_cast<QWidget*>(program.form2.get())}) {
      QRect frame;
      // The condition also assigns, so the frame that ended the wait is the one checked below.
      QTRY_VERIFY_WITH_TIMEOUT(!(frame = XFrame(*window)).isEmpty(), kDeadline);
      QVERIFY2(screen.contains(frame), qPrintable(QString("%1: frame %2,%3 %4x%5 on a %6x%7 screen")
                                                      .arg(window->windowTitle())
                                                      .arg(frame.x())
                                                      .arg(frame.y())
                                                      .arg(frame.width())
                                                      .arg(frame.height())
                                                      .arg(screen.width())
                                                      .arg(screen.height())));
    }
  }

  // Qt's colour picker, opened from the swatch, is no taller than the
  // screen, its title bar included. (Where the window manager puts it is
  // its own: centred over the dialog, it may reach above the screen.)
  void colourPickerFitsTheScreensHeight() {
    Program program;
    program.form2->ShowDialog();
    QVERIFY(QTest::qWaitForWindowExposed(program.form2.get()));
    const QRect screen = XScreen();
    QRect frame;
    bool seen = false;
    // The press below returns only after the picker has closed, so the checks are queued first and
    // run while it is open.
    QTimer::singleShot(0, [&] {
      QColorDialog* picker = nullptr;
      // A failure in here leaves only the lambda, so it is seen that tells the test body whether
      // the checks got through.
      QTRY_VERIFY_WITH_TIMEOUT((picker = qobject_cast<QColorDialog*>(QApplication::activeModalWidget())), kDeadline);
      QTRY_VERIFY_WITH_TIMEOUT(!(frame = XFrame(*picker)).isEmpty(), kDeadline);
      seen = true;
      // Closing the picker lets the mouse press below return.
      picker->reject();
    });
    QWidget* swatch = program.form2->findChild<QWidget*>("Shape1");
    QTest::mousePress(swatch, Qt::LeftButton);
    QVERIFY(seen);
    QVERIFY2(frame.height() <= screen.height(), qPrintable(QString("frame %1,%2 %3x%4 on a %5x%6 screen")
                                                               .arg(frame.x())
                                                               .arg(frame.y())
                                                               .arg(frame.width())
                                                               .arg(frame.height())
                                                               .arg(screen.width())
                                                               .arg(screen.height())));
  }
};

QTEST_MAIN(ScaleDesktopTest)
#include "scale_desktop_test.moc"
