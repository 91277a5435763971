#include "log/plain_text_chat_log.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

namespace kestrovia {
namespace {

// A line break inside a line would split it into two blocks; it shows as a
// break within its own line instead.
QString OneBlock(QString text) {
  text.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
  text.replace(QLatin1Char('\r'), QChar::LineSeparator);
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  return text;
}

}  // namespace

PlainTextChatLog::PlainTextChatLog(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setUndoRedoEnabled(false);
  setMaximumBlockCount(0);  // never trimmed
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void PlainTextChatLog::AppendLine(const QString& text, const QColor& color) {
  if (pending_.empty()) QMetaObject::invokeMethod(this, &PlainTextChatLog::InsertPending, Qt::QueuedConnection);
  pending_.push_back({OneBlock(text), color});
}

void PlainTextChatLog::InsertPending() {
  if (pending_.empty()) return;
  QScrollBar* bar = verticalScrollBar();
  const bool following = bar->value() == bar->maximum();
  // The document always ends with an empty block: every line is followed by
  // a line break, and the next line goes into that last block.
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  cursor.beginEditBlock();
  QTextCharFormat format;
  for (const PendingLine& line : pending_) {
    format.setForeground(line.color);
    cursor.setBlockCharFormat(format);
    cursor.insertText(line.text, format);
    cursor.insertBlock(QTextBlockFormat(), format);
  }
  cursor.endEditBlock();
  pending_.clear();
  if (following) bar->setValue(bar->maximum());
}

qsizetype PlainTextChatLog::InsertedLines() const { return document()->blockCount() - 1; }

qsizetype PlainTextChatLog::LineCount() const { return InsertedLines() + static_cast<qsizetype>(pending_.size()); }

QString PlainTextChatLog::LineText(qsizetype index) const {
  const qsizetype inserted = InsertedLines();
  if (index >= inserted) return pending_.at(static_cast<std::size_t>(index - inserted)).text;
  return document()->findBlockByNumber(static_cast<int>(index)).text();
}

QColor PlainTextChatLog::LineColor(qsizetype index) const {
  const qsizetype inserted = InsertedLines();
  if (index >= inserted) return pending_.at(static_cast<std::size_t>(index - inserted)).color;
  return document()->findBlockByNumber(static_cast<int>(index)).charFormat().foreground().color();
}

}  // namespace kestrovia
