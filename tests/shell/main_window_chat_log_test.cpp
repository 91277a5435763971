// The main window's plain-text log on its own: lines, colours, batches.
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

#include "log/plain_text_chat_log.h"

using namespace kestrovia;

// Appended lines are gathered and reach the document later, as one edit, when the event loop runs.
// LineCount and LineText already include the waiting lines, so they can be compared at once, while
// checks on the document's contents wait with QTRY. Each line ends with a break, which leaves one
// empty block at the end: n lines make n + 1 blocks.
class ChatLogTest : public QObject {
  Q_OBJECT

 private slots:
  void linesKeepTheirOwnColourAndEndWithABreak() {
    PlainTextChatLog log;
    log.AppendLine("first", Qt::red);
    QTRY_COMPARE(log.toPlainText(), QStringLiteral("first\n"));
    log.AppendLine("second", QColor(0, 0, 255));
    log.AppendLine("", QColor(1, 2, 3));
    // An empty line still gets its break and counts as a line.
    QTRY_COMPARE(log.toPlainText(), QStringLiteral("first\nsecond\n\n"));
    QCOMPARE(log.LineCount(), 3);
    QCOMPARE(log.LineColor(0), QColor(Qt::red));
    QCOMPARE(log.LineColor(1), QColor(0, 0, 255));
    QCOMPARE(log.LineColor(2), QColor(1, 2, 3));
    QCOMPARE(log.document()->findBlockByNumber(1).begin().fragment().charFormat().foreground().color(),
             QColor(0, 0, 255));
  }

  void aLineBreakInsideALineStaysInThatLine() {
    PlainTextChatLog log;
    log.AppendLine("a\r\nb\rc\nd", Qt::black);
    log.AppendLine("next", Qt::black);
    QTRY_COMPARE(log.document()->blockCount(), 3);
    const QString separator(QChar::LineSeparator);
    // "\r\n" gives one separator, not two. As line separators don't start a new block, block
    // numbers still match line numbers.
    QCOMPARE(log.LineText(0), "a" + separator + "b" + separator + "c" + separator + "d");
    QCOMPARE(log.LineText(1), QStringLiteral("next"));
  }

  void oneTurnsLinesGoInAsOneEditAndTheViewFollows() {
    PlainTextChatLog log;
    log.resize(300, 200);
    log.show();
    QVERIFY(QTest::qWaitForWindowExposed(&log));
    // Connected after the window is shown and before the first append, so that only the batch is
    // counted.
    QSignalSpy changes(log.document(), &QTextDocument::contentsChange);
    for (int i = 0; i < 2000; ++i) log.AppendLine(QString::number(i), Qt::black);
    QCOMPARE(log.LineCount(), 2000);  // counted before they are in the document
    QCOMPARE(log.LineText(1999), QStringLiteral("1999"));
    QTRY_COMPARE(log.document()->blockCount(), 2001);
    QCOMPARE(changes.count(), 1);
    QScrollBar* bar = log.verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
  }

  void theUsersSelectionStaysWhileLinesArrive() {
    PlainTextChatLog log;
    log.AppendLine("select me", Qt::black);
    QTRY_COMPARE(log.document()->blockCount(), 2);
    QTextCursor selection(log.document());
    selection.setPosition(0);
    selection.setPosition(6, QTextCursor::KeepAnchor);
    log.setTextCursor(selection);
    log.AppendLine("more", Qt::black);
    QTRY_COMPARE(log.document()->blockCount(), 3);
    // Fails if the insertion goes through the view's own cursor and so drops or moves the
    // selection.
    QCOMPARE(log.textCursor().selectedText(), QStringLiteral("select"));
    QVERIFY(log.isReadOnly());
  }
};

QTEST_MAIN(ChatLogTest)
#include "main_window_chat_log_test.moc"
