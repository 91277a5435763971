// What screen readers get of the log's colours: at every offset of the
// text, line breaks included, the attribute run that contains it.
#include <QAccessible>
#include <QTest>
#include <memory>

#include "log/compact_log_view.h"

using namespace kestrovia;

class CompactLogAccessibleTest : public QObject {
  Q_OBJECT

 private slots:
  void everyOffsetHasTheRunThatContainsIt() {
    CompactLogView view;
    view.resize(321, 306);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QList<std::pair<QString, QColor>> lines = {
        {"<anna> ahoj", Qt::red}, {"", Qt::green}, {"<petr> dva\nřádky", Qt::blue}, {"x", Qt::black}};
    QString colors;  // each character's line, as a digit
    for (qsizetype i = 0; i < lines.size(); ++i) {
      view.AppendLine(lines[i].first, lines[i].second);
      colors += QString(lines[i].first.size() + (i + 1 < lines.size() ? 1 : 0), QChar(char16_t(u'0' + i)));
    }
    QCoreApplication::processEvents();
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&view)->textInterface();
    QCOMPARE(text->characterCount(), colors.size());
    for (int offset = 0; offset < text->characterCount(); ++offset) {
      int start = -1, end = -1;
      const QString attributes = text->attributes(offset, &start, &end);
      QVERIFY2(start <= offset && offset < end,
               qPrintable(QString("offset %1: run %2..%3").arg(offset).arg(start).arg(end)));
      const QColor color = lines[colors[offset].digitValue()].second;
      QCOMPARE(attributes,
               QStringLiteral("color:rgb(%1,%2,%3);").arg(color.red()).arg(color.green()).arg(color.blue()));
    }
  }

  // Links are runs of their own, underlined; the text around them keeps
  // the line's run.
  void linksAreUnderlinedRuns() {
    CompactLogView view;
    view.resize(321, 306);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QString line = QStringLiteral("a https://x.cz b www.y.cz");
    view.AppendLine(line, Qt::red);
    view.AppendLine(QStringLiteral("http://z.cz"), Qt::blue);
    QCoreApplication::processEvents();
    const QString whole = line + "\nhttp://z.cz";
    // Which run each character is in: '-' outside links, a letter per link.
    const QString runs = QStringLiteral("--AAAAAAAAAAAA---BBBBBBBB-CCCCCCCCCCC");
    QCOMPARE(runs.size(), whole.size());
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&view)->textInterface();
    for (int offset = 0; offset < whole.size(); ++offset) {
      int start = -1, end = -1;
      const QString attributes = text->attributes(offset, &start, &end);
      QVERIFY2(start <= offset && offset < end, qPrintable(QString::number(offset)));
      const QChar run = runs[offset];
      QCOMPARE(attributes.contains("text-underline-style:solid;"), run != u'-');
      // The run is exactly the stretch of its kind around the offset.
      QCOMPARE(QStringView(runs).sliced(start, end - start).count(run), end - start);
      QVERIFY(start == 0 || runs[start - 1] != run || whole[start - 1] == u'\n');
      QVERIFY(end == whole.size() || runs[end] != run || whole[end - 1] == u'\n');
    }
  }
};

QTEST_MAIN(CompactLogAccessibleTest)
#include "compact_log_accessible_test.moc"
