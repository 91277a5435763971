// What a search match's text is drawn in on its highlight.
#include <QRandomGenerator>
#include <QTest>

#include "log/text_contrast.h"

using namespace kestrovia;

class TextContrastTest : public QObject {
  Q_OBJECT

 private slots:
  void KnownRatios() {
    QCOMPARE(qRound(ContrastRatio(Qt::black, Qt::white) * 10), 210);
    QCOMPARE(ContrastRatio(Qt::red, Qt::red), 1.0);
    QCOMPARE(ContrastRatio(Qt::blue, Qt::yellow), ContrastRatio(Qt::yellow, Qt::blue));
  }

  // Whatever the line's colour, the match's text reads on both highlights;
  // a colour that already reads keeps its own.
  void AnyColourReadsOnTheHighlights() {
    QRandomGenerator random(25);
    const QColor highlights[] = {QColor(0xff, 0xf0, 0x60), QColor(0xff, 0x96, 0x32)};
    for (int i = 0; i < 20'000; ++i) {
      const QColor color(static_cast<QRgb>(random.generate()) | 0xff000000);
      for (const QColor& background : highlights) {
        const QColor shown = ReadableOn(color, background);
        QVERIFY2(ContrastRatio(shown, background) >= 4.5, qPrintable(color.name()));
        if (ContrastRatio(color, background) >= 4.5) QCOMPARE(shown, color);
      }
    }
  }

  // A pale colour of an earlier session's line on the yellow.
  void MutedLineTurnsDark() {
    const QColor muted(0xff, 0x80, 0xff);  // magenta halfway to white
    QCOMPARE(ReadableOn(muted, QColor(0xff, 0xf0, 0x60)), QColor(Qt::black));
  }
};

QTEST_GUILESS_MAIN(TextContrastTest)
#include "text_contrast_test.moc"
