/*
 * Builds the About box text from a fixed version line, the credit and, below it, a non-empty
 * contact.
 */
#include "about_text.h"

#include "credits.h"

namespace kestrovia {

QString AboutText() {
  QString text = QStringLiteral("Verze 1.0\n\n") + QString::fromUtf8(KESTROVIA_CREDIT);
  const QString contact = QString::fromUtf8(KESTROVIA_CONTACT);
  if (!contact.isEmpty()) text += QLatin1Char('\n') + contact;
  return text;
}

}  // namespace kestrovia
