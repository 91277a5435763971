// The main window's tray logic offscreen, through the real tray icon and sound
// player, with a plain window standing in for the main window. Offscreen Qt
// reports no tray, so minimising here leaves an ordinary minimised window,
// as on a desktop without a notification area; hiding into a real tray is
// covered by tray_desktop_test.
#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWindow>
#include <memory>

#include "tray_fixture.h"

using namespace kestrovia;
using kestrovia::testing::TrayFixture;

namespace {

// Mirrors the fixture's log format of title, text, icon and milliseconds. Icon 1 and 20000 ms are
// what every chat-line balloon is expected to carry.
QString Balloon(const QString& text) { return QStringLiteral("balloon Kestrovia|%1|1|20000").arg(text); }

// The fixture logs only the last component of the opened path, so this matches wherever the
// program directory is.
const QString kSound = QStringLiteral("sound click.wav");

}  // namespace

// Each case after the first builds its own TrayFixture, so options, window and log start fresh.
// The usual course is to set options, call NotifyChatLine(), let Settle() deliver, then compare
// the log. Entries pile up until TakeLog() empties it.
class TrayPresenceTest : public QObject {
  Q_OBJECT

 private slots:
  // The expectations about minimised windows assume that there is no tray; a failure here keeps
  // the other cases from running.
  void initTestCase() { QVERIFY(!TrayIcon::TrayAvailable()); }

  void iconIsInPlaceFromTheStart() {
    TrayFixture f;
    // Created() has not been called yet, so the person is still shown; the emblem comes with the
    // window's creation step.
    QCOMPARE(f.Image(), TrayImage::Person);
    QVERIFY(f.tray->CoolTrayIcon1().IconVisible());
    QCOMPARE(f.tray->CoolTrayIcon1().Hint(), QStringLiteral("Kestrovia"));
    QStringList items;
    for (QAction* action : f.tray->PopupMenu1().actions()) items << action->text();
    QCOMPARE(items, (QStringList{"Minimalizovat", "Zobrazit", "Konec"}));
    // Compares addresses: the native icon must open this very menu, not a copy with the same
    // items.
    QCOMPARE(f.tray->CoolTrayIcon1().findChild<QSystemTrayIcon*>()->contextMenu(), &f.tray->PopupMenu1());
  }

  void trayImageOverTheWindowsLife() {
    TrayFixture f;
    // Switched on so that the empty log further down shows the balloon being held back because the
    // window is showing, not because of the setting.
    f.options.ShowBubbles = true;
    f.Created();
    QCOMPARE(f.Image(), TrayImage::Emblem);

    // Started hidden: a line is unseen.
    f.tray->NotifyChatLine("Pepa", "ahoj");
    TrayFixture::Settle();
    QCOMPARE(f.Image(), TrayImage::Envelope);
    f.tray->NotifyChatLine("Pepa", "znovu");
    TrayFixture::Settle();
    QCOMPARE(f.Image(), TrayImage::Envelope);

    // "Zobrazit" shows the window but leaves the image.
    f.tray->Zobrazit1Click();
    // Only a click on the tray icon brings the emblem back. The menu command shows the window and
    // leaves the envelope, even though the line can now be read.
    QVERIFY(f.window.isVisible());
    QCOMPARE(f.Image(), TrayImage::Envelope);

    // A line while showing changes nothing in the tray.
    f.TakeLog();
    // The log was emptied just before, since it still held the image changes and balloons of the
    // earlier lines.
    f.tray->NotifyChatLine("Pepa", "vidis?");
    TrayFixture::Settle();
    QCOMPARE(f.TakeLog(), QStringList());
    QCOMPARE(f.Image(), TrayImage::Envelope);

    // Minimised (into the taskbar, there being no tray): the image stays
    // until a tray click shows the window.
    f.tray->Minimalizovat1Click();
    QCOMPARE(f.Image(), TrayImage::Envelope);
    f.tray->CoolTrayIcon1Click();
    QVERIFY(f.tray->CoolTrayIcon1().MainWindowShowing());
    QCOMPARE(f.Image(), TrayImage::Emblem);
    // The click toggles: with the window showing it minimises, and the emblem stays because no
    // line has gone unseen.
    f.tray->CoolTrayIcon1Click();
    QVERIFY(!f.tray->CoolTrayIcon1().MainWindowShowing());
    QCOMPARE(f.Image(), TrayImage::Emblem);
  }

  void lineNotifiesInOrder_data() {
    QTest::addColumn<bool>("play_sound");
    QTest::addColumn<QString>("sound_file");
    QTest::addColumn<bool>("showing");
    QTest::addColumn<bool>("bubbles");
    QTest::addColumn<QStringList>("expected");
    const QString shipped = QStringLiteral("click.wav");  // beside the program
    // A file that is not there never gives an Opened signal, so no "sound" entry appears. The rows
    // that use it check that the rest of the notification still comes.
    const QString missing = QStringLiteral("no-such-sound.wav");
    const QString ahoj = Balloon("<Pepa> ahoj");
    QTest::newRow("hidden: sound, image, balloon")
        << true << shipped << false << true << QStringList{kSound, "image 2", ahoj};
    QTest::newRow("hidden, missing sound file: image and balloon all the same")
        << true << missing << false << true << QStringList{"image 2", ahoj};
    QTest::newRow("hidden, empty sound file name")
        << true << QString() << false << true << QStringList{"image 2", ahoj};
    QTest::newRow("hidden, no bubbles") << true << shipped << false << false << QStringList{kSound, "image 2"};
    // The image has no setting of its own, so it changes for an unseen line even with sound and
    // balloons off.
    QTest::newRow("hidden, all off") << false << shipped << false << false << QStringList{"image 2"};
    // Whether the window is showing decides about the image and the balloon but not about the
    // sound.
    QTest::newRow("showing: the sound alone") << true << shipped << true << true << QStringList{kSound};
    QTest::newRow("showing, sound off: nothing") << false << shipped << true << true << QStringList{};
    QTest::newRow("showing, missing sound file: nothing") << true << missing << true << true << QStringList{};
  }
  void lineNotifiesInOrder() {
    QFETCH(bool, play_sound);
    QFETCH(QString, sound_file);
    QFETCH(bool, showing);
    QFETCH(bool, bubbles);
    TrayFixture f;
    f.Created();
    // Shown directly and not through the tray, so the image remains the emblem that Created() set.
    if (showing) f.window.show();
    // Discards the "image 1" entry left by Created().
    f.TakeLog();
    // The options are changed after TrayPresence was built. It holds a pointer to them, so the new
    // values apply to the next line.
    f.options.PlaySound = play_sound;
    f.options.SoundFile = sound_file.toStdString();
    f.options.ShowBubbles = bubbles;
    f.tray->NotifyChatLine("Pepa", "ahoj");
    TrayFixture::Settle();
    QTEST(f.TakeLog(), "expected");
    QCOMPARE(f.Image(), showing ? TrayImage::Emblem : TrayImage::Envelope);
  }

  void balloonShowsTheLineWithinLimits_data() {
    QTest::addColumn<QByteArray>("nick");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("nick and text") << QByteArray("Pepa") << QByteArray("ahoj") << "<Pepa> ahoj";
    // The core hands over raw Windows-1250 bytes: 0xF8 is "ř" and 0xED is "í", so the nick reads
    // "Jiří". Decoded as Latin-1, the first would come out as "ø".
    QTest::newRow("Windows-1250") << QByteArray("Ji\xf8\xed")
                                  << QByteArray("P\xf8\xedli\x9a \x9elu\x9dou\xe8k\xfd k\xf9\xf2")
                                  << QString::fromUtf8("<Jiří> Příliš žluťoučký kůň");
    // The limit covers the whole balloon text. "<Pepa> " takes 7 characters, which leaves 255 - 7
    // = 248 for the line.
    QTest::newRow("300 bytes: cut after 255 characters")
        << QByteArray("Pepa") << QByteArray(300, 'x') << "<Pepa> " + QString(248, u'x');
    QTest::newRow("markup shown as it stands")
        << QByteArray("<b>") << QByteArray("<i>x</i> &amp; y") << "<<b>> <i>x</i> &amp; y";
    // An empty line from an empty nick still notifies; the brackets and the space remain.
    QTest::newRow("empty") << QByteArray() << QByteArray() << "<> ";
  }
  void balloonShowsTheLineWithinLimits() {
    QFETCH(QByteArray, nick);
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);
    TrayFixture f;
    f.options.ShowBubbles = true;
    f.tray->NotifyChatLine(nick.toStdString(), text.toStdString());
    TrayFixture::Settle();
    // The image goes straight from the person to the envelope, as Created() is not called here, so
    // "image 2" is the first entry.
    QCOMPARE(f.TakeLog(), (QStringList{"image 2", Balloon(expected)}));
  }

  // A flood while hidden must not queue a balloon and a sound per line: the
  // desktop gets one of each, for the last line.
  void burstOfLinesIsDeliveredOnce() {
    TrayFixture f;
    f.Created();
    f.TakeLog();
    f.options.PlaySound = true;
    f.options.ShowBubbles = true;
    // The event loop does not turn during the loop, so all the lines wait for the single Settle()
    // below. The last has i = 99999, the number expected in the balloon.
    for (int i = 0; i < 100000; ++i) f.tray->NotifyChatLine("Pepa", "line " + std::to_string(i));
    TrayFixture::Settle();
    QCOMPARE(f.TakeLog(), (QStringList{kSound, "image 2", Balloon("<Pepa> line 99999")}));
  }

  void laterLineReplacesBalloonAndRestartsSound() {
    TrayFixture f;
    f.Created();
    f.TakeLog();
    f.options.PlaySound = true;
    f.options.ShowBubbles = true;
    f.tray->NotifyChatLine("Pepa", "prvni");
    TrayFixture::Settle();
    f.tray->NotifyChatLine("Jana", "druha");
    TrayFixture::Settle();
    // There is one "image 2" for two lines: the envelope is already up when the second arrives,
    // and an unchanged index is not reported. Sound and balloon come again for each delivery.
    QCOMPARE(f.TakeLog(), (QStringList{kSound, "image 2", Balloon("<Pepa> prvni"), kSound, Balloon("<Jana> druha")}));
  }

  // The settings are read at each line.
  void changedSettingTakesEffectWithTheNextLine() {
    TrayFixture f;
    f.tray->NotifyChatLine("Pepa", "bez bubliny");
    // Without this turn both lines would merge into one delivery, and the log could not show that
    // the first came without a balloon.
    TrayFixture::Settle();
    f.options.ShowBubbles = true;
    f.tray->NotifyChatLine("Pepa", "s bublinou");
    TrayFixture::Settle();
    QCOMPARE(f.TakeLog(), (QStringList{"image 2", Balloon("<Pepa> s bublinou")}));
  }

  // A click handled before the lines' delivery comes after them.
  void trayClickComesAfterEarlierLines() {
    TrayFixture f;
    f.Created();
    f.TakeLog();
    f.options.ShowBubbles = true;
    f.tray->NotifyChatLine("Pepa", "ahoj");
    f.tray->CoolTrayIcon1Click();
    TrayFixture::Settle();
    // The order decides what remains in the tray. If the envelope came after the click, it would
    // stay up although the window is showing.
    QCOMPARE(f.TakeLog(), (QStringList{"image 2", Balloon("<Pepa> ahoj"), "image 1"}));
    QVERIFY(f.tray->CoolTrayIcon1().MainWindowShowing());
  }

  void startMinimizedWithoutTray_data() {
    QTest::addColumn<bool>("start_minimized");
    QTest::newRow("start minimised: minimised, not hidden") << true;
    QTest::newRow("normal start: shown") << false;
  }
  void startMinimizedWithoutTray() {
    QFETCH(bool, start_minimized);
    TrayFixture f;
    f.tray->ShowMainFormAtStart(start_minimized);
    // Visible in both rows: without a tray a hidden window would leave the user no icon to bring
    // it back with, so starting minimised only puts it in the taskbar.
    QVERIFY(f.window.isVisible());
    QCOMPARE(f.window.isMinimized(), start_minimized);
  }

  void menuCommands() {
    TrayFixture f;
    f.Created();
    QMenu& menu = f.tray->PopupMenu1();
    // Looked up by object name, not by caption, so these names must stay the same even if the menu
    // texts change.
    QAction* minimalizovat = menu.findChild<QAction*>("Minimalizovat1");
    QAction* zobrazit = menu.findChild<QAction*>("Zobrazit1");
    QAction* konec = menu.findChild<QAction*>("Konec2");
    QVERIFY(minimalizovat && zobrazit && konec);

    // Hidden already: nothing happens.
    minimalizovat->trigger();
    QVERIFY(!f.window.isVisible());
    QVERIFY(!f.window.isMinimized());

    zobrazit->trigger();
    QVERIFY(f.tray->CoolTrayIcon1().MainWindowShowing());
    minimalizovat->trigger();
    QVERIFY(f.window.isMinimized());
    zobrazit->trigger();
    QVERIFY(f.tray->CoolTrayIcon1().MainWindowShowing());

    QSignalSpy konec_clicks(f.tray.get(), &TrayPresence::Konec2Click);
    konec->trigger();
    // The command is passed on as a signal, and closing the program is left to whoever is
    // connected to it.
    QCOMPARE(konec_clicks.size(), 1);
    QCOMPARE(f.Image(), TrayImage::Emblem);
  }

  void attractAttentionRestoresAnOrdinaryWindow() {
    TrayFixture f;
    f.Created();
    f.options.ShowBubbles = true;
    f.tray->NotifyChatLine("Pepa", "ahoj");
    // No Settle() comes before the log is read, so AttractAttention() itself has to deliver the
    // waiting line, and do so before it shows the window.
    f.tray->AttractAttention();
    // The line came first, while the window was hidden.
    QCOMPARE(f.TakeLog(), (QStringList{"image 1", "image 2", Balloon("<Pepa> ahoj")}));
    QVERIFY(f.tray->CoolTrayIcon1().MainWindowShowing());
    // Unlike a tray click, this leaves the envelope in place.
    QCOMPARE(f.Image(), TrayImage::Envelope);
    QVERIFY(!(f.window.windowFlags() & Qt::WindowStaysOnTopHint));
    QVERIFY(f.window.windowHandle());
    // The flag is checked on the widget and on its native window, as the two hold separate copies
    // and either could be left raised above other windows.
    QVERIFY(!(f.window.windowHandle()->flags() & Qt::WindowStaysOnTopHint));

    // From the taskbar too.
    f.window.showMinimized();
    f.tray->AttractAttention();
    QVERIFY(f.tray->CoolTrayIcon1().MainWindowShowing());
  }

  void releasedOptionsAreNeverRead() {
    TrayFixture f;
    auto options = std::make_unique<TOptions>();
    options->PlaySound = true;
    options->SoundFile = "click.wav";
    options->ShowBubbles = true;
    // Replaces the fixture's options with an object that the test can destroy while TrayPresence
    // lives on.
    f.tray->SetOptions(options.get());
    f.tray->NotifyChatLine("Pepa", "pred koncem");
    // The window releases its options while the line is still on its way.
    f.tray->SetOptions(nullptr);
    options.reset();
    f.tray->NotifyChatLine("Pepa", "po konci");
    TrayFixture::Settle();
    // The first line's sound and balloon still arrive, so its settings were taken when it was
    // notified, not at delivery. The second line, which had no options, neither adds anything nor
    // replaces the waiting balloon.
    QCOMPARE(f.TakeLog(), (QStringList{kSound, "image 2", Balloon("<Pepa> pred koncem")}));
  }
};

// Supplies main() and runs the slots above; the moc output of this class follows because it is
// declared in a .cpp file.
QTEST_MAIN(TrayPresenceTest)
#include "tray_presence_test.moc"
