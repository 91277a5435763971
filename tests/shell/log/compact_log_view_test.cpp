// The compact chat log as a real widget, offscreen.
#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "log/compact_log_view.h"

using namespace kestrovia;

namespace {

// Roughly the chat log's place in the main window.
std::unique_ptr<CompactLogView> ShownView(QSize size = {321, 306}) {
  auto view = std::make_unique<CompactLogView>();
  view->resize(size);
  view->show();
  if (!QTest::qWaitForWindowExposed(view.get())) return nullptr;
  return view;
}

void Settle() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

QString Line(int i) { return QStringLiteral("line %1").arg(i); }

void AppendLines(CompactLogView& view, int count, int first = 0) {
  for (int i = first; i < first + count; ++i) view.AppendLine(Line(i), Qt::black);
}

QPoint CenterOf(const CompactLogView& view, LogPosition at) { return view.CharacterRect(at).center(); }
// Just inside the left edge of a character: the position before it.
QPoint Before(const CompactLogView& view, LogPosition at) {
  const QRect box = view.CharacterRect(at);
  return {box.left() + 1, box.center().y()};
}
// Just inside the right edge: the position after it.
QPoint After(const CompactLogView& view, LogPosition at) {
  const QRect box = view.CharacterRect(at);
  return {box.right() - 1, box.center().y()};
}

}  // namespace

class CompactLogViewTest : public QObject {
  Q_OBJECT

 private slots:
  void KeepsEachLineWithItsColour_data();
  void KeepsEachLineWithItsColour();
  void KeepsLinesAcrossStorageChunks();
  void ShowsControlCharactersVisibly();
  void ShowsMarkupAsPlainText();
  void WrapsToTheViewWidth();
  void ShowsScrollBarOnlyWhenTextIsTaller_data();
  void ShowsScrollBarOnlyWhenTextIsTaller();
  void FollowsNewestLineOnlyAtBottom();
  void AppendsOfOneTurnUpdateOnce();
  void SelectsWithMouseAndCopies();
  void SelectAllAndContextMenuCopy();
  void ReadOnlyIgnoresTyping();
  void ScreenReadersReadTheText();
  void CatchesUpWhenShown();
  void ScrollBarShowsExactlyWhenTheTextIsTaller_data();
  void ScrollBarShowsExactlyWhenTheTextIsTaller();
  void MillionLines();
};

void CompactLogViewTest::KeepsEachLineWithItsColour_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QColor>("color");
  QTest::addColumn<QString>("kept");
  QTest::newRow("ascii") << QStringLiteral("<anna> ahoj") << QColor(255, 0, 0) << QStringLiteral("<anna> ahoj");
  const QString czech = QStringLiteral("Příliš žluťoučký kůň úpěl ďábelské ódy");
  QTest::newRow("czech, in the code page") << czech << QColor(0, 128, 0) << czech;
  const QString foreign = QStringLiteral("日本語 and 😀");
  QTest::newRow("outside the code page") << foreign << QColor(0, 0, 255) << foreign;
  const QString undefined = QStringLiteral("\u0081\u0098");
  QTest::newRow("bytes the code page leaves undefined") << undefined << QColor(1, 2, 3) << undefined;
  QTest::newRow("empty") << QString() << QColor(10, 20, 30) << QString();
  // A break inside a line stays a break within that one line.
  QTest::newRow("line breaks inside") << QStringLiteral("a\r\nb\nc\rd") << QColor(0, 0, 0)
                                      << QStringLiteral("a\u2028b\u2028c\u2028d");
}

void CompactLogViewTest::KeepsEachLineWithItsColour() {
  QFETCH(QString, text);
  QFETCH(QColor, color);
  QFETCH(QString, kept);
  CompactLogView view;
  view.AppendLine(QStringLiteral("before"), Qt::magenta);
  view.AppendLine(text, color);
  view.AppendLine(QStringLiteral("after"), Qt::cyan);
  QCOMPARE(view.LineCount(), 3);
  QCOMPARE(view.LineText(1), kept);
  QCOMPARE(view.LineColor(1), color);
  QCOMPARE(view.LineText(0), QStringLiteral("before"));
  QCOMPARE(view.LineColor(0), QColor(Qt::magenta));
  QCOMPARE(view.LineText(2), QStringLiteral("after"));
  QCOMPARE(view.LineColor(2), QColor(Qt::cyan));
}

// Lines share large buffers; a line too long for one starts a buffer of its own.
void CompactLogViewTest::KeepsLinesAcrossStorageChunks() {
  CompactLogView view;
  const QString huge(300'000, QChar(u'x'));
  const QString wide_huge = QString(200'000, QChar(u'ř')) + QStringLiteral("日");
  QStringList expected;
  for (int i = 0; i < 10'000; ++i) {
    QString text = i == 5000 ? huge : i == 7000 ? wide_huge : Line(i);
    view.AppendLine(text, QColor::fromRgb(static_cast<QRgb>(i)));
    expected << text;
  }
  for (int i : {0, 4095, 4096, 4097, 4999, 5000, 5001, 6999, 7000, 7001, 9999}) {
    QCOMPARE(view.LineText(i), expected[i]);
    QCOMPARE(view.LineColor(i), QColor::fromRgb(static_cast<QRgb>(i)));
  }
  const qint64 start_of_5001 = view.OffsetOf({5001, 0});
  QCOMPARE(view.TextBetween(start_of_5001 - 3, start_of_5001 + 4), QStringLiteral("xx\nline"));
  QCOMPARE(view.PositionOfOffset(start_of_5001), (LogPosition{5001, 0}));
  QCOMPARE(view.PositionOfOffset(start_of_5001 - 1), (LogPosition{5000, huge.size()}));
}

// Server text is never parsed: tags show as typed and load nothing.
// Control characters other than breaks and tabs would show as nothing: each
// shows as U+FFFD instead, so that what a line holds can be seen.
void CompactLogViewTest::ShowsControlCharactersVisibly() {
  CompactLogView view;
  view.AppendLine(QStringLiteral("a\x01"
                                 "b\x1B"
                                 "c\x7F"
                                 "d\te\r\nf"),
                  Qt::black);
  QCOMPARE(view.LineText(0), QStringLiteral("a\uFFFD"
                                            "b\uFFFD"
                                            "c\uFFFD"
                                            "d\te") +
                                 QChar(QChar::LineSeparator) + u'f');
}

void CompactLogViewTest::ShowsMarkupAsPlainText() {
  auto view = ShownView();
  QVERIFY(view);
  const QString img = QStringLiteral("<img src=\"/dev/zero\">");
  const QString bold = QStringLiteral("<b>x</b>");
  view->AppendLine(img, Qt::black);
  view->AppendLine(bold, Qt::black);
  Settle();
  QCOMPARE(view->LineText(0), img);
  QCOMPARE(view->LineText(1), bold);
  // Every character of the tag takes its own place on screen.
  const QRect first = view->CharacterRect({1, 0});
  const QRect last = view->CharacterRect({1, bold.size() - 1});
  QVERIFY(!first.isEmpty() && !last.isEmpty());
  QVERIFY(last.left() > first.left() + 5 * first.width() / 2);
  QVERIFY(!view->grab().isNull());
  QCOMPARE(view->TextBetween(0, view->CharacterCount()), img + u'\n' + bold);
}

void CompactLogViewTest::WrapsToTheViewWidth() {
  auto view = ShownView({200, 600});
  QVERIFY(view);
  const QString words = QStringLiteral("slovo ").repeated(40).trimmed();
  const QString one_word = QString(300, QChar(u'w'));  // no space: broken anywhere
  view->AppendLine(words, Qt::black);
  view->AppendLine(one_word, Qt::black);
  view->AppendLine(QStringLiteral("a\nb"), Qt::black);
  Settle();
  const int right = view->viewport()->width();
  for (const LogPosition& end : {LogPosition{0, words.size() - 1}, LogPosition{1, one_word.size() - 1}}) {
    const QRect head = view->CharacterRect({end.line, 0});
    const QRect tail = view->CharacterRect(end);
    QVERIFY2(tail.top() > head.top(), "the line goes on below its first row");
    QVERIFY(tail.right() <= right);
  }
  // Word wrap breaks between words: no row starts in the middle of "slovo".
  const int row_height = view->CharacterRect({0, 0}).height();
  for (qsizetype c = 1; c < words.size(); ++c) {
    const bool new_row = view->CharacterRect({0, c}).top() > view->CharacterRect({0, c - 1}).top();
    if (new_row) QCOMPARE(words[c - 1], QChar(u' '));
  }
  QVERIFY(view->CharacterRect({2, 2}).top() >= view->CharacterRect({2, 0}).top() + row_height);
  // No row after a line's first starts where a line does: wrapped or
  // broken, the rest stands in, so it never reads as a line of its own.
  for (const LogPosition& first_of_a_later_row : {LogPosition{2, 2}, LogPosition{1, one_word.size() - 1}}) {
    const QRect row_start = view->CharacterRect({first_of_a_later_row.line, 0});
    QRect later = view->CharacterRect(first_of_a_later_row);
    for (qsizetype c = first_of_a_later_row.column; c > 0; --c) {
      const QRect before = view->CharacterRect({first_of_a_later_row.line, c - 1});
      if (before.top() < later.top()) break;
      later = before;
    }
    QVERIFY2(later.left() > row_start.left(), "a later row stands in");
  }

  // Wider, the same line takes fewer rows.
  const auto height_of_words = [&] {
    return view->CharacterRect({0, words.size() - 1}).top() - view->CharacterRect({0, 0}).top();
  };
  const int tall = height_of_words();
  view->resize(600, 600);
  Settle();
  QVERIFY(height_of_words() < tall);
}

void CompactLogViewTest::ShowsScrollBarOnlyWhenTextIsTaller_data() {
  QTest::addColumn<int>("lines");
  QTest::addColumn<int>("line_length");
  QTest::addColumn<bool>("shown");
  QTest::newRow("empty") << 0 << 0 << false;
  QTest::newRow("a few lines") << 3 << 10 << false;
  QTest::newRow("many lines") << 200 << 10 << true;
  QTest::newRow("one line wrapped taller than the view") << 1 << 20'000 << true;
}

void CompactLogViewTest::ShowsScrollBarOnlyWhenTextIsTaller() {
  QFETCH(int, lines);
  QFETCH(int, line_length);
  QFETCH(bool, shown);
  auto view = ShownView();
  QVERIFY(view);
  for (int i = 0; i < lines; ++i) view->AppendLine(QStringLiteral("ab ").repeated(line_length / 3 + 1), Qt::black);
  Settle();
  QCOMPARE(view->verticalScrollBar()->isVisible(), shown);
  QVERIFY(!view->horizontalScrollBar()->isVisible());
  if (!shown) return;
  // At the bottom the end of the last line is in view.
  QVERIFY(view->AtBottom());
  const LogPosition end{lines - 1, view->LineText(lines - 1).size() - 1};
  QVERIFY(!view->CharacterRect(end).isEmpty());
  QVERIFY(view->CharacterRect(end).bottom() <= view->viewport()->height());
}

void CompactLogViewTest::FollowsNewestLineOnlyAtBottom() {
  auto view = ShownView();
  QVERIFY(view);
  AppendLines(*view, 100);
  Settle();
  QVERIFY(view->AtBottom());
  QVERIFY(!view->CharacterRect({99, 0}).isEmpty());

  // Scrolled up by the user: new lines do not pull the view down.
  QTest::keyClick(view.get(), Qt::Key_Home, Qt::ControlModifier);
  QCOMPARE(view->FirstVisibleLine(), 0);
  QWheelEvent wheel(QPointF(10, 10), view->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(view->viewport(), &wheel);
  const qsizetype top = view->FirstVisibleLine();
  QVERIFY(top > 0);
  AppendLines(*view, 50, 100);
  Settle();
  QCOMPARE(view->FirstVisibleLine(), top);
  QVERIFY(!view->AtBottom());

  // Back at the bottom, it follows again.
  QTest::keyClick(view.get(), Qt::Key_End, Qt::ControlModifier);
  QVERIFY(view->AtBottom());
  AppendLines(*view, 50, 150);
  Settle();
  QVERIFY(view->AtBottom());
  QVERIFY(!view->CharacterRect({199, 0}).isEmpty());
  QCOMPARE(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());

  // The scroll bar moves the view by lines.
  view->verticalScrollBar()->setValue(10);
  QCOMPARE(view->FirstVisibleLine(), 10);
  QCOMPARE(view->PositionAt({5, 1}).line, 10);
}

void CompactLogViewTest::AppendsOfOneTurnUpdateOnce() {
  auto view = ShownView();
  QVERIFY(view);
  QSignalSpy ranges(view->verticalScrollBar(), &QAbstractSlider::rangeChanged);
  AppendLines(*view, 1000);
  QCOMPARE(ranges.count(), 0);  // nothing laid out yet
  Settle();
  QCOMPARE(ranges.count(), 1);
  QVERIFY(view->AtBottom());
  QVERIFY(!view->CharacterRect({999, 0}).isEmpty());
}

void CompactLogViewTest::SelectsWithMouseAndCopies() {
  auto view = ShownView();
  QVERIFY(view);
  AppendLines(*view, 5);
  Settle();
  QWidget* area = view->viewport();
  QTest::mousePress(area, Qt::LeftButton, {}, Before(*view, {0, 2}));
  QTest::mouseMove(area, CenterOf(*view, {1, 0}));
  QTest::mouseMove(area, Before(*view, {2, 3}));
  QTest::mouseRelease(area, Qt::LeftButton, {}, Before(*view, {2, 3}));
  QCOMPARE(view->SelectedText(), QStringLiteral("ne 0\nline 1\nlin"));

  QGuiApplication::clipboard()->clear();
  view->setFocus();
  QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("ne 0\nline 1\nlin"));

  // Shift+click extends the selection from the same anchor.
  QTest::mouseClick(area, Qt::LeftButton, Qt::ShiftModifier, After(*view, {0, 5}));
  QCOMPARE(view->SelectedText(), QStringLiteral("ne 0"));
  QCOMPARE(view->SelectionStart(), (LogPosition{0, 2}));

  // A double click takes the word.
  QTest::mouseDClick(area, Qt::LeftButton, {}, CenterOf(*view, {3, 1}));
  QCOMPARE(view->SelectedText(), QStringLiteral("line"));
}

void CompactLogViewTest::SelectAllAndContextMenuCopy() {
  auto view = ShownView();
  QVERIFY(view);
  view->AppendLine(QStringLiteral("první"), Qt::red);
  view->AppendLine(QString(), Qt::red);
  view->AppendLine(QStringLiteral("třetí"), Qt::blue);
  Settle();
  std::unique_ptr<QMenu> menu(view->CreateContextMenu(nullptr));
  const QList<QAction*> actions = menu->actions();
  QCOMPARE(actions.size(), 2);
  QVERIFY(!actions[0]->isEnabled());  // nothing selected to copy yet
  actions[1]->trigger();
  QCOMPARE(view->SelectedText(), QStringLiteral("první\n\ntřetí"));

  menu.reset(view->CreateContextMenu(nullptr));
  QVERIFY(menu->actions()[0]->isEnabled());
  QGuiApplication::clipboard()->clear();
  menu->actions()[0]->trigger();
  QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("první\n\ntřetí"));

  // A break within a line reaches other programs as a newline.
  view->AppendLine(QStringLiteral("a\nb"), Qt::blue);
  view->Select({3, 0}, {3, 3});
  QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("a\nb"));
}

void CompactLogViewTest::ReadOnlyIgnoresTyping() {
  auto view = ShownView();
  QVERIFY(view);
  view->AppendLine(QStringLiteral("hello"), Qt::black);
  Settle();
  view->setFocus();
  QTest::keyClicks(view.get(), QStringLiteral("xyz"));
  QTest::keyClick(view.get(), Qt::Key_Return);
  QTest::keyClick(view.get(), Qt::Key_Backspace);
  QTest::keyClick(view.get(), Qt::Key_V, Qt::ControlModifier);
  QCOMPARE(view->LineCount(), 1);
  QCOMPARE(view->LineText(0), QStringLiteral("hello"));
}

void CompactLogViewTest::ScreenReadersReadTheText() {
  auto view = ShownView();
  QVERIFY(view);
  view->AppendLine(QStringLiteral("<anna> ahoj"), QColor(255, 0, 0));
  view->AppendLine(QStringLiteral("<petr> čau lidi"), QColor(0, 0, 255));
  Settle();
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(view.get());
  QVERIFY(iface);
  QCOMPARE(iface->role(), QAccessible::EditableText);
  QVERIFY(iface->state().readOnly);
  QVERIFY(iface->state().multiLine);
  QAccessibleTextInterface* text = iface->textInterface();
  QVERIFY(text);
  const QString all = QStringLiteral("<anna> ahoj\n<petr> čau lidi");
  QCOMPARE(text->characterCount(), all.size());
  QCOMPARE(text->text(0, text->characterCount()), all);
  QCOMPARE(text->text(7, 16), QStringLiteral("ahoj\n<pet"));

  int start = 0;
  int end = 0;
  QCOMPARE(text->textAtOffset(14, QAccessible::LineBoundary, &start, &end), QStringLiteral("<petr> čau lidi"));
  QCOMPARE(start, 12);
  QCOMPARE(end, all.size());
  QCOMPARE(text->textAtOffset(3, QAccessible::LineBoundary, &start, &end), QStringLiteral("<anna> ahoj\n"));
  QCOMPARE(text->textAtOffset(20, QAccessible::WordBoundary, &start, &end), QStringLiteral("čau"));
  QCOMPARE(text->textAfterOffset(3, QAccessible::LineBoundary, &start, &end), QStringLiteral("<petr> čau lidi"));
  QCOMPARE(text->attributes(14, &start, &end), QStringLiteral("color:rgb(0,0,255);"));

  // Selection works both ways.
  text->setSelection(0, 7, 16);
  QCOMPARE(view->SelectedText(), QStringLiteral("ahoj\n<pet"));
  view->SelectAll();
  QCOMPARE(text->selectionCount(), 1);
  text->selection(0, &start, &end);
  QCOMPARE(start, 0);
  QCOMPARE(end, all.size());

  // Geometry: a visible character has a box on screen and maps back.
  const QRect box = text->characterRect(13);
  QVERIFY(!box.isEmpty());
  QCOMPARE(text->offsetAtPoint(box.center() - QPoint(box.width() / 4, 0)), 13);
}

// Lines that came while the window was hidden show at the bottom once it opens.
void CompactLogViewTest::CatchesUpWhenShown() {
  CompactLogView view;
  view.resize(321, 306);
  AppendLines(view, 200);
  Settle();
  view.show();
  QVERIFY(QTest::qWaitForWindowExposed(&view));
  QVERIFY(view.verticalScrollBar()->isVisible());
  QVERIFY(view.AtBottom());
  QVERIFY(!view.CharacterRect({199, 0}).isEmpty());
}

// Around the count that fills the view, lines appended before the view
// shows (a start with history) or while it shows: the bar is there exactly
// when the text does not fit, and the last line is in view either way.
void CompactLogViewTest::ScrollBarShowsExactlyWhenTheTextIsTaller_data() {
  QTest::addColumn<int>("lines");
  QTest::addColumn<bool>("before_show");
  for (int lines = 0; lines <= 40; ++lines) {
    QTest::addRow("%d lines, before it shows", lines) << lines << true;
    QTest::addRow("%d lines, while it shows", lines) << lines << false;
  }
}

void CompactLogViewTest::ScrollBarShowsExactlyWhenTheTextIsTaller() {
  QFETCH(int, lines);
  QFETCH(bool, before_show);
  CompactLogView view;
  view.resize(250, 200);
  const auto append = [&] {
    // Every third line wraps to a second row.
    for (int i = 0; i < lines; ++i)
      view.AppendLine(i % 3 == 2 ? QStringLiteral("slovo ").repeated(12) : Line(i), Qt::black);
    Settle();
  };
  if (before_show) {
    append();
    view.resize(260, 210);  // hidden, as a window is before its placement
  }
  view.show();
  QVERIFY(QTest::qWaitForWindowExposed(&view));
  if (!before_show) append();
  Settle();
  const int height = view.viewport()->height();
  const auto in_view = [&](LogPosition at) {
    const QRect box = view.CharacterRect(at);
    return !box.isEmpty() && box.top() >= 0 && box.bottom() < height;
  };
  if (lines == 0) {
    QVERIFY(!view.verticalScrollBar()->isVisible());
    return;
  }
  const LogPosition last{lines - 1, view.LineText(lines - 1).size() - 1};
  QVERIFY(in_view(last));
  QCOMPARE(view.verticalScrollBar()->isVisible(), !in_view({0, 0}));
}

// Smoke test at the size the log reaches in weeks of use: it takes the
// lines, keeps every one, and still scrolls, selects and reads.
void CompactLogViewTest::MillionLines() {
  auto view = ShownView();
  QVERIFY(view);
  constexpr int kLines = 1'000'000;
  const QString filler = QStringLiteral(" 0123456789abcdefghijklmnopqrstuvwxyz0123456789ABCDE");
  for (int i = 0; i < kLines; ++i) {
    view->AppendLine(QString::number(i).rightJustified(7, u'0') + filler, QColor::fromRgb(static_cast<QRgb>(i)));
    if (i % 10'000 == 0) Settle();
  }
  Settle();
  QCOMPARE(view->LineCount(), kLines);
  QVERIFY(view->AtBottom());
  QVERIFY(!view->CharacterRect({kLines - 1, 0}).isEmpty());
  QCOMPARE(view->LineText(kLines - 1), QStringLiteral("0999999") + filler);
  QCOMPARE(view->LineColor(123'456), QColor::fromRgb(123'456));

  view->verticalScrollBar()->setValue(kLines / 2);
  QCOMPARE(view->PositionAt({5, 1}).line, kLines / 2);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, {2, 2});
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier, CenterOf(*view, {kLines / 2 + 1, 3}));
  QVERIFY(view->SelectedText().startsWith(QStringLiteral("0500000")));
  QVERIFY(view->SelectedText().endsWith(QStringLiteral("\n050")));

  QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(view.get())->textInterface();
  QCOMPARE(text->characterCount(), kLines * (7 + filler.size() + 1) - 1);
  const int last_start = text->characterCount() - 7 - static_cast<int>(filler.size());
  QCOMPARE(text->text(last_start - 1, last_start + 7), QStringLiteral("\n0999999"));
}

QTEST_MAIN(CompactLogViewTest)
#include "compact_log_view_test.moc"
