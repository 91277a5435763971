#pragma once
// The face the forms were designed in, by the name that each system knows it
// by (form_face_posix.cpp, form_face_win32.cpp).
#include <QString>

namespace kestrovia {

QString DesignedFace();

}  // namespace kestrovia
