#include "form_face.h"

namespace kestrovia {

// The designed face itself: a desktop that has it (or maps it to a face of
// its own through fontconfig) shows the forms as designed.
QString DesignedFace() { return QStringLiteral("MS Sans Serif"); }

}  // namespace kestrovia
