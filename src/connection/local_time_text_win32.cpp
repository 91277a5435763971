#include <windows.h>

#include <string>

#include "connection/local_time_text.h"
#include "protocol/cp1250.h"

namespace kestrovia {

Bytes LocalTimeText() {
  // The user's long time format, in UTF-16 whatever the ANSI code page.
  wchar_t text[128];
  const int length = GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, nullptr, nullptr, text, 128);
  if (length <= 1) return {};
  return EncodeCp1250(
      std::u16string_view(reinterpret_cast<const char16_t*>(text), static_cast<std::size_t>(length - 1)));
}

}  // namespace kestrovia
