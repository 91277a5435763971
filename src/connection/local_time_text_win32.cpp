#include <windows.h>

#include <string>

#include "connection/local_time_text.h"

namespace kestrovia {

Bytes LocalTimeText() {
  // The user's long time format, in UTF-16 whatever the ANSI code page; the
  // digits and letters a time holds are all in the Basic Multilingual Plane.
  wchar_t text[128];
  const int length = GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, nullptr, nullptr, text, 128);
  Bytes out;
  for (int i = 0; i + 1 < length; ++i) out.push_back(TimeCharToCp1250(static_cast<char32_t>(text[i])));
  return out;
}

}  // namespace kestrovia
