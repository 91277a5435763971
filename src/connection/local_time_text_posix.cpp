#include <ctime>
#include <cwchar>

#include "connection/local_time_text.h"

namespace kestrovia {

Bytes LocalTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // As wide characters, whatever the encoding of LC_TIME or LC_CTYPE.
  wchar_t text[128];
  const std::size_t length = std::wcsftime(text, sizeof text / sizeof text[0], L"%X", &local);
  Bytes out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) out.push_back(TimeCharToCp1250(static_cast<char32_t>(text[i])));
  return out;
}

}  // namespace kestrovia
