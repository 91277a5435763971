#pragma once
// The chat log over QPlainTextEdit: one block per line, each in its own
// colour, inserted as plain text through a cursor of its own so that the
// user's caret and selection stay where the user put them.
#include <QPlainTextEdit>
#include <vector>

#include "log/chat_log_view.h"

namespace kestrovia {

class PlainTextChatLog : public QPlainTextEdit, public IChatLogView {
 public:
  explicit PlainTextChatLog(QWidget* parent = nullptr);

  QWidget* Widget() override { return this; }
  // Lines appended in one turn of the event loop go in together: one edit
  // block and one scroll for all of them.
  void AppendLine(const QString& text, const QColor& color) override;
  qsizetype LineCount() const override;
  QString LineText(qsizetype index) const override;
  QColor LineColor(qsizetype index) const override;

 private:
  struct PendingLine {
    QString text;
    QColor color;
  };
  void InsertPending();
  qsizetype InsertedLines() const;

  std::vector<PendingLine> pending_;
};

}  // namespace kestrovia
