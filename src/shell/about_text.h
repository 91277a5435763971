#pragma once
// What the About box says: the version, the credit and, when the build names
// one, the contact (the build settings KESTROVIA_CREDIT and KESTROVIA_CONTACT).
#include <QString>

namespace kestrovia {

QString AboutText();

}  // namespace kestrovia
