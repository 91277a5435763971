#include "form_style.h"

#include <QFontDatabase>
#include <QKeyEvent>

namespace kestrovia {

QFont FormFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setFamilies({QStringLiteral("MS Sans Serif"), font.family()});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(8);
  return font;
}

bool IsEnterKey(const QKeyEvent& event) {
  if (event.key() != Qt::Key_Return && event.key() != Qt::Key_Enter) return false;
  const Qt::KeyboardModifiers others = event.modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
  return others == Qt::NoModifier;
}

}  // namespace kestrovia
