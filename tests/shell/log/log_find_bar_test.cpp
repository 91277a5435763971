// The find bar on a real log view, offscreen, and "Hledat v historii" over
// an in-memory history.
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <memory>
#include <vector>

#include "log/compact_log_view.h"
#include "log/history_search_dialog.h"
#include "log/log_find_bar.h"

using namespace kestrovia;

namespace {

// Stands in for a history: plays `lines` back in order. A callback that returns false ends the
// walk early, yet ForEach still returns true; false is kept for a history that can't be read.
class MemoryHistory : public IHistoryLines {
 public:
  std::vector<HistoryLine> lines;
  bool readable = true;
  // Atomic because the dialog reads off the UI thread while the test looks at the number; mutable
  // because ForEach is const.
  mutable std::atomic<int> read{0};
  bool ForEach(const std::function<bool(const HistoryLine&)>& line) const override {
    if (!readable) return false;
    for (const HistoryLine& l : lines) {
      // Counted before the callback runs, so the line on which the callback stops the walk is
      // included.
      ++read;
      if (!line(l)) break;
    }
    return true;
  }
};

// The order of the members matters: initializers run in declaration order, the bar needs the view,
// and the three lookups need the bar.
struct Fixture {
  std::unique_ptr<CompactLogView> view = std::make_unique<CompactLogView>();
  LogFindBar* bar = new LogFindBar(*view);
  QLineEdit* edit = bar->findChild<QLineEdit*>(QStringLiteral("LogFindEdit"));
  QLabel* count = bar->findChild<QLabel*>(QStringLiteral("LogFindCount"));
  QPushButton* history = bar->findChild<QPushButton*>(QStringLiteral("LogFindHistory"));
  Fixture() {
    view->resize(321, 306);
    view->show();
  }
  // Call this before sending keys or checking focus and geometry. It returns false if the window
  // isn't exposed in time, leaving the QVERIFY to the test slot, which is the function that must
  // return on failure.
  bool Ready() {
    if (!QTest::qWaitForWindowExposed(view.get())) return false;
    QCoreApplication::processEvents();
    return true;
  }
  void Type(const QString& text) { QTest::keyClicks(edit, text); }
};

}  // namespace

// Each slot builds its own view or history, so no state passes between tests. Plain QCOMPARE marks
// what must hold as soon as a key is handled, such as the current match; the QTRY forms wait for
// what the event loop or the reading thread delivers later, such as the totals.
class LogFindBarTest : public QObject {
  Q_OBJECT

 private slots:
  void TypingFindsCountsAndSteps() {
    Fixture f;
    // Many lines, so the count takes several slices of the event loop.
    for (int i = 0; i < 120'000; ++i)
      f.view->AppendLine(i % 40'000 == 7 ? QStringLiteral("Zdeněk: Ahoj ČAU") : QStringLiteral("line %1").arg(i),
                         Qt::black);
    QVERIFY(f.Ready());
    f.view->ScrollToLine(0);
    f.bar->Open();
    QVERIFY(f.edit->hasFocus());
    f.Type(QStringLiteral("cau"));
    // Column 13 is the "Č" in "Zdeněk: Ahoj ČAU", counted from 0. The match is there at once,
    // while the total is still awaited below.
    QCOMPARE(f.bar->CurrentMatch(), std::optional(LogMatch{7, 13}));
    QTRY_COMPARE(f.count->text(), QStringLiteral("1 z 3"));
    QVERIFY(f.view->FirstVisibleLine() <= 7);

    QTest::keyClick(f.edit, Qt::Key_Return);
    QCOMPARE(f.bar->CurrentMatch(), std::optional(LogMatch{40'007, 13}));
    QCOMPARE(f.count->text(), QStringLiteral("2 z 3"));
    // The lower bound catches a view that never moved, or stopped far above the match.
    QVERIFY(f.view->FirstVisibleLine() <= 40'007 && f.view->FirstVisibleLine() > 39'900);
    QTest::keyClick(f.edit, Qt::Key_F3);
    QTest::keyClick(f.edit, Qt::Key_F3);  // round to the first
    QCOMPARE(f.bar->CurrentMatch(), std::optional(LogMatch{7, 13}));
    QCOMPARE(f.count->text(), QStringLiteral("1 z 3"));
    QTest::keyClick(f.edit, Qt::Key_F3, Qt::ShiftModifier);  // back round to the last
    QCOMPARE(f.bar->CurrentMatch(), std::optional(LogMatch{80'007, 13}));
    QCOMPARE(f.count->text(), QStringLiteral("3 z 3"));

    // What is nowhere says so; taking it back finds the match it left.
    f.Type(QStringLiteral("x"));
    QCOMPARE(f.count->text(), QStringLiteral("Nenalezeno"));
    QVERIFY(!f.bar->CurrentMatch());
    QTest::keyClick(f.edit, Qt::Key_Backspace);
    QCOMPARE(f.bar->CurrentMatch(), std::optional(LogMatch{80'007, 13}));
    QTRY_COMPARE(f.count->text(), QStringLiteral("3 z 3"));
  }

  void KeystrokeDuringACountStartsOver() {
    Fixture f;
    // Odd lines hold "ab" and even ones "b", so "b" is in all 200000 lines and "a" in 100000. "ba"
    // could only arise across two lines, which doesn't count as a match.
    for (int i = 0; i < 200'000; ++i) f.view->AppendLine(i % 2 ? QStringLiteral("ab") : QStringLiteral("b"), Qt::black);
    QVERIFY(f.Ready());
    f.bar->Open();
    f.Type(QStringLiteral("b"));
    QCOMPARE(f.count->text(), QStringLiteral("hledám…"));  // nothing waited for the count
    f.Type(QStringLiteral("a"));  // "ba": in no line
    QCOMPARE(f.count->text(), QStringLiteral("Nenalezeno"));
    QTest::keyClick(f.edit, Qt::Key_Backspace);
    QTest::keyClick(f.edit, Qt::Key_Backspace);
    f.Type(QStringLiteral("Á"));
    // A count left over from "b" would end in 200000. Only the total is checked, since the match's
    // own number depends on where the search began.
    QTRY_VERIFY(f.count->text().endsWith(QStringLiteral(" z 100000")));
  }

  void LinesThatArriveJoinTheCount() {
    Fixture f;
    f.view->AppendLine(QStringLiteral("ahoj"), Qt::black);
    QVERIFY(f.Ready());
    f.bar->Open();
    f.edit->insert(QStringLiteral("čau"));  // as an input method gives it
    QCOMPARE(f.count->text(), QStringLiteral("Nenalezeno"));
    f.view->AppendLine(QStringLiteral("Čau"), Qt::black);
    QTRY_COMPARE(f.count->text(), QStringLiteral("1 z 1"));
    // With no match so far, the bar takes up the first one that arrives, without another
    // keystroke.
    QCOMPARE(f.bar->CurrentMatch(), std::optional(LogMatch{1, 0}));
    f.view->AppendLine(QStringLiteral("cau cau"), Qt::black);
    // One line adds two matches, at columns 0 and 4, so the total goes from 1 to 3 while the
    // current match stays the first.
    QTRY_COMPARE(f.count->text(), QStringLiteral("1 z 3"));
  }

  void EscClosesAndClearsTheHighlight() {
    Fixture f;
    f.view->AppendLine(QStringLiteral("abc"), Qt::black);
    QVERIFY(f.Ready());
    QSignalSpy closed(f.bar, &LogFindBar::Closed);
    f.bar->Open();
    QVERIFY(f.bar->isVisible());
    QVERIFY(f.bar->geometry().bottom() <= f.view->rect().bottom());
    // The viewport has to end above the bar, or the bar would cover the last lines of the log.
    // Closing must give that space back, as checked below.
    QVERIFY(f.view->viewport()->geometry().bottom() < f.bar->geometry().top());
    f.Type(QStringLiteral("b"));
    QTest::keyClick(f.edit, Qt::Key_Escape);
    QCOMPARE(closed.size(), 1);
    QVERIFY(!f.bar->isVisible());
    QCOMPARE(f.view->viewport()->geometry().bottom(), f.view->contentsRect().bottom());
  }

  void BarIsNamedForAssistiveTechnology() {
    Fixture f;
    QVERIFY(f.Ready());
    f.bar->Open();
    // findChildren also goes into nested widgets, so a control added to the bar later is checked
    // too. For a button, its own text is enough.
    for (QWidget* widget : f.bar->findChildren<QWidget*>())
      if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QAbstractButton*>(widget))
        QVERIFY2(!widget->accessibleName().isEmpty() || !qobject_cast<QAbstractButton*>(widget)->text().isEmpty(),
                 widget->metaObject()->className());
    QCOMPARE(f.edit->accessibleName(), QStringLiteral("Hledat"));
  }

  // Both conditions are tested in turn: text without a history, then both, then a history without
  // text. The button has to follow a change of either one.
  void HistoryButtonNeedsAHistoryAndAText() {
    Fixture f;
    QVERIFY(f.Ready());
    f.bar->Open();
    f.Type(QStringLiteral("x"));
    QVERIFY(!f.history->isEnabled());
    MemoryHistory history;
    f.bar->SetHistory(&history);
    QVERIFY(f.history->isEnabled());
    f.edit->clear();
    QVERIFY(!f.history->isEnabled());
  }

  // The history is read in full off the UI thread: the matches in order,
  // with their time and colour, as plain text.
  void HistoryDialogListsMatches() {
    MemoryHistory history;
    for (int i = 0; i < 50'000; ++i)
      history.lines.push_back({1'766'700'000'000 + i * 1000LL, qRgb(i % 256, 0, 0),
                               i % 10'000 == 3 ? QStringLiteral("<b>Příliš</b> žluťoučký %1").arg(i)
                                               : QStringLiteral("řádek %1").arg(i)});
    HistorySearchDialog dialog(history, QStringLiteral("ZLUTOUCKY"));
    dialog.show();
    QTRY_VERIFY(dialog.Finished());
    QListWidget* results = dialog.Results();
    QCOMPARE(results->count(), 5);
    QCOMPARE(dialog.Status(), QStringLiteral("Nalezeno: 5"));
    for (int k = 0; k < 5; ++k) {
      const HistoryLine& line = history.lines[static_cast<std::size_t>(k * 10'000 + 3)];
      QCOMPARE(results->item(k)->text(), HistoryResultText(line));
      // The stored text includes the "<b>" tags, so this fails if they are interpreted or
      // stripped.
      QVERIFY(results->item(k)->text().endsWith(line.text));
      QCOMPARE(results->item(k)->foreground().color().rgb(), QColor::fromRgb(line.color).rgb());
    }
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(history.lines[3].arrived_ms, Qt::UTC).toLocalTime();
    QVERIFY(results->item(0)->text().startsWith(when.toString(QStringLiteral("d.M.yyyy HH:mm:ss"))));
  }

  void HistoryResultsStayOneLine() {
    // A newline, a Unicode line separator and a tab each become one space.
    const QString text = HistoryResultText({0, 0, QStringLiteral("a\nb\u2028c\td")});
    QVERIFY(text.endsWith(QStringLiteral("a b c d")));
  }

  void UnreadableHistorySaysSo() {
    MemoryHistory history;
    history.readable = false;
    // The dialog is never shown here, so the read can't depend on show(). A failed read must still
    // reach Finished(), or a user would wait forever.
    HistorySearchDialog dialog(history, QStringLiteral("a"));
    QTRY_VERIFY(dialog.Finished());
    QCOMPARE(dialog.Status(), QStringLiteral("Historii nelze přečíst."));
  }

  // Results stop at a cap, and closing the dialog stops the read: neither
  // reads the whole of a huge history.
  void HistoryReadStopsAtTheCapAndOnClose() {
    MemoryHistory history;
    history.lines.assign(300'000, {0, 0, QStringLiteral("match")});
    {
      HistorySearchDialog dialog(history, QStringLiteral("match"));
      QTRY_VERIFY(dialog.Finished());
      QCOMPARE(dialog.Results()->count(), HistorySearchDialog::kMaxResults);
      // The reader has to stop on the very match that fills the cap; stopping on the next one
      // would make this one too many.
      QCOMPARE(history.read.load(), HistorySearchDialog::kMaxResults);
    }
    // Reset only after the first dialog is gone, so that its reader can't add to the new count.
    history.read = 0;
    history.lines.assign(3'000'000, {0, 0, QStringLiteral("nothing")});
    { HistorySearchDialog dialog(history, QStringLiteral("match")); }
    // The dialog above is destroyed right after it is built. A destructor that waited for the
    // whole walk would leave the count at 3000000.
    QVERIFY(history.read.load() < 3'000'000);
  }
};

QTEST_MAIN(LogFindBarTest)
#include "log_find_bar_test.moc"
