#pragma once
// Keeps text that Windows-1250 cannot carry from going out as "?" without a
// word. Asked before a field's text is sent or saved: while the text holds
// such characters it refuses, marks them in the field (red, wavy underlined)
// and shows a short line that says why (a mark on what draws nothing, such as
// a lone combining accent, takes in the character it stands by, so that it
// can be seen); the marks follow the text as the
// user edits it, and marks and line go once the last such character has.
// Text that the code page carries passes untouched, so what goes on the wire
// is what it always was. Before the check the field's text takes its sending
// form (SendableForm): composed, and without invisible marks.
#include <QList>
#include <QObject>
#include <QString>

class QLabel;
class QLineEdit;
class QWidget;

namespace kestrovia {

// A run of characters in UTF-16 units: [start, start + length).
struct TextRange {
  qsizetype start;
  qsizetype length;
  bool operator==(const TextRange&) const = default;
};

// The runs of `text` that Windows-1250 has no byte for; a surrogate pair is
// one character. "?" itself is carried.
QList<TextRange> UnencodableRuns(const QString& text);

// `text` as it goes out: without the invisible format characters and
// variation selectors that Windows-1250 has no byte for (they show nothing
// there, so nothing is lost; not the controls of text direction, which
// change what is shown, and are refused), then in Unicode's composed form (NFC), so
// that "c" with a combining caron goes as the code page's "č". The soft
// hyphen, which the code page carries, stays.
QString SendableForm(const QString& text);

class EncodingGuard : public QObject {
 public:
  // `message` says `why` while something is marked; `panel`, which holds
  // it near `field`, is shown for that time (the message itself by default).
  EncodingGuard(QLineEdit* field, QLabel* message, const QString& why, QWidget* panel = nullptr);

  // Puts the field's text in its SendableForm, then: true when it can go
  // out as it stands; otherwise marks what cannot, shows why and returns
  // false.
  bool Passes();
  // What is marked now.
  const QList<TextRange>& Marked() const { return marked_; }

 private:
  void Mark(const QList<TextRange>& runs);
  void Follow();

  QLineEdit* field_;
  QLabel* message_;
  QWidget* panel_;
  QList<TextRange> marked_;
  bool refused_ = false;
};

}  // namespace kestrovia
