#include "form_face.h"

#include <windows.h>

namespace kestrovia {

// "MS Sans Serif" is a raster font there, which Qt does not draw. The alias
// "MS Shell Dlg 2" is what Windows maps to its own dialog face (Tahoma), the
// face the designed forms would show in; Qt matches faces by their real
// names only, so the alias is looked up where Windows keeps it.
QString DesignedFace() {
  const QString alias = QStringLiteral("MS Shell Dlg 2");
  wchar_t face[LF_FACESIZE];
  DWORD size = sizeof face;
  const LSTATUS status =
      RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes",
                   reinterpret_cast<LPCWSTR>(alias.utf16()), RRF_RT_REG_SZ, nullptr, face, &size);
  if (status != ERROR_SUCCESS || size < 2 * sizeof(wchar_t)) return alias;
  // A substitute may name a character set after a comma ("Tahoma,238").
  return QString::fromWCharArray(face).section(u',', 0, 0);
}

}  // namespace kestrovia
