// The settings dialog's captions stand on their fields' text baseline: read
// back from the dialog's pixels (the lowest row of ink of texts without
// descenders is their baseline), at the scale the test runs at (registered
// at scale 1 and 2), in several font families.
#include <QCheckBox>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QtMath>

#include "support/program.h"

using namespace kestrovia;
using namespace kestrovia::testing;

namespace {

// The lowest row, in device pixels, with ink in `area` (device pixels).
int LowestInk(const QImage& image, const QRect& area) {
  for (int y = std::min(area.bottom(), image.height() - 1); y >= std::max(area.top(), 0); --y)
    for (int x = std::max(area.left(), 0); x <= std::min(area.right(), image.width() - 1); ++x) {
      const QRgb p = image.pixel(x, y);
      if (qRed(p) < 110 && qGreen(p) < 110 && qBlue(p) < 110) return y;
    }
  return -1;
}

QRect Device(const QRect& logical, qreal ratio) {
  return QRect(qFloor(logical.x() * ratio), qFloor(logical.y() * ratio), qCeil(logical.width() * ratio),
               qCeil(logical.height() * ratio));
}

}  // namespace

class CaptionBaselineTest : public QObject {
  Q_OBJECT

 private slots:
  void captionsShareTheirFieldsBaseline_data() {
    QTest::addColumn<QString>("face");
    QTest::newRow("the desktop's sans-serif") << QString();
    QTest::newRow("a wide serif face") << "DejaVu Serif";
    QTest::newRow("a monospace face") << "DejaVu Sans Mono";
  }
  void captionsShareTheirFieldsBaseline() {
    QFETCH(QString, face);
    if (!face.isEmpty()) QFont::insertSubstitution("MS Sans Serif", face);
    const auto restore = qScopeGuard([] { QFont::removeSubstitutions("MS Sans Serif"); });
    Program program;
    TForm2& dialog = *program.form2;
    // Texts without descenders, so that the lowest ink is the baseline.
    dialog.findChild<QLineEdit*>("Edit1")->setText("Host");
    dialog.findChild<QLineEdit*>("Edit2")->setText("localhost");
    dialog.findChild<QLineEdit*>("Edit3")->setText("click.wav");
    dialog.ShowDialog();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // No text cursor in a field: it reaches below the baseline.
    dialog.findChild<QWidget*>("CheckBox1")->setFocus();
    const QImage shown = dialog.grab().toImage();
    const qreal ratio = shown.devicePixelRatio();
    int checked = 0;
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
      QWidget* field = label->buddy();
      if (!field) continue;
      const int caption = LowestInk(shown, Device(label->geometry(), ratio));
      // Inside the field's frame, and of a spin box only its text (its
      // arrows are ink too); the frame itself is no ink of its text.
      QWidget* text_part = field->findChild<QLineEdit*>();
      if (!text_part) text_part = field;
      const QRect inside = QRect(text_part->mapTo(&dialog, QPoint(0, 0)), text_part->size()).adjusted(3, 3, -3, -3);
      const int text = LowestInk(shown, Device(inside, ratio));
      QVERIFY2(caption >= 0 && text >= 0, qPrintable(label->text()));
      QVERIFY2(
          std::abs(caption - text) <= 2,
          qPrintable(QString("%1 %2 device pixels off its field's baseline").arg(label->text()).arg(caption - text)));
      ++checked;
    }
    QCOMPARE(checked, 3);  // "Nick:", "Adresa Serveru:", "Port:"

    // The sound's check box captions the sound file's field: its text
    // (not its box) on the field's text baseline.
    auto* box = dialog.findChild<QCheckBox*>("CheckBox3");
    auto* file = dialog.findChild<QLineEdit*>("Edit3");
    QStyleOptionButton option;
    option.initFrom(box);
    option.text = box->text();
    const QRect words = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
    const int caption = LowestInk(shown, Device(words.translated(box->pos()), ratio));
    const int text =
        LowestInk(shown, Device(QRect(file->mapTo(&dialog, QPoint(0, 0)), file->size()).adjusted(3, 3, -3, -3), ratio));
    QVERIFY2(caption >= 0 && text >= 0, "no ink");
    QVERIFY2(std::abs(caption - text) <= 2,
             qPrintable(QString("%1 %2 device pixels off its field's baseline").arg(box->text()).arg(caption - text)));
  }
};

QTEST_MAIN(CaptionBaselineTest)
#include "caption_baseline_test.moc"
