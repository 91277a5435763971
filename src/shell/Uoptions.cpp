#include "Uoptions.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <limits>

#include "Umain.h"
#include "color_swatch.h"
#include "encoding_guard.h"
#include "error_display.h"
#include "form_style.h"
#include "port_spin_edit.h"
#include "qt_text.h"
#include "screen_fit.h"

namespace kestrovia {
namespace {

constexpr QSize kClientArea(364, 288);
constexpr QPoint kDesignedPosition(476, 163);
constexpr int kDesignedPort = 4555;

QList<QColor> CustomColors() {
  QList<QColor> colors;
  for (int i = 0; i < QColorDialog::customCount(); ++i) colors.push_back(QColorDialog::customColor(i));
  return colors;
}

void SetCustomColors(const QList<QColor>& colors) {
  for (int i = 0; i < colors.size(); ++i) QColorDialog::setCustomColor(i, colors.at(i));
}

// Screen readers are told the settings window is a dialog; as a plain
// widget window it would be announced as a filler.
QAccessibleInterface* DialogAccessible(const QString& class_name, QObject* object) {
  if (class_name == QLatin1String(TForm2::staticMetaObject.className()) && object && object->isWidgetType())
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Dialog);
  return nullptr;
}

}  // namespace

// A build setting: KESTROVIA_DEFAULT_HOST in the CMake cache.
QString DefaultChatHost() { return QString::fromUtf8(KESTROVIA_DEFAULT_HOST); }

TForm2::TForm2(TForm1& form1)
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      form1_(form1),
      picker_custom_colors_(CustomColors()) {
  QAccessible::installFactory(DialogAccessible);  // once: Qt keeps each factory once
  setWindowTitle(QStringLiteral("Nastavení"));
  setFont(FormFont());
  move(kDesignedPosition);

  Edit1 = AddEdit("Edit1", QStringLiteral("Nick"), QStringLiteral("Host"), {96, 8, 121, 21});
  AddLabel(QStringLiteral("Nick:"), {16, 8, 25, 13}, Edit1);
  Shape1 = new ColorSwatch(this);
  Shape1->setObjectName(QStringLiteral("Shape1"));
  Shape1->setAccessibleName(QStringLiteral("Barva zpráv"));
  Place(Shape1, {96, 32, 41, 41});
  connect(Shape1, &ColorSwatch::Pressed, this, Guarded([this] { Shape1MouseDown(); }));
  AddLabel(QStringLiteral("Barva Zpráv:"), {16, 48, 62, 13});
  unsendable_nick_ = AddUnsendableLabel("UnsendableNick", {144, 32, 212, 41});
  nick_guard_ = new EncodingGuard(
      Edit1, unsendable_nick_, QStringLiteral("Červeně označené znaky nelze v nicku použít: Windows-1250 je nezná."));
  Edit2 = AddEdit("Edit2", QStringLiteral("Adresa serveru"), DefaultChatHost(), {96, 80, 137, 21});
  AddLabel(QStringLiteral("Adresa Serveru:"), {16, 88, 76, 13}, Edit2);
  address_guard_ =
      new EncodingGuard(Edit2, AddUnsendableLabel("UnsendableAddress", {208, 104, 148, 38}),
                        QStringLiteral("Červeně označené znaky v adrese serveru nelze použít: Windows-1250 je nezná."));
  SpinEdit1 = new PortSpinEdit(this);
  SpinEdit1->setObjectName(QStringLiteral("SpinEdit1"));
  SpinEdit1->setAccessibleName(QStringLiteral("Port"));
  Place(SpinEdit1, {96, 112, 105, 22});
  SpinEdit1->SetValue(kDesignedPort);
  SpinEdit1->installEventFilter(this);
  AddLabel(QStringLiteral("Port:"), {16, 112, 22, 13}, SpinEdit1);
  // One row below the port; the rows under it moved down by as much.
  CheckBoxTls = AddCheckBox("CheckBoxTls", QStringLiteral("Šifrované spojení (TLS)"), false, {16, 144, 153, 17});
  CheckBox1 = AddCheckBox("CheckBox1", QStringLiteral("Spouštět při startu"), true, {16, 160, 137, 17});
  CheckBox2 = AddCheckBox("CheckBox2", QStringLiteral("Startovat minimalizovaně"), false, {16, 176, 153, 17});
  CheckBox4 = AddCheckBox("CheckBox4", QStringLiteral("Oznamovat časy zpráv"), true, {16, 192, 137, 17});
  CheckBox3 = AddCheckBox("CheckBox3", QStringLiteral("Oznamovat zprávy zvukovým sygnálem:"), true, {16, 208, 225, 17});
  Edit3 = AddEdit("Edit3", QStringLiteral("Zvukový soubor"), QStringLiteral("click.wav"), {232, 208, 121, 21});
  sound_file_guard_ = new EncodingGuard(
      Edit3, AddUnsendableLabel("UnsendableSoundFile", {184, 160, 172, 44}),
      QStringLiteral("Červeně označené znaky v názvu zvukového souboru nelze použít: Windows-1250 je nezná."));
  CheckBox5 = AddCheckBox("CheckBox5", QStringLiteral("Zobrazovat Bubliny zpráv"), true, {16, 224, 161, 17});
  CheckBox6 = AddCheckBox("CheckBox6", QStringLiteral("Ukládat historii"), true, {16, 240, 105, 17});
  Button1 = AddButton("Button1", QStringLiteral("Storno"), {200, 256, 75, 25});
  connect(Button1, &QPushButton::clicked, this, Guarded([this] { Button1Click(); }));
  Button2 = AddButton("Button2", QStringLiteral("Uložit"), {280, 256, 75, 25});
  connect(Button2, &QPushButton::clicked, this, Guarded([this] { Button2Click(); }));

  QWidget* order[] = {Edit1,     Edit2, SpinEdit1, CheckBoxTls, CheckBox1, CheckBox2, CheckBox3,
                      Edit3,     Button1, Button2, CheckBox4,   CheckBox5, CheckBox6};
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
  ScaleToFont();
}

void TForm2::Place(QWidget* control, QRect designed, bool captioned) {
  designed_.push_back({control, designed});
  if (captioned) captions_.push_back({control, designed.width()});
}

void TForm2::ScaleToFont() {
  design_scale_ = FormScale(captions_);
  for (const auto& [control, designed] : designed_) control->setGeometry(Scaled(designed, design_scale_));
  // The designed captions stand a few pixels above or below their fields'
  // text; spanning the field's height, centred as the field centres its
  // text, each shares the field's baseline in any font and at any scale.
  for (const auto& [label, field] : field_captions_) {
    label->setGeometry(label->x(), field->y(), label->width(), field->height());
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  }
  setFixedSize(Scaled(kClientArea, design_scale_));
}

QLabel* TForm2::AddLabel(const QString& text, QRect at, QWidget* field) {
  auto* label = new QLabel(text, this);
  label->setTextFormat(Qt::PlainText);
  Place(label, at, true);  // designed to the size of its text
  if (field) {
    label->setBuddy(field);
    field_captions_.push_back({label, field});
  }
  return label;
}

QLabel* TForm2::AddUnsendableLabel(const char* name, QRect at) {
  auto* label = new QLabel(this);
  label->setObjectName(QLatin1String(name));
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setForegroundRole(QPalette::Text);
  Place(label, at);
  return label;
}

QLineEdit* TForm2::AddEdit(const char* name, const QString& accessible_name, const QString& text, QRect at) {
  auto* edit = new QLineEdit(text, this);
  edit->setObjectName(QLatin1String(name));
  edit->setAccessibleName(accessible_name);
  edit->setMaxLength(std::numeric_limits<int>::max());
  Place(edit, at);
  edit->installEventFilter(this);
  return edit;
}

QCheckBox* TForm2::AddCheckBox(const char* name, const QString& text, bool checked, QRect at) {
  auto* box = new QCheckBox(text, this);
  box->setObjectName(QLatin1String(name));
  box->setChecked(checked);
  Place(box, at, true);
  return box;
}

QPushButton* TForm2::AddButton(const char* name, const QString& text, QRect at) {
  auto* button = new QPushButton(text, this);
  button->setObjectName(QLatin1String(name));
  // Neither is the dialog's default; Enter presses the focused one only.
  button->setAutoDefault(true);
  Place(button, at, true);
  return button;
}

void TForm2::ShowDialog() {
  if (!isVisible()) FitWindowOntoScreen(*this);
  show();
  raise();
  activateWindow();
}

void TForm2::OptionsToDialog(const TOptions& options) {
  Shape1->SetFillColor(options.Color);
  Edit1->setText(ToQString(options.Nick));
  Edit2->setText(ToQString(options.Address));
  SpinEdit1->SetValue(options.Port);
  CheckBox1->setChecked(options.StartUp);
  CheckBox2->setChecked(options.StartMinimized);
  Edit3->setText(ToQString(options.SoundFile));
  CheckBox4->setChecked(options.WriteTime);
  CheckBox3->setChecked(options.PlaySound);
  CheckBox5->setChecked(options.ShowBubbles);
  CheckBox6->setChecked(options.SaveHistory);
  CheckBoxTls->setChecked(options.Tls);
}

void TForm2::DialogToOptions(TOptions& options) const {
  options.Color = Shape1->FillColor();
  options.Nick = ToBytes(Edit1->text());
  options.Address = ToBytes(Edit2->text());
  options.Port = SpinEdit1->Value();
  options.StartUp = CheckBox1->isChecked();
  options.StartMinimized = CheckBox2->isChecked();
  options.SoundFile = ToBytes(Edit3->text());
  options.WriteTime = CheckBox4->isChecked();
  options.PlaySound = CheckBox3->isChecked();
  options.ShowBubbles = CheckBox5->isChecked();
  options.SaveHistory = CheckBox6->isChecked();
  options.Tls = CheckBoxTls->isChecked();
}

void TForm2::Button2Click() {
  TOptions* options = form1_.Options();
  if (!options) return;  // the main window has closed: nothing to save into
  // A nick the server would get as "?" is not saved: the dialog stays open
  // with the characters marked.
  // The address and the sound file's name are stored in Windows-1250 too.
  const bool nick_passes = nick_guard_->Passes();
  const bool address_passes = address_guard_->Passes();
  const bool sound_file_passes = sound_file_guard_->Passes();
  if (!nick_passes || !address_passes || !sound_file_passes) return;
  DialogToOptions(*options);
  form1_.SavedOptionsApplied();
  close();
}

void TForm2::Button1Click() { close(); }

bool TForm2::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress &&
      (watched == Edit1 || watched == Edit2 || watched == SpinEdit1 || watched == Edit3)) {
    bool consumed = false;
    RunGuarded([&] { consumed = Edit1KeyPress(static_cast<const QKeyEvent&>(*event)); });
    return consumed;
  }
  return QWidget::eventFilter(watched, event);
}

void TForm2::keyPressEvent(QKeyEvent* event) {
  // Keys that a control left unhandled come here too; only those that the
  // dialog received itself count as the dialog's.
  const QWidget* focus = QApplication::focusWidget();
  if (focus == nullptr || focus == this) {
    bool consumed = false;
    RunGuarded([&] { consumed = Edit1KeyPress(*event); });
    if (consumed) return;
  }
  QWidget::keyPressEvent(event);
}

bool TForm2::Edit1KeyPress(const QKeyEvent& key) {
  if (!IsEnterKey(key)) return false;
  Button2Click();
  return true;
}

namespace {

// Qt's picker is 405 px high at the least, which a 800 px screen at scale
// 2 cannot hold with a title bar: where it would not fit, its spacing and
// margins shrink (to 367 px there) rather than its colour wells.
void TightenWhereTooTall(QDialog& dialog) {
  constexpr int kAssumedTitleBar = 32;
  const QScreen* screen = dialog.screen();
  if (!screen || !dialog.layout() ||
      dialog.sizeHint().height() + kAssumedTitleBar <= screen->availableGeometry().height())
    return;
  for (QLayout* layout : dialog.findChildren<QLayout*>()) {
    layout->setSpacing(std::min(layout->spacing(), 2));
    layout->setContentsMargins(2, 2, 2, 2);
  }
  dialog.layout()->setContentsMargins(4, 4, 4, 4);
}

}  // namespace

void TForm2::Shape1MouseDown() {
  // Qt's own picker, the same on every desktop, opening on the colour last
  // confirmed in it rather than on the swatch's.
  SetCustomColors(picker_custom_colors_);
  QColorDialog picker(picker_color_, this);
  picker.setOption(QColorDialog::DontUseNativeDialog);
  // Qt leaves its buttons as narrow as their column of colour wells, which
  // cuts the Czech "Přidat k uživatelem stanoveným barvám".
  for (QPushButton* button : picker.findChildren<QPushButton*>())
    button->setMinimumWidth(std::max(button->minimumWidth(), ButtonCaptionWidth(*button)));
  TightenWhereTooTall(picker);
  if (picker.exec() != QDialog::Accepted) {
    SetCustomColors(picker_custom_colors_);
    return;
  }
  const QColor chosen = picker.selectedColor();
  picker_color_ = QColor(chosen.red(), chosen.green(), chosen.blue());
  picker_custom_colors_ = CustomColors();
  Shape1->SetFillColor(ToColorRef(picker_color_));
}

}  // namespace kestrovia
