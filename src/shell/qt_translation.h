#pragma once
// Qt's own texts (dialog buttons, the colour picker) in Czech, like the rest
// of the program.
class QTranslator;

namespace kestrovia {

// Loads Qt's Czech translation from Qt's translations folder; false when it
// is not installed (Qt's texts then stay English).
bool LoadQtCzechTranslation(QTranslator& translator);

}  // namespace kestrovia
