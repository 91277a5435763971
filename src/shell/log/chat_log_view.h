#pragma once
// The chat log as the main window uses it: lines are only ever appended,
// each in one colour, shown as plain text (never parsed as markup),
// read-only but selectable and copyable.
#include <QColor>
#include <QString>

class QWidget;

namespace kestrovia {

class IChatLogView {
 public:
  virtual ~IChatLogView() = default;
  virtual QWidget* Widget() = 0;
  virtual void AppendLine(const QString& text, const QColor& color) = 0;
  virtual qsizetype LineCount() const = 0;
  virtual QString LineText(qsizetype index) const = 0;
  virtual QColor LineColor(qsizetype index) const = 0;
};

}  // namespace kestrovia
