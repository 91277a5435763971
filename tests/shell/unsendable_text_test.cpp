// Text that Windows-1250 cannot carry, typed where it would go out: the
// input line and the nick in the settings dialog. What the code page
// carries goes out byte for byte as always; anything else stays where it
// was typed, marked, with a line that says why, and goes out once the user
// has removed what cannot go. The reference for "carried" is Qt's own
// Windows-1250 encoder (ICU), not the program's table.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStatusBar>
#include <QStringEncoder>

#include "support/program.h"

using namespace kestrovia;
using namespace kestrovia::testing;

namespace {

// Each entry one character; the first group is carried, the second is not.
const QStringList kCarried = {"a", "Z", "0", " ", "?", "|", "$", "ě", "Š", "ř",
                              "ů", "ő", "ł", "ż", "đ", "ß", "€", "„", "–", "\u00a0"};
const QStringList kNotCarried = {
    "П", "ж", "中", "ñ", "ø", "→", "\u2003", QString::fromUtf8("😀"), QString::fromUtf8("𝄞")};

// Whether the reference encoder has a byte for this one character.
bool Carried(const QString& character) {
  QStringEncoder encoder("windows-1250");
  const QByteArray bytes = encoder.encode(character);
  return encoder.isValid() && !encoder.hasError() && !bytes.isEmpty();
}

QByteArray Windows1250(const QString& text) {
  QStringEncoder encoder("windows-1250");
  const QByteArray bytes = encoder.encode(text);
  return encoder.hasError() ? QByteArray() : bytes;
}

struct Generated {
  QString text;
  QList<bool> carried;  // per character of `parts`
  QStringList parts;
};

Generated Line(QRandomGenerator& random, bool with_uncarried) {
  Generated line;
  const int length = 1 + int(random.bounded(10));
  const int forced = with_uncarried ? int(random.bounded(length)) : -1;
  for (int i = 0; i < length; ++i) {
    const bool bad = i == forced || (with_uncarried && random.bounded(4) == 0);
    const QStringList& pool = bad ? kNotCarried : kCarried;
    line.parts << pool.at(int(random.bounded(pool.size())));
    line.carried << !bad;
    line.text += line.parts.last();
  }
  return line;
}

// Which characters the field shows marked: red or pink in their columns
// (marked ones are red on pink; nothing else in the field has either).
QList<bool> MarkedCharacters(QLineEdit& field, const QStringList& parts) {
  const int end = field.cursorPosition();
  QList<int> x;
  int at = 0;
  for (const QString& part : parts) {
    field.setCursorPosition(at);
    x << field.inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
    at += part.size();
  }
  field.setCursorPosition(at);
  x << field.inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
  field.setCursorPosition(end);
  const QImage shown = field.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const qreal ratio = shown.devicePixelRatio();
  QList<bool> marked;
  for (qsizetype i = 0; i < parts.size(); ++i) {
    // Most of the character's columns: a mark reaches a pixel or two into
    // its neighbour's.
    const int from = int(x[i] * ratio), to = std::max(from + 1, int(x[i + 1] * ratio));
    int columns = 0;
    for (int px = from; px < to; ++px) {
      bool red = false;
      for (int py = 0; py < shown.height() && !red; ++py) {
        const QRgb p = shown.pixel(px, py);
        red = qRed(p) >= 150 && qRed(p) - qGreen(p) >= 40 && qRed(p) - qBlue(p) >= 40;
      }
      columns += red;
    }
    marked << (columns * 10 > (to - from) * 6);
  }
  return marked;
}

// Pieces of text as keyboards, input methods and pastes give them: letters,
// combining marks that compose with some of them to what the code page
// carries ("c" + caron is "č") and to what it does not ("n" + tilde),
// invisible format characters and variation selectors, and the soft hyphen,
// a format character that the code page carries.
const QStringList kLetters = {"a", "c", "e", "n", "o", "s", "u", "z", "A", "C", "S", "Z", " ", "?", "ž", "ň"};
const QStringList kCombining = {"̌", "́", "̨", "̇", "̊", "̋", "̧", "̆", "̈", "̃", "̂"};
// (As code points: the compiler rightly refuses unpaired bidirectional
// controls written as they are.)
const QStringList kInvisible = [] {
  QStringList marks;
  for (const char32_t c :
       {0x200B, 0x200C, 0x200D, 0x2060, 0xFEFF, 0x200E, 0x200F, 0x2066, 0x2069, 0xFE0F, 0xFE00, 0xE0041, 0xE0100}) {
    marks << QString::fromUcs4(&c, 1);
  }
  return marks;
}();
const QString kSoftHyphen = "­";

QString Decomposable(QRandomGenerator& random) {
  QString text;
  const int length = 1 + int(random.bounded(8));
  for (int i = 0; i < length; ++i) {
    const int kind = int(random.bounded(10));
    const QStringList& pool = kind < 5 ? kLetters : kind < 8 ? kCombining : kInvisible;
    text += kind == 9 && random.bounded(3) == 0 ? kSoftHyphen : pool.at(int(random.bounded(pool.size())));
  }
  return text;
}

// The controls of text direction change what the field shows: they are
// refused, not dropped.
bool ChangesDirection(char32_t code) {
  return code == 0x061C || code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069);
}

// What a sender should make of `text`, by Qt's encoder: the invisible
// characters it has no byte for dropped, then composed.
QString ExpectedSendingForm(const QString& text) {
  QString kept;
  for (const char32_t code : text.toUcs4()) {
    const QString character = QString::fromUcs4(&code, 1);
    const bool invisible = (QChar::category(code) == QChar::Other_Format && !ChangesDirection(code)) ||
                           (code >= 0xFE00 && code <= 0xFE0F) || (code >= 0xE0100 && code <= 0xE01EF);
    if (!invisible || Carried(character)) kept += character;
  }
  return kept.normalized(QString::NormalizationForm_C);
}

// The main window shown on screen, and its input line; null when the window
// never came up.
QLineEdit* ShownInputLine(Program& program) {
  program.form1->show();
  if (!QTest::qWaitForWindowExposed(program.form1.get())) return nullptr;
  return program.Find<QLineEdit>("Edit1");
}

}  // namespace

class UnsendableTextTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QApplication::setQuitOnLastWindowClosed(false);
    for (const QString& c : kCarried) QVERIFY2(Carried(c), qPrintable(c));
    for (const QString& c : kNotCarried) QVERIFY2(!Carried(c), qPrintable(c));
  }

  // Generated lines, half of them with characters that cannot go: the
  // carried ones are on the wire exactly as the code page writes them and
  // the input line is emptied; the others send nothing, stay, and show
  // marks on exactly the characters that cannot go, and why.
  void inputLineGoesOutOnlyAsTheCodePageCarriesIt() {
    ConnectedProgram connected("anna");
    QVERIFY(connected.Connect());
    auto& [server, program] = connected;
    QLineEdit* edit = ShownInputLine(program);
    QVERIFY(edit);
    QStatusBar* why = program.form1->statusBar();
    QRandomGenerator random(2305);
    QByteArray expected;
    for (int round = 0; round < 60; ++round) {
      const Generated line = Line(random, round % 2 == 1);
      edit->setFocus();
      edit->setText(line.text);
      QTest::keyClick(edit, Qt::Key_Return);
      if (!line.carried.contains(false)) {
        // A bar in the text goes as the broken bar, so that the frame holds.
        expected += "|65280$anna$" + Windows1250(line.text).replace('|', '\xa6') + "|";
        QTRY_COMPARE(server.Received(), expected);
        QCOMPARE(edit->text(), QString());
        QVERIFY(!why->isVisible());
        continue;
      }
      QCOMPARE(edit->text(), line.text);
      QVERIFY(why->isVisible());
      QCOMPARE(program.Find<QLabel>("Unsendable")->text(),
               QStringLiteral("Červeně označené znaky nelze odeslat: Windows-1250 je nezná."));
      QList<bool> uncarried;
      for (bool c : line.carried) uncarried << !c;
      QVERIFY2(MarkedCharacters(*edit, line.parts) == uncarried, qPrintable(line.parts.join("·")));
      edit->clear();  // nothing marked is left: the line goes
      QVERIFY(!why->isVisible());
    }
    // Nothing of a refused line went out in between.
    server.Send("|0$x$y|");
    QTRY_COMPARE(program.form1->ChatLog().LineCount(), 1);
    QCOMPARE(server.Received(), expected);
  }

  // Generated decomposed text with invisible marks: whenever its composed
  // form without them is something Windows-1250 carries, exactly that goes
  // out; otherwise nothing goes and that form stays in the field, refused.
  void decomposedTextGoesInItsComposedFormWithoutInvisibleMarks() {
    ConnectedProgram connected("anna");
    QVERIFY(connected.Connect());
    auto& [server, program] = connected;
    QLineEdit* edit = ShownInputLine(program);
    QVERIFY(edit);
    QStatusBar* why = program.form1->statusBar();
    QRandomGenerator random(3012);
    QByteArray expected;
    int sent = 0, refused = 0;
    for (int round = 0; round < 150; ++round) {
      const QString text = round == 0 ? QStringLiteral("č‍au") : Decomposable(random);
      const QString form = ExpectedSendingForm(text);
      const QByteArray bytes = Windows1250(form);
      edit->setFocus();
      edit->setText(text);
      QTest::keyClick(edit, Qt::Key_Return);
      if (!form.isEmpty() && !bytes.isEmpty()) {
        expected += "|65280$anna$" + QByteArray(bytes).replace('|', '\xa6') + "|";
        QTRY_COMPARE(server.Received(), expected);
        QCOMPARE(edit->text(), QString());
        ++sent;
        continue;
      }
      QCOMPARE(edit->text(), form);
      if (!form.isEmpty()) {
        QVERIFY2(why->isVisible(), qPrintable(form));
        ++refused;
      }
      edit->clear();
    }
    QCOMPARE(server.Received().left(16), QByteArray("|65280$anna$\xe8"
                                                    "au|"));
    QVERIFY(sent > 30 && refused > 30);
  }

  // What cannot go but draws nothing (a direction control, a combining
  // accent with no letter to compose with) is refused with a mark that can
  // be seen: on the letter it stands by.
  void refusalsThatDrawNothingAreMarkedWhereTheyStand_data() {
    QTest::addColumn<QStringList>("parts");
    QTest::addColumn<QList<bool>>("marked");
    const QString caron = QString::fromUtf8("\u030C"), acute = QString::fromUtf8("\u0301");
    const auto code = [](char32_t c) { return QString::fromUcs4(&c, 1); };
    QTest::newRow("caron before its letter") << QStringList{caron + "c", "a"} << QList<bool>{true, false};
    QTest::newRow("acute on a letter that has none")
        << QStringList{QString::fromUtf8("č") + acute, "o", "k"} << QList<bool>{true, false, false};
    QTest::newRow("left-to-right mark") << QStringList{"x", code(0x200E) + "y", "z"} << QList<bool>{false, true, false};
    QTest::newRow("isolate at the end") << QStringList{"a", "b" + code(0x2066)} << QList<bool>{false, true};
  }
  void refusalsThatDrawNothingAreMarkedWhereTheyStand() {
    QFETCH(QStringList, parts);
    QFETCH(QList<bool>, marked);
    ConnectedProgram connected("anna");
    QVERIFY(connected.Connect());
    auto& [server, program] = connected;
    QLineEdit* edit = ShownInputLine(program);
    QVERIFY(edit);
    edit->setFocus();
    edit->setText(parts.join(QString()));
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(edit->text(), parts.join(QString()));
    QVERIFY(program.form1->statusBar()->isVisible());
    QCOMPARE(MarkedCharacters(*edit, parts), marked);
    server.Send("|0$x$y|");
    QTRY_COMPARE(program.form1->ChatLog().LineCount(), 1);
    QCOMPARE(server.Received(), QByteArray());
  }

  // The user mends the line where it stands: the marks follow the text as
  // it is edited, and the line goes once the last of them is removed.
  void aMendedLineGoesOut() {
    ConnectedProgram connected("anna");
    QVERIFY(connected.Connect());
    auto& [server, program] = connected;
    QLineEdit* edit = ShownInputLine(program);
    QVERIFY(edit);
    edit->setFocus();
    edit->setText(QString::fromUtf8("ok Привет 😀 ok"));
    QTest::keyClick(edit, Qt::Key_Return);
    QVERIFY(program.form1->statusBar()->isVisible());
    // Remove "Привет " from its end backwards; the smiley is still marked.
    edit->setCursorPosition(10);
    for (int i = 0; i < 7; ++i) QTest::keyClick(edit, Qt::Key_Backspace);
    QCOMPARE(edit->text(), QString::fromUtf8("ok 😀 ok"));
    QVERIFY(program.form1->statusBar()->isVisible());
    QCOMPARE(MarkedCharacters(*edit, {"o", "k", " ", QString::fromUtf8("😀"), " ", "o", "k"}),
             (QList<bool>{false, false, false, true, false, false, false}));
    edit->setCursorPosition(5);
    QTest::keyClick(edit, Qt::Key_Backspace);
    QVERIFY(!program.form1->statusBar()->isVisible());
    QTest::keyClick(edit, Qt::Key_Return);
    QTRY_COMPARE(server.Received(), QByteArray("|65280$anna$ok  ok|"));
  }

  // "Uložit" with such a nick saves nothing and sends nothing; the dialog
  // stays open with the characters marked until the nick can go.
  void aNickThatCannotGoIsNotSaved() {
    ConnectedProgram connected("anna");
    QVERIFY(connected.Connect());
    auto& [server, program] = connected;
    program.form2->ShowDialog();
    QVERIFY(QTest::qWaitForWindowExposed(program.form2.get()));
    program.form2->OptionsToDialog(*program.form1->Options());
    auto* nick = program.form2->findChild<QLineEdit*>("Edit1");
    auto* why = program.form2->findChild<QLabel*>("UnsendableNick");
    QVERIFY(why && !why->isVisible());
    const QString caption = program.form1->windowTitle();
    for (const bool by_enter : {false, true}) {
      nick->setText(QString::fromUtf8("Пётр"));
      if (by_enter)
        QTest::keyClick(nick, Qt::Key_Return);
      else
        program.Find<QPushButton>("Button2")->click();
      QVERIFY(program.form2->isVisible());
      QVERIFY(why->isVisible());
      QCOMPARE(why->text(), QStringLiteral("Červeně označené znaky nelze v nicku použít: Windows-1250 je nezná."));
      QCOMPARE(MarkedCharacters(*nick, {"П", "ё", "т", "р"}), (QList<bool>{true, true, true, true}));
      QCOMPARE(program.form1->Options()->Nick, Bytes("anna"));
      QCOMPARE(program.form1->windowTitle(), caption);
    }
    nick->setText(QString::fromUtf8("Petr Čech"));
    QVERIFY(!why->isVisible());
    program.Find<QPushButton>("Button2")->click();
    QVERIFY(!program.form2->isVisible());
    QCOMPARE(program.form1->Options()->Nick, Bytes("Petr \xc8"
                                                   "ech"));
    // Only the saved nick was ever announced.
    QTRY_COMPARE(server.Received(), QByteArray("|0$Petr \xc8"
                                               "ech$identification|"));
  }

  // The server address and the sound file's name are stored in
  // Windows-1250 as well: "Uložit" with characters it cannot carry there
  // saves nothing, marks them and says why beside; once they are gone the
  // field is saved byte for byte.
  void otherStoredFieldsAreGuardedAsTheNick_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("why");
    QTest::newRow("server address") << "Edit2"
                                    << "UnsendableAddress"
                                    << "Červeně označené znaky v adrese serveru nelze použít: Windows-1250 je nezná.";
    QTest::newRow("sound file") << "Edit3"
                                << "UnsendableSoundFile"
                                << "Červeně označené znaky v názvu zvukového souboru nelze použít: Windows-1250 je "
                                   "nezná.";
  }
  void otherStoredFieldsAreGuardedAsTheNick() {
    QFETCH(QString, field);
    QFETCH(QString, label);
    QFETCH(QString, why);
    ConnectedProgram connected("anna");
    QVERIFY(connected.Connect());
    auto& [server, program] = connected;
    program.form2->ShowDialog();
    QVERIFY(QTest::qWaitForWindowExposed(program.form2.get()));
    program.form2->OptionsToDialog(*program.form1->Options());
    auto* edit = program.form2->findChild<QLineEdit*>(field);
    auto* note = program.form2->findChild<QLabel*>(label);
    QVERIFY(edit && note && !note->isVisible());
    const TOptions before = *program.form1->Options();
    edit->setText(QString::fromUtf8("чат.cz"));
    program.Find<QPushButton>("Button2")->click();
    QVERIFY(program.form2->isVisible());
    QVERIFY(note->isVisible());
    QCOMPARE(note->text(), why);
    QCOMPARE(MarkedCharacters(*edit, {"ч", "а", "т", ".", "c", "z"}),
             (QList<bool>{true, true, true, false, false, false}));
    QCOMPARE(program.form1->Options()->Address, before.Address);
    QCOMPARE(program.form1->Options()->SoundFile, before.SoundFile);
    edit->setText(QString::fromUtf8("čet.cz"));
    QVERIFY(!note->isVisible());
    program.Find<QPushButton>("Button2")->click();
    QVERIFY(!program.form2->isVisible());
    const TOptions& after = *program.form1->Options();
    QCOMPARE(field == "Edit2" ? after.Address : after.SoundFile, Bytes("\xe8"
                                                                       "et.cz"));
  }
};

QTEST_MAIN(UnsendableTextTest)
#include "unsendable_text_test.moc"
