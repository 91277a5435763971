// The real program against a server whose lines are hostile one by one: a
// line sent byte by byte over ten seconds, lines of a megabyte, markup and
// control characters in nicks and texts. Each case ends as the floods do
// (connected, responsive, memory bounded, the next line shown), with the
// window shown and hidden.
#include "hostile_server_case.h"
#include "support/log_view_checks.h"

using namespace kestrovia;
using namespace kestrovia::testing;

class HostileServerLinesTest : public HostileCase {
  Q_OBJECT

 private slots:
  // Lines as long as the decoder waits for: each is laid out once in view,
  // and the view keeps only a bounded amount of laid-out text.
  void chatLinesOfAMegabyte_data() { WindowRows(); }
  void chatLinesOfAMegabyte() {
    constexpr int kLines = 16;
    auto next = std::make_shared<int>(0);
    server_->Stream([next] {
      if (*next == kLines) return QByteArray();
      QByteArray text(1000000, 'w');
      for (qsizetype k = 7; k < text.size(); k += 8) text[k] = ' ';
      return "|255$long$" + QByteArray::number((*next)++) + text + '|';
    });
    const auto what_is_left = [this] {
      const IChatLogView& log = LogOf(*program_);
      QCOMPARE(log.LineCount(), kLines + 1);
      for (int i = 0; i < kLines; ++i) {
        QCOMPARE(log.LineText(i).size(), qsizetype{1000000} + 7 + QString::number(i).size());
        QVERIFY(log.LineText(i).startsWith(QStringLiteral("<long> %1wwwwwww ").arg(i)));
      }
    };
    EndsWell({.memory_bound = 160 * kMiB, .between = what_is_left});
  }

  void chatLineByteByByte_data() { WindowRows(); }
  void chatLineByteByByte() {
    // 1,000 bytes, one every 10 ms: ten seconds for one line.
    const QByteArray head = "|255$pomalu$";
    const QByteArray pangram =
        QByteArray::fromStdString(ToBytes(QStringLiteral("Příliš žluťoučký kůň úpěl ďábelské ódy. ")));
    QByteArray text;
    while (text.size() < 1000 - head.size() - 1) text += pangram;
    text.truncate(1000 - head.size() - 1);
    server_->Trickle(head + text + '|', 10);
    const QString line = QStringLiteral("<pomalu> ") + ToQString(text.toStdString());
    // Shown once and whole: no pause between two bytes was long enough to
    // give up on the rest.
    EndsWell({.between = [&] { QCOMPARE(LogLines(*program_), (QStringList{line, kMarkerLine})); }});
  }

  void markupAndControlCharactersShowLiterally_data() { WindowRows(); }
  void markupAndControlCharactersShowLiterally() {
    const QByteArray nul(1, '\0');
    server_->Send(
        "|0$<b>x</b>$<img src=\"/dev/zero\"> &amp; <a href=\"file:///dev/zero\">odkaz</a>|"
        "|255$&amp;$tab\there, cr\rthere, nul" +
        nul +
        "there|"
        "|16711680$<img src=\"/dev/zero\">$" +
        nul + "|");
    server_->Send(
        "\xF0<img src=\"/dev/zero\">\x80<b>x</b>\x80&amp;\x80"
        "a\tb\x80"
        "c\rd\x80"
        "e" +
        nul + "f\x80\xF0");
    const QChar line_break(QChar::LineSeparator);
    const QStringList lines{
        QStringLiteral("<<b>x</b>> <img src=\"/dev/zero\"> &amp; <a href=\"file:///dev/zero\">odkaz</a>"),
        QStringLiteral("<&amp;> tab\there, cr") + line_break + QStringLiteral("there, nul") +
            QChar(QChar::ReplacementCharacter) + QStringLiteral("there"),
        QStringLiteral("<<img src=\"/dev/zero\">> ") + QChar(QChar::ReplacementCharacter)};
    QTRY_COMPARE(LogLines(*program_), lines);
    QTRY_COMPARE(UserListOf(*program_), (QStringList{"<img src=\"/dev/zero\">", "<b>x</b>", "&amp;", "a\tb", "c\rd",
                                                     QStringLiteral("e") + QChar(0) + QStringLiteral("f")}));
    // Nothing was taken for markup: no image, no link, no bold text.
    const auto* view = program_->Find<CompactLogView>("RichEdit1");
    QVERIFY(view);
    const QString problem = LiteralShowingProblem(*view, 0);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    EndsWell({.flood = false});
  }
};

QTEST_MAIN(HostileServerLinesTest)
#include "hostile_server_lines_test.moc"
