// The main window and the program's lifecycle, driven as a user would: real
// widgets offscreen, a real TCP client against a chat server on 127.0.0.1.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTranslator>
#include <QWindow>

#include "credits.h"
#include "error_display.h"
#include "form_style.h"
#include "log/chat_log_view.h"
#include "qt_text.h"
#include "qt_translation.h"
#include "support/log_view_checks.h"
#include "support/modal_boxes.h"
#include "support/program.h"
#include "window_placement.h"

using namespace kestrovia;
using namespace kestrovia::testing;

namespace {

// Stands in for a click on the menu entry: the action is looked up by its object name, such as
// "Konec1", and not by its visible text, and the menu need not be open.
void Trigger(const Program& program, const char* action) { program.Find<QAction>(action)->trigger(); }

// Typed key by key; letters beyond ASCII go in as the keyboard's text.
void TypeLine(const Program& program, const QString& text) {
  auto* edit = program.Find<QLineEdit>("Edit1");
  edit->setFocus();
  for (QChar c : text) {
    // The char overload of keyClick maps ASCII characters to keys. A letter such as Č (U+010C) has
    // no Latin-1 form, so toLatin1 would give 0 and lose it; it goes in as the text of an unknown
    // key instead.
    if (c.unicode() < 0x80) {
      QTest::keyClick(edit, c.toLatin1());
    } else {
      QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
  }
}

// Runs the message loop as the entry does, starting with `route`; true when
// the loop ended by itself (a deadline ends it otherwise).
bool RunUntilTheProgramEnds(const std::function<void()>& route) {
  QTimer deadline;
  deadline.setSingleShot(true);
  // The deadline leaves with code 1 while an ordinary quit leaves with 0, which is how the return
  // value tells a program that ended itself from one that hung for 30 seconds.
  QObject::connect(&deadline, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  deadline.start(30000);
  // Queued, so that the route runs inside exec. Called directly before it, a quit from the route
  // would come before the loop exists and have no effect, and the loop would run on to the
  // deadline.
  QTimer::singleShot(0, route);
  return QApplication::exec() == 0;
}

}  // namespace

// The class holds no fields: each test builds its own Program, with its own store record and where
// needed its own server, so tests can be run alone or in another order. A slot ending in _data
// fills the rows for the test of the same name.
class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt would otherwise end the loop by itself when the last window closes. With that off, a loop
  // that ends in the close tests was ended by the program's own close handling.
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  // A Program made without a record has no stored options. The host and port are already at their
  // defaults, yet the client must stay inactive: connecting is left until the user has seen the
  // dialog.
  void firstStartWaitsUnconnectedThenOpensTheDialogOnce() {
    Program program;
    QCOMPARE(program.form1->windowTitle(), QStringLiteral("Kestrovia"));
    QVERIFY(program.form1->ShowMainForm());
    QVERIFY(!program.client->Active());
    QCOMPARE(program.client->Host(), Bytes("localhost"));
    QCOMPARE(program.client->Port(), Bytes("4555"));
    QVERIFY(!program.form2->isVisible());
    program.form1->show();

    // The dialog comes up only after the main window is shown and the event loop has run, hence
    // the waiting check. Timer1 must be at rest by then, or it could fire again.
    QTRY_VERIFY(program.form2->isVisible());
    QVERIFY(!program.Find<QTimer>("Timer1")->isActive());
    QCOMPARE(program.Find<QLineEdit>("Edit2")->text(), DefaultChatHost());
    QCOMPARE(program.form1->windowTitle(), QStringLiteral("Kestrovia"));
    // Opening the dialog is not a save: the store stays untouched until something is really
    // written.
    QVERIFY(program.store->saved.empty());
  }

  void designedLayout_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("designed");
    // The two columns together state the anchoring. The log grows both ways, the input line widens
    // and moves down, the user list moves right and gets taller, and the button only moves.
    QTest::addColumn<QRect>("grown");  // the window 100 wider and 50 taller
    QTest::newRow("log") << "RichEdit1" << QRect(4, 4, 321, 306) << QRect(4, 4, 421, 356);
    QTest::newRow("input line") << "Edit1" << QRect(4, 316, 381, 21) << QRect(4, 366, 481, 21);
    QTest::newRow("user list") << "ListView1" << QRect(332, 4, 107, 306) << QRect(432, 4, 107, 356);
    QTest::newRow("send button") << "Button1" << QRect(392, 316, 47, 21) << QRect(492, 366, 47, 21);
  }
  void designedLayout() {
    QFETCH(QString, name);
    QFETCH(QRect, designed);
    QFETCH(QRect, grown);
    Program program;
    TForm1& form = *program.form1;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The position is taken as designed, unlike the sizes below, which follow the font's scale.
    QCOMPARE(form.pos(), QPoint(424, 184));
    // The design as a whole, grown by what the font needs.
    const double scale = form.DesignScale();
    QVERIFY(scale >= 1.0);
    QCOMPARE(form.centralWidget()->size(), Scaled(QSize(444, 342), scale));
    auto* control = form.findChild<QWidget*>(name);
    QCOMPARE(control->geometry(), Scaled(designed, scale));
    form.resize(form.size() + QSize(100, 50));
    const QRect at_scale = Scaled(designed, scale);
    // The window grows by a plain 100 by 50, not by a scaled amount, so only the designed
    // rectangle is scaled and the growth is added as it is. At a scale of 2 the input line goes
    // from (8, 632), 762 by 42, to (8, 682), 862 by 42.
    const QRect grown_at_scale(at_scale.topLeft() + (grown.topLeft() - designed.topLeft()),
                               at_scale.size() + (grown.size() - designed.size()));
    QTRY_COMPARE(control->geometry(), grown_at_scale);
  }

  void menusTabOrderAndNames() {
    Program program;
    TForm1& form = *program.form1;
    QStringList bar;
    // The arrow is added here to mark entries that open a menu, so the expected list also proves
    // that the other two are plain actions which act on one click.
    for (QAction* item : form.menuBar()->actions()) bar << item->text() + (item->menu() ? "▾" : "");
    QCOMPARE(bar, (QStringList{"Menu▾", "Nastavení!", "About!"}));
    QStringList menu;
    for (QAction* item : program.Find<QMenu>("Menu1")->actions()) menu << (item->isSeparator() ? "-" : item->text());
    QCOMPARE(menu, (QStringList{"Připojit", "Odpojit", "-", "Konec"}));
    for (QAction* item : form.findChildren<QAction*>()) QVERIFY2(item->shortcut().isEmpty(), qPrintable(item->text()));
    QCOMPARE(program.Find<QAction>("Vzva1")->text(), QStringLiteral("Výzva"));

    QWidget* log = program.Find<QWidget>("RichEdit1");
    QList<QWidget*> order{log};
    // The focus chain is a ring without a first widget, so the walk starts at the log and stops on
    // coming back to it or after four controls. Widgets that Tab does not reach are in the chain
    // too and are passed over.
    for (QWidget* next = log->nextInFocusChain(); next != log && order.size() < 4; next = next->nextInFocusChain()) {
      if (next->focusPolicy() & Qt::TabFocus) order << next;
    }
    QCOMPARE(order, (QList<QWidget*>{log, program.Find<QWidget>("Edit1"), program.Find<QWidget>("ListView1"),
                                     program.Find<QWidget>("Button1")}));
    for (QWidget* control : order) QVERIFY(!control->accessibleName().isEmpty());
  }

  void storedSettingsConnectAndSetTheCaption_data() {
    QTest::addColumn<QByteArray>("nick");
    QTest::addColumn<bool>("minimized");
    QTest::addColumn<QString>("caption");
    QTest::newRow("start minimized") << QByteArray("anna") << true << "Kestrovia - anna";
    QTest::newRow("shown") << QByteArray("Žofie") << false << "Kestrovia - Žofie";
    QTest::newRow("empty nick") << QByteArray() << false << "Kestrovia - ";
  }
  void storedSettingsConnectAndSetTheCaption() {
    QFETCH(QByteArray, nick);
    QFETCH(bool, minimized);
    QFETCH(QString, caption);
    OneClientServer server;
    QVERIFY(server.Listening());
    // The row holds the nick in UTF-8. It goes through QString and ToBytes because the options
    // keep text in the program's own byte form; the raw bytes of "Žofie" would give a wrong
    // caption.
    auto record = StoredFor(server, ToBytes(QString::fromUtf8(nick)));
    record->stored->StartMinimized = minimized;
    // The order is top, left, height, width, maximized, so this is a window at x 10, y 20, 500
    // wide and 400 high. The comparison below uses the same order; swapping two fields in both
    // places would hide a mistake.
    record->stored_placement = {20, 10, 400, 500, false};
    Program program(record);
    QCOMPARE(program.form1->windowTitle(), caption);
    // A false result means the window is to stay hidden at the start. The checks after it are the
    // same for the shown and the minimized rows, so connecting must not depend on the window being
    // visible.
    QCOMPARE(program.form1->ShowMainForm(), !minimized);
    QVERIFY(program.client->Active());
    QVERIFY(server.Accept());
    QTRY_COMPARE(program.client->State(), csConnected);
    WindowPlacement placement(*program.form1);
    QCOMPARE((Placement{placement.Top(), placement.Left(), placement.Height(), placement.Width(), false}),
             (Placement{20, 10, 400, 500, false}));
    QVERIFY(!program.Find<QTimer>("Timer1")->isActive());
  }

  // Fresh options have an empty address, so the connect at the start fails with an error that is
  // shown in a box. The failure must not end the program: the options stay in place and the window
  // can be used.
  void anEmptyServerAddressIsShownAndTheStartGoesOn() {
    auto record = std::make_shared<StoreRecord>();
    record->stored = TOptions{};
    record->stored->StartMinimized = true;
    // Has to stand before Program, because the box comes up while Program is being built.
    ModalBoxes boxes;
    Program program(record);
    QCOMPARE(boxes.SeenBoxes().size(), std::size_t{1});
    const auto& box = boxes.SeenBoxes().front();
    QCOMPARE(box.text, QStringLiteral("Host not set."));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.title, QGuiApplication::applicationDisplayName());
    QCOMPARE(box.format, Qt::PlainText);
    QCOMPARE(program.form1->windowTitle(), QStringLiteral("Kestrovia"));
    // True although StartMinimized is set: after the failed connect neither the minimized start
    // nor the nick in the caption is applied, so the user is not left with a hidden, unconnected
    // window. Compare the damaged value below, where the minimized start does hold.
    QVERIFY(program.form1->ShowMainForm());
    QVERIFY(!program.Find<QTimer>("Timer1")->isActive());
    QVERIFY(program.form1->Options());
  }

  // A value the store could not read is told once; the start goes on with
  // the others: connecting when the server was read, else asking for it in
  // the dialog filled with what was read.
  void aDamagedValueIsToldOnceAndTheStartGoesOn_data() {
    QTest::addColumn<bool>("serverRead");
    QTest::newRow("server read") << true;
    QTest::newRow("server not read") << false;
  }
  void aDamagedValueIsToldOnceAndTheStartGoesOn() {
    QFETCH(bool, serverRead);
    OneClientServer server;
    QVERIFY(server.Listening());
    auto record = StoredFor(server, "anna");
    record->load_error = "Invalid data type for 'number'";
    // The record holds a usable address in both rows; this flag alone decides between connecting
    // and asking. An address the store says it did not read must not be connected to.
    record->server_read = serverRead;
    record->stored->StartMinimized = true;
    ModalBoxes boxes;
    Program program(record);
    QCOMPARE(boxes.SeenBoxes().size(), std::size_t{1});
    // No full stop is added here, since the text ends in a quote mark; the rows of
    // errorTextGetsAFullStopAfterCharactersAboveIt show the rule.
    QCOMPARE(boxes.SeenBoxes().front().text, QStringLiteral("Invalid data type for 'number'"));
    QCOMPARE(boxes.SeenBoxes().front().icon, QMessageBox::Critical);
    QCOMPARE(program.form1->windowTitle(), QStringLiteral("Kestrovia - anna"));
    QVERIFY(!program.form1->ShowMainForm());
    QVERIFY(!program.Find<QTimer>("Timer1")->isActive());
    QCOMPARE(program.client->Active(), serverRead);
    if (serverRead) {
      QVERIFY(server.Accept());
      QTRY_COMPARE(program.client->State(), csConnected);
    } else {
      QTRY_VERIFY(program.form2->isVisible());
      // Looked up in the dialog itself, because the main window's input line is also named
      // "Edit1".
      QCOMPARE(program.form2->findChild<QLineEdit*>("Edit1")->text(), QStringLiteral("anna"));
    }
    // Counted again after the connect or the dialog, so that a second box from either path is
    // caught.
    QCOMPARE(boxes.SeenBoxes().size(), std::size_t{1});
  }

  void identificationIsAnsweredWithTheCurrentNick() {
    ConnectedProgram connected("anna");
    QVERIFY(connected.Connect());
    auto& [server, program] = connected;
    // Changed after the connection is up: the answer must take the nick from the options when the
    // question arrives, not from a copy made at connecting.
    program.form1->Options()->Nick = "petr";
    server.Send("identification");
    QTRY_COMPARE(server.Received(), QByteArray("|0$petr$identification|"));
  }

  void typedLineIsSentAndShownOnlyWhenRelayed_data() {
    QTest::addColumn<bool>("byButton");
    QTest::newRow("Enter") << false;
    QTest::newRow("send button") << true;
  }
  void typedLineIsSentAndShownOnlyWhenRelayed() {
    QFETCH(bool, byButton);
    ConnectedProgram connected("anna");
    QVERIFY(connected.Connect());
    auto& [server, program] = connected;
    auto* edit = program.Find<QLineEdit>("Edit1");
    // Watches for an Enter that gets through to the input line. It has to be handled before that,
    // or the line could be treated twice.
    QSignalSpy returns(edit, &QLineEdit::returnPressed);
    // The double blank and the one at the end are there on purpose: the text must go out untrimmed
    // and come back the same in the log.
    TypeLine(program, QStringLiteral("ahoj  Čechy "));
    if (byButton) {
      QTest::mouseClick(program.Find<QPushButton>("Button1"), Qt::LeftButton);
    } else {
      QTest::keyClick(edit, Qt::Key_Return);
    }
    // On the wire Č is the single byte C8, as in Windows-1250. The literal is split after it
    // because the letters e and c are hex digits and would be read as part of the escape.
    QTRY_COMPARE(server.Received(), QByteArray("|65280$anna$ahoj  \xC8"
                                               "echy |"));
    QCOMPARE(edit->text(), QString());
    QCOMPARE(returns.count(), 0);  // the Enter never reached the input line
    // Sending adds nothing to the log; the line appears only when the server relays it. A local
    // echo would show each own line twice.
    QCOMPARE(program.form1->ChatLog().LineCount(), 0);

    // Relayed in another colour than it was sent with, so the check below proves that the log
    // takes the colour from the message. The lowest byte is red: 255 becomes (255, 0, 0).
    server.Send(
        "|255$anna$ahoj  \xC8"
        "echy |");
    QTRY_COMPARE(program.form1->ChatLog().LineCount(), 1);
    QCOMPARE(program.form1->ChatLog().LineText(0), QStringLiteral("<anna> ahoj  Čechy "));
    QCOMPARE(program.form1->ChatLog().LineColor(0), QColor(255, 0, 0));
  }

  void inputLineWithoutAConnectionSendsNothing() {
    ConnectedProgram connected("anna");
    QVERIFY(connected.Connect());
    auto& [server, program] = connected;
    auto* edit = program.Find<QLineEdit>("Edit1");
    QTest::keyClick(edit, Qt::Key_Return);  // empty: nothing at all
    // Without a connection the Enter must neither send nor clear the line. The typed text is kept,
    // and after the reconnect a second Enter sends it as it stands.
    Trigger(program, "Odpojit1");
    TypeLine(program, QStringLiteral("lost"));
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(edit->text(), QStringLiteral("lost"));  // no carriage return typed into it
    Trigger(program, "Pipojit1");
    QVERIFY(server.Accept());
    QTRY_COMPARE(program.client->State(), csConnected);
    QTest::keyClick(edit, Qt::Key_Return);
    QTRY_COMPARE(server.Received(), QByteArray("|65280$anna$lost|"));
  }

  void callUpNoticeIsGreyAndBringsTheWindowForward() {
    OneClientServer server;
    auto record = StoredFor(server, "anna");
    record->stored->StartMinimized = true;
    Program program(record);
    QVERIFY(server.Accept());
    QTRY_COMPARE(program.client->State(), csConnected);
    // Started minimized, so it is the notice alone that makes the window visible further down.
    QVERIFY(!program.form1->isVisible());
    server.Send("CallUp:petr");
    QTRY_COMPARE(program.form1->ChatLog().LineCount(), 1);
    QCOMPARE(program.form1->ChatLog().LineText(0), QStringLiteral("Uživatel petr Na vás klepe"));
    QCOMPARE(program.form1->ChatLog().LineColor(0), QColor(0x80, 0x80, 0x80));
    QVERIFY(program.form1->isVisible());
  }

  void ctrlFSearchesTheLogAndEscGoesBackToTheInputLine() {
    Program program;
    TForm1& form = *program.form1;
    form.show();
    // Focus is given only within an active window; without this wait the focus checks below could
    // fail.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.AddLogLine(ToBytes(QStringLiteral("<anna> Čau, viz www.seznam.cz")), 0);
    auto* edit = program.Find<QLineEdit>("Edit1");
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_F, Qt::ControlModifier);
    auto* find = program.Find<QLineEdit>("LogFindEdit");
    QTRY_VERIFY(find->isVisible() && find->hasFocus());
    // Typed without the háček and in capitals, yet it must find "Čau": the search ignores both
    // case and accents.
    QTest::keyClicks(find, "CAU");
    QTRY_COMPARE(program.Find<QLabel>("LogFindCount")->text(), QStringLiteral("1 z 1"));
    QVERIFY(!program.Find<QPushButton>("LogFindHistory")->isEnabled());  // no history given
    QTest::keyClick(find, Qt::Key_Escape);
    QVERIFY(!find->isVisible());
    QTRY_VERIFY(edit->hasFocus());
  }

  void serverTextIsShownLiterally() {
    ConnectedProgram connected("<i>anna</i>");
    QVERIFY(connected.Connect());
    auto& [server, program] = connected;
    // Markup is put into the nick and the text, and an entity and a line break into the text. The
    // break must turn into a line separator inside the same log line, so the count stays 1 and one
    // message cannot pass for two.
    server.Send("|0$<b>x</b>$<img src=\"/dev/zero\"> &amp; \nnext|");
    QTRY_COMPARE(program.form1->ChatLog().LineCount(), 1);
    QCOMPARE(program.form1->ChatLog().LineText(0),
             QStringLiteral("<<b>x</b>> <img src=\"/dev/zero\"> &amp; ") + QChar::LineSeparator + "next");
    const auto* view = program.Find<CompactLogView>("RichEdit1");
    QVERIFY(view);
    // The text held by the log was compared above; this checks what the view makes of it, since a
    // view that reads rich text could still render the tags.
    const QString problem = LiteralShowingProblem(*view, 0);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // The user list and the caption take text from outside as well, so the same markup is tried in
    // both.
    server.Send("\xF0<b>u</b>\x80\xF0");
    QTRY_COMPARE(UserListOf(program), QStringList{"<b>u</b>"});
    QCOMPARE(program.form1->windowTitle(), QStringLiteral("Kestrovia - <i>anna</i>"));
  }

  void userListIsReplacedAndEmptiedOnDisconnect() {
    ConnectedProgram connected;
    QVERIFY(connected.Connect());
    auto& [server, program] = connected;
    // A user list is framed by the byte F0 at both ends, and each name is closed by 80. Two 80
    // bytes in a row therefore give an empty name, which is kept, as is the repeated "petr": four
    // entries come out.
    server.Send(
        "\xF0"
        "anna\x80petr\x80\x80petr\x80\xF0");
    QTRY_COMPARE(UserListOf(program), (QStringList{"anna", "petr", "", "petr"}));
    // A new list replaces the old one whole. 9E and F2 are ž and ň in Windows-1250, so the bytes
    // give "žeňa".
    server.Send(
        "\xF0\x9E"
        "e\xF2"
        "a\x80\xF0");
    QTRY_COMPARE(UserListOf(program), QStringList{"žeňa"});
    auto* list = program.Find<QListView>("ListView1");
    QVERIFY(list->uniformItemSizes());
    QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
    QVERIFY(!list->model()->index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
    Trigger(program, "Odpojit1");
    // Checked without waiting: the list is emptied within the disconnect itself. The server's side
    // learns of it over the network, so that check has to wait.
    QCOMPARE(UserListOf(program), QStringList());
    QVERIFY(!program.client->Active());
    QTRY_COMPARE(server.Peer()->state(), QAbstractSocket::UnconnectedState);
  }

  void callUpGoesToTheSelectedUserOnly() {
    ConnectedProgram connected;
    auto& [server, program] = connected;
    program.form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(program.form1.get()));
    QVERIFY(connected.Connect());
    Trigger(program, "Vzva1");  // an empty list
    server.Send(
        "\xF0"
        "anna\x80petr\x80\xF0");
    QTRY_COMPARE(UserListOf(program).size(), 2);
    Trigger(program, "Vzva1");  // nothing selected
    // A call-up sent by either attempt above would have reached the server ahead of this line.
    // Receiving exactly the marker proves that nothing was sent, with no need to wait for a fixed
    // time.
    TypeLine(program, "marker");
    QTest::keyClick(program.Find<QLineEdit>("Edit1"), Qt::Key_Return);
    QTRY_COMPARE(server.Received(), QByteArray("|65280$anna$marker|"));

    // A right click selects the entry under the mouse and offers "Výzva".
    auto* list = program.Find<QListView>("ListView1");
    const QPoint petr = list->visualRect(list->model()->index(1, 0)).center();
    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, petr);
    // The simulated click selects the row but does not bring the request for a context menu that a
    // real right click causes, so it is sent by hand. The position is in viewport coordinates,
    // with the screen position beside it.
    QContextMenuEvent menu_request(QContextMenuEvent::Mouse, petr, list->viewport()->mapToGlobal(petr));
    QApplication::sendEvent(list->viewport(), &menu_request);
    QTRY_VERIFY(program.Find<QMenu>("PopupMenu2")->isVisible());
    program.Find<QAction>("Vzva1")->trigger();
    // The whole stream is compared, so the call-up went out once, and to "petr" in row 1, not to
    // the first user. Its first field, where a chat line has the colour, is empty.
    QTRY_COMPARE(server.Received(), QByteArray("|65280$anna$marker||$petr$CallUp|"));
  }

  void reconnectClosesAndReopens() {
    ConnectedProgram connected;
    QVERIFY(connected.Connect());
    auto& [server, program] = connected;
    // A guarded pointer, because the first socket may be deleted once the server takes the second
    // connection. The check below accepts either end: gone, or still there and unconnected.
    QPointer<QTcpSocket> first = server.Peer();
    server.Send(
        "\xF0"
        "anna\x80\xF0");
    QTRY_COMPARE(UserListOf(program).size(), 1);
    Trigger(program, "Pipojit1");
    QCOMPARE(UserListOf(program), QStringList());
    QVERIFY(server.Accept());
    QTRY_COMPARE(program.client->State(), csConnected);
    QTRY_VERIFY(!first || first->state() == QAbstractSocket::UnconnectedState);
    // The question goes over the new connection, so an answer shows that the reopened client still
    // handles messages and does not merely report itself connected.
    server.Send("identification");
    QTRY_COMPARE(server.Received(), QByteArray("|0$anna$identification|"));
  }

  // The user can choose to connect before any options were confirmed. The defaults must then be
  // used; only the attempt is checked, so no server needs to run on that port.
  void reconnectAfterAFirstStartGoesToTheDefaultServer() {
    Program program;
    Trigger(program, "Pipojit1");
    QVERIFY(program.client->Active());
    QCOMPARE(program.client->Host(), Bytes("localhost"));
    QCOMPARE(program.client->Port(), Bytes("4555"));
  }

  void everyCloseRouteSavesOnceAndEndsTheProgram_data() {
    QTest::addColumn<QString>("route");
    QTest::newRow("Konec in the menu") << "menu";
    QTest::newRow("the window's close box") << "close box";
    QTest::newRow("a close request") << "close";
  }
  void everyCloseRouteSavesOnceAndEndsTheProgram() {
    QFETCH(QString, route);
    OneClientServer server;
    Program program(StoredFor(server, "anna"));
    program.form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(program.form1.get()));
    // Changed only in memory, so finding it in the store shows that the close saved the live
    // options and not the ones loaded at the start.
    program.form1->Options()->Nick = "changed";
    const bool ended = RunUntilTheProgramEnds([&] {
      if (route == "menu") {
        Trigger(program, "Konec1");
      } else if (route == "close box") {
        // Closes the native window, which exists only once the form has been shown; the request
        // then reaches the form from the window system's side, as with the close box.
        program.form1->windowHandle()->close();
      } else {
        program.form1->close();
      }
    });
    QVERIFY(ended);
    // Attempts are counted, not just successes: a route that passes through the close twice would
    // show here as 2.
    QCOMPARE(program.store->save_attempts, 1);
    QCOMPARE(program.store->saved.front().Nick, Bytes("changed"));
    QVERIFY(!program.form1->isVisible());
    QCOMPARE(program.form1->Options(), nullptr);
  }

  void closingAfterAFirstStartStoresTheFreshOptions() {
    Program program;
    program.form1->close();
    QCOMPARE(program.store->saved.size(), std::size_t{1});
    QCOMPARE(program.store->saved.front(), TOptions{});
    const Placement& placement = program.store->saved_placements.front();
    // The designed size, grown as the font needs (the frame stays as designed).
    const double scale = program.form1->DesignScale();
    const QSize client = Scaled(QSize(444, 342), scale);
    // Only the client area is scaled; the frame adds a fixed 8 to the width and 54 to the height.
    // At a scale of 1 that is 452 by 396.
    QCOMPARE((QList<int>{placement.left, placement.top, placement.width, placement.height}),
             (QList<int>{424, 184, client.width() + 8, client.height() + 54}));
  }

  void aMaximizedWindowStartsAndIsSavedMaximized() {
    auto record = std::make_shared<StoreRecord>();
    record->stored = TOptions{};
    // An address is needed here: with an empty one the start would show "Host not set." and break
    // the check for no boxes at the end.
    record->stored->Address = "127.0.0.1";
    record->stored->Port = 1;
    record->stored_placement = {30, 40, 300, 350, true};
    ModalBoxes boxes;  // none expected
    Program program(record);
    program.form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(program.form1.get()));
    QVERIFY(program.form1->isMaximized());
    program.form1->close();
    QCOMPARE(program.store->saved_placements.size(), std::size_t{1});
    QVERIFY(program.store->saved_placements.front().maximized);
    QVERIFY(boxes.SeenBoxes().empty());
  }

  void failingSaveKeepsTheWindowOpenAndALaterCloseRetries() {
    auto record = std::make_shared<StoreRecord>();
    // Makes the first save fail and later ones succeed.
    record->failing_saves = 1;
    Program program(record);
    program.form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(program.form1.get()));
    ModalBoxes boxes;
    program.form1->close();
    QCOMPARE(boxes.SeenBoxes().size(), std::size_t{1});
    QCOMPARE(boxes.SeenBoxes().front().text, QStringLiteral("Failed to set data for 'Top'"));
    // After a failed save the window and the options must both survive, or the user would lose the
    // settings with no way to try again. The options are given up only when a save has gone
    // through.
    QVERIFY(program.form1->isVisible());
    QVERIFY(program.form1->Options());
    QVERIFY(RunUntilTheProgramEnds([&] { program.form1->close(); }));
    QCOMPARE(program.store->save_attempts, 2);
    QCOMPARE(program.store->saved.size(), std::size_t{1});
  }

  void theEndOfTheDesktopSessionSavesNothing() {
    Program program;
    program.form1->show();
    program.form2->ShowDialog();
    QVERIFY(QTest::qWaitForWindowExposed(program.form1.get()));
    // This end goes round the close routes above: the loop ends and the windows go, the open
    // dialog included in the setup, but not even an attempt to save is made.
    const bool ended = RunUntilTheProgramEnds([] {
      QEvent quit(QEvent::Quit);  // what the platform sends when the session ends
      QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
    });
    QVERIFY(ended);
    QCOMPARE(program.store->save_attempts, 0);
    QVERIFY(!program.form1->isVisible());
  }

  void networkEventsAfterTheCloseLeaveTheOptionsAlone() {
    ConnectedProgram connected;
    QVERIFY(connected.Connect());
    auto& [server, program] = connected;
    program.form1->close();
    QCOMPARE(program.form1->Options(), nullptr);
    // Answering this would read the nick from the options, which no longer exist after the close.
    // The client may still deliver messages at that point, so the handlers must do without the
    // options.
    server.Send("identification");
    server.Send("|255$anna$late|");
    server.Peer()->disconnectFromHost();
    QTRY_COMPARE(program.client->State(), csClosed);
    QCOMPARE(server.Received(), QByteArray());
    QCOMPARE(program.form1->ChatLog().LineCount(), 0);
  }

  void settingsFromTheMenuRefillTheOpenDialog() {
    OneClientServer server;
    Program program(StoredFor(server, "anna"));
    Trigger(program, "Nastaven1");
    QVERIFY(program.form2->isVisible());
    auto* nick = program.form2->findChild<QLineEdit*>("Edit1");
    QCOMPARE(nick->text(), QStringLiteral("anna"));
    // Typed but never confirmed. Choosing the settings again while the dialog is open must fill it
    // anew from the options, so the text goes back to "anna".
    nick->setText("unsaved");
    Trigger(program, "Nastaven1");
    QCOMPARE(nick->text(), QStringLiteral("anna"));
    QVERIFY(program.form2->isVisible());
  }

  void aboutBox() {
    Program program;
    ModalBoxes boxes;
    Trigger(program, "About1");
    QCOMPARE(boxes.SeenBoxes().size(), std::size_t{1});
    const auto& box = boxes.SeenBoxes().front();
    // The credit and the contact are the build's settings; no contact line without one.
    const QString contact = QString::fromUtf8(KESTROVIA_CONTACT);
    QVERIFY(QString::fromUtf8(KESTROVIA_CREDIT).startsWith(QStringLiteral("Napsali vývojáři ")));
    QCOMPARE(box.text, QStringLiteral("Verze 1.0\n\n") + QString::fromUtf8(KESTROVIA_CREDIT) +
                           (contact.isEmpty() ? QString() : QLatin1Char('\n') + contact));
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box.title, QGuiApplication::applicationDisplayName());
    QCOMPARE(box.format, Qt::PlainText);
  }

  // The rule goes by character code alone: a full stop is added when the last character lies above
  // the full stop itself, 2E. So the slash (2F) and the question mark (3F) get one, while the
  // minus (2D) and the exclamation mark (21) do not.
  void errorTextGetsAFullStopAfterCharactersAboveIt_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "Host not set"
                            << "Host not set.";
    QTest::newRow("full stop") << "Done."
                               << "Done.";
    QTest::newRow("blank") << "Trailing "
                           << "Trailing ";
    QTest::newRow("comma, just below") << "a,"
                                       << "a,";
    QTest::newRow("minus, just below") << "a-"
                                       << "a-";
    QTest::newRow("slash, just above") << "a/"
                                       << "a/.";
    QTest::newRow("exclamation mark") << "Stop!"
                                      << "Stop!";
    QTest::newRow("question mark") << "Why?"
                                   << "Why?.";
    QTest::newRow("quote, below") << "for 'Top'"
                                  << "for 'Top'";
    QTest::newRow("digit") << "error 5"
                           << "error 5.";
    QTest::newRow("Czech letter") << "chyba ž"
                                  << "chyba ž.";
    // There is no last character to look at, and the text stays empty instead of becoming a lone
    // full stop.
    QTest::newRow("empty") << ""
                           << "";
  }
  void errorTextGetsAFullStopAfterCharactersAboveIt() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(ErrorDisplayText(message), shown);
  }

  void errorBoxShowsMarkupAsText() {
    ModalBoxes boxes;
    // RunGuarded turns the exception into an error box. The bytes C4 8D are č in UTF-8, so the
    // message is read as UTF-8, and it gets its full stop because č lies above it.
    RunGuarded([] { throw SettingsError("<b>bad</b> \xC4\x8D"); });
    QCOMPARE(boxes.SeenBoxes().size(), std::size_t{1});
    QCOMPARE(boxes.SeenBoxes().front().text, QStringLiteral("<b>bad</b> č."));
    QCOMPARE(boxes.SeenBoxes().front().format, Qt::PlainText);
  }

  void qtSpeaksCzech() {
    QTranslator translator;
    QVERIFY(LoadQtCzechTranslation(translator));
    QVERIFY(QCoreApplication::installTranslator(&translator));
    const QString cancel = QCoreApplication::translate("QPlatformTheme", "Cancel");
    const QString pick = QCoreApplication::translate("QColorDialog", "Select Color");
    // The texts are fetched first and the translator taken out before the comparisons, since a
    // failing comparison leaves the function at once.
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(cancel, QStringLiteral("Zrušit"));
    QCOMPARE(pick, QStringLiteral("Vybrat barvu"));
  }
};

// Makes the QApplication that the widgets need before it runs the slots.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
