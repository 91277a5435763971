/*
 * Only fills the caller's translator with the qtbase texts; they take effect once the caller
 * installs it.
 */
#include "qt_translation.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace kestrovia {

bool LoadQtCzechTranslation(QTranslator& translator) {
  return translator.load(QLocale(QLocale::Czech), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

}  // namespace kestrovia
