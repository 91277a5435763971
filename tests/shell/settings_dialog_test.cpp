// The settings dialog with the main window it belongs to: real widgets
// offscreen, real keys and mouse buttons, Qt's own colour picker answered by
// the test as it appears.
#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QColorDialog>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>
#include <QTranslator>
#include <QWheelEvent>
#include <QWindow>
#include <limits>

#include "color_swatch.h"
#include "form_style.h"
#include "port_spin_edit.h"
#include "qt_settings.h"
#include "qt_text.h"
#include "qt_translation.h"
#include "support/modal_boxes.h"
#include "support/program.h"

using namespace kestrovia;
using namespace kestrovia::testing;

namespace {

// Looks only inside the settings dialog, by object name and type. The result is null when either
// does not match.
template <class T>
T* Control(const Program& program, const char* name) {
  return program.form2->findChild<T*>(QLatin1String(name));
}

// Gives the line edit that holds a field's text, or null for a control without one, such as a
// check box.
QLineEdit* TextOf(QWidget* field) {
  if (auto* edit = qobject_cast<QLineEdit*>(field)) return edit;
  return field->findChild<QLineEdit*>();  // the spin field's own line
}

// The dialog as a first start shows it, with the values it was designed with.
void OpenAtFirstStart(Program& program) {
  // Opens the dialog directly instead of waiting for the first-start timer, which
  // firstStartSaveGivesTheDesignedValues covers.
  program.form1->show();
  program.form2->ShowDialog();
}

// What the dialog must yield when it is saved untouched. Fields not set here keep the defaults of
// TOptions.
TOptions DesignedOptions() {
  TOptions options;
  options.Nick = "Host";
  options.Address = ToBytes(QStringLiteral(EXPECTED_DEFAULT_HOST));
  options.Port = 4555;
  options.StartUp = true;
  options.PlaySound = true;
  options.SoundFile = "click.wav";
  options.WriteTime = true;
  options.ShowBubbles = true;
  return options;
}

}  // namespace

class SettingsDialogTest : public QObject {
  Q_OBJECT

  QTemporaryDir config_;

 private slots:
  void initTestCase() {
    QVERIFY(config_.isValid());
    // Settings files that follow this variable land in the temporary directory, where
    // customColoursAreWrittenNowhere looks for them.
    qputenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit());
    // The tests close their windows again and again; otherwise closing the last one would ask the
    // application to quit in the middle of the run.
    QApplication::setQuitOnLastWindowClosed(false);
    KeepQtSettingsInMemory();  // as the program's entry does
  }

  // The colour picker's custom colours stay in memory for the run: no
  // settings file of Qt's own appears beside the program's store.
  void customColoursAreWrittenNowhere() {
    {
      // The inner scope destroys the picker before the directory is listed, so anything written on
      // destruction would show up as well.
      QColorDialog picker;
      picker.setOption(QColorDialog::DontUseNativeDialog);
      QColorDialog::setCustomColor(0, QColor(Qt::red));
    }
    QCOMPARE(QColorDialog::customColor(0), QColor(Qt::red));
    // Hidden entries are listed too, so a dot file would also fail the test.
    QCOMPARE(QDir(config_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    QVERIFY(QFileInfo(QCoreApplication::applicationFilePath()).isFile());
  }

  void designedWindow() {
    Program program;
    TForm2& dialog = *program.form2;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Nastavení"));
    // The design as a whole, grown by what the font needs.
    const double scale = dialog.DesignScale();
    QVERIFY(scale >= 1.0);
    // All sizes are given as designed and grown by the same factor: at 1.25 the dialog is 455x360.
    QCOMPARE(dialog.size(), Scaled(QSize(364, 288), scale));
    // Equal limits mean that the user cannot resize the dialog.
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    // The position is compared unscaled; only sizes and the places inside the dialog grow with the
    // font.
    QCOMPARE(dialog.pos(), QPoint(476, 163));
    QVERIFY(!(dialog.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QVERIFY(dialog.windowFlags() & Qt::WindowCloseButtonHint);

    const std::pair<const char*, QRect> controls[] = {
        {"Edit1", {96, 8, 121, 21}},       {"Shape1", {96, 32, 41, 41}},        {"Edit2", {96, 80, 137, 21}},
        {"SpinEdit1", {96, 112, 105, 22}}, {"CheckBoxTls", {16, 144, 153, 17}}, {"Edit3", {232, 208, 121, 21}},
        {"Button1", {200, 256, 75, 25}},   {"Button2", {280, 256, 75, 25}},     {"CheckBox1", {16, 160, 137, 17}},
        {"CheckBox5", {16, 224, 161, 17}}, {"CheckBox6", {16, 240, 105, 17}}};
    for (const auto& [name, rect] : controls) {
      QWidget* control = Control<QWidget>(program, name);
      // Checked before the pointer is used, so a missing control fails with its name instead of
      // crashing on the next line.
      QVERIFY2(control, name);
      QCOMPARE(control->geometry(), Scaled(rect, scale));
    }
    QCOMPARE(Control<QPushButton>(program, "Button1")->text(), QStringLiteral("Storno"));
    QCOMPARE(Control<QPushButton>(program, "Button2")->text(), QStringLiteral("Uložit"));
    // With no default button, Qt does not turn Enter into a click on one of them; enterSaves
    // covers what Enter does.
    QVERIFY(!Control<QPushButton>(program, "Button1")->isDefault());
    QVERIFY(!Control<QPushButton>(program, "Button2")->isDefault());
    // A click on the swatch takes the focus from no field, and the swatch is absent from the tab
    // order below.
    QCOMPARE(Control<ColorSwatch>(program, "Shape1")->focusPolicy(), Qt::NoFocus);

    QStringList order;
    QWidget* first = Control<QWidget>(program, "Edit1");
    QWidget* next = first;
    // The focus chain is a ring, so the walk ends where it began. The parent check leaves out
    // inner widgets, such as the line edit inside the spin field.
    do {
      if ((next->focusPolicy() & Qt::TabFocus) && next->parentWidget() == &dialog) order << next->objectName();
      next = next->nextInFocusChain();
    } while (next != first);
    // This order does not follow the layout: the buttons at y 256 come before CheckBox5 and
    // CheckBox6 at y 224 and 240.
    QCOMPARE(order, (QStringList{"Edit1", "Edit2", "SpinEdit1", "CheckBoxTls", "CheckBox1", "CheckBox2", "CheckBox3",
                                 "Edit3", "Button1", "Button2", "CheckBox4", "CheckBox5", "CheckBox6"}));
    QCOMPARE(Control<QCheckBox>(program, "CheckBox6")->text(), QStringLiteral("Ukládat historii"));
    QCOMPARE(Control<QCheckBox>(program, "CheckBoxTls")->text(), QStringLiteral("Šifrované spojení (TLS)"));
    QVERIFY(!Control<QCheckBox>(program, "CheckBoxTls")->isChecked());  // plain until chosen
    // These fields carry no caption of their own, so a screen reader needs a name set on each.
    for (const char* name : {"Edit1", "Edit2", "SpinEdit1", "Edit3"}) {
      QVERIFY2(!Control<QWidget>(program, name)->accessibleName().isEmpty(), name);
    }
  }

  // Every caption whole and uncovered, in the face the desktop has and in
  // a much wider one: what each label and check box needs for its text
  // (by its own size hint) fits in it, and no other control overlaps it.
  void captionsAreWholeInAnyFont_data() {
    QTest::addColumn<QString>("face");
    QTest::newRow("the desktop's sans-serif") << QString();
    QTest::newRow("a wide monospace face") << "DejaVu Sans Mono";
    QTest::newRow("a wide serif face") << "DejaVu Serif";
  }
  void captionsAreWholeInAnyFont() {
    QFETCH(QString, face);
    // The substitution must be in place before the Program is built, because its controls take
    // their fonts and sizes from it. An empty face keeps the desktop's own choice.
    if (!face.isEmpty()) QFont::insertSubstitution("MS Sans Serif", face);
    // The substitution table is shared by the whole process and a failed check returns early, so a
    // guard clears it for the tests that follow.
    const auto restore = qScopeGuard([] { QFont::removeSubstitutions("MS Sans Serif"); });
    Program program;
    program.form1->show();  // the main window lays out its controls when shown
    QVERIFY(QTest::qWaitForWindowExposed(program.form1.get()));
    for (QWidget* window : {static_cast<QWidget*>(program.form2.get()), program.form1->centralWidget()}) {
      // Direct children share one parent, so their geometries are in the same coordinates and can
      // be compared.
      const QList<QWidget*> controls = window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
      for (QWidget* control : controls) {
        const bool captioned = qobject_cast<QLabel*>(control) || qobject_cast<QCheckBox*>(control);
        auto* button = qobject_cast<QPushButton*>(control);
        // Other controls need no caption check, but they still count below as something that may
        // cover one.
        if (!captioned && !button) continue;
        const QString what = control->property("text").toString();
        // A line that wraps is whole when its lines fit its height at its
        // width; its size hint is only the width it would like.
        auto* wrapping = qobject_cast<QLabel*>(control);
        // From here on the pointer is set only for a label that wraps.
        if (wrapping && !wrapping->wordWrap()) wrapping = nullptr;
        // A button needs its text and 8 pixels. A wrapping label is given its own width, so the
        // width check passes by itself and the height check further down decides.
        const int needed = button     ? button->fontMetrics().horizontalAdvance(button->text()) + 8
                           : wrapping ? control->width()
                                      : control->sizeHint().width();
        QVERIFY2(control->width() >= needed,
                 qPrintable(QString("%1: %2 wide, needs %3").arg(what).arg(control->width()).arg(needed)));
        QVERIFY2(control->height() >= control->fontMetrics().height(), qPrintable(what));
        if (wrapping)
          QVERIFY2(wrapping->heightForWidth(wrapping->width()) <= wrapping->height(),
                   qPrintable(QString("%1: %2 high, needs %3")
                                  .arg(what)
                                  .arg(wrapping->height())
                                  .arg(wrapping->heightForWidth(wrapping->width()))));
        // Only what the caption covers counts: a check box may run on empty,
        // and the designed boxes of the check boxes overlap by a pixel.
        const QRect text = QRect(control->pos(), QSize(needed, control->height())).adjusted(0, 2, 0, -2);
        // Two pixels are cut off at the top and bottom. CheckBoxTls runs from y 144 to 161 and
        // CheckBox1 starts at 160, so unscaled the trimmed text ends at 159 and clears it.
        for (QWidget* other : controls)
          QVERIFY2(other == control || !other->geometry().intersects(text),
                   qPrintable(QString("%1 covered by %2").arg(what, other->objectName())));
      }
    }
  }

  // Announced as a dialog, with a swatch that says its colour.
  void screenReadersKnowTheDialogAndTheSwatch() {
    Program program;
    QAccessibleInterface* dialog = QAccessible::queryAccessibleInterface(program.form2.get());
    QVERIFY(dialog);
    QCOMPARE(dialog->role(), QAccessible::Dialog);
    QCOMPARE(dialog->text(QAccessible::Name), QStringLiteral("Nastavení"));
    auto* swatch = Control<ColorSwatch>(program, "Shape1");
    QAccessibleInterface* shape = QAccessible::queryAccessibleInterface(swatch);
    QCOMPARE(shape->text(QAccessible::Name), QStringLiteral("Barva zpráv"));
    // Black is the colour before any options are loaded.
    QCOMPARE(shape->text(QAccessible::Description), QStringLiteral("červená 0, zelená 0, modrá 0"));
    swatch->SetFillColor(0x00204080);  // COLORREF: blue 0x20, green 0x40, red 0x80
    // The same interface is asked again, so the description has to follow the colour: 0x80 is 128,
    // 0x40 is 64 and 0x20 is 32.
    QCOMPARE(shape->text(QAccessible::Description), QStringLiteral("červená 128, zelená 64, modrá 32"));
  }

  void firstStartSaveGivesTheDesignedValues() {
    Program program;
    program.form1->show();
    // The dialog is not opened by the test here, so this also proves that a first start opens it.
    QTRY_VERIFY(program.form2->isVisible());  // opened by the first-start timer
    QCOMPARE(Control<QCheckBox>(program, "CheckBox3")->text(), QStringLiteral("Oznamovat zprávy zvukovým sygnálem:"));
    QTest::mouseClick(Control<QPushButton>(program, "Button2"), Qt::LeftButton);
    QVERIFY(!program.form2->isVisible());
    // The whole struct is compared, so a control that starts with another value than designed
    // fails here even if its caption is right.
    QCOMPARE(*program.form1->Options(), DesignedOptions());
    QCOMPARE(program.form1->windowTitle(), QStringLiteral("Orbaltine - Host"));
    QVERIFY(!program.client->Active());  // the new server counts from the next start
  }

  void stornoAndTheCloseBoxCopyNothing_data() {
    QTest::addColumn<bool>("closeBox");
    QTest::newRow("Storno") << false;
    QTest::newRow("close box") << true;
  }
  void stornoAndTheCloseBoxCopyNothing() {
    QFETCH(bool, closeBox);
    Program program;
    OpenAtFirstStart(program);
    // The close box row needs the native window behind the dialog, which exists once it has been
    // shown.
    QVERIFY(QTest::qWaitForWindowExposed(program.form2.get()));
    if (closeBox) {
      // Closes the native window, the way a click in the title bar arrives, and not through the
      // dialog's own methods.
      program.form2->windowHandle()->close();
    } else {
      QTest::mouseClick(Control<QPushButton>(program, "Button1"), Qt::LeftButton);
    }
    QVERIFY(!program.form2->isVisible());
    // The options are still as constructed, although the dialog was showing the designed values.
    QCOMPARE(*program.form1->Options(), TOptions{});
    QCOMPARE(program.form1->windowTitle(), QStringLiteral("Kestrovia"));

    program.form1->findChild<QAction*>("Nastaven1")->trigger();  // now shows the fresh options
    QVERIFY(program.form2->isVisible());
    // Starts from the designed values, so a field that DialogToOptions failed to write would keep
    // one of them and break the comparison with fresh options.
    TOptions shown = DesignedOptions();
    program.form2->DialogToOptions(shown);
    QCOMPARE(shown, TOptions{});
    // The port now shows the 0 of the fresh options and no longer the designed 4555.
    QCOMPARE(Control<QAbstractSpinBox>(program, "SpinEdit1")->text(), QStringLiteral("0"));
  }

  void enterSaves_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("saves");
    QTest::newRow("nick") << "Edit1" << true;
    QTest::newRow("server address") << "Edit2" << true;
    QTest::newRow("port") << "SpinEdit1" << true;
    QTest::newRow("sound file") << "Edit3" << true;
    QTest::newRow("the dialog itself") << "" << true;
    // Enter on a check box leaves the dialog open and copies nothing.
    QTest::newRow("a check box") << "CheckBox2" << false;
  }
  void enterSaves() {
    QFETCH(QString, field);
    QFETCH(bool, saves);
    Program program;
    OpenAtFirstStart(program);
    QVERIFY(QTest::qWaitForWindowExposed(program.form2.get()));
    // Changes one value, so a save shows as this nick in the options and no save as an empty one.
    Control<QLineEdit>(program, "Edit1")->setText("Eva");
    QWidget* target = program.form2.get();
    if (!field.isEmpty()) {
      target = Control<QWidget>(program, field.toLatin1().constData());
      target->setFocus();
    } else if (QWidget* focus = QApplication::focusWidget()) {
      // For the row without a field, no control keeps the focus and the key goes to the dialog.
      focus->clearFocus();
    }
    QLineEdit* line = field.isEmpty() ? nullptr : TextOf(target);
    // Held by pointer because the spy exists only for rows whose target has a line edit.
    std::unique_ptr<QSignalSpy> returns;
    const QString before = line ? line->text() : QString();
    if (line) returns = std::make_unique<QSignalSpy>(line, &QLineEdit::returnPressed);

    QTest::keyClick(target, Qt::Key_Return);

    // A save hides the dialog; for the check box it has to stay open.
    QCOMPARE(program.form2->isVisible(), !saves);
    QCOMPARE(program.form1->Options()->Nick, saves ? Bytes("Eva") : Bytes());
    if (line) {
      QCOMPARE(returns->count(), 0);  // the Enter never reached the field
      QCOMPARE(line->text(), before);
    }
  }

  void saveSendsTheIdentificationEveryTimeWhileConnected() {
    ConnectedProgram connected("anna");
    QVERIFY(connected.Connect());
    auto& [server, program] = connected;
    program.form1->findChild<QAction*>("Nastaven1")->trigger();
    // Nothing was changed before this save, yet it must send an identification just like the next
    // one.
    QTest::mouseClick(Control<QPushButton>(program, "Button2"), Qt::LeftButton);
    program.form1->findChild<QAction*>("Nastaven1")->trigger();
    Control<QLineEdit>(program, "Edit1")->setText("Eva");
    // The keypad's Enter has a key code of its own, apart from Key_Return, and has to save as
    // well.
    QTest::keyClick(Control<QLineEdit>(program, "Edit1"), Qt::Key_Enter, Qt::KeypadModifier);
    // Both messages are expected in one buffer, in order. They arrive through the event loop,
    // hence the wait.
    QTRY_COMPARE(server.Received(), QByteArray("|0$anna$identification||0$Eva$identification|"));
    QCOMPARE(program.form1->windowTitle(), QStringLiteral("Orbaltine - Eva"));
    QCOMPARE(program.store->save_attempts, 0);  // written only when the main window closes
  }

  // Loads options into the dialog and reads them into a fresh struct. The values are picked to
  // catch trimming, clamping and lost bytes on the way.
  void optionsGoThroughTheDialogUnchanged() {
    Program program;
    TOptions options;
    options.Color = static_cast<std::int32_t>(0x80FF0000u);  // a top byte the swatch does not show
    // Each byte value except 0 occurs once, so a conversion to text and back that loses one is
    // noticed. The counter is an int because a signed char could not reach 255.
    for (int byte = 1; byte < 256; ++byte) options.Nick.push_back(static_cast<char>(byte));
    // The spaces at both ends must survive.
    options.Address = "  spaced.example  ";
    options.Port = -5;
    options.StartMinimized = true;
    // The escape ends at the "s" only because that is no hex digit; a letter from a to f there
    // would become part of it.
    options.SoundFile = "C:\\zvuky\\p\xEDskot.wav";
    options.ShowBubbles = true;
    options.SaveHistory = false;
    program.form2->OptionsToDialog(options);
    // Starts from the defaults, so a field the dialog does not hand back shows as a difference.
    TOptions back;
    program.form2->DialogToOptions(back);
    QCOMPARE(back, options);
  }

  void portField_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port");
    // Taken from the locale because the separator the field lets through may be a point or a
    // comma.
    const QString separator = QLocale().decimalPoint();
    QTest::newRow("negative") << "-5"
                              << ""
                              << "-5" << -5;
    QTest::newRow("above 65535") << "70000"
                                 << ""
                                 << "70000" << 70000;
    QTest::newRow("plus sign") << "+7"
                               << ""
                               << "+7" << 7;
    // The letters and the space are dropped key by key, so "1a2 b" leaves "12".
    QTest::newRow("letters refused") << "1a2 b"
                                     << ""
                                     << "12" << 12;
    QTest::newRow("lone sign") << "-"
                               << ""
                               << "-" << 0;
    // Signs are let through at any place, but text that is no whole number counts as 0 when saved.
    QTest::newRow("two signs") << "+-5"
                               << ""
                               << "+-5" << 0;
    QTest::newRow("decimal separator") << "4" + separator + "5"
                                       << ""
                                       << "4" + separator + "5" << 0;
    // The text stays as typed. A number beyond the range of int gives 0 and is not cut to the
    // largest value.
    QTest::newRow("too many digits") << "99999999999"
                                     << ""
                                     << "99999999999" << 0;
    QTest::newRow("largest") << "2147483647"
                             << ""
                             << "2147483647" << std::numeric_limits<int>::max();
    QTest::newRow("smallest") << "-2147483648"
                              << ""
                              << "-2147483648" << std::numeric_limits<int>::min();
    QTest::newRow("empty") << ""
                           << ""
                           << "" << 0;
    // Pasting goes past the key filter, so the letter stays in the field and the port becomes 0.
    QTest::newRow("pasted, unfiltered") << ""
                                        << "12a"
                                        << "12a" << 0;
  }
  void portField() {
    QFETCH(QString, typed);
    QFETCH(QString, pasted);
    QFETCH(QString, text);
    QFETCH(int, port);
    Program program;
    OpenAtFirstStart(program);
    auto* spin = Control<PortSpinEdit>(program, "SpinEdit1");
    spin->setFocus();
    // The field opens with the designed 4555, which would otherwise mix with the typed text.
    TextOf(spin)->clear();
    // The keys go to the spin field and not to its inner line, so that its own key handling is
    // tested.
    QTest::keyClicks(spin, typed);
    if (!pasted.isEmpty()) {
      QGuiApplication::clipboard()->setText(pasted);
      QTest::keyClick(spin, Qt::Key_V, Qt::ControlModifier);
    }
    // Compared before Enter, to tell what the field let in apart from what the save makes of it.
    QCOMPARE(spin->text(), text);
    QTest::keyClick(spin, Qt::Key_Return);
    QCOMPARE(program.form1->Options()->Port, port);
  }

  void portArrows_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("result");
    QTest::newRow("up past 65535") << 65535 << int(Qt::Key_Up) << 65536;
    QTest::newRow("down below 0") << 0 << int(Qt::Key_Down) << -1;
    // At either end of int the value stays put and does not wrap around.
    QTest::newRow("up at the top stays") << std::numeric_limits<int>::max() << int(Qt::Key_Up)
                                         << std::numeric_limits<int>::max();
    QTest::newRow("down at the bottom stays")
        << std::numeric_limits<int>::min() << int(Qt::Key_Down) << std::numeric_limits<int>::min();
  }
  void portArrows() {
    QFETCH(int, start);
    QFETCH(int, key);
    QFETCH(int, result);
    Program program;
    auto* spin = Control<PortSpinEdit>(program, "SpinEdit1");
    spin->SetValue(start);
    QTest::keyClick(spin, Qt::Key(key));
    QCOMPARE(spin->Value(), result);
    // The text is checked besides the value, since a step has to update both.
    QCOMPARE(spin->text(), QString::number(result));
  }

  // Only by 1, and only on purpose: the page keys do nothing, nor does a
  // wheel turned over the field while another control has the focus.
  void portStepsByOneOnly_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("focused");
    QTest::addColumn<int>("result");
    QTest::newRow("page up") << "PageUp" << true << 4555;
    QTest::newRow("page down") << "PageDown" << true << 4555;
    QTest::newRow("wheel, not focused") << "wheel" << false << 4555;
    QTest::newRow("wheel notch, focused") << "wheel" << true << 4556;
    QTest::newRow("wheel notch with Ctrl, focused") << "ctrl-wheel" << true << 4556;
    QTest::newRow("half a notch twice, focused") << "half-wheel" << true << 4556;
  }
  void portStepsByOneOnly() {
    QFETCH(QString, input);
    QFETCH(bool, focused);
    Program program;
    program.form2->ShowDialog();
    // A widget gets the keyboard focus only in an active window, so setting it earlier would have
    // no effect yet.
    QVERIFY(QTest::qWaitForWindowActive(program.form2.get()));
    auto* spin = Control<PortSpinEdit>(program, "SpinEdit1");
    spin->SetValue(4555);
    (focused ? static_cast<QWidget*>(spin) : Control<QWidget>(program, "Edit1"))->setFocus();
    // Holds for both cases: it waits until the spin field has the focus, or until it has not.
    QTRY_COMPARE(QApplication::focusWidget() == spin, focused);
    auto wheel = [&](int angle, Qt::KeyboardModifiers modifiers) {
      const QPointF at = spin->rect().center();
      // The angle is in eighths of a degree, and 120 is one notch of a common wheel.
      QWheelEvent event(at, spin->mapToGlobal(at), {}, {0, angle}, Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
      // Sent straight to the spin field, as if the pointer were over it, whichever control has the
      // focus.
      QApplication::sendEvent(spin, &event);
    };
    if (input == "PageUp") QTest::keyClick(spin, Qt::Key_PageUp);
    if (input == "PageDown") QTest::keyClick(spin, Qt::Key_PageDown);
    if (input == "wheel") wheel(120, Qt::NoModifier);
    // Qt's spin boxes take a step of ten with Ctrl by default; here it must stay a step of one.
    if (input == "ctrl-wheel") wheel(120, Qt::ControlModifier);
    // Each event is half a notch, so the field has to add them up: 60 + 60 = 120 gives one step,
    // from 4555 to 4556.
    if (input == "half-wheel") wheel(60, Qt::NoModifier), wheel(60, Qt::NoModifier);
    QTEST(spin->Value(), "result");
  }

  void colourPickerOpensOnAnyButtonWithTheLastConfirmedColour_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("left") << int(Qt::LeftButton) << int(Qt::NoModifier);
    QTest::newRow("right") << int(Qt::RightButton) << int(Qt::NoModifier);
    QTest::newRow("middle with Ctrl") << int(Qt::MiddleButton) << int(Qt::ControlModifier);
  }
  void colourPickerOpensOnAnyButtonWithTheLastConfirmedColour() {
    QFETCH(int, button);
    QFETCH(int, modifiers);
    Program program;
    TOptions loaded;
    // The lowest byte is red, as in a COLORREF.
    loaded.Color = 0x0000FF;  // red, as loaded from the settings
    program.form2->OptionsToDialog(loaded);
    auto* swatch = Control<ColorSwatch>(program, "Shape1");
    const auto press = [&] {
      QTest::mouseClick(swatch, Qt::MouseButton(button), Qt::KeyboardModifiers(modifiers), QPoint(30, 5));
    };

    QList<QColor> opened_on;
    bool accept = true;
    // The callback runs while press() is still waiting for the picker to close. It reads accept by
    // reference, so each press can be answered differently.
    ModalBoxes pickers([&](QDialog& box) {
      auto* picker = qobject_cast<QColorDialog*>(&box);
      QVERIFY(picker);
      QVERIFY(picker->testOption(QColorDialog::DontUseNativeDialog));
      // Noted before the answer, so the list holds the colour each picker started with.
      opened_on << picker->currentColor();
      if (!accept) return box.reject();
      picker->setCurrentColor(QColor(10, 20, 30));
      box.accept();
    });
    press();
    // Red 10 is 0x0A in the low byte, green 20 is 0x14 and blue 30 is 0x1E in the high one, which
    // makes 0x1E140A.
    QCOMPARE(swatch->FillColor(), 0x1E140A);
    accept = false;
    press();
    QCOMPARE(swatch->FillColor(), 0x1E140A);  // cancelled: unchanged
    // Sets the swatch back to red, which must not change the colour the next picker starts with.
    program.form2->OptionsToDialog(loaded);
    press();
    // The first picker opens on black although red was loaded. The second opens on the confirmed
    // colour, and so does the third, despite the cancel and the reload in between.
    QCOMPARE(opened_on, (QList<QColor>{Qt::black, QColor(10, 20, 30), QColor(10, 20, 30)}));
    // The third picker was cancelled, so the loaded red stays.
    QCOMPARE(swatch->FillColor(), 0x0000FF);
  }

  // Qt's picker in Czech, in the dialog's small face: every button shows
  // its whole caption ("Přidat k uživatelem stanoveným barvám" is long).
  void colourPickerButtonsShowTheirWholeCaptions_data() {
    QTest::addColumn<QString>("face");
    QTest::newRow("the desktop's sans-serif") << QString();
    QTest::newRow("a wide serif face") << "DejaVu Serif";
  }
  void colourPickerButtonsShowTheirWholeCaptions() {
    QFETCH(QString, face);
    // As in captionsAreWholeInAnyFont, this has to come before the Program is built.
    if (!face.isEmpty()) QFont::insertSubstitution("MS Sans Serif", face);
    const auto restore = qScopeGuard([] { QFont::removeSubstitutions("MS Sans Serif"); });
    QTranslator czech;
    QVERIFY(LoadQtCzechTranslation(czech));
    // Installed before the picker is created, so that its captions are Czech from the start.
    QCoreApplication::installTranslator(&czech);
    // Declared after the translator and therefore run before it is destroyed.
    const auto uninstall = qScopeGuard([&] { QCoreApplication::removeTranslator(&czech); });
    Program program;
    program.form2->ShowDialog();
    QStringList captions, clipped;
    ModalBoxes pickers([&](QDialog& box) {
      for (QPushButton* button : box.findChildren<QPushButton*>()) {
        // A hidden button shows no caption, so its width does not matter.
        if (!button->isVisible()) continue;
        captions << button->text();
        // The caption with the style's margins and frame on both sides, as
        // the dialogs' own buttons are sized; the mnemonic's "&" is not drawn.
        const QStyle* style = button->style();
        // A caption 200 pixels wide with a margin of 6 and a frame of 1 needs 200 + 2 * 7 = 214.
        const int needed =
            button->fontMetrics().horizontalAdvance(QString(button->text()).remove('&')) +
            2 * (style->pixelMetric(QStyle::PM_ButtonMargin) + style->pixelMetric(QStyle::PM_DefaultFrameWidth));
        if (button->width() < needed)
          clipped << QString("%1: %2 wide, needs %3").arg(button->text()).arg(button->width()).arg(needed);
      }
      // Ends the picker once all buttons are measured, which lets the click below return.
      box.reject();
    });
    QTest::mouseClick(Control<ColorSwatch>(program, "Shape1"), Qt::LeftButton);
    // Proves that the picker opened and was translated; without it, an empty list of clipped
    // captions could mean that nothing was measured.
    QVERIFY2(captions.contains(QStringLiteral("&Přidat k uživatelem stanoveným barvám")),
             qPrintable(captions.join(", ")));
    // The clipped captions are collected first, so one failure names them all.
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join("; ")));
  }
};

QTEST_MAIN(SettingsDialogTest)
#include "settings_dialog_test.moc"
