#pragma once
// What the About box says: the version, the credit and, when the build names
// one, the contact (the build settings KESTROVIA_TEAM and KESTROVIA_CONTACT, credits.h).
#include <QString>

namespace kestrovia {

QString AboutText();

}  // namespace kestrovia
