#include "encoding_guard.h"

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTextBoundaryFinder>
#include <QTextCharFormat>
#include <algorithm>

#include "protocol/cp1250.h"

namespace kestrovia {
namespace {

// Each mark is a format the field lays its text out with; a pasted line
// with tens of thousands of them made every key take most of a second.
// Those after the first few hundred are refused all the same, and marked
// as the first ones go.
constexpr qsizetype kMostMarks = 500;

bool IsVariationSelector(char32_t code) {
  return (code >= 0xFE00 && code <= 0xFE0F) || (code >= 0xE0100 && code <= 0xE01EF);
}

// The controls that change the order text is shown in: dropping them would
// send another text than the field shows, so they are refused instead.
bool IsBidiControl(char32_t code) {
  return code == 0x061C || code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069);
}

bool DrawsNothing(QChar c) {
  const QChar::Category category = c.category();
  return category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing || category == QChar::Other_Format;
}

// `run` grown to whole characters as they are drawn (a letter with its
// combining marks), and where that still draws nothing (a control, a mark
// with no letter before it) by the character after it, or else before it:
// a mark nobody can see cannot be found and deleted.
TextRange DrawnRange(const QString& text, TextRange run) {
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
  graphemes.setPosition(run.start);
  qsizetype start = graphemes.isAtBoundary() ? run.start : graphemes.toPreviousBoundary();
  graphemes.setPosition(run.start + run.length);
  qsizetype end = graphemes.isAtBoundary() ? run.start + run.length : graphemes.toNextBoundary();
  const auto all_invisible = [&] { return std::all_of(text.begin() + start, text.begin() + end, DrawsNothing); };
  if (all_invisible()) {
    graphemes.setPosition(end);
    if (end < text.size()) {
      end = graphemes.toNextBoundary();
    } else if (start > 0) {
      graphemes.setPosition(start);
      start = graphemes.toPreviousBoundary();
    }
  }
  return {start, end - start};
}

}  // namespace

QString SendableForm(const QString& text) {
  QString kept;
  kept.reserve(text.size());
  for (qsizetype i = 0; i < text.size();) {
    const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
    const qsizetype units = pair ? 2 : 1;
    const char32_t code = pair ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1)) : text.at(i).unicode();
    const bool invisible =
        (QChar::category(code) == QChar::Other_Format && !IsBidiControl(code)) || IsVariationSelector(code);
    if (!invisible || UnicodeToCp1250(code) != '?') kept += text.mid(i, units);
    i += units;
  }
  return kept.normalized(QString::NormalizationForm_C);
}

QList<TextRange> UnencodableRuns(const QString& text) {
  QList<TextRange> runs;
  for (qsizetype i = 0; i < text.size();) {
    const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
    const qsizetype units = pair ? 2 : 1;
    const char32_t code = pair ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1)) : text.at(i).unicode();
    if (code != u'?' && UnicodeToCp1250(code) == '?') {
      if (!runs.isEmpty() && runs.last().start + runs.last().length == i)
        runs.last().length += units;
      else
        runs.push_back({i, units});
    }
    i += units;
  }
  return runs;
}

EncodingGuard::EncodingGuard(QLineEdit* field, QLabel* message, const QString& why, QWidget* panel)
    : QObject(field), field_(field), message_(message), panel_(panel ? panel : message) {
  message_->setTextFormat(Qt::PlainText);
  message_->setText(why);
  message_->setAccessibleName(why);
  panel_->hide();
  connect(field_, &QLineEdit::textChanged, this, &EncodingGuard::Follow);
}

bool EncodingGuard::Passes() {
  const QString sendable = SendableForm(field_->text());
  if (sendable != field_->text()) field_->setText(sendable);
  const QList<TextRange> runs = UnencodableRuns(field_->text());
  Mark(runs);
  refused_ = !runs.isEmpty();
  panel_->setVisible(refused_);
  field_->setAccessibleDescription(refused_ ? message_->text() : QString());
  return !refused_;
}

void EncodingGuard::Follow() {
  if (!refused_) return;
  const QList<TextRange> runs = UnencodableRuns(field_->text());
  Mark(runs);
  if (runs.isEmpty()) {
    refused_ = false;
    panel_->hide();
    field_->setAccessibleDescription({});
  }
}

void EncodingGuard::Mark(const QList<TextRange>& runs) {
  marked_ = runs;
  // The field shows formats that an input method gives it; their places are
  // counted from the cursor. An event without text changes nothing else.
  QTextCharFormat format;
  format.setForeground(QColor(0xC0, 0, 0));
  format.setUnderlineStyle(QTextCharFormat::WaveUnderline);
  format.setUnderlineColor(QColor(0xE0, 0, 0));
  // Also where nothing is drawn: a space the code page lacks.
  format.setBackground(QColor(0xFF, 0xD0, 0xD0));
  QList<QInputMethodEvent::Attribute> attributes;
  const int cursor = field_->cursorPosition();
  const QString text = field_->text();
  for (const TextRange& run : runs.first(std::min(runs.size(), kMostMarks))) {
    const TextRange drawn = DrawnRange(text, run);
    attributes.push_back({QInputMethodEvent::TextFormat, int(drawn.start) - cursor, int(drawn.length), format});
  }
  QInputMethodEvent event(QString(), attributes);
  QCoreApplication::sendEvent(field_, &event);
}

}  // namespace kestrovia
