#pragma once
// The settings dialog TForm2: every field of the options in one small fixed
// window. It is created once, right after the main window, and closing it
// only hides it. Nothing is copied into its controls but by OptionsToDialog;
// a save copies them into the options, announces the nick to the server and
// puts it in the main window's caption.
#include <QColor>
#include <QList>
#include <QRect>
#include <QWidget>
#include <utility>

#include "form_style.h"
#include "settings/options.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kestrovia {

class ColorSwatch;
class EncodingGuard;
class PortSpinEdit;
class TForm1;

// The chat server that the dialog offers until one is saved.
QString DefaultChatHost();

class TForm2 : public QWidget {
  Q_OBJECT
 public:
  explicit TForm2(TForm1& form1);

  // Shows the dialog without making it modal, or brings it to the front.
  void ShowDialog();
  void OptionsToDialog(const TOptions& options);
  void DialogToOptions(TOptions& options) const;
  // What the designed geometry was multiplied by for the font at hand.
  double DesignScale() const { return design_scale_; }

 protected:
  // Reaches the dialog itself only while none of its controls has the focus.
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLabel* AddLabel(const QString& text, QRect at, QWidget* field = nullptr);
  QLineEdit* AddEdit(const char* name, const QString& accessible_name, const QString& text, QRect at);
  QCheckBox* AddCheckBox(const char* name, const QString& text, bool checked, QRect at);
  QPushButton* AddButton(const char* name, const QString& text, QRect at);
  // A hidden line that says why a field's text cannot be stored or sent.
  QLabel* AddUnsendableLabel(const char* name, QRect at);
  // Every control at its designed rectangle, multiplied at the end by what
  // the real font needs (captioned controls say what they need).
  void Place(QWidget* control, QRect designed, bool captioned = false);
  void ScaleToFont();

  void Button1Click();
  void Button2Click();
  bool Edit1KeyPress(const QKeyEvent& key);
  void Shape1MouseDown();

  TForm1& form1_;
  QLineEdit* Edit1;
  ColorSwatch* Shape1;
  QLineEdit* Edit2;
  PortSpinEdit* SpinEdit1;
  // Takes effect at the next start, as the address and the port do.
  QCheckBox* CheckBoxTls;
  QCheckBox* CheckBox1;
  QCheckBox* CheckBox2;
  QCheckBox* CheckBox4;
  QCheckBox* CheckBox3;
  QLineEdit* Edit3;
  QCheckBox* CheckBox5;
  QCheckBox* CheckBox6;
  QPushButton* Button1;
  QPushButton* Button2;
  // Beside the nick, only while it holds characters that cannot be sent;
  // the server address and the sound file's name likewise, since they are
  // stored in Windows-1250 too.
  QLabel* unsendable_nick_;
  EncodingGuard* nick_guard_;
  EncodingGuard* address_guard_;
  EncodingGuard* sound_file_guard_;

  // What the colour picker keeps for the rest of the run: the colour last
  // confirmed in it and the custom colours as they stood then.
  QList<std::pair<QWidget*, QRect>> designed_;
  QList<DesignedCaption> captions_;
  // Labels that caption a text field: set on the field's text baseline.
  QList<std::pair<QLabel*, QWidget*>> field_captions_;
  double design_scale_ = 1.0;

  QColor picker_color_ = Qt::black;
  QList<QColor> picker_custom_colors_;
};

}  // namespace kestrovia
